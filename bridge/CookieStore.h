// CookieStore: the bridge's cookie facility.
//
// setCookies() reads the "Set-Cookie" fields of a response and keeps the
// cookies they set; cookieHeader() gives the "Cookie" value to send with a
// later request to a URL of the same site. The shared store keeps its
// persistent cookies in a jar file, Library/Cookies.json in the sandbox
// (owner-only permissions, replaced atomically on each change); cookies
// without an expiry live in memory only, for the life of the process.
//
// Rules kept (the usual ones for HTTP state): a "Domain" must be the
// response's host or a parent of it (other domains and IP-address
// mismatches are ignored) and has no effect without a dot; without
// "Domain" the cookie goes back only to that exact host. "Path" defaults to
// the response path's folder. "Secure" cookies are accepted only from
// https and sent only over https. "Max-Age" wins over "Expires"; a cookie
// expiring now or earlier removes the stored one. Names and values are
// capped (4096 bytes together), as is the jar (50 per domain, 3000 in all).
// The fields are read by parseSetCookie (SetCookieParser.h); the store
// decides what each one may set.
//
// Expiry is decided on the store's clock: wall time taken when the store is
// made, moved on by the clock since then, so that tests run it on a
// VirtualClock. A jar that cannot be written is logged through BridgeLog;
// the cookies stay in memory.
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/AppConfiguration.h"
#include "bridge/SetCookieParser.h"
#include "platform/Clock.h"
#include "platform/URLResponse.h"

namespace bridge {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, no leading dot
  std::string path;
  bool hostOnly = true;
  bool secure = false;
  bool httpOnly = false;
  std::optional<std::int64_t> expires;  // seconds since 1970; nullopt for a session cookie
  std::int64_t creation = 0;            // order of arrival, for the header's order
};

class CookieStore {
 public:
  // `jarPath` nullopt: cookies in memory only. `startSeconds` (seconds since
  // 1970) is the wall time at the clock's present reading; nullopt takes the
  // system's.
  explicit CookieStore(std::optional<std::string> jarPath,
                       std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared(),
                       std::optional<std::int64_t> startSeconds = std::nullopt);

  // The store of the current sandbox (memory only without one).
  static std::shared_ptr<CookieStore> shared();

  // The facility the download uses: stores the cookies `response` sets.
  // The configuration is accepted for the bridge's signature; nothing in it
  // changes how cookies are kept.
  static void setCookies(const platform::URLResponse& response, const AppConfiguration* config);

  void setCookies(const platform::URLResponse& response);
  void setCookie(const std::string& url, const std::string& setCookieValue);
  // "name=value; name2=value2" for `url`, nullopt when no cookie applies.
  std::optional<std::string> cookieHeader(const std::string& url) const;
  std::vector<Cookie> cookies() const;
  const std::optional<std::string>& jarPath() const { return jarPath_; }

 private:
  std::int64_t nowSeconds() const;
  void keep(Cookie cookie, std::int64_t now);
  void loadLocked() const;
  void saveLocked() const;
  void removeExpiredLocked(std::int64_t now) const;

  const std::optional<std::string> jarPath_;
  const std::shared_ptr<const platform::Clock> clock_;
  const platform::TimePoint clockAtStart_;
  const std::chrono::system_clock::time_point wallAtStart_;
  mutable std::mutex mutex_;
  mutable bool loaded_ = false;
  mutable std::vector<Cookie> cookies_;
  mutable std::int64_t nextCreation_ = 1;
};

}  // namespace bridge
