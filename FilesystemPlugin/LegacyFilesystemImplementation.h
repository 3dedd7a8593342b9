// LegacyFilesystemImplementation: the Filesystem plugin's download
// ("downloadFile"). Holds no state of its own beyond the clock its progress
// throttle reads; created with the plugin.
//
// downloadFile() either starts the download and returns (answering the call
// later, from the transfer's delegate queue), answers the call itself for a
// bad option, or fails without having answered it (the plugin then rejects
// the call with the failure's description).
//
// The destination is "path" under the base directory of "directory"; a path
// that would leave that directory (".." components, a symbolic link inside
// it pointing out) is refused before any request is made, and checked again
// just before the file is put in place (both by the container's guard, which
// also keeps the move itself inside the container). The downloaded file replaces an
// existing destination in one atomic step, so a failed transfer or move
// leaves the old file as it was. Log lines carry the status and the URL
// without its user information and query values, never header values,
// cookies or bodies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/BridgeCall.h"
#include "bridge/AppConfiguration.h"
#include "platform/Clock.h"
#include "platform/PlatformError.h"
#include "platform/Result.h"
#include "platform/URL.h"
#include "platform/URLRequest.h"
#include "platform/URLResponse.h"

class LegacyFilesystemImplementation {
 public:
  // Sends a "progress" event: bytes so far, expected total (0 when unknown).
  using ProgressEmitter = std::function<void(std::int64_t bytes, std::int64_t contentLength)>;

  static constexpr const char* downloadCode = "DOWNLOAD";
  static constexpr const char* pathOutsideMessage = "Invalid file path: it leaves the base directory";

  explicit LegacyFilesystemImplementation(std::shared_ptr<platform::Clock> clock = platform::SystemClock::shared());

  platform::Status<> downloadFile(const bridge::BridgeCallPtr& call, ProgressEmitter emitter,
                                  const bridge::AppConfiguration* configuration) const;

  // What handleDownload needs of the call, fixed when the download starts.
  struct Download {
    bridge::BridgeCallPtr call;
    std::string urlText;    // the URL text of the request (escaped as step one left it)
    std::string directory;  // the "directory" option
    std::string path;       // the "path" option
    std::optional<bridge::AppConfiguration> configuration;
  };

  // A download ready to start: what handleDownload needs, the request and
  // whether progress is asked for.
  struct PreparedDownload {
    Download download;
    platform::URLRequest request;
    bool progress = false;
  };
  // Reads the options and builds the request (the steps before the task
  // starts). Nullopt when it has answered the call itself; a failure when
  // the call is still unanswered.
  static platform::Result<std::optional<PreparedDownload>> prepareDownload(
      const bridge::BridgeCallPtr& call, const bridge::AppConfiguration* configuration);

  // Finishes every download: answers the call from the transfer's outcome.
  static void handleDownload(const Download& download, const std::optional<platform::URL>& downloadLocation,
                             const std::optional<platform::URLResponse>& response,
                             const std::optional<platform::PlatformError>& error);
  // The last step of a download that arrived: the destination checked
  // again, its folder made, then the downloaded file at `downloadLocation`
  // moved there in one step (never over a directory); answers the call.
  static void placeDownloadedFile(const Download& download, const platform::URL& downloadLocation);

  // The base directory of the download for "directory" ("CACHE", "LIBRARY",
  // anything else the documents directory); nullopt without a sandbox.
  static std::optional<platform::URL> baseDirectory(const std::string& directory);
  // The destination of "path" under `base`, or nullopt when it would not be
  // strictly inside `base` once links are followed.
  static std::optional<platform::URL> confinedDestination(const platform::URL& base, const std::string& path);
  // A URL text as the log shows it: without user information, query values
  // elided ("https://host/f?a=\u2026&b=\u2026").
  static std::string loggedURL(const std::string& urlText);

 private:
  std::shared_ptr<platform::Clock> clock_;
};
