// handleDownload on outcomes a real transfer rarely gives.
#include <gtest/gtest.h>

#include "FilesystemPlugin/LegacyFilesystemImplementation.h"
#include "bridge/BridgeLog.h"
#include "platform/Sandbox.h"
#include "tests/support/RecordingCall.h"
#include "tests/support/TempDir.h"

namespace {

// Calls handleDownload directly with a made-up outcome, so no request is sent. The current sandbox
// and the log sink are process-wide, so they are set before each test and put back after it.
class HandleDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so it must be replaced in TearDown before the fixture is
    // destroyed.
    previousSink = bridge::BridgeLog::setSink([this](const std::string& line) { log.push_back(line); });
    auto sandbox = std::make_shared<platform::Sandbox>(dir.path());
    ASSERT_TRUE(sandbox->prepare().ok());
    platform::Sandbox::setCurrent(sandbox);
  }
  void TearDown() override {
    platform::Sandbox::setCurrent(nullptr);
    bridge::BridgeLog::setSink(previousSink);
  }

  // Ties a new call to the shared recorder, which is where the tests read the answer. The path is
  // relative to the documents folder, so "kept.txt" means Documents/kept.txt in the sandbox.
  LegacyFilesystemImplementation::Download download(const std::string& path) {
    auto call = std::make_shared<bridge::BridgeCall>(1, "Filesystem", "downloadFile", bridge::BridgeObject{}, recorder);
    return {call, "http://127.0.0.1/x", "DOCUMENTS", path, std::nullopt};
  }
  static platform::URLResponse ok() {
    platform::URLResponse response;
    response.url = "http://127.0.0.1/x";
    response.statusCode = 200;
    return response;
  }

  testsupport::TempDir dir;
  bridge::BridgeLog::Sink previousSink;
  std::vector<std::string> log;
  std::shared_ptr<testsupport::CallRecorder> recorder = std::make_shared<testsupport::CallRecorder>();

  // The first rejection the call got.
  std::optional<bridge::BridgeRejection> rejected() const {
    for (auto& answer : recorder->answers())
      if (answer.rejected()) return answer.rejection;
    return std::nullopt;
  }
};

// Status 200 with neither a file nor an error is still a failure, and this rejection carries a
// message without a code.
TEST_F(HandleDownload, NoFileAfterASuccessfulResponseIsRejected) {
  LegacyFilesystemImplementation::handleDownload(download("a.txt"), std::nullopt, ok(), std::nullopt);
  ASSERT_TRUE(rejected());
  EXPECT_EQ(rejected()->message, "Unable to get file after downloading");
  EXPECT_FALSE(rejected()->code);
}

TEST_F(HandleDownload, AFileWhereTheParentFolderShouldBeFailsTheDownload) {
  // A regular file named blocker makes it impossible to create a folder of that name for a.txt.
  dir.write("Documents/blocker", "a file");
  const std::string temporary = dir.write("tmp/download.tmp", "new");
  LegacyFilesystemImplementation::handleDownload(download("blocker/a.txt"), platform::URL::fileURL(temporary), ok(),
                                                 std::nullopt);
  ASSERT_TRUE(rejected());
  EXPECT_TRUE(rejected()->message.starts_with("Unable to download file: ")) << rejected()->message;
  EXPECT_EQ(rejected()->code, "DOWNLOAD");
  ASSERT_TRUE(rejected()->underlyingError);
  // The message is a fixed prefix plus the underlying error's description, so the two must stay in
  // step.
  EXPECT_EQ(rejected()->message, "Unable to download file: " + rejected()->underlyingError->description);
  EXPECT_EQ(testsupport::readFile(dir / "Documents/blocker"), "a file");
}

TEST_F(HandleDownload, AFailedMoveKeepsTheOldFile) {
  dir.write("Documents/kept.txt", "old");
  // Nothing was written at tmp/gone.tmp, so the move has no source and fails.
  LegacyFilesystemImplementation::handleDownload(download("kept.txt"), platform::URL::fileURL(dir / "tmp/gone.tmp"),
                                                 ok(), std::nullopt);
  ASSERT_TRUE(rejected());
  EXPECT_EQ(rejected()->code, "DOWNLOAD");
  EXPECT_EQ(rejected()->message, "Unable to download file: " + rejected()->underlyingError->description);
  // The old content must outlive the failed move, even though the log below announces that the
  // file is being removed.
  EXPECT_EQ(testsupport::readFile(dir / "Documents/kept.txt"), "old");
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Attempting to write to file destination: " + platform::URL::fileURL(dir / "Documents/kept.txt").absoluteString() + "\n",
                     "File already exists. Attempting to remove file before writing.\n"}));
}

TEST_F(HandleDownload, ErrorsAndStatusesAreLoggedWithoutHeaderValues) {
  platform::URLResponse notFound = ok();
  // The transfer itself succeeded, so the status alone causes the rejection and there is no
  // underlying error to attach.
  notFound.statusCode = 404;
  notFound.headerFields = {{"Set-Cookie", "secret=1"}};
  LegacyFilesystemImplementation::handleDownload(download("a.txt"), std::nullopt, notFound, std::nullopt);
  EXPECT_EQ(rejected()->message, "Error downloading file: http://127.0.0.1/x");
  EXPECT_EQ(rejected()->code, "DOWNLOAD");
  EXPECT_FALSE(rejected()->underlyingError);
  // Comparing the whole log proves that the cookie value is absent: the single line holds the URLs
  // and the status.
  EXPECT_EQ(log, (std::vector<std::string>{"Error downloading file: http://127.0.0.1/x 404 http://127.0.0.1/x\n"}));
}

}  // namespace
