// The request downloadFile builds from a call's options, before any transfer.
#include <gtest/gtest.h>

#include "FilesystemPlugin/LegacyFilesystemImplementation.h"
#include "platform/Sandbox.h"
#include "tests/support/TempDir.h"

namespace {

using bridge::BridgeObject;

// Runs each test with a fresh temporary folder as the current sandbox. Only prepareDownload is
// called, so the tests read the built request and the URLs in them are not fetched here.
class PrepareDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sandbox = std::make_shared<platform::Sandbox>(dir.path());
    ASSERT_TRUE(sandbox->prepare().ok());
    platform::Sandbox::setCurrent(sandbox);
  }
  // Clears the process-wide sandbox before `dir` is destroyed, so no later test finds one that
  // points at a deleted folder.
  void TearDown() override { platform::Sandbox::setCurrent(nullptr); }

  // Takes the options by value, so adding "path" leaves the caller's object alone. A failed
  // preparation is reported by the EXPECT, and a default request is returned instead of
  // dereferencing an empty result.
  platform::URLRequest requestFor(BridgeObject options) {
    options.set("path", "file.bin");
    auto call = std::make_shared<bridge::BridgeCall>(1, "Filesystem", "downloadFile", std::move(options), nullptr);
    auto prepared = LegacyFilesystemImplementation::prepareDownload(call, nullptr);
    EXPECT_TRUE(prepared.ok() && prepared->has_value());
    return prepared.ok() && *prepared ? (*prepared)->request : platform::URLRequest();
  }

  testsupport::TempDir dir;
};

// Option values are milliseconds: 5000 becomes 5 s and 1500.5 becomes 1.5005 s. In the second case
// connectTimeout wins although readTimeout is the shorter.
TEST_F(PrepareDownload, TimeoutComesFromConnectTimeoutThenReadTimeoutElseTenMinutes) {
  struct Case {
    BridgeObject timeouts;
    platform::Duration expected;
  };
  for (const auto& c : {Case{{}, platform::seconds(600)},
                        Case{{{"connectTimeout", 5000}, {"readTimeout", 1000}}, platform::seconds(5)},
                        Case{{{"readTimeout", 2500}}, platform::seconds(2.5)},
                        Case{{{"connectTimeout", 1500.5}}, platform::seconds(1.5005)}}) {
    BridgeObject options = c.timeouts;
    options.set("url", "http://127.0.0.1/x");
    EXPECT_EQ(requestFor(options).timeoutInterval, c.expected);
  }
}

// An existing "%20" must stay as it is and not turn into "%2520". The query marks "?", "=" and "&"
// are kept, while "#" is encoded as "%23".
TEST_F(PrepareDownload, UrlTextIsQueryEncodedUnlessItAlreadyHoldsEscapes) {
  struct Case {
    const char* url;
    const char* expected;
  };
  for (const Case& c : {Case{"http://127.0.0.1/a b", "http://127.0.0.1/a%20b"},
                        Case{"http://127.0.0.1/a%20b", "http://127.0.0.1/a%20b"},
                        Case{"http://127.0.0.1/é?q=1&r=2", "http://127.0.0.1/%C3%A9?q=1&r=2"},
                        Case{"http://127.0.0.1/p#frag", "http://127.0.0.1/p%23frag"}}) {
    EXPECT_EQ(requestFor({{"url", c.url}}).url, c.expected) << c.url;
  }
}

}  // namespace
