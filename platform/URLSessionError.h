// URLSessionError: the error vocabulary of URL session tasks.
//
// Every failure of a task reaches its delegate or completion routine as a
// PlatformError in the domain "URLSession", with one of the codes below and
// a fixed readable description (make()).
#pragma once

#include <cstdint>
#include <string>

#include "platform/PlatformError.h"

namespace platform {

enum class URLSessionErrorCode : std::int64_t {
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  unsupportedURL = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  httpTooManyRedirects = -1007,
  redirectToNonExistentLocation = -1010,
  badServerResponse = -1011,
  secureConnectionFailed = -1200,
  cannotCreateFile = -3000,
  cannotWriteToFile = -3003,
  unknown = -1,
};

struct URLSessionError {
  static constexpr const char* domain = "URLSession";

  static PlatformError make(URLSessionErrorCode code);
  // As make(), with a detail (a path, the system's reason) after the description.
  static PlatformError make(URLSessionErrorCode code, const std::string& detail);
  static std::string description(URLSessionErrorCode code);
  static bool is(const PlatformError& error, URLSessionErrorCode code);
};

}  // namespace platform
