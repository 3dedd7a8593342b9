/*
 * Builds platform errors out of session error codes: a shared domain, the code as a 64-bit integer
 * and a readable text. Both make overloads take their text from description, while is compares
 * domain and code alone, so added detail doesn't affect matching.
 */
#include "platform/URLSessionError.h"

namespace platform {

std::string URLSessionError::description(URLSessionErrorCode code) {
  using C = URLSessionErrorCode;
  switch (code) {
    case C::cancelled: return "cancelled";
    case C::badURL: return "bad URL";
    case C::timedOut: return "The request timed out.";
    case C::unsupportedURL: return "unsupported URL";
    case C::cannotFindHost: return "A server with the specified hostname could not be found.";
    case C::cannotConnectToHost: return "Could not connect to the server.";
    case C::networkConnectionLost: return "The network connection was lost.";
    case C::httpTooManyRedirects: return "too many HTTP redirects";
    case C::redirectToNonExistentLocation: return "A redirection to a non-existent location was received.";
    case C::badServerResponse: return "The server sent a response that could not be read.";
    case C::secureConnectionFailed: return "A secure connection to the server could not be made.";
    case C::cannotCreateFile: return "The file for the download could not be created.";
    case C::cannotWriteToFile: return "The downloaded data could not be written to its file.";
    case C::unknown: return "An unknown error occurred.";
  }
  // Reached by a value that has no case above, such as an integer cast to the enum; it gets the
  // same text as unknown.
  return "An unknown error occurred.";
}

PlatformError URLSessionError::make(URLSessionErrorCode code) {
  return PlatformError{domain, static_cast<std::int64_t>(code), description(code)};
}

PlatformError URLSessionError::make(URLSessionErrorCode code, const std::string& detail) {
  PlatformError error = make(code);
  // With timedOut and the detail "try 2" the text becomes "The request timed out. (try 2)"; an
  // empty detail adds no brackets.
  if (!detail.empty()) error.description += " (" + detail + ")";
  return error;
}

bool URLSessionError::is(const PlatformError& error, URLSessionErrorCode code) {
  return error.domain == domain && error.code == static_cast<std::int64_t>(code);
}

}  // namespace platform
