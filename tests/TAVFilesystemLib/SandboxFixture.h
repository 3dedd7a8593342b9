// A sandbox (Documents, Library, Caches, tmp) in a fresh temporary folder and
// a TAVFILEManager on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "TAVFilesystemLib/TAVFILEManager.h"
#include "platform/FileManager.h"
#include "platform/Sandbox.h"
#include "tests/support/TempDir.h"

class SandboxFixture : public ::testing::Test {
 protected:
  // The container's guard (and its descriptor of the root) is open from the
  // start, as in the host, so that descriptor counts see only the test's own.
  SandboxFixture() {
    EXPECT_TRUE(sandbox->prepare().ok());
    EXPECT_NE(sandbox->guard(), nullptr);
  }

  // The file URL of a path below the documents folder.
  platform::URL doc(const std::string& relative) const { return platform::URL::fileURL(documents + "/" + relative); }
  std::string read(const std::string& relative) const { return testsupport::readFile(documents + "/" + relative); }
  void write(const std::string& relative, const std::string& content) const {
    dir.write("box/Documents/" + relative, content);
  }
  bool existsInDocuments(const std::string& relative) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(documents + "/" + relative, ec));
  }

  testsupport::TempDir dir;
  std::string root = dir.path() + "/box";
  std::string documents = root + "/Documents";
  std::shared_ptr<platform::Sandbox> sandbox = std::make_shared<platform::Sandbox>(root);
  std::shared_ptr<platform::FileManager> files = std::make_shared<platform::FileManager>(sandbox);
  TAVFILEManager manager{files};
};
