/*
 * Builds HTTP requests step by step and checks what they turn into. HttpRequestBuilder takes a
 * URL, a method and query parameters and yields an HttpRequest from build(); that request then
 * takes headers, a timeout and a body, and urlRequest() makes the platform request from them,
 * adding cookies if it is given a store. Errors come back as a status with domain, code and
 * description: a bad URL from setUrl, a bad method from build, a body that does not suit its
 * content type from setRequestBody.
 */
#include "bridge/HttpRequestBuilder.h"

#include <gtest/gtest.h>

#include "bridge/CookieStore.h"
#include "bridge/HttpRequest.h"

namespace {

using bridge::BridgeArray;
using bridge::BridgeObject;
using bridge::BridgeValue;
using bridge::HttpRequest;
using bridge::HttpRequestBuilder;

TEST(HttpRequestBuilderTest, UrlsThatAreNotHttpAreRefused) {
  struct Case {
    const char* text;
    std::int64_t code;
    const char* description;
  };
  // -1000 is for text that cannot be read as a URL at all. -1002 is for a readable one that cannot
  // be fetched here: another scheme, no scheme, or no host.
  for (const Case& c : {Case{"", -1000, "bad URL"}, Case{"http://host/with space", -1000, "bad URL"},
                        Case{"http://host/%zz", -1000, "bad URL"}, Case{"ftp://host/file", -1002, "unsupported URL"},
                        Case{"file:///etc/passwd", -1002, "unsupported URL"}, Case{"/relative/path", -1002, "unsupported URL"},
                        Case{"http:///nohost", -1002, "unsupported URL"}}) {
    SCOPED_TRACE(c.text);
    HttpRequestBuilder builder;
    auto status = builder.setUrl(c.text);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().domain, "URLSession");
    EXPECT_EQ(status.error().code, c.code);
    EXPECT_EQ(status.error().description, c.description);
  }
  HttpRequestBuilder builder;
  // The scheme is compared without regard to letter case.
  EXPECT_TRUE(builder.setUrl("HTTPS://example.org/a").ok());
}

TEST(HttpRequestBuilderTest, ParamsAreAppendedToTheQueryBeforeTheFragment) {
  struct Case {
    const char* url;
    BridgeObject params;
    bool encode;
    const char* expected;
  };
  // Parameters go after an existing query with '&', after a bare '?' with nothing in between, and
  // before a fragment. A null value leaves "z=", and an array repeats its key for each element.
  // Encoding works on UTF-8 bytes, so é becomes %C3%A9; with encode off, names and values are
  // added untouched, blanks included.
  std::vector<Case> cases = {
      {"http://h/p", {}, true, "http://h/p"},
      {"http://h/p", {{"a", "1"}, {"b", "x y&z=é"}}, true, "http://h/p?a=1&b=x%20y%26z%3D%C3%A9"},
      {"http://h/p?k=v", {{"n", 5}}, true, "http://h/p?k=v&n=5"},
      {"http://h/p?", {{"n", 2.5}}, true, "http://h/p?n=2.5"},
      {"http://h/p#frag", {{"t", true}, {"z", nullptr}}, true, "http://h/p?t=true&z=#frag"},
      {"http://h/p", {{"list", BridgeArray{"1", 2}}}, true, "http://h/p?list=1&list=2"},
      {"http://h/p", {{"a b", "c d"}}, false, "http://h/p?a b=c d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    HttpRequestBuilder builder;
    ASSERT_TRUE(builder.setUrl(c.url).ok());
    builder.setMethod("GET").setUrlParams(c.params, c.encode).openConnection();
    auto request = builder.build();
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->url(), c.expected);
  }
}

