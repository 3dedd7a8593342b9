#include "FilesystemPlugin/LegacyFilesystemImplementation.h"

#include "FilesystemPlugin/ProgressDelegate.h"
#include "bridge/BridgeLog.h"
#include "bridge/CookieStore.h"
#include "bridge/HttpRequestBuilder.h"
#include "platform/FileManager.h"
#include "platform/URLSession.h"
#include "platform/URLSessionError.h"

using bridge::BridgeLog;
using bridge::BridgeObject;

namespace {

std::string describe(const std::optional<platform::URL>& location) {
  return location ? location->absoluteString() : "(none)";
}

std::string describe(const std::optional<platform::URLResponse>& response) {
  if (!response) return "(none)";
  return (response->statusCode ? std::to_string(*response->statusCode) : std::string("(no status)")) + " " +
         LegacyFilesystemImplementation::loggedURL(response->url);
}

// The URL text of the request: text without escapes is encoded for a URL
// query; text that already holds escapes (or malformed ones) is left alone.
std::optional<std::string> requestUrlText(const std::string& url) {
  auto decoded = platform::percentDecode(url);
  if (decoded && *decoded == url) return platform::percentEncode(url, platform::PercentEncodingSet::queryAllowed);
  return url;
}

}  // namespace

std::string LegacyFilesystemImplementation::loggedURL(const std::string& urlText) {
  std::string shown = urlText;
  // Without user information: "scheme://user:password@host" becomes "scheme://host".
  auto scheme = shown.find("://");
  if (scheme != std::string::npos) {
    std::size_t authority = scheme + 3;
    std::size_t end = shown.find_first_of("/?#", authority);
    if (end == std::string::npos) end = shown.size();
    auto at = shown.rfind('@', end - 1);
    if (at != std::string::npos && at >= authority && at < end) shown.erase(authority, at + 1 - authority);
  }
  // Query values elided, names kept: "?a=1&b=2" becomes "?a=…&b=…".
  auto question = shown.find('?');
  if (question == std::string::npos) return shown;
  auto hash = shown.find('#', question);
  std::string query = shown.substr(question + 1, hash == std::string::npos ? std::string::npos : hash - question - 1);
  std::string elided;
  std::size_t at = 0;
  while (at <= query.size()) {
    auto amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(at, amp - at);
    auto equals = pair.find('=');
    if (!elided.empty() || at > 0) elided += '&';
    elided += equals == std::string::npos ? pair : pair.substr(0, equals + 1) + "\u2026";
    at = amp + 1;
  }
  return shown.substr(0, question + 1) + elided + (hash == std::string::npos ? std::string() : shown.substr(hash));
}

LegacyFilesystemImplementation::LegacyFilesystemImplementation(std::shared_ptr<platform::Clock> clock)
    : clock_(std::move(clock)) {}

std::optional<platform::URL> LegacyFilesystemImplementation::baseDirectory(const std::string& directory) {
  using platform::SearchPathDirectory;
  SearchPathDirectory which = directory == "CACHE"     ? SearchPathDirectory::caches
                              : directory == "LIBRARY" ? SearchPathDirectory::library
                                                       : SearchPathDirectory::documents;
  auto urls = platform::FileManager::defaultManager()->urls(which, platform::SearchPathDomain::user);
  if (urls.empty()) return std::nullopt;
  return urls.front();
}

std::optional<platform::URL> LegacyFilesystemImplementation::confinedDestination(const platform::URL& base,
                                                                                 const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  platform::URL destination = base.appendingPathComponent(path, platform::PathKind::notDirectory);
  // The container's guard answers, as it does for every other file method.
  if (platform::FileManager::defaultManager()->escapeFrom(destination, base, platform::PathGuard::BaseItself::outside))
    return std::nullopt;
  return destination;
}

platform::Result<std::optional<LegacyFilesystemImplementation::PreparedDownload>>
LegacyFilesystemImplementation::prepareDownload(const bridge::BridgeCallPtr& call,
                                                const bridge::AppConfiguration* configuration) {
  using platform::URLSessionError;
  using platform::URLSessionErrorCode;
  using Prepared = std::optional<PreparedDownload>;

  std::string directory = call->getString("directory", "DOCUMENTS");
  auto path = call->getString("path");
  if (!path) {
    call->reject("Invalid file path");
    return Prepared{};
  }
  // The destination is checked before anything goes on the network.
  auto base = baseDirectory(directory);
  if (!base || !confinedDestination(*base, *path)) {
    call->reject(pathOutsideMessage);
    return Prepared{};
  }
  auto url = call->getString("url");
  if (!url) return platform::fail(URLSessionError::make(URLSessionErrorCode::badURL));
  std::string method = call->getString("method", "GET");
  BridgeObject headers = call->getObject("headers").value_or(BridgeObject{});
  BridgeObject params = call->getObject("params").value_or(BridgeObject{});
  std::optional<double> connectTimeout = call->getDouble("connectTimeout");
  std::optional<double> readTimeout = call->getDouble("readTimeout");
  auto urlText = requestUrlText(*url);
  if (!urlText) return platform::fail(URLSessionError::make(URLSessionErrorCode::badURL));
  bool progress = call->getBool("progress", false);

  bridge::HttpRequestBuilder builder;
  GW_TRY(builder.setUrl(*urlText));
  builder.setMethod(method).setUrlParams(params, true).openConnection();
  auto request = builder.build();
  GW_TRY(request);
  request->setRequestHeaders(headers);
  double timeoutMs = connectTimeout ? *connectTimeout : readTimeout ? *readTimeout : 600000.0;
  request->setTimeout(timeoutMs / 1000.0);

  if (const bridge::BridgeValue* data = call->getValue("data")) {
    auto body = request->setRequestBody(*data);
    if (!body.ok()) {
      const platform::PlatformError& error = body.error();
      call->reject(error.description, error.domain, error);
      return Prepared{};
    }
  }

  PreparedDownload prepared{Download{call, *urlText, directory, *path, std::nullopt}, request->urlRequest(), progress};
  if (configuration) prepared.download.configuration = *configuration;
  return Prepared{std::move(prepared)};
}

