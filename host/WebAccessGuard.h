// WebAccessGuard: who may talk to the web host.
//
// Each launch makes a session secret (256 random bits, hex) that the printed
// address carries once as ?token=...; the first request with it is answered
// by setting it as an HttpOnly, SameSite=Strict cookie and redirecting to the
// same path without the query. From then on every request must carry the
// cookie. Every request must name exactly the served loopback address in
// Host, and a request that carries an Origin (a WebSocket upgrade must carry
// one) must name exactly the served origin. A second secret, the control
// token, authenticates the command line's control requests (open-url); it is
// never sent to a browser.
//
// Secrets are compared in constant time and never written to a log. The
// guard is immutable after construction, so any thread may use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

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
};

class WebAccessGuard {
 public:
  static constexpr const char* cookieName = "gangway_session";

  // Makes fresh secrets from the system's random source.
  explicit WebAccessGuard(std::uint16_t port);
  // Fixed secrets (tests).
  WebAccessGuard(std::uint16_t port, std::string sessionSecret, std::string controlToken);

  AccessDecision decide(const RequestCredentials& request) const;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:PORT" and "http://127.0.0.1:PORT".
  const std::string& expectedHost() const { return host_; }
  const std::string& expectedOrigin() const { return origin_; }
  // The address to open, carrying the secret once.
  std::string launchAddress(std::string_view path) const;
  // The Set-Cookie value that stores the secret.
  std::string sessionCookie() const;
  const std::string& controlToken() const { return controlToken_; }

  // 256 random bits as 64 lowercase hex digits.
  static std::string randomSecret();
  static bool constantTimeEquals(std::string_view a, std::string_view b);
  // The value of cookie `name` in a Cookie header, if present.
  static std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name);

 private:
  std::uint16_t port_;
  std::string host_, origin_;
  std::string secret_;
  std::string controlToken_;
};

}  // namespace host
