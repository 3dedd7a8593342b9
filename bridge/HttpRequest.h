// HttpRequest: a request being prepared for a URL session.
//
// Made by HttpRequestBuilder. Headers come from an object, the timeout in
// seconds, the body from a bridge value; urlRequest() produces the
// platform request, with the cookies of the cookie store for that URL
// added. A plain value used by one thread at a time.
//
// Body: with a "Content-Type" of "application/x-www-form-urlencoded" an
// object becomes key=value pairs (a string is sent as it is); with
// "multipart/form-data" an object becomes one part per key (the boundary is
// added to the header). Otherwise a string is sent as UTF-8 text, an
// object, array, number or Boolean as JSON, and null sends no body. When no
// "Content-Type" was given one is set: "application/json" for JSON,
// "text/plain; charset=utf-8" for text.
//
// Header names must be HTTP tokens and values may not hold CR, LF or NUL:
// an entry that breaks this is left out, so outside text can never add
// header lines of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/BridgeValue.h"
#include "platform/Result.h"
#include "platform/URLRequest.h"

namespace bridge {

class CookieStore;

class HttpRequest {
 public:
  static constexpr const char* errorDomain = "HttpRequest";
  enum class ErrorCode : std::int64_t { formBodyNotObject = 1, multipartBodyNotObject = 2, invalidMethod = 3 };

  HttpRequest(std::string url, std::string method);

  const std::string& url() const { return request_.url; }
  const std::string& method() const { return request_.httpMethod; }

  // Strings as they are, numbers and Booleans as their JSON text; other
  // kinds and invalid entries are left out.
  void setRequestHeaders(const BridgeObject& headers);
  // Seconds; a value that is not positive keeps the default (60 seconds).
  void setTimeout(double seconds);
  // `contentType` overrides the "Content-Type" header for choosing the form.
  platform::Status<> setRequestBody(const BridgeValue& body, std::optional<std::string> contentType = std::nullopt);

  // The platform request, with the cookies of CookieStore::shared().
  platform::URLRequest urlRequest() const;
  platform::URLRequest urlRequest(CookieStore* cookies) const;

  static bool isToken(std::string_view text);

 private:
  platform::URLRequest request_;
};

}  // namespace bridge
