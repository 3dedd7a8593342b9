// The image downloader rides on a URL session of its own (libcurl behind
// it, streaming the body to a temporary file), so it shares the session's
// redirect rules (http and https only) and its idle timeout; a small
// delegate cancels a transfer whose body grows past the size limit before
// it fills the disk. Each completion runs on the session's delegate queue.
#include "platform/ImageDownloader.h"

#include <string>

#include "platform/URLSession.h"
#include "platform/URLSessionError.h"

namespace platform {
namespace {

constexpr const char* errorDomain = "ImageDownloader";
// Larger bodies are refused: no photo of a phone comes near it.
constexpr std::int64_t maximumBytes = std::int64_t{256} << 20;
constexpr double idleTimeoutSeconds = 30.0;

enum class DownloaderErrorCode : std::int64_t { unsupportedURL = 1, httpStatus = 2, tooLarge = 3, notAnImage = 4 };

PlatformError downloaderError(DownloaderErrorCode code, std::string description) {
  return PlatformError{errorDomain, static_cast<std::int64_t>(code), std::move(description)};
}

class SizeGuard : public URLSessionDownloadDelegate {
 public:
  void didWriteData(URLSessionDownloadTask& task, std::int64_t, std::int64_t totalBytesWritten,
                    std::int64_t totalBytesExpectedToWrite) override {
    if (totalBytesWritten > maximumBytes || totalBytesExpectedToWrite > maximumBytes) task.cancel();
  }
  void didFinishDownloadingTo(URLSessionDownloadTask&, const URL&) override {}
};

std::shared_ptr<URLSession> downloaderSession() {
  // Never destroyed, like the shared session: completions may still run
  // while the process exits.
  static auto* session = new std::shared_ptr<URLSession>(
      URLSession::make(URLSession::Configuration::defaultConfiguration(), std::make_shared<SizeGuard>()));
  return *session;
}

}  // namespace

ImageDownloader& ImageDownloader::shared() {
  static ImageDownloader downloader;
  return downloader;
}

void ImageDownloader::downloadImage(const std::optional<URL>& url, ImageDownloaderOptions options,
                                    Completion completion) {
  (void)options;  // nothing is cached, so there is no cached response to ignore
  auto session = downloaderSession();
  // Every way out ends here, and running it uses the completion up.
  auto finish = [completion = std::move(completion)](std::shared_ptr<Image> image, std::optional<Data> data,
                                                     std::optional<PlatformError> error) mutable {
    std::move(completion).run(std::move(image), std::move(data), std::move(error), true);
  };

  std::string scheme = url ? url->scheme() : "";
  if (scheme != "http" && scheme != "https") {
    session->delegateQueue()->async([finish = std::move(finish)]() mutable {
      finish(nullptr, std::nullopt,
             downloaderError(DownloaderErrorCode::unsupportedURL, "The URL is missing or is not an http or https URL"));
    });
    return;
  }

  URLRequest request(url->absoluteString());
  request.timeoutInterval = seconds(idleTimeoutSeconds);
  auto task = session->downloadTask(
      std::move(request), [finish = std::move(finish)](const std::optional<URL>& location,
                                                       const std::optional<URLResponse>& response,
                                                       const std::optional<PlatformError>& error) mutable {
        if (error) {
          bool cancelled = URLSessionError::is(*error, URLSessionErrorCode::cancelled);
          finish(nullptr, std::nullopt,
                 cancelled ? downloaderError(DownloaderErrorCode::tooLarge, "The image is larger than 256 MiB")
                           : *error);
          return;
        }
        if (!location || !response) {
          finish(nullptr, std::nullopt, URLSessionError::make(URLSessionErrorCode::badServerResponse));
          return;
        }
        if (response->statusCode && *response->statusCode >= 400) {
          finish(nullptr, std::nullopt,
                 downloaderError(DownloaderErrorCode::httpStatus,
                                 "The server answered with status " + std::to_string(*response->statusCode)));
          return;
        }
        auto bytes = readData(*location);
        if (!bytes) {
          finish(nullptr, std::nullopt, bytes.error());
          return;
        }
        if (static_cast<std::int64_t>(bytes->size()) > maximumBytes) {
          finish(nullptr, std::nullopt, downloaderError(DownloaderErrorCode::tooLarge, "The image is larger than 256 MiB"));
          return;
        }
        auto image = Image::decode(*bytes);
        if (!image) {
          finish(nullptr, std::nullopt, downloaderError(DownloaderErrorCode::notAnImage, "The answer is not an image"));
          return;
        }
        finish(std::move(image), std::move(bytes).value(), std::nullopt);
      });
  task->resume();
}

}  // namespace platform