platform::Status<> LegacyFilesystemImplementation::downloadFile(const bridge::BridgeCallPtr& call,
                                                                ProgressEmitter emitter,
                                                                const bridge::AppConfiguration* configuration) const {
  auto prepared = prepareDownload(call, configuration);
  GW_TRY(prepared);
  if (!*prepared) return platform::ok();

  auto handler = [download = std::move((*prepared)->download)](const std::optional<platform::URL>& location,
                                                                 const std::optional<platform::URLResponse>& response,
                                                                 const std::optional<platform::PlatformError>& error) {
    handleDownload(download, location, response, error);
  };
  platform::URLRequest request = std::move((*prepared)->request);
  std::shared_ptr<platform::URLSessionDownloadTask> task;
  if ((*prepared)->progress) {
    auto delegate = std::make_shared<ProgressDelegate>(std::move(handler), std::move(emitter), clock_);
    auto session = platform::URLSession::make(platform::URLSession::Configuration::defaultConfiguration(), delegate);
    task = session->downloadTask(std::move(request));
    task->resume();
    // The session ends, and lets its delegate go, once this download has.
    session->finishTasksAndInvalidate();
  } else {
    task = platform::URLSession::shared()->downloadTask(std::move(request), std::move(handler));
    task->resume();
  }
  // A cancelled call aborts its transfer; the session removes the temporary file.
  call->onCancel([weakTask = std::weak_ptr<platform::URLSessionDownloadTask>(task)] {
    if (auto running = weakTask.lock()) running->cancel();
  });
  return platform::ok();
}

void LegacyFilesystemImplementation::handleDownload(const Download& download,
                                                    const std::optional<platform::URL>& downloadLocation,
                                                    const std::optional<platform::URLResponse>& response,
                                                    const std::optional<platform::PlatformError>& error) {
  const auto& call = download.call;
  // Cancelled: the call has been answered; the old destination stays as it was.
  if (call->isCancelled()) return;
  if (error) {
    BridgeLog::print("Error on download file", describe(downloadLocation), describe(response), error->describe());
    call->reject(error->description, downloadCode, *error);
    return;
  }
  if (response && response->isHTTP()) {
    int status = *response->statusCode;
    if (status < 200 || status > 299) {
      BridgeLog::print("Error downloading file:", loggedURL(download.urlText), describe(response));
      call->reject("Error downloading file: " + download.urlText, downloadCode);
      return;
    }
    bridge::CookieStore::setCookies(*response, download.configuration ? &*download.configuration : nullptr);
  }
  if (!downloadLocation) {
    call->reject("Unable to get file after downloading");
    return;
  }
  placeDownloadedFile(download, *downloadLocation);
}

void LegacyFilesystemImplementation::placeDownloadedFile(const Download& download,
                                                         const platform::URL& downloadLocation) {
  const auto& call = download.call;
  auto failed = [&](const platform::PlatformError& error) {
    call->reject("Unable to download file: " + error.description, downloadCode, error);
  };
  auto base = baseDirectory(download.directory);
  // Checked again: a link may have appeared while the transfer ran.
  auto destination = base ? confinedDestination(*base, download.path) : std::nullopt;
  if (!destination) {
    call->reject(pathOutsideMessage);
    return;
  }
  BridgeLog::print("Attempting to write to file destination: " + destination->absoluteString());

  const auto& fileManager = platform::FileManager::defaultManager();
  platform::URL parent = destination->deletingLastPathComponent();
  if (!fileManager->fileExists(parent.path())) {
    auto created = fileManager->createDirectory(parent, true);
    if (!created.ok()) return failed(created.error());
  }
  bool isDirectory = false;
  if (fileManager->fileExists(destination->path(), isDirectory)) {
    BridgeLog::print("File already exists. Attempting to remove file before writing.");
    if (isDirectory) {
      // A directory is never swapped for a file: it stays, with everything in it.
      auto refused = platform::PlatformError::isADirectory(destination->path());
      call->reject("Unable to remove existing file: " + refused.description);
      return;
    }
  }
  if (call->isCancelled()) return;  // cancelled while the file was checked
  // One rename replaces the old file; until it succeeds the old file stays.
  auto moved = fileManager->moveItem(downloadLocation, *destination, platform::ExistingDestination::replaceFile);
  if (!moved.ok()) return failed(moved.error());
  BridgeLog::print("Downloaded file successfully! " + destination->absoluteString());
  call->resolve(BridgeObject{{"path", destination->absoluteString()}});
}
