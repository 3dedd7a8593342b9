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
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/AppConfiguration.h"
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
  // `jarPath` nullopt: cookies in memory only.
  explicit CookieStore(std::optional<std::string> jarPath);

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

  // Seconds since 1970 of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and
  // the older forms), nullopt when it cannot be read.
  static std::optional<std::int64_t> parseCookieDate(std::string_view text);

 private:
  void loadLocked() const;
  void saveLocked() const;
  void removeExpiredLocked(std::int64_t now) const;

  const std::optional<std::string> jarPath_;
  mutable std::mutex mutex_;
  mutable bool loaded_ = false;
  mutable std::vector<Cookie> cookies_;
  mutable std::int64_t nextCreation_ = 1;
};

}  // namespace bridge
