// Which --dev-url addresses are a development server on this machine.
#include <gtest/gtest.h>

#include "host/DevServerAddress.h"

namespace host {
namespace {

TEST(DevServerAddress, LoopbackHttpAddressesAreAccepted) {
  struct Row {
    const char* url;
    const char* authority;
    const char* basePath;
    std::uint16_t port;
    std::vector<const char*> endpoints;
  };
  const Row rows[] = {
      {"http://127.0.0.1:5173", "127.0.0.1:5173", "", 5173, {"127.0.0.1"}},
      {"http://127.0.0.1:5173/", "127.0.0.1:5173", "", 5173, {"127.0.0.1"}},
      {"http://127.1.2.3:8080/app/", "127.1.2.3:8080", "/app", 8080, {"127.1.2.3"}},
      {"http://localhost:3000", "localhost:3000", "", 3000, {"127.0.0.1", "::1"}},
      {"HTTP://LocalHost:3000", "LocalHost:3000", "", 3000, {"127.0.0.1", "::1"}},
      {"http://[::1]:4000", "[::1]:4000", "", 4000, {"::1"}},
      {"http://127.0.0.1", "127.0.0.1", "", 80, {"127.0.0.1"}},
  };
  for (const Row& row : rows) {
    auto address = DevServerAddress::parse(row.url);
    // The lines below dereference address, so a refused row has to end the test here.
    ASSERT_TRUE(address) << row.url << ": " << address.error();
    EXPECT_EQ(address->url, row.url);
    EXPECT_EQ(address->authority, row.authority) << row.url;
    EXPECT_EQ(address->origin, std::string("http://") + row.authority) << row.url;
    EXPECT_EQ(address->basePath, row.basePath) << row.url;
    EXPECT_EQ(address->port, row.port) << row.url;
    // The loop indexes endpoints by the row's count, so a shorter list must stop the test before
    // it is read past its end.
    ASSERT_EQ(address->endpoints.size(), row.endpoints.size()) << row.url;
    for (std::size_t i = 0; i < row.endpoints.size(); ++i) {
      EXPECT_EQ(address->endpoints[i].address().to_string(), row.endpoints[i]) << row.url;
      EXPECT_EQ(address->endpoints[i].port(), row.port) << row.url;
    }
  }
}

TEST(DevServerAddress, AnythingElseIsRefusedWithTheReason) {
  struct Row {
    const char* url;
    const char* reason;
  };
  const Row rows[] = {
      {"https://127.0.0.1:5173", "only http is spoken to it"},
      {"ftp://127.0.0.1", "it must start with http://"},
      {"127.0.0.1:5173", "it must start with http://"},
      {"http://192.168.1.20:5173", "it is not a loopback address (127.0.0.0/8)"},
      {"http://10.0.0.1:5173", "it is not a loopback address (127.0.0.0/8)"},
      {"http://128.0.0.1:5173", "it is not a loopback address (127.0.0.0/8)"},
      {"http://0.0.0.0:5173", "it is not a loopback address (127.0.0.0/8)"},
      {"http://127.1:5173", "only loopback addresses and localhost are accepted"},
      {"http://example.com", "only loopback addresses and localhost are accepted"},
      {"http://localhost.example.com:80", "only loopback addresses and localhost are accepted"},
      {"http://127.0.0.1.nip.io", "only loopback addresses and localhost are accepted"},
      {"http://[::2]:80", "only the loopback address ::1 is accepted among IPv6 addresses"},
      {"http://[::ffff:127.0.0.1]:80", "only the loopback address ::1 is accepted among IPv6 addresses"},
      {"http://[::1:80", "an IPv6 address needs its closing ]"},
      {"http://user@127.0.0.1:5173", "user information has no place in it"},
      {"http://evil.example@127.0.0.1", "user information has no place in it"},
      {"http://127.0.0.1:5173/?x=1", "a query or fragment has no place in it"},
      {"http://127.0.0.1:5173/#top", "a query or fragment has no place in it"},
      {"http://127.0.0.1:0", "the port must be a number from 1 to 65535"},
      {"http://127.0.0.1:65536", "the port must be a number from 1 to 65535"},
      {"http://127.0.0.1:5173x", "the port must be a number from 1 to 65535"},
      {"http://127.0.0.1:", "the port is missing after the colon"},
      {"http://", "the host is missing"},
      {"http://127.0.0.1 :80", "it contains a space or control character"},
      {"http://127.0.0.1:80//evil.example", "its path is not a plain path"},
  };
  for (const Row& row : rows) {
    auto address = DevServerAddress::parse(row.url);
    ASSERT_FALSE(address) << row.url;
    // The whole message is compared, so rewording the common text or changing how the address is
    // quoted fails every row.
    EXPECT_EQ(address.error(),
              std::string("--dev-url needs a development server on this machine (http://127.0.0.1:PORT, "
                          "http://localhost:PORT or http://[::1]:PORT), not \"") + row.url + "\": " + row.reason);
  }
}

}  // namespace
}  // namespace host