TEST(HttpRequestBuilderTest, MethodMustBeAToken) {
  HttpRequestBuilder builder;
  ASSERT_TRUE(builder.setUrl("http://h/").ok());
  // Copied into the request line as it is, this text would end the line and add a header of its
  // own. setMethod gives no status, so the refusal shows up in build().
  builder.setMethod("GET /x HTTP/1.1\r\nHost: evil");
  auto request = builder.build();
  ASSERT_FALSE(request.ok());
  EXPECT_EQ(request.error().domain, "HttpRequest");
  EXPECT_EQ(request.error().description, "The HTTP method is not valid.");
  // A builder that was given neither URL nor method fails in build() as well.
  EXPECT_FALSE(HttpRequestBuilder().build().ok());
}

// Gives the request tests a POST without headers or body. The URL is checked with EXPECT because
// ASSERT needs a function that returns void; value() relies on build() having succeeded.
HttpRequest makeRequest() {
  HttpRequestBuilder builder;
  EXPECT_TRUE(builder.setUrl("http://127.0.0.1/x").ok());
  return std::move(builder.setMethod("POST").openConnection().build()).value();
}

TEST(HttpRequestTest, HeadersKeepValidEntriesOnly) {
  HttpRequest request = makeRequest();
  // Numbers and booleans become text. An object value, a value with CR LF in it, and a name that
  // is empty or contains a blank are dropped one by one, without losing the valid entries. The
  // result comes out ordered by name, so X-Flag is first although X-Text was given first.
  request.setRequestHeaders({{"X-Text", "a b"},
                             {"X-Number", 42},
                             {"X-Flag", false},
                             {"X-Object", BridgeObject{{"a", 1}}},
                             {"X-Injected", "v\r\nSet-Cookie: x=1"},
                             {"Bad Name", "v"},
                             {"", "v"}});
  auto urlRequest = request.urlRequest(nullptr);
  std::vector<platform::HTTPHeaderField> expected = {{"X-Flag", "false"}, {"X-Number", "42"}, {"X-Text", "a b"}};
  EXPECT_EQ(urlRequest.headerFields, expected);
}

TEST(HttpRequestTest, TimeoutInSecondsReachesTheRequest) {
  HttpRequest request = makeRequest();
  // 60 seconds apply until a timeout is set.
  EXPECT_EQ(request.urlRequest(nullptr).timeoutInterval, platform::seconds(60));
  for (double seconds : {600.0, 5.0, 2.5}) {
    request.setTimeout(seconds);
    // Fractions of a second are kept: 2.5 becomes 2500 milliseconds.
    EXPECT_EQ(request.urlRequest(nullptr).timeoutInterval, platform::milliseconds(static_cast<int>(seconds * 1000)));
  }
  request.setTimeout(0);
  // Zero is ignored, so the 2.5 seconds from the last round of the loop stay in force.
  EXPECT_EQ(request.urlRequest(nullptr).timeoutInterval, platform::milliseconds(2500));
}

