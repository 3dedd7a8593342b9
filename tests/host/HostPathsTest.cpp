/*
 * Checks how a bundle identifier becomes a data folder under the user's data directory, and where
 * the shared photo folder lies. Each test first creates a UserDataDirectory, so XDG_DATA_HOME
 * reads "/data" during its calls and the expected paths do not depend on the machine. The variable
 * belongs to the whole process, so that object has to live until the last call under test.
 */
#include "host/HostPaths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/Bundle.h"

namespace {

// Points the user's data directory at a fixed folder for one test.
class UserDataDirectory {
 public:
  explicit UserDataDirectory(const char* path) {
    // Copied into a string before setenv, because changing the variable may invalidate the pointer
    // getenv returned.
    if (const char* value = getenv("XDG_DATA_HOME")) previous_ = value;
    setenv("XDG_DATA_HOME", path, 1);
  }
  ~UserDataDirectory() {
    if (previous_)
      setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }

 private:
  // Empty means the variable was not set, so the destructor removes it again instead of leaving it
  // set to an empty string.
  std::optional<std::string> previous_;
};

TEST(HostPaths, DefaultDataDirectoryIsOneFolderPerBundleIdentifier) {
  UserDataDirectory userData("/data");
  struct Case {
    const char* identifier;
    std::optional<std::string> folder;
    const char* reason;
  };
  for (const Case& c : {Case{"dev.gangway.demo", "/data/gangway/apps/dev.gangway.demo", "a reverse-domain name"},
                        Case{"..x", "/data/gangway/apps/..x", "dots are fine inside a name"},
                        Case{"", std::nullopt, "no identifier"},
                        Case{".", std::nullopt, "the apps folder itself"},
                        Case{"..", std::nullopt, "the gangway folder"},
                        Case{"a/b", std::nullopt, "a folder below another"},
                        Case{"/etc", std::nullopt, "an absolute path"}}) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(host::defaultDataDirectory(c.identifier), c.folder);
  }
  // A NUL byte (a binary Info.plist can hold one) would cut the name short.
  EXPECT_EQ(host::defaultDataDirectory(std::string("dev\0x", 5)), std::nullopt);
}

TEST(HostPaths, ABundleIsFoundByItsIdentifier) {
  UserDataDirectory userData("/data");
  platform::AnyDictionary info{{"CFBundleIdentifier", std::string("dev.gangway.test")}};
  EXPECT_EQ(host::defaultDataDirectory(platform::Bundle("/b", info)), "/data/gangway/apps/dev.gangway.test");
  // A dictionary without the key and no dictionary at all both give no folder.
  EXPECT_EQ(host::defaultDataDirectory(platform::Bundle("/b", platform::AnyDictionary{})), std::nullopt);
  EXPECT_EQ(host::defaultDataDirectory(platform::Bundle("/b", std::nullopt)), std::nullopt);
}

TEST(HostPaths, ThePhotoLibraryIsSharedBesideTheApplications) {
  UserDataDirectory userData("/data");
  EXPECT_EQ(host::defaultPhotoLibraryDirectory(), "/data/gangway/photos");
}

}  // namespace
