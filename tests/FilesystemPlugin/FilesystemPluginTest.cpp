/*
 * Drives the plugin through invoke with recorded calls and counts how often its service loader
 * runs. The loader is passed to the constructor, which lets one test supply no service at all and
 * another a real one over a temporary sandbox. Together they fix the order of failures and the
 * lifetime of the service: loaded on demand, kept once obtained, and replaced by an explicit load.
 */
#include "FilesystemPlugin/FilesystemPlugin.h"

#include <gtest/gtest.h>

#include "TAVFilesystemLib/TAVFILEManager.h"
#include "platform/FileManager.h"
#include "platform/Sandbox.h"
#include "tests/support/RecordingCall.h"
#include "tests/support/TempDir.h"

using bridge::BridgeObject;

namespace {

struct Rejection {
  std::string message, code;
  bool operator==(const Rejection&) const = default;
};

// Returns a placeholder that matches no expected row when the call got no answer, several answers
// or a success, so such outcomes fail the comparison instead of crashing on the index. A missing
// code becomes visible text for the same reason.
Rejection rejectionOf(FilesystemPlugin& plugin, const char* method, BridgeObject options) {
  testsupport::RecordingCall call("Filesystem", method, std::move(options));
  plugin.invoke(call.call);
  if (call.answers().size() != 1 || call.answers()[0].resolved) return {"<not one rejection>", ""};
  const auto rejection = call.answers()[0].rejection;
  return {rejection.message, rejection.code.value_or("<no code>")};
}

}  // namespace

// Option checks of the method come before the file service; the service
// before the path options.
TEST(FilesystemPlugin, FailureOrderWithoutAFileService) {
  int loads = 0;
  auto plugin = std::make_shared<FilesystemPlugin>([&loads]() -> std::optional<FilesystemService> {
    ++loads;
    return std::nullopt;
  });
  const Rejection notInitialised{"Gangway bridge isn't initialized.", "KD-PLUG-FILE-0004"};
  struct Case {
    const char* method;
    BridgeObject options;
    Rejection expected;
  } cases[] = {
      {"readFileInChunks", {}, {"The 'readFileInChunks' input parameters aren't valid.", "KD-PLUG-FILE-0005"}},
      {"writeFile", {}, {"The 'writeFile' input parameters aren't valid.", "KD-PLUG-FILE-0005"}},
      {"appendFile", {{"data", "%"}}, {"The 'appendFile' input parameters aren't valid.", "KD-PLUG-FILE-0005"}},
      {"readFileInChunks", {{"chunkSize", 3}}, notInitialised},
      {"writeFile", {{"data", "AA=="}}, notInitialised},
      {"readFile", {}, notInitialised},
      {"stat", {{"path", "x"}}, notInitialised},
      {"copy", {{"from", "x"}}, notInitialised},
      {"getUri", {}, notInitialised},
  };
  for (auto& c : cases) EXPECT_EQ(rejectionOf(*plugin, c.method, c.options), c.expected) << c.method;
  // Three of the nine rows stop at their own options, which leaves 9 - 3 = 6 loads. A loader that
  // returned nothing is asked again by the next call.
  EXPECT_EQ(loads, 6);  // each call that needs the service tries to load it

  // Permissions are answered even though this plugin cannot obtain a service.
  testsupport::RecordingCall permissions("Filesystem", "checkPermissions", {});
  plugin->invoke(permissions.call);
  ASSERT_EQ(permissions.answers().size(), 1u);
  EXPECT_EQ(permissions.answers()[0].data, (BridgeObject{{"publicStorage", "granted"}}));
}

TEST(FilesystemPlugin, LoadsItsServiceOnceAndOnFirstUse) {
  testsupport::TempDir dir;
  auto sandbox = std::make_shared<platform::Sandbox>(dir.path());
  ASSERT_TRUE(sandbox->prepare().ok());
  dir.write("Documents/a.txt", "abc");
  int loads = 0;
  auto plugin = std::make_shared<FilesystemPlugin>([&loads, sandbox]() -> std::optional<FilesystemService> {
    ++loads;
    return FilesystemService(std::make_shared<TAVFILEManager>(std::make_shared<platform::FileManager>(sandbox)));
  });
  EXPECT_EQ(plugin->identifier(), "FilesystemPlugin");
  EXPECT_EQ(plugin->jsName(), "Filesystem");
  // Two separate calls, so that the count afterwards shows the second one reusing the service of
  // the first.
  for (int i = 0; i < 2; ++i) {
    testsupport::RecordingCall call("Filesystem", "readFile", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}});
    plugin->invoke(call.call);
    ASSERT_EQ(call.answers().size(), 1u);
    EXPECT_EQ(call.answers()[0].data, (BridgeObject{{"data", "abc"}}));
  }
  EXPECT_EQ(loads, 1);
  plugin->load();  // the bridge's load replaces the service
  EXPECT_EQ(loads, 2);
}
