// What --dev keeps across restarts: read back only from a private control
// file of this user with well-formed secrets.
#include "host/DevSession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/OpenUrlCommand.h"
#include "tests/support/TempDir.h"

namespace host {
namespace {

// Writes a session with known ports through writeControlFile and expects read() to return the same
// ports, secrets and token.
TEST(DevSessionTest, RoundTripsThroughTheControlFile) {
  testsupport::TempDir dir;
  DevSession session = DevSession::fresh();
  session.port = 4100;
  session.applicationPort = 4101;
  const std::string path = dir / "sandbox.control";
  ASSERT_TRUE(writeControlFile(path, session.port, session.controlToken, session.keptFields()).ok());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions. They must be exactly 0600, since
  // read() refuses a file its group can read.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto read = DevSession::read(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->port, 4100);
  EXPECT_EQ(read->applicationPort, 4101);
  EXPECT_EQ(read->sessionSecret, session.sessionSecret);
  EXPECT_EQ(read->applicationSecret, session.applicationSecret);
  EXPECT_EQ(read->controlToken, session.controlToken);
  // Equal secrets would make read() reject the file, so fresh() has to produce two different ones.
  EXPECT_NE(session.sessionSecret, session.applicationSecret);
}

TEST(DevSessionTest, AnythingButAPrivateWellFormedFileMakesAFreshSession) {
  // Each is 64 lower-case hexadecimal digits, the form read() accepts; the rows below break it one
  // way at a time.
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  auto file = [](const std::string& session, const std::string& application, const std::string& token) {
    return R"({"port":4100,"applicationPort":4101,"session":")" + session + R"(","application":")" + application +
           R"(","token":")" + token + R"("})";
  };
  struct Row {
    const char* reason;
    std::string contents;
    mode_t mode;
    bool usable;
  };
  // The five rows after the first change one thing each: the mode to 0640 or 0644, a secret of 63
  // characters, upper-case digits, or the same secret for both origins.
  const Row rows[] = {
      {"private and well formed", file(a, b, c), 0600, true},
      {"readable by the group", file(a, b, c), 0640, false},
      {"readable by everyone", file(a, b, c), 0644, false},
      {"a short secret", file(a.substr(1), b, c), 0600, false},
      {"upper-case digits", file(std::string(64, 'A'), b, c), 0600, false},
      {"both origins with one secret", file(a, a, c), 0600, false},
      {"no control token", R"({"port":1,"session":")" + a + R"(","application":")" + b + R"("})", 0600, false},
      {"not JSON", "port=1", 0600, false},
  };
  for (const Row& row : rows) {
    testsupport::TempDir dir;
    std::string path = dir.write("sandbox.control", row.contents);
    // The mode is set explicitly because the one a new file gets depends on the umask, and read()
    // judges by it.
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
    EXPECT_EQ(DevSession::read(path).has_value(), row.usable) << row.reason;
  }
  testsupport::TempDir dir;
  std::string target = dir.write("elsewhere", file(a, b, c));
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // The link's target has valid contents and mode 0600, so the refusal can only be due to the link
  // itself.
  ASSERT_EQ(::symlink(target.c_str(), (dir / "sandbox.control").c_str()), 0);
  EXPECT_FALSE(DevSession::read(dir / "sandbox.control")) << "a symbolic link";
  EXPECT_FALSE(DevSession::read(dir / "missing.control")) << "no file";
}

}  // namespace
}  // namespace host
