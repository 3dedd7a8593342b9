// HttpRequestBuilder: turns the options of a call into an HttpRequest.
//
// Steps, in order: setUrl (refuses text that is not an http or https URL
// with a host), setMethod, setUrlParams (query parameters from an object,
// appended to any query the URL already has, before its fragment),
// openConnection (fixes the final URL), build. A builder is used by one
// thread; the request it builds is a plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/BridgeValue.h"
#include "bridge/HttpRequest.h"
#include "platform/Result.h"

namespace bridge {

class HttpRequestBuilder {
 public:
  // Fails with URLSession "bad URL" (not a URL) or "unsupported URL" (not
  // http or https, or no host).
  platform::Status<> setUrl(std::string_view text);
  HttpRequestBuilder& setMethod(std::string method);
  // Keys in the object's order; a string value as it is, a number or a
  // Boolean as its JSON text, an array as one pair per element, an object as
  // its JSON text, null as an empty value. With `shouldEncode` keys and
  // values are percent-encoded (only unreserved characters stay); without it
  // they are appended as given.
  HttpRequestBuilder& setUrlParams(const BridgeObject& params, bool shouldEncode);
  HttpRequestBuilder& openConnection();
  // Fails with "bad URL" when no URL was set, or with HttpRequest's
  // invalidMethod when the method is not an HTTP token.
  platform::Result<HttpRequest> build();

 private:
  std::optional<std::string> url_;
  std::string method_ = "GET";
  std::string query_;
  bool opened_ = false;
};

}  // namespace bridge
