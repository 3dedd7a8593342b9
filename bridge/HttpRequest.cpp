/*
 * Fills one stored platform request in steps and gives out copies of it with cookies added. The
 * body step reads the Content-Type header back to choose between form pairs, multipart parts,
 * plain text and JSON, so headers belong before the body unless the type is passed in. Header,
 * form and multipart values share one conversion to text. A body that doesn't fit its form type
 * comes back as an error and leaves the request as it was.
 */
#include "bridge/HttpRequest.h"

#include <atomic>
#include <chrono>
#include <random>

#include "bridge/BridgeJson.h"
#include "platform/URL.h"
#include "bridge/CookieStore.h"

namespace bridge {
namespace {

bool isTokenChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// CR or LF would end the header line early and let the rest of the value pass as another header.
bool isSafeValue(std::string_view value) {
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

std::string lowerCase(std::string text) {
  // The cast matters: std::tolower is undefined for a negative char, which bytes above 127 can be.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strings are tested first because toJson would put them in quotes; null becomes empty text, so
// its key is still sent, as "key=".
std::string scalarText(const BridgeValue& value) {
  if (const auto* text = value.asString()) return *text;
  if (value.isNull()) return "";
  if (const auto* date = value.asDate()) return formatISO8601(*date);
  return toJson(value);
}

// A space becomes %20 here, not '+', since just the unreserved characters stay as they are.
std::string formEncode(std::string_view text) {
  return platform::percentEncode(text, platform::PercentEncodingSet::unreserved);
}

std::string makeBoundary() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  // The counter fills the upper 32 bits of the seed and the device the lower, so calls in one
  // process get different seeds even if the device repeats itself.
  std::mt19937_64 random(device() ^ (static_cast<std::uint64_t>(counter++) << 32));
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string boundary = "----GangwayFormBoundary";
  for (int i = 0; i < 24; ++i) boundary += digits[random() % 36];
  return boundary;
}

platform::PlatformError bodyError(HttpRequest::ErrorCode code, const std::string& description) {
  return platform::PlatformError{HttpRequest::errorDomain, static_cast<std::int64_t>(code), description};
}

}  // namespace

HttpRequest::HttpRequest(std::string url, std::string method) {
  request_.url = std::move(url);
  request_.httpMethod = std::move(method);
}

bool HttpRequest::isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isTokenChar(static_cast<unsigned char>(c))) return false;
  return true;
}

void HttpRequest::setRequestHeaders(const BridgeObject& headers) {
  for (const auto& [name, value] : headers) {
    if (value.isNull() || value.isArray() || value.isObject()) continue;
    std::string text = scalarText(value);
    // A refused entry is skipped without an error, and the remaining headers are still applied.
    if (!isToken(name) || !isSafeValue(text)) continue;
    request_.setValue(name, std::move(text));
  }
}

void HttpRequest::setTimeout(double seconds) {
  // NaN fails this comparison too, so it also leaves the timeout unchanged.
  if (seconds > 0) request_.timeoutInterval = platform::seconds(seconds);
}

platform::Status<> HttpRequest::setRequestBody(const BridgeValue& body, std::optional<std::string> contentType) {
  if (!contentType) contentType = request_.value("Content-Type");
  // Lower case and the prefix tests below let "Multipart/Form-Data; charset=utf-8" still choose
  // the multipart form.
  const std::string type = contentType ? lowerCase(*contentType) : "";

  if (type.starts_with("application/x-www-form-urlencoded")) {
    if (const auto* text = body.asString()) {
      request_.httpBody = *text;
      return platform::ok();
    }
    const auto* object = body.asObject();
    if (!object)
      return platform::fail(bodyError(ErrorCode::formBodyNotObject,
                                      "A form-encoded request body must be an object of keys and values."));
    // Pairs follow the object's order, and an array repeats its key: a = [1, 2] and b = "x y" give
    // "a=1&a=2&b=x%20y". An empty array adds nothing.
    std::string encoded;
    for (const auto& [key, value] : *object) {
      // Named capture: clang++ 14 (the fuzz build) cannot capture a structured binding.
      auto add = [&, &key = key](const BridgeValue& item) {
        if (!encoded.empty()) encoded += '&';
        encoded += formEncode(key) + "=" + formEncode(scalarText(item));
      };
      if (const auto* items = value.asArray()) {
        for (const auto& item : *items) add(item);
      } else {
        add(value);
      }
    }
    request_.httpBody = std::move(encoded);
    // The header is missing here just when the type came in as the argument, so contentType holds
    // a value.
    if (!request_.value("Content-Type")) request_.setValue("Content-Type", *contentType);
    return platform::ok();
  }

  if (type.starts_with("multipart/form-data")) {
    const auto* object = body.asObject();
    if (!object)
      return platform::fail(bodyError(ErrorCode::multipartBodyNotObject,
                                      "A multipart request body must be an object of keys and values."));
    const std::string boundary = makeBoundary();
    std::string encoded;
    for (const auto& [key, value] : *object) {
      auto add = [&, &key = key](const BridgeValue& item) {
        std::string name = key;
        // A quote would end the quoted name and a line break the part's header line, so they are
        // dropped from the key: a"b is sent as ab.
        std::erase_if(name, [](char c) { return c == '"' || c == '\r' || c == '\n'; });
        encoded += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        encoded += scalarText(item) + "\r\n";
      };
      if (const auto* items = value.asArray()) {
        for (const auto& item : *items) add(item);
      } else {
        add(value);
      }
    }
    // The trailing "--" marks the end of the last part; an empty object gives a body of this line
    // alone.
    encoded += "--" + boundary + "--\r\n";
    request_.httpBody = std::move(encoded);
    // Replaces a header already given, because the receiver can split the parts only with the
    // boundary made for this body.
    request_.setValue("Content-Type", "multipart/form-data; boundary=" + boundary);
    return platform::ok();
  }

  // Returns without touching httpBody, so a body set earlier stays. The form branches come first,
  // so null under a form type is handled there.
  if (body.isNull()) return platform::ok();
  if (const auto* text = body.asString()) {
    request_.httpBody = *text;
    if (!request_.value("Content-Type")) request_.setValue("Content-Type", "text/plain; charset=utf-8");
    return platform::ok();
  }
  request_.httpBody = toJson(body);
  if (!request_.value("Content-Type")) request_.setValue("Content-Type", "application/json");
  return platform::ok();
}

// The temporary shared_ptr lives until the whole expression ends, which keeps the store alive
// during the call.
platform::URLRequest HttpRequest::urlRequest() const { return urlRequest(CookieStore::shared().get()); }

platform::URLRequest HttpRequest::urlRequest(CookieStore* cookies) const {
  // Cookies go into a copy, so repeated calls read the store afresh and don't pile up cookies in
  // request_. A null store adds none.
  platform::URLRequest request = request_;
  if (cookies) {
    if (auto header = cookies->cookieHeader(request.url)) {
      auto given = request.value("Cookie");
      // A Cookie header set by the caller is kept in front: "a=1" with "b=2" from the store gives
      // "a=1; b=2". A name present in both is sent twice.
      request.setValue("Cookie", given ? *given + "; " + *header : *header);
    }
  }
  return request;
}

}  // namespace bridge
