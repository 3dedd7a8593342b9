/*
 * Puts cookies into a bridge::CookieStore, as Set-Cookie text or through a URLResponse, and checks
 * them by the Cookie header the store gives back for a URL. Stores made with std::nullopt have no
 * jar file. Those given a path are compared with what lies on disk and with a second store opened
 * on the same path. The expiry test moves a virtual clock by hand instead of waiting. The log sink
 * and the current sandbox are set through static calls, so the tests that change them reset them
 * before they end.
 */
#include "bridge/CookieStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/BridgeLog.h"
#include "platform/Clock.h"
#include "platform/Sandbox.h"
#include "tests/support/TempDir.h"

namespace {

using bridge::CookieStore;

TEST(CookieStoreTest, CookiesGoBackOnlyWhereTheyApply) {
  CookieStore store(std::nullopt);
  store.setCookie("http://www.example.org/app/page", "host=1");
  store.setCookie("http://www.example.org/app/page", "wide=2; Domain=.example.org; Path=/");
  store.setCookie("https://www.example.org/", "safe=3; Secure");
  // A Secure cookie that arrives over plain http is refused. It is missing even from the https row
  // below, which lists wide=2 and safe=3 only.
  store.setCookie("http://www.example.org/", "insecureSecure=4; Secure");
  store.setCookie("http://www.example.org/", "foreign=5; Domain=other.org");
  store.setCookie("http://www.example.org/", "tld=6; Domain=org");
  store.setCookie("http://www.example.org/", "deep=7; Path=/app/inner");
  // An IP address has no parent domains, so 0.0.1 is refused although it is a textual ending of
  // 127.0.0.1.
  store.setCookie("http://127.0.0.1:8080/", "ip=8; Domain=0.0.1");
  // The port plays no part in matching: set on 8080, this cookie goes back to 9999 as well.
  store.setCookie("http://127.0.0.1:8080/", "local=9");
  store.setCookie("http://www.example.org/", "bad name=1");
  store.setCookie("http://www.example.org/", "novalue");

  struct Case {
    const char* url;
    std::optional<std::string> header;
  };
  // The order within a header counts: longer paths come first, then older cookies. For
  // /app/inner/y that gives deep=7 (/app/inner), host=1 (/app), wide=2 (/), although deep was set
  // last. No match gives std::nullopt, not an empty header.
  for (const Case& c : {Case{"http://www.example.org/app/x", "host=1; wide=2"},
                        Case{"http://www.example.org/app/inner/y", "deep=7; host=1; wide=2"},
                        Case{"http://www.example.org/application", "wide=2"},
                        Case{"https://www.example.org/", "wide=2; safe=3"},
                        Case{"http://api.example.org/", "wide=2"},
                        Case{"http://example.org/", "wide=2"},
                        Case{"http://other.org/", std::nullopt},
                        Case{"http://127.0.0.1:9999/any", "local=9"},
                        Case{"not a url", std::nullopt}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(store.cookieHeader(c.url), c.header);
  }
}

// A store on a virtual clock that reads 1 Jan 2030 00:00:00 UTC at start.
struct VirtualTime {
  // Handed to the store next to the clock, so that absolute Expires dates can be compared with the
  // virtual time: a date of 00:00:10 on that day is reached after advance(10).
  static constexpr std::int64_t start = 1893456000;
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  // Moves on from the current reading, so calls add up. The store shares this clock object and
  // sees the new time at its next call.
  void advance(std::int64_t seconds) { clock->setNow(clock->now() + std::chrono::seconds(seconds)); }
};

TEST(CookieStoreTest, ExpiryReplacesAndRemoves) {
  VirtualTime time;
  CookieStore store(std::nullopt, time.clock, VirtualTime::start);
  store.setCookie("http://h.test/", "a=1; Max-Age=3600");
  store.setCookie("http://h.test/", "b=2; Expires=Wed, 21 Oct 2099 07:28:00 GMT");
  // A date already past means the cookie is not kept, so c is missing from the first header.
  store.setCookie("http://h.test/", "c=3; Expires=Sun, 06 Nov 1994 08:49:37 GMT");
  store.setCookie("http://h.test/", "d=4; Expires=Tue, 01 Jan 2030 00:00:10 GMT");
  EXPECT_EQ(store.cookieHeader("http://h.test/"), "a=1; b=2; d=4");
  time.advance(10);
  EXPECT_EQ(store.cookieHeader("http://h.test/"), "a=1; b=2") << "Expires is reached on the store's clock";
  // 10 + 3589 = 3599 seconds since the start, with a's limit at 3600.
  time.advance(3589);
  EXPECT_EQ(store.cookieHeader("http://h.test/"), "a=1; b=2") << "one second before Max-Age runs out";
  time.advance(1);
  EXPECT_EQ(store.cookieHeader("http://h.test/"), "b=2") << "Max-Age counts from when the cookie was set";
  store.setCookie("http://h.test/", "a=changed");
  EXPECT_EQ(store.cookieHeader("http://h.test/"), "b=2; a=changed") << "a new cookie comes after the older one";
  // Max-Age=0 takes the stored b away instead of storing an empty lifetime.
  store.setCookie("http://h.test/", "b=gone; Max-Age=0");
  // Max-Age wins over Expires: by the 1994 date alone a would be removed, but it lives for 60
  // seconds. It also replaces a=changed, so one a is left.
  store.setCookie("http://h.test/", "a=x; Max-Age=60; Expires=Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(store.cookieHeader("http://h.test/"), "a=x");
  time.advance(60);
  EXPECT_EQ(store.cookieHeader("http://h.test/"), std::nullopt);
}

TEST(CookieStoreTest, AJarThatCannotBeWrittenIsLogged) {
  struct Case {
    const char* blocker;  // made where the jar's folder or the jar should be
    const char* reason;   // what the log line gives after the jar's path
  };
  // The first blocker is a plain file named Library, so the folder cannot be made. The second
  // makes Cookies.json itself a folder with a file in it, so the finished new jar cannot be
  // renamed onto it.
  for (const Case& c : {Case{"Library", "cannot make its folder: "},
                        Case{"Library/Cookies.json/inside", "cannot rename "}}) {
    SCOPED_TRACE(c.blocker);
    testsupport::TempDir dir;
    dir.write(c.blocker, "in the way");
    const std::string jar = dir / "Library/Cookies.json";
    std::vector<std::string> log;
    // The sink captures the local log by reference, so the previous sink has to be back before log
    // goes out of scope.
    auto previous = bridge::BridgeLog::setSink([&](const std::string& line) { log.push_back(line); });
    {
      // The inner block destroys the store while the sink is still in place, so a line logged on
      // destruction would count towards the single one expected.
      CookieStore store(jar);
      store.setCookie("http://h.test/", "session=1");
      EXPECT_TRUE(log.empty()) << "a session cookie does not touch the jar";
      store.setCookie("http://h.test/", "keep=1; Max-Age=3600");
      EXPECT_EQ(store.cookieHeader("http://h.test/"), "session=1; keep=1") << "the cookies stay in memory";
    }
    bridge::BridgeLog::setSink(previous);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("CookieStore: cookies not saved to " + jar + ": " + c.reason)) << log[0];
    // The new jar is written beside the old one under this name, and a failed save must not leave
    // it behind.
    EXPECT_FALSE(std::filesystem::exists(jar + ".new"));
  }
}

TEST(CookieStoreTest, PersistentCookiesSurviveInTheJarSessionCookiesDoNot) {
  testsupport::TempDir dir;
  const std::string jar = dir / "Library/Cookies.json";
  {
    CookieStore store(jar);
    platform::URLResponse response;
    response.url = "http://127.0.0.1:5000/login";
    response.statusCode = 200;
    // The two spellings show that the field name is matched in any letter case, and that each
    // field brings its own cookie.
    response.headerFields = {{"Set-Cookie", "keep=1; Max-Age=3600"}, {"set-cookie", "session=2"}};
    store.setCookies(response);
    EXPECT_EQ(store.cookieHeader("http://127.0.0.1:5000/"), "keep=1; session=2");
  }
  ASSERT_TRUE(std::filesystem::exists(jar));
  struct stat info{};
  ASSERT_EQ(::stat(jar.c_str(), &info), 0);
  // Cookies can carry logins, so the jar is readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  CookieStore reopened(jar);
  // A session cookie is never written to the jar, so a new store on the same file knows keep only.
  EXPECT_EQ(reopened.cookieHeader("http://127.0.0.1:5000/"), "keep=1");

  dir.write("Library/Cookies.json", "not json");
  // A jar that is not JSON gives an empty store, not a failure.
  CookieStore broken(jar);
  EXPECT_EQ(broken.cookieHeader("http://127.0.0.1:5000/"), std::nullopt);
}

TEST(CookieStoreTest, SharedStoreKeepsItsJarInTheSandboxLibrary) {
  testsupport::TempDir dir;
  auto sandbox = std::make_shared<platform::Sandbox>(dir.path());
  ASSERT_TRUE(sandbox->prepare().ok());
  platform::Sandbox::setCurrent(sandbox);
  platform::URLResponse response;
  response.url = "http://127.0.0.1/";
  response.statusCode = 200;
  response.headerFields = {{"Set-Cookie", "k=v; Max-Age=100"}};
  // With a null store the cookies go to the shared one, which the next lines look at.
  CookieStore::setCookies(response, nullptr);
  EXPECT_EQ(CookieStore::shared()->jarPath(), sandbox->library() + "/Cookies.json");
  EXPECT_EQ(CookieStore::shared()->cookieHeader("http://127.0.0.1/"), "k=v");
  EXPECT_TRUE(std::filesystem::exists(sandbox->library() + "/Cookies.json"));
  platform::Sandbox::setCurrent(nullptr);
  // The shared store follows the current sandbox: once that is cleared, its cookies are no longer
  // offered.
  EXPECT_EQ(CookieStore::shared()->cookieHeader("http://127.0.0.1/"), std::nullopt);
}

TEST(CookieStoreTest, JarIsBounded) {
  CookieStore store(std::nullopt);
  for (int i = 0; i < 60; ++i) store.setCookie("http://h.test/", "c" + std::to_string(i) + "=1");
  EXPECT_EQ(store.cookies().size(), 50u);
  // 60 cookies against a limit of 50 push out the ten oldest, c0 to c9, so c10 is now in front.
  EXPECT_EQ(store.cookies().front().name, "c10");
  store.setCookie("http://h.test/", "big=" + std::string(5000, 'x'));
  EXPECT_EQ(store.cookies().size(), 50u);
}

}  // namespace