TEST(HttpRequestTest, BodyFollowsTheContentType) {
  struct Case {
    const char* name;
    std::optional<std::string> headerType;
    BridgeValue body;
    std::optional<std::string> expectedBody;
    std::optional<std::string> expectedType;
  };
  // Without a given type, a string goes out as text, null sends neither body nor type, and other
  // values become JSON. A given type is kept as written and picks the encoding, whatever its
  // letter case or parameters. In a form, an object is encoded ("1 2" to 1%202, an array as a
  // repeated key) while a string is sent as it stands.
  std::vector<Case> cases = {
      {"object as JSON", std::nullopt, BridgeObject{{"a", 1}, {"b", "x"}}, R"({"a":1,"b":"x"})", "application/json"},
      {"array as JSON", std::nullopt, BridgeArray{1, "two"}, R"([1,"two"])", "application/json"},
      {"string as text", std::nullopt, "plain text", "plain text", "text/plain; charset=utf-8"},
      {"number as JSON", std::nullopt, 3, "3", "application/json"},
      {"null sends nothing", std::nullopt, nullptr, std::nullopt, std::nullopt},
      {"given JSON type kept", "application/vnd.x+json", BridgeObject{{"k", true}}, R"({"k":true})",
       "application/vnd.x+json"},
      {"string with JSON type", "application/json", "{\"raw\":1}", "{\"raw\":1}", "application/json"},
      {"form object", "application/x-www-form-urlencoded", BridgeObject{{"a", "1 2"}, {"b", BridgeArray{"x", "&"}}},
       "a=1%202&b=x&b=%26", "application/x-www-form-urlencoded"},
      {"form string", "Application/X-WWW-Form-Urlencoded; charset=utf-8", "a=b", "a=b",
       "Application/X-WWW-Form-Urlencoded; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = makeRequest();
    // Given before the body, because setRequestBody judges the body by this type.
    if (c.headerType) request.setRequestHeaders({{"Content-Type", *c.headerType}});
    ASSERT_TRUE(request.setRequestBody(c.body).ok());
    auto urlRequest = request.urlRequest(nullptr);
    EXPECT_EQ(urlRequest.httpBody, c.expectedBody);
    // Looked up in lower case on purpose: header names match in any case.
    EXPECT_EQ(urlRequest.value("content-type"), c.expectedType);
  }
}

TEST(HttpRequestTest, MultipartBodyHasOnePartPerKeyAndItsBoundaryInTheHeader) {
  HttpRequest request = makeRequest();
  request.setRequestHeaders({{"Content-Type", "multipart/form-data"}});
  ASSERT_TRUE(request.setRequestBody(BridgeObject{{"name", "Ada"}, {"n", 1}}).ok());
  auto urlRequest = request.urlRequest(nullptr);
  auto type = urlRequest.value("Content-Type");
  ASSERT_TRUE(type && type->starts_with("multipart/form-data; boundary="));
  // The boundary is made by the request, so the test reads it from the header and builds the
  // expected body with it.
  std::string boundary = type->substr(std::string("multipart/form-data; boundary=").size());
  // Parts follow the order of the keys, so n comes before name. Each part opens with "--" and the
  // boundary; the closing line has two more dashes after it.
  EXPECT_EQ(urlRequest.httpBody, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n1\r\n--" +
                                     boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAda\r\n--" +
                                     boundary + "--\r\n");
}

TEST(HttpRequestTest, FormEncodingsRefuseBodiesThatAreNotObjects) {
  struct Case {
    const char* type;
    BridgeValue body;
    std::int64_t code;
    const char* description;
  };
  // The two encodings differ on strings: multipart refuses one, while the url-encoded form takes
  // it as already encoded and refuses the array here.
  for (const Case& c :
       {Case{"application/x-www-form-urlencoded", BridgeArray{1}, 1,
             "A form-encoded request body must be an object of keys and values."},
        Case{"multipart/form-data", "text", 2, "A multipart request body must be an object of keys and values."}}) {
    SCOPED_TRACE(c.type);
    HttpRequest request = makeRequest();
    request.setRequestHeaders({{"Content-Type", c.type}});
    auto status = request.setRequestBody(c.body);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().domain, "HttpRequest");
    EXPECT_EQ(status.error().code, c.code);
    EXPECT_EQ(status.error().description, c.description);
  }
}

TEST(HttpRequestTest, CookiesOfTheStoreJoinTheGivenCookieHeader) {
  bridge::CookieStore store(std::nullopt);
  store.setCookie("http://127.0.0.1/", "session=abc; Path=/");
  HttpRequest request = makeRequest();
  EXPECT_EQ(request.urlRequest(&store).value("Cookie"), "session=abc");
  request.setRequestHeaders({{"Cookie", "mine=1"}});
  // The caller's own cookies come first, then those of the store, joined by "; " in one header.
  // The store is asked at each urlRequest call, so one request can be turned into several.
  EXPECT_EQ(request.urlRequest(&store).value("Cookie"), "mine=1; session=abc");
}

}  // namespace
