// WebAccessGuard: who may talk to one of the web host's origins.
//
// The web host serves two loopback origins, each with a guard of its own:
// the host page's (the device) and the application's. Each origin has its
// own session secret (256 random bits, hex) and cookie name. The host page's
// secret reaches the browser once, in the printed address (?token=...); the
// application's never does: its ?token= is a one-time ticket from
// FrameTickets, which the host page puts in its frame's address. The first
// request with a good token is answered by setting the secret as an
// HttpOnly, SameSite=Strict cookie and redirecting to the same path without
// the query. From then on every request must carry the cookie. Every
// request must name exactly the origin's loopback address in Host, and a
// request that carries an Origin (a WebSocket upgrade must carry one) must
// name exactly that origin. Cookies do not tell ports apart, so a browser
// sends both origins' cookies to both; the names differ and each guard
// reads only its own. A request that the browser marks (Sec-Fetch-Site) as
// coming from another site is refused, and on the host page's origin one
// from the same site too (the application's origin is another port of the
// same site). The host page's origin also has the control token, which
// authenticates the command line's control requests (open-url); it is never
// sent to a browser.
//
// With acceptLocalhost() (--dev only, called before the guard is shared),
// "localhost:PORT" and "http://localhost:PORT" are accepted too, still as
// exact matches, the Origin naming the same host as Host.
//
// Secrets are compared in constant time and never written to a log. Once
// shared, the guard is not changed, so any thread may use it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace host {

class FrameTickets;

// What a request is allowed to do, decided before any handler runs.
enum class AccessDecision {
  allowed,          // carries the session cookie
  acceptToken,      // carries ?token= with the secret: set the cookie, redirect
  control,          // carries the control token (command-line requests)
  refused,          // 403
};

struct RequestCredentials {
  std::string_view host;                     // Host header
  std::optional<std::string_view> origin;    // Origin header, if any
  std::string_view cookieHeader;             // Cookie header ("" when absent)
  std::optional<std::string_view> token;     // ?token= value, if any
  std::string_view authorization;            // Authorization header ("" when absent)
  bool isUpgrade = false;                    // a WebSocket upgrade
  std::string_view fetchSite;                // Sec-Fetch-Site header ("" when absent)
};

// Which sites a browser may make requests from (Sec-Fetch-Site).
enum class SiteRule {
  sameOrigin,  // the origin itself, or the person (an address typed or opened)
  sameSite,    // also other ports of 127.0.0.1 (the host page framing the application)
};

class WebAccessGuard {
 public:
  static constexpr const char* cookieName = "gangway_session";
  static constexpr const char* applicationCookieName = "gangway_app";

  // The host page's origin. Makes fresh secrets from the system's random source.
  explicit WebAccessGuard(std::uint16_t port);
  // The host page's origin with fixed secrets (tests).
  WebAccessGuard(std::uint16_t port, std::string sessionSecret, std::string controlToken);
  // The application's origin: its own secret, tickets instead of a launch
  // token, no control token.
  static WebAccessGuard forApplication(std::uint16_t port, std::string sessionSecret,
                                       std::shared_ptr<FrameTickets> tickets);

  AccessDecision decide(const RequestCredentials& request) const;
  // Development only; call before the guard is shared.
  void acceptLocalhost();

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:PORT" and "http://127.0.0.1:PORT".
  const std::string& expectedHost() const { return host_; }
  const std::string& expectedOrigin() const { return origin_; }
  // The origin a request with this Host header is on: the localhost one
  // when it names localhost (and that is accepted), else expectedOrigin().
  const std::string& originFor(std::string_view host) const;
  // Every origin accepted (for frame-ancestors).
  std::string acceptedOrigins() const;
  // The address to open, carrying the secret once.
  std::string launchAddress(std::string_view path) const;
  // The Set-Cookie value that stores the secret.
  std::string sessionCookie() const;
  const std::string& controlToken() const { return controlToken_; }
  const std::string& cookie() const { return cookieName_; }

  // 256 random bits as 64 lowercase hex digits.
  static std::string randomSecret();
  static bool constantTimeEquals(std::string_view a, std::string_view b);
  // The value of cookie `name` in a Cookie header, if present.
  static std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name);

 private:
  std::uint16_t port_;
  std::string host_, origin_;
  std::string localhostHost_, localhostOrigin_;  // empty unless accepted
  std::string secret_;
  std::string controlToken_;  // empty: no control requests
  std::string cookieName_ = cookieName;
  SiteRule siteRule_ = SiteRule::sameOrigin;
  std::shared_ptr<FrameTickets> tickets_;  // set: ?token= is a ticket, not the secret
};

}  // namespace host
