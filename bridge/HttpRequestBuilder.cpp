/*
 * Collects a URL, a method and query parameters, then joins them into an HttpRequest. Parameters
 * wait in a pending query string until the connection step merges them into the URL, so they may
 * be added before the URL is set. A flag keeps that step from running twice and is cleared when
 * the URL or the parameters change. Building runs the step itself, so calling it beforehand is
 * optional.
 */
#include "bridge/HttpRequestBuilder.h"

#include "bridge/BridgeJson.h"
#include "platform/URL.h"
#include "platform/URLSessionError.h"

namespace bridge {
namespace {

// Same rules as scalarText in HttpRequest.cpp, kept as a separate copy, so a value reads alike in
// a query and in a form body.
std::string paramText(const BridgeValue& value) {
  if (const auto* text = value.asString()) return *text;
  if (value.isNull()) return "";
  if (const auto* date = value.asDate()) return formatISO8601(*date);
  return toJson(value);
}

void appendPair(std::string& query, const std::string& key, const std::string& value, bool shouldEncode) {
    if (!query.empty()) query += '&';
  query += shouldEncode ? platform::percentEncode(key, platform::PercentEncodingSet::unreserved) : key;
  query += '=';
  query += shouldEncode ? platform::percentEncode(value, platform::PercentEncodingSet::unreserved) : value;
}

}  // namespace

platform::Status<> HttpRequestBuilder::setUrl(std::string_view text) {
  using platform::URLSessionError;
  using platform::URLSessionErrorCode;
  auto url = platform::URL::parse(text);
  if (!url) return platform::fail(URLSessionError::make(URLSessionErrorCode::badURL));
  std::string scheme = url->scheme();
  if ((scheme != "http" && scheme != "https") || url->host().empty())
    return platform::fail(URLSessionError::make(URLSessionErrorCode::unsupportedURL));
  // Written only after both checks pass, so a refused text leaves the earlier URL in place.
  url_ = url->absoluteString();
  opened_ = false;
  return platform::ok();
}

HttpRequestBuilder& HttpRequestBuilder::setMethod(std::string method) {
  method_ = std::move(method);
  return *this;
}

HttpRequestBuilder& HttpRequestBuilder::setUrlParams(const BridgeObject& params, bool shouldEncode) {
  for (const auto& [key, value] : params) {
    if (const auto* items = value.asArray()) {
      for (const auto& item : *items) appendPair(query_, key, paramText(item), shouldEncode);
    } else {
      appendPair(query_, key, paramText(value), shouldEncode);
    }
  }
  // Lets parameters added after an earlier merge be merged as well.
  opened_ = false;
  return *this;
}

HttpRequestBuilder& HttpRequestBuilder::openConnection() {
  if (!url_ || opened_) return *this;
  opened_ = true;
  if (query_.empty()) return *this;
  std::string& url = *url_;
  std::size_t hash = url.find('#');
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  std::string base = url.substr(0, hash);
  char separator = base.find('?') == std::string::npos ? '?' : (base.back() == '?' || base.back() == '&' ? '\0' : '&');
  if (separator) base += separator;
  url = base + query_ + fragment;
  // Emptied because the pairs are now part of the URL; a later merge would otherwise add them
  // again.
  query_.clear();
  return *this;
}

platform::Result<HttpRequest> HttpRequestBuilder::build() {
  if (!url_) return platform::fail(platform::URLSessionError::make(platform::URLSessionErrorCode::badURL));
  // Tested before the merge, so after a failure the caller can set another method and build again.
  if (!HttpRequest::isToken(method_))
    return platform::fail(platform::PlatformError{HttpRequest::errorDomain,
                                                  static_cast<std::int64_t>(HttpRequest::ErrorCode::invalidMethod),
                                                  "The HTTP method is not valid."});
  openConnection();
  return HttpRequest(*url_, method_);
}

}  // namespace bridge
