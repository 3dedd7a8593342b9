// The real host killed (SIGKILL) at random moments while it writes, copies,
// renames or downloads a file of a few megabytes over an older one. After
// the next start the file is whole, old or new, and nothing the host made
// under its own partial names is left anywhere in the container.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "bridge/Base64.h"
#include "tests/support/HostProcess.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using bridge::BridgeObject;

namespace {

// 2 << 20 is 2,097,152 bytes, large enough that an operation takes a measurable time and a kill
// can land inside it.
constexpr std::size_t fileSize = 2 << 20;
constexpr int roundsPerKind = 20;

// Repeats 23 characters from the seed on, so 'a' gives only a to w and 'A' only A to W. The two
// contents share no byte, and a mixture equals neither. 23 does not divide a block size such as
// 4096 (the remainder is 2), so a block put in the wrong place shows up too.
std::string patterned(char seed) {
  std::string content(fileSize, ' ');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(seed + i % 23);
  return content;
}

// Looks at the start of the last path component only, for files and folders alike. It returns
// paths instead of a count so that a failed expectation names what was left.
std::vector<std::string> partialItems(const std::string& root) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename().string().starts_with(".gangway-partial-")) found.push_back(it->path().string());
  return found;
}

// The values 0 to 3 are also indexes into the arrays of four in the test below. A new kind needs a
// longer array there, an entry in `kinds`, and options that leave newContent in the target.
enum class Kind { write, copy, rename, download };
const char* nameOf(Kind kind) {
  switch (kind) {
    case Kind::write: return "writeFile";
    case Kind::copy: return "copy";
    case Kind::rename: return "rename";
    case Kind::download: return "downloadFile";
  }
  return "?";
}

TEST(HostKill, EveryFileIsWholeAfterAKillAndNothingIsLeftOver) {
  const std::string oldContent = patterned('a'), newContent = patterned('A');
  const std::string newBase64 = bridge::Base64::encode(newContent);
  testsupport::TempDir sandbox;
  testsupport::HttpServer server;
  server.route("/big", testsupport::HttpReply::text(200, newContent));
  std::mt19937 random(20261221);  // fixed: the same kill moments on every run
  const std::string target = sandbox.path() + "/Documents/target.bin";
  const std::string source = sandbox.path() + "/Documents/source.bin";

  int kills = 0, sawOld = 0, sawNew = 0;
  int oldByKind[4] = {}, newByKind[4] = {};
  // Empty until the first kill, so the first start has nothing to check.
  std::optional<Kind> previous;
  // Starts a host on the shared data folder and judges what the kill before it left behind. The
  // check has to run before the loop writes both files afresh, which would wipe out the evidence.
  auto startAndCheck = [&]() {
    auto host = std::make_unique<testsupport::HostProcess>(
        std::vector<std::string>{"--data-dir", sandbox.path(), testsupport::demoBundle()});
    if (previous) {
      SCOPED_TRACE(std::string("after killing ") + nameOf(*previous));
      std::string content = testsupport::readFile(target);
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of content when it
      // fails.
      EXPECT_TRUE(content == oldContent || content == newContent) << "a torn file of " << content.size() << " bytes";
      const int index = static_cast<int>(*previous);
      if (content == newContent) {
        ++sawNew;
        ++newByKind[index];
      } else {
        ++sawOld;
        ++oldByKind[index];
      }
      if (*previous == Kind::rename) {
        // A rename must have happened entirely or not at all: the old target means the source is
        // still there, the new target means it is gone.
        EXPECT_EQ(fs::exists(source), content == oldContent);
      }
      EXPECT_EQ(partialItems(sandbox.path()), std::vector<std::string>{});
    }
    return host;
  };
  const Kind kinds[] = {Kind::write, Kind::copy, Kind::rename, Kind::download};
  // The source file, the Base64 data and the served reply all hold newContent, so the same
  // old-or-new check fits each kind.
  auto optionsOf = [&](Kind kind) -> BridgeObject {
    switch (kind) {
      case Kind::write:
        return {{"path", "target.bin"}, {"directory", "DOCUMENTS"}, {"data", newBase64}};
      case Kind::copy:
      case Kind::rename:
        return {{"from", "source.bin"}, {"to", "target.bin"}, {"directory", "DOCUMENTS"}};
      case Kind::download:
        return {{"url", server.url("/big")}, {"path", "target.bin"}, {"directory", "DOCUMENTS"}};
    }
    return {};
  };
  std::chrono::microseconds durations[4]{};
  // The inner block ends the timing host before the next one opens the same data folder.
  for (Kind kind : kinds) {
    // How long the whole call takes here: the kills fall anywhere in it, and a little after.
    {
      testsupport::HostProcess timing({"--data-dir", sandbox.path(), testsupport::demoBundle()});
      sandbox.write("Documents/target.bin", oldContent);
      sandbox.write("Documents/source.bin", newContent);
      auto start = std::chrono::steady_clock::now();
      auto answer = timing.call("Filesystem", nameOf(kind), optionsOf(kind), std::chrono::seconds(20));
      durations[static_cast<int>(kind)] = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      // A refused call would return early and give a duration that says nothing about the real
      // work.
      ASSERT_TRUE(answer && testsupport::textOf(*answer, "type") == "resolve") << nameOf(kind);
    }
  }
  for (Kind kind : kinds) {
    // With a measured 10,000 microseconds the range is 0 to 12,000, so about one draw in six falls
    // after the measured end.
    std::uniform_int_distribution<long> moment(0, durations[static_cast<int>(kind)].count() * 6 / 5);
    for (int round = 0; round < roundsPerKind; ++round) {
      auto host = startAndCheck();
      // Both files are renewed each round, since a finished rename takes the source away and a
      // finished operation leaves the new target.
      sandbox.write("Documents/target.bin", oldContent);
      sandbox.write("Documents/source.bin", newContent);
      // Sent without waiting for an answer, because the host is meant to die while it works.
      host->send(BridgeObject{{"type", "call"}, {"id", "doomed"}, {"plugin", "Filesystem"}, {"method", nameOf(kind)},
                              {"options", optionsOf(kind)}});
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
      // 128 + 9 = 137 shows that the signal ended the host and not an exit of its own. Waiting
      // also makes sure it is gone before the next one starts on its files.
      EXPECT_EQ(host->wait(), 128 + SIGKILL);
      ++kills;
      previous = kind;
    }
  }
  // The loop checks a kill at the start of the following round, so the last of the 80 needs this
  // extra start.
  auto last = startAndCheck();
  last->closeInput();
  EXPECT_EQ(last->wait(), 0);
  std::printf("%d kills: %d times the old file, %d times the new one, never torn\n", kills, sawOld, sawNew);
  for (Kind kind : kinds)
    std::printf("  %-12s old %2d new %2d\n", nameOf(kind), oldByKind[static_cast<int>(kind)], newByKind[static_cast<int>(kind)]);
  EXPECT_GT(sawOld, 0);  // some kills came before the work was done...
  EXPECT_GT(sawNew, 0);  // ...and some after
}

}  // namespace
