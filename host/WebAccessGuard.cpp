/*
 * Decides what a request may do from its headers and token, and builds the strings that carry the
 * session secret to the browser. decide first matches Host, Origin and site, then turns to the
 * credentials: an Authorization header settles the matter by itself, otherwise a token is tried,
 * then the cookie. Both kinds of guard take this same path and differ in the fields set while they
 * are made.
 */
#include "host/WebAccessGuard.h"

#include "host/FrameTickets.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

WebAccessGuard::WebAccessGuard(std::uint16_t port) : WebAccessGuard(port, randomSecret(), randomSecret()) {}

WebAccessGuard::WebAccessGuard(std::uint16_t port, std::string sessionSecret, std::string controlToken)
    : port_(port),
      host_("127.0.0.1:" + std::to_string(port)),
      origin_("http://127.0.0.1:" + std::to_string(port)),
      secret_(std::move(sessionSecret)),
      controlToken_(std::move(controlToken)) {}

// The empty control token makes decide refuse every Authorization header, and a non-null tickets_
// makes it redeem ?token= as a ticket.
WebAccessGuard WebAccessGuard::forApplication(std::uint16_t port, std::string sessionSecret,
                                             std::shared_ptr<FrameTickets> tickets) {
  WebAccessGuard guard(port, std::move(sessionSecret), std::string());
  guard.cookieName_ = applicationCookieName;
  guard.siteRule_ = SiteRule::sameSite;
  guard.tickets_ = std::move(tickets);
  return guard;
}

std::string WebAccessGuard::randomSecret() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop asks
  // for the rest until all 32 are filled.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a random source there is no safe secret; refuse to run.
      std::fputs("gangway-host: the system's random source is unavailable\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

bool WebAccessGuard::constantTimeEquals(std::string_view a, std::string_view b) {
  // The length of a secret is public; the contents are compared without an
  // early exit.
  if (a.size() != b.size()) return false;
  // Differing bits gather here and are not cleared again: 'a' against 'c' leaves 0x02 set,
  // whatever follows.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return difference == 0;
}

// The result points into the header and must not outlive it. The first cookie of that name wins, a
// pair without "=" is skipped, and the value may itself contain "=", since the split is at the
// first one.
std::optional<std::string_view> WebAccessGuard::cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view pair = trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim(pair.substr(0, equals)) == name) return trim(pair.substr(equals + 1));
  }
  return std::nullopt;
}

void WebAccessGuard::acceptLocalhost() {
  localhostHost_ = "localhost:" + std::to_string(port_);
  localhostOrigin_ = "http://localhost:" + std::to_string(port_);
}

// Without the test for empty, an empty Host would match the unset localhostHost_ and give an empty
// origin.
const std::string& WebAccessGuard::originFor(std::string_view host) const {
  return !localhostHost_.empty() && host == localhostHost_ ? localhostOrigin_ : origin_;
}

std::string WebAccessGuard::acceptedOrigins() const {
  return localhostOrigin_.empty() ? origin_ : origin_ + " " + localhostOrigin_;
}

AccessDecision WebAccessGuard::decide(const RequestCredentials& request) const {
  const bool viaLocalhost = !localhostHost_.empty() && request.host == localhostHost_;
  if (request.host != host_ && !viaLocalhost) return AccessDecision::refused;
  if (request.isUpgrade && !request.origin) return AccessDecision::refused;
  // The Origin names the same host as Host: a page of one cannot use the other's cookie.
  if (request.origin && *request.origin != (viaLocalhost ? localhostOrigin_ : origin_)) return AccessDecision::refused;
  // An empty fetchSite passes here, as do other values such as "none"; the credentials below still
  // decide.
  if (request.fetchSite == "cross-site" || (request.fetchSite == "same-site" && siteRule_ == SiteRule::sameOrigin))
    return AccessDecision::refused;

  constexpr std::string_view bearer = "Bearer ";
  if (!request.authorization.empty()) {
    // Without the test for an empty control token, a bare "Bearer " would equal it. The prefix
    // check also keeps the substr below in range.
    if (request.isUpgrade || controlToken_.empty() || request.authorization.substr(0, bearer.size()) != bearer)
      return AccessDecision::refused;
    return constantTimeEquals(request.authorization.substr(bearer.size()), controlToken_) ? AccessDecision::control
                                                                                           : AccessDecision::refused;
  }
  auto cookie = cookieValue(request.cookieHeader, cookieName_);
  bool hasCookie = cookie && constantTimeEquals(*cookie, secret_);
  // On an upgrade the token is ignored and the cookie decides. Without tickets_, a wrong token is
  // refused even when the cookie is good.
  if (request.token && !request.isUpgrade) {
    if (!tickets_) return constantTimeEquals(*request.token, secret_) ? AccessDecision::acceptToken : AccessDecision::refused;
    if (tickets_->redeem(*request.token)) return AccessDecision::acceptToken;
    // A frame reloaded at its first address carries a used ticket.
    return hasCookie ? AccessDecision::allowed : AccessDecision::refused;
  }
  return hasCookie ? AccessDecision::allowed : AccessDecision::refused;
}

// The path must start with a slash and hold no query of its own, since "?token=" is appended as it
// stands.
std::string WebAccessGuard::launchAddress(std::string_view path) const {
  return origin_ + std::string(path) + "?token=" + secret_;
}

// With no Expires or Max-Age, the cookie lasts for the browser's session.
std::string WebAccessGuard::sessionCookie() const {
  return cookieName_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace host
