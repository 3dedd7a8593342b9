/*
 * Builds request credentials by hand, without a network, and checks what a WebAccessGuard decides
 * about them: allowed, acceptToken, control or refused. The device's guard takes its own session
 * secret as the token, while the one made by forApplication redeems tickets from a shared
 * FrameTickets and uses another cookie name. Fixed secrets make the cookie and address texts
 * comparable word for word, and a virtual clock lets tickets expire without waiting. Ticket checks
 * depend on their order, because an accepted ticket is spent and issuing new ones can push out old
 * ones.
 */
#include "host/WebAccessGuard.h"

#include <gtest/gtest.h>

#include <set>

#include "host/FrameTickets.h"

namespace host {
namespace {

// Both have the 64 characters of a generated secret but differ in content, so a row that offers
// one in the other's place can be refused only for its value, not its length.
const std::string secret(64, 'a');
const std::string control(64, 'c');

TEST(WebAccessGuardTest, DecidesEachRequestBeforeAnyHandler) {
  WebAccessGuard guard(8123, secret, control);
  const std::string cookie = "gangway_session=" + secret;
  const std::string origin = "http://127.0.0.1:8123";
  // The credentials are views: the texts they look at live here.
  const std::string among = "a=1; gangway_session=" + secret + "; b=2";
  const std::string wrongCookie = "gangway_session=" + std::string(64, 'b');
  // 65 characters that begin with the right secret: a comparison that stopped at the expected
  // length would let this through.
  const std::string longer = cookie + "a";
  const std::string otherName = "session=" + secret;
  const std::string wrongToken(64, '0');
  const std::string bearerControl = "Bearer " + control;
  const std::string bearerSecret = "Bearer " + secret;
  const std::string controlCookie = "gangway_session=" + control;
  const std::string applicationCookie = "gangway_app=" + secret;
  // The request is filled by position: Host, Origin, the Cookie header, the token, Authorization,
  // whether it is an upgrade, and what the browser says about the requesting site. Origin and
  // token are optional, so an absent one differs from an empty one.
  struct Row {
    const char* reason;
    RequestCredentials request;
    AccessDecision expected;
  };
  // Most refused rows change one thing in a request that would otherwise pass, so a failure points
  // at a single rule. Some rules outrank a good cookie: with the right cookie, a Basic
  // Authorization header, an upgrade without Origin or a "same-site" request is still refused. A
  // token alone opens a plain request but not an upgrade.
  const Row rows[] = {
      {"cookie, own host", {"127.0.0.1:8123", std::nullopt, cookie, std::nullopt, "", false, ""}, AccessDecision::allowed},
      {"cookie among others", {"127.0.0.1:8123", std::nullopt, among, std::nullopt, "", false, ""},
       AccessDecision::allowed},
      {"upgrade with own origin", {"127.0.0.1:8123", origin, cookie, std::nullopt, "", true, ""}, AccessDecision::allowed},
      {"token exchange", {"127.0.0.1:8123", std::nullopt, "", secret, "", false, ""}, AccessDecision::acceptToken},
      {"control token", {"127.0.0.1:8123", std::nullopt, "", std::nullopt, bearerControl, false, ""},
       AccessDecision::control},
      {"no cookie", {"127.0.0.1:8123", std::nullopt, "", std::nullopt, "", false, ""}, AccessDecision::refused},
      {"wrong cookie", {"127.0.0.1:8123", std::nullopt, wrongCookie, std::nullopt, "", false, ""},
       AccessDecision::refused},
      {"secret with one more character", {"127.0.0.1:8123", std::nullopt, longer, std::nullopt, "", false, ""},
       AccessDecision::refused},
      {"cookie under another name", {"127.0.0.1:8123", std::nullopt, otherName, std::nullopt, "", false, ""},
       AccessDecision::refused},
      {"wrong token", {"127.0.0.1:8123", std::nullopt, "", wrongToken, "", false, ""}, AccessDecision::refused},
      {"foreign host", {"localhost:8123", std::nullopt, cookie, std::nullopt, "", false, ""}, AccessDecision::refused},
      {"host without port", {"127.0.0.1", std::nullopt, cookie, std::nullopt, "", false, ""}, AccessDecision::refused},
      {"other port", {"127.0.0.1:8124", std::nullopt, cookie, std::nullopt, "", false, ""}, AccessDecision::refused},
      {"foreign origin", {"127.0.0.1:8123", "http://evil.example", cookie, std::nullopt, "", false, ""}, AccessDecision::refused},
      {"null origin", {"127.0.0.1:8123", "null", cookie, std::nullopt, "", false, ""}, AccessDecision::refused},
      {"upgrade without origin", {"127.0.0.1:8123", std::nullopt, cookie, std::nullopt, "", true, ""}, AccessDecision::refused},
      {"upgrade from another port", {"127.0.0.1:8123", "http://127.0.0.1:9999", cookie, std::nullopt, "", true, ""},
       AccessDecision::refused},
      {"upgrade by token only", {"127.0.0.1:8123", origin, "", secret, "", true, ""}, AccessDecision::refused},
      {"session secret as control token", {"127.0.0.1:8123", std::nullopt, "", std::nullopt, bearerSecret, false, ""},
       AccessDecision::refused},
      {"control token as cookie", {"127.0.0.1:8123", std::nullopt, controlCookie, std::nullopt, "", false, ""},
       AccessDecision::refused},
      {"basic authorization", {"127.0.0.1:8123", std::nullopt, cookie, std::nullopt, "Basic eDp5", false, ""},
       AccessDecision::refused},
      {"the browser says: this origin", {"127.0.0.1:8123", origin, cookie, std::nullopt, "", true, "same-origin"},
       AccessDecision::allowed},
      {"the browser says: the person opened it", {"127.0.0.1:8123", std::nullopt, "", secret, "", false, "none"},
       AccessDecision::acceptToken},
      {"the browser says: another port (the application's frame)",
       {"127.0.0.1:8123", std::nullopt, cookie, std::nullopt, "", false, "same-site"}, AccessDecision::refused},
      {"the browser says: another site", {"127.0.0.1:8123", std::nullopt, cookie, std::nullopt, "", false, "cross-site"},
       AccessDecision::refused},
      {"the application's cookie", {"127.0.0.1:8123", std::nullopt, applicationCookie, std::nullopt, "", false, ""},
       AccessDecision::refused},
  };
  for (const Row& row : rows) EXPECT_EQ(guard.decide(row.request), row.expected) << row.reason;
}

TEST(WebAccessGuardTest, SecretsAreFreshLongAndDistinct) {
  // insert() reports false in its second member when the text is already there, so a repeat among
  // the 50 secrets fails the test.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string secret = WebAccessGuard::randomSecret();
    EXPECT_EQ(secret.size(), 64u);  // 256 bits
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(seen.insert(secret).second);
  }
  WebAccessGuard guard(1);
  // The text after the first '=' of the launch address is the session token, which must differ
  // from the control token. The position comes from one call and is applied to the result of
  // another, so this relies on launchAddress giving the same text each time.
  EXPECT_NE(guard.controlToken(), std::string(guard.launchAddress("/").substr(guard.launchAddress("/").find('=') + 1)));
}

TEST(WebAccessGuardTest, CookieAndAddressCarryTheSecretAsDocumented) {
  WebAccessGuard guard(4000, secret, control);
  EXPECT_EQ(guard.sessionCookie(), "gangway_session=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(guard.launchAddress("/__gangway/"), "http://127.0.0.1:4000/__gangway/?token=" + secret);
  // Spaces around the name and the value are dropped, and a piece without '=' such as "y" does not
  // disturb the search.
  EXPECT_EQ(WebAccessGuard::cookieValue(" x=1 ;gangway_session = v ; y", "gangway_session"), std::optional<std::string_view>("v"));
  // The whole name must match: "gangway_sessionx" merely starts with the wanted one and gives
  // nullopt, not "1".
  EXPECT_EQ(WebAccessGuard::cookieValue("gangway_sessionx=1", "gangway_session"), std::nullopt);
  EXPECT_TRUE(WebAccessGuard::constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(WebAccessGuard::constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(WebAccessGuard::constantTimeEquals("abc", "ab"));
}

}  // namespace
}  // namespace host

namespace host {
namespace {

TEST(WebAccessGuardTest, TheApplicationsOriginHasItsOwnSecretAndTakesTicketsOnce) {
  auto clock = std::make_shared<platform::VirtualClock>();
  // Tickets live 60 seconds on the virtual clock and at most 2 wait at a time. The test keeps its
  // own pointer to the store so that it can issue what the guard then redeems.
  auto tickets = std::make_shared<FrameTickets>(clock, std::chrono::seconds(60), 2);
  const std::string appSecret(64, 'e');
  WebAccessGuard guard = WebAccessGuard::forApplication(9001, appSecret, tickets);
  EXPECT_EQ(guard.sessionCookie(), "gangway_app=" + appSecret + "; Path=/; HttpOnly; SameSite=Strict");
  const std::string host = "127.0.0.1:9001";
  // Carries both cookies, as a browser does because cookies are not separated by port; the guard
  // has to pick out its own by name.
  const std::string appCookie = "gangway_session=" + secret + "; gangway_app=" + appSecret;
  const std::string deviceCookie = "gangway_session=" + appSecret;
  auto decide = [&](std::string_view cookie, std::optional<std::string_view> token, std::string_view site = "",
                    std::string_view authorization = "") {
    return guard.decide({host, std::nullopt, cookie, token, authorization, false, site});
  };
  std::string first = tickets->issue();
  // This call spends the ticket, so the next two checks must come after it: the same ticket then
  // fails alone, but does no harm beside a valid cookie.
  EXPECT_EQ(decide("", first, "same-site"), AccessDecision::acceptToken) << "the host page's frame, once";
  EXPECT_EQ(decide("", first), AccessDecision::refused) << "a ticket is used up";
  EXPECT_EQ(decide(appCookie, first), AccessDecision::allowed) << "a frame reloaded at its first address";
  EXPECT_EQ(decide("", appSecret), AccessDecision::refused) << "the secret itself is no ticket";
  EXPECT_EQ(decide(deviceCookie, std::nullopt), AccessDecision::refused) << "the secret under the device's name";
  EXPECT_EQ(decide(appCookie, std::nullopt, "same-site"), AccessDecision::allowed) << "framed by the host page";
  EXPECT_EQ(decide(appCookie, std::nullopt, "cross-site"), AccessDecision::refused);
  // The scheme with no token behind it must not count as a match on a guard that has no control
  // token.
  EXPECT_EQ(decide("", std::nullopt, "", "Bearer "), AccessDecision::refused) << "no control token here";

  // A ticket lasts its lifetime, and only `capacity` wait at once.
  std::string late = tickets->issue();
  // Moves the clock by exactly the lifetime, which pins the boundary: at 60 seconds the ticket is
  // already expired.
  clock->setNow(clock->now() + std::chrono::seconds(60));
  EXPECT_EQ(decide("", late), AccessDecision::refused) << "expired";
  // The declarators run left to right, so a is the oldest. With room for 2, issuing c pushes out a
  // and leaves b and c.
  std::string a = tickets->issue(), b = tickets->issue(), c = tickets->issue();
  EXPECT_EQ(decide("", a), AccessDecision::refused) << "pushed out by newer ones";
  // The newer ticket goes first to show that tickets can be redeemed out of order and that
  // spending one leaves the other valid.
  EXPECT_EQ(decide("", c), AccessDecision::acceptToken);
  EXPECT_EQ(decide("", b), AccessDecision::acceptToken);
  EXPECT_NE(b, c);
}

}  // namespace
}  // namespace host
