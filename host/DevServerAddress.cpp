/*
 * Parses the --dev-url text by hand and accepts it only if its host is a loopback address or
 * localhost. The text is cut into authority and path, then the authority into host and port, and
 * each part is checked before the address is filled in. The first rule broken ends the parse with
 * a reason. No name is resolved on the way, so the endpoints follow from the text alone.
 */
#include "host/DevServerAddress.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace host {
namespace net = boost::asio;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A dotted IPv4 address in full (four decimal parts), or nothing.
std::optional<net::ip::address_v4> ipv4(std::string_view text) {
  // Counting the dots first refuses short forms such as 127.1, whatever the library's parser makes
  // of them.
  if (std::count(text.begin(), text.end(), '.') != 3) return std::nullopt;
  boost::system::error_code error;
  auto address = net::ip::make_address_v4(std::string(text), error);
  if (error) return std::nullopt;
  return address;
}

}  // namespace

platform::Result<DevServerAddress, std::string> DevServerAddress::parse(std::string_view url) {
  const std::string quoted = "\"" + std::string(url) + "\"";
  auto refuse = [&](const std::string& why) {
    return platform::fail("--dev-url needs a development server on this machine (http://127.0.0.1:PORT, "
                          "http://localhost:PORT or http://[::1]:PORT), not " + quoted + ": " + why);
  };
  // The authority later goes into a Host header, where a line break would start a new header.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return refuse("it contains a space or control character");
  constexpr std::string_view scheme = "http://";
  // substr() shortens the count when the text is shorter, so a brief or empty url simply fails the
  // comparison.
  if (lower(url.substr(0, scheme.size())) != scheme) {
    if (lower(url.substr(0, 8)) == "https://") return refuse("only http is spoken to it");
    return refuse("it must start with http://");
  }
  std::string_view rest = url.substr(scheme.size());
  if (rest.find_first_of("?#") != std::string_view::npos) return refuse("a query or fragment has no place in it");
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) return refuse("user information has no place in it");
  if (path.find('\\') != std::string_view::npos || path.find("//") != std::string_view::npos)
    return refuse("its path is not a plain path");

  std::string_view hostText, portText;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refuse("an IPv6 address needs its closing ]");
    hostText = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return refuse("a port follows a colon");
    portText = after.empty() ? std::string_view{} : after.substr(1);
    // An empty portText stands for "no port given" further down and would leave port 80, so a bare
    // colon has to be refused here.
    if (after == ":") return refuse("the port is missing after the colon");
  } else {
    // An IPv6 address without brackets fails by this cut: "::1" has its first colon at 0, which
    // leaves an empty host.
    std::size_t colon = authority.find(':');
    hostText = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return refuse("the port is missing after the colon");
    }
  }
  // This also catches an empty authority, which makes the front() call below valid.
  if (hostText.empty()) return refuse("the host is missing");

  DevServerAddress address;
  if (!portText.empty()) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The end test refuses trailing text such as "80x", and ec reports a value too large for
    // unsigned. The range test has to precede the cast, which would turn 65537 into 1.
    if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535)
      return refuse("the port must be a number from 1 to 65535");
    address.port = static_cast<std::uint16_t>(port);
  }

  const bool bracketed = authority.front() == '[';
  std::string host = lower(hostText);
  if (bracketed) {
    boost::system::error_code error;
    auto v6 = net::ip::make_address_v6(host, error);
    if (error) return refuse("the IPv6 address is malformed");
    if (!v6.is_loopback()) return refuse("only the loopback address ::1 is accepted among IPv6 addresses");
    address.endpoints.emplace_back(v6, address.port);
  } else if (host == "localhost") {
    // Never looked up: a hosts file cannot send it elsewhere.
    address.endpoints.emplace_back(net::ip::make_address_v4("127.0.0.1"), address.port);
    address.endpoints.emplace_back(net::ip::make_address_v6("::1"), address.port);
  } else if (auto v4 = ipv4(host)) {
    if ((v4->to_uint() >> 24) != 127) return refuse("it is not a loopback address (127.0.0.0/8)");
    address.endpoints.emplace_back(*v4, address.port);
  } else {
    return refuse("only loopback addresses and localhost are accepted");
  }

  address.url = std::string(url);
  address.authority = std::string(authority);
  address.origin = "http://" + address.authority;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Request targets bring their own leading slash, so "/app/" is stored as "/app" and "/" as the
  // empty string.
  address.basePath = std::string(path);
  return address;
}

}  // namespace host
