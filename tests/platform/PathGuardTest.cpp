// The container's guard: resolution beneath the root's descriptor, the file
// manager's operations through it while links are swapped under them, the
// sweep of partial items, and the base folders that never go.
#include "platform/PathGuard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/FileManager.h"
#include "platform/Sandbox.h"
#include "platform/linux/BeneathPath.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::FileManager;
using platform::URL;
using platform::posix::FinalLink;

namespace {

// Device and inode together name one file or folder whatever path led to it, so a folder reached
// through links can be compared with the one expected.
struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

// Does not follow a link in the last place, so a link is identified as itself and not as its
// target.
Identity identityOf(int directory, const char* name) {
  struct stat status {};
  EXPECT_EQ(::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW), 0) << name;
  return {status.st_dev, status.st_ino};
}

Identity identityOf(const std::string& path) { return identityOf(AT_FDCWD, path.c_str()); }

// Lays out a container, "box", next to a folder "outside" that nothing in it may reach. The member
// initialisers run before the constructor's body and build on each other from top to bottom: root
// needs dir, documents needs root, and files needs sandbox.
class PathGuardTest : public ::testing::Test {
 protected:
  PathGuardTest() {
    EXPECT_TRUE(sandbox->prepare().ok());
    fs::create_directories(outside + "/deep");
    dir.write("outside/secret.txt", "secret");
    fs::create_directories(documents + "/sub/deeper");
    dir.write("box/Documents/sub/f.txt", "inside");
  }
  // The switch is static and outlives the test that sets it, so it is put back after each one,
  // also when a test ends early.
  ~PathGuardTest() override { platform::PathGuard::useStringCheckForTesting(false); }

  testsupport::TempDir dir;
  std::string root = dir.path() + "/box";
  std::string documents = root + "/Documents";
  std::string outside = dir.path() + "/outside";
  std::shared_ptr<platform::Sandbox> sandbox = std::make_shared<platform::Sandbox>(root);
  FileManager files{sandbox};
};

// resolveBeneath on its own: what each path names, or why it is refused.
TEST_F(PathGuardTest, ResolutionBeneathTheRoot) {
  fs::create_symlink("sub", documents + "/rel");                  // relative, inside
  fs::create_symlink(documents + "/sub", documents + "/absIn");   // absolute, inside
  fs::create_symlink(outside, documents + "/absOut");             // absolute, outside
  fs::create_symlink("../../outside", documents + "/relOut");     // relative, outside
  fs::create_symlink("..", documents + "/up");
  fs::create_symlink("loop", documents + "/loop");
  fs::create_symlink("absOut", documents + "/chain");
  fs::create_symlink(root, documents + "/rootLink");
  fs::create_symlink("sub/f.txt", documents + "/fileLink");
  fs::create_symlink(documents + "/sub/new.txt", documents + "/dangling");
  fs::create_symlink("/proc/self/root", documents + "/magic");
  // Fetched once the links exist; it supplies the root's descriptor and the two spellings of its
  // path that every row is resolved with.
  auto guard = sandbox->guard();
  ASSERT_NE(guard, nullptr);

  struct Row {
    std::string path;
    FinalLink link;
    int error;                 // 0 when it resolves
    std::string folder, name;  // where it resolves: the folder (below dir) and the name in it
  };
  // Each component is followed where it really leads, not cancelled out as text.
  // "Documents/up/../outside/secret.txt" would shorten to "Documents/outside/secret.txt", but "up"
  // leads to box and ".." from there leaves it, hence EXDEV. Leaving the root even for one step is
  // enough for that error. A missing last name still resolves, so that it can be created, while a
  // missing folder on the way is ENOENT.
  const Row rows[] = {
      {"", FinalLink::keep, 0, "box", ""},  // the root itself: its own descriptor, no name
      {"Documents/sub/f.txt", FinalLink::keep, 0, "box/Documents/sub", "f.txt"},
      {"Documents/rel/f.txt", FinalLink::keep, 0, "box/Documents/sub", "f.txt"},
      {"Documents/absIn/f.txt", FinalLink::keep, 0, "box/Documents/sub", "f.txt"},
      {"Documents/rootLink/tmp", FinalLink::keep, 0, "box", "tmp"},
      {"Documents/fileLink", FinalLink::follow, 0, "box/Documents/sub", "f.txt"},
      {"Documents/fileLink", FinalLink::keep, 0, "box/Documents", "fileLink"},
      {"Documents/dangling", FinalLink::follow, 0, "box/Documents/sub", "new.txt"},  // creating it stays inside
      {"Documents/sub/../sub/./f.txt", FinalLink::keep, 0, "box/Documents/sub", "f.txt"},
      {"Documents/sub/deeper/..", FinalLink::keep, 0, "box/Documents", "sub"},
      {"Documents/absIn/..", FinalLink::keep, 0, "box", "Documents"},  // ".." after a link leaves its target
      {"Documents/missing.txt", FinalLink::follow, 0, "box/Documents", "missing.txt"},
      {"Documents/absOut", FinalLink::keep, 0, "box/Documents", "absOut"},  // the link itself, not followed
      {"..", FinalLink::keep, EXDEV, "", ""},
      {"Documents/../../outside/secret.txt", FinalLink::keep, EXDEV, "", ""},
      {"Documents/absOut/secret.txt", FinalLink::keep, EXDEV, "", ""},
      {"Documents/absOut", FinalLink::follow, EXDEV, "", ""},
      {"Documents/relOut/secret.txt", FinalLink::keep, EXDEV, "", ""},
      {"Documents/chain/secret.txt", FinalLink::keep, EXDEV, "", ""},
      {"Documents/up/../outside/secret.txt", FinalLink::keep, EXDEV, "", ""},
      {"Documents/rootLink/../outside/secret.txt", FinalLink::keep, EXDEV, "", ""},
      {"Documents/absOut/../box/Documents/sub", FinalLink::keep, EXDEV, "", ""},  // out and back: still refused
      {"Documents/magic/etc/passwd", FinalLink::keep, EXDEV, "", ""},
      {"Documents/loop/x", FinalLink::keep, ELOOP, "", ""},
      {"Documents/sub/f.txt/x", FinalLink::keep, ENOTDIR, "", ""},
      {"Documents/none/x", FinalLink::keep, ENOENT, "", ""},
  };
  for (const auto& row : rows) {
    // The descriptor fixes where resolution starts. The root's spellings go along because a link
    // such as absIn holds an absolute path, which has to be recognised as lying inside.
    auto located = platform::posix::resolveBeneath(guard->descriptor(), row.path, row.link,
                                                   {guard->root(), guard->canonicalRoot()});
    if (row.error != 0) {
      ASSERT_FALSE(located.ok()) << row.path;
      EXPECT_EQ(located.error(), row.error) << row.path;
      continue;
    }
    ASSERT_TRUE(located.ok()) << row.path << ": " << std::strerror(located.error());
    // The folder is compared by identity and the name as text, because the name need not exist, as
    // with missing.txt and new.txt.
    EXPECT_EQ(identityOf(located->directory, "."), identityOf(dir / row.folder)) << row.path;
    EXPECT_EQ(located->name, row.name) << row.path;
  }
}

TEST_F(PathGuardTest, RelativePathsAndEscapes) {
  fs::create_symlink(root, dir / "boxLink");
  // A second sandbox on the same folder, entered through a link, so that its root has two
  // spellings: the one given and the canonical one. relativePath accepts both and keeps the
  // leading slash.
  auto linked = std::make_shared<platform::Sandbox>(dir / "boxLink");
  auto guard = linked->guard();
  ASSERT_NE(guard, nullptr);
  EXPECT_EQ(guard->canonicalRoot(), root);
  EXPECT_EQ(guard->relativePath(dir / "boxLink/Documents/a"), "/Documents/a");
  EXPECT_EQ(guard->relativePath(root + "/tmp"), "/tmp");
  EXPECT_EQ(guard->relativePath(root), "");
  EXPECT_EQ(guard->relativePath(root + "2/x"), std::nullopt);  // a sibling whose name starts alike
  EXPECT_EQ(guard->relativePath("/etc/passwd"), std::nullopt);

  using BaseItself = platform::PathGuard::BaseItself;
  // escapeFrom gives nothing for a URL inside the base and a description for one outside. Whether
  // the base itself counts as inside is the caller's choice, as the two calls with equal URLs
  // show.
  URL base = URL::fileURL(documents, true);
  EXPECT_FALSE(guard->escapeFrom(URL::fileURL(documents + "/a.txt"), base, BaseItself::outside));
  EXPECT_TRUE(guard->escapeFrom(base, base, BaseItself::outside));
  EXPECT_FALSE(guard->escapeFrom(base, base, BaseItself::inside));
  // As text this path begins with the base, yet it names root + "/x"; the comparison has to be
  // made after ".." is worked out.
  auto escape = guard->escapeFrom(URL::fileURL(documents + "/../x"), base, BaseItself::inside);
  ASSERT_TRUE(escape);
  EXPECT_EQ(escape->path, root + "/x");
  EXPECT_EQ(escape->directory, documents);
}

// A link inside the container swapped between a folder inside and one
// outside in a tight loop while another thread reads, writes, deletes,
// renames and copies through it. Counts the operations that reached outside.
struct RaceOutcome {
  // Written by the swapping thread alone, and counts only exchanges that succeeded; the other two
  // fields belong to the calling thread.
  int swaps = 0;
  int operations = 0;
  int escapes = 0;
};

// Needs an outside folder without other entries and a documents folder without these links: a leak
// is recognised by anything but "f" with its first content being there, and create_symlink throws
// if the name is taken.
RaceOutcome race(const FileManager& files, const std::string& documents, const std::string& outside, int swaps) {
  const std::string secret = outside + "/f";
  auto writeFile = [](const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  };
  auto read = [](const std::string& path) { return testsupport::readFile(path); };
  fs::create_directories(outside);
  writeFile(secret, "secret");
  fs::create_directories(documents + "/in");
  writeFile(documents + "/in/f", "inside");
  writeFile(documents + "/source", "source");
  fs::create_symlink("in", documents + "/swap");
  fs::create_symlink(outside, documents + "/swap.other");
  // Sorted because directory_iterator promises no order.
  auto outsideNames = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> expectedOutside{"f"};

  std::atomic<bool> done{false};
  RaceOutcome outcome;
  std::thread swapper([&] {
    // An O_PATH descriptor cannot read or write but serves as the anchor for the relative names
    // below. RENAME_EXCHANGE swaps both links in one atomic step, so "swap" exists at every moment
    // and an operation cannot miss it between two renames.
    int documentsFd = ::open(documents.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // One exchange of the two links per swap: "swap" leads inside, then outside, then inside...
    for (int i = 0; i < swaps; ++i)
      if (::renameat2(documentsFd, "swap", documentsFd, "swap.other", RENAME_EXCHANGE) == 0) ++outcome.swaps;
    ::close(documentsFd);
    // Ends the loop below, so the number of swaps and not a number of operations decides how long
    // the race lasts.
    done = true;
  });

  // Both paths pass through the swapped link: one to a file present on both sides, the other to a
  // name that has to be created.
  const URL through = URL::fileURL(documents + "/swap/f");
  const URL throughNew = URL::fileURL(documents + "/swap/new");
  const URL copied = URL::fileURL(documents + "/copied");
  const URL moved = URL::fileURL(documents + "/moved");
  const URL source = URL::fileURL(documents + "/source");
  for (int step = 0; !done; ++step) {
    bool leaked = false;
    switch (step % 6) {
      case 0: {  // read
        // An error is a fine result here, as for every operation in this loop; only the content
        // tells whether the file opened was the one outside.
        if (auto handle = files.fileHandleForReading(through); handle.ok()) {
          auto bytes = handle->readToEnd();
          leaked = bytes.ok() && std::string(bytes->begin(), bytes->end()) == "secret";
        }
        break;
      }
      // Writes, deletions and appends are not judged on the spot. What they did outside shows in
      // the comparison after the switch.
      case 1:  // write
        (void)files.writeContents(platform::Data{'w'}, through);
        break;
      case 2:  // delete
        (void)files.removeItem(through);
        break;
      // The first move leaks if it brings the secret in, which the moved file's content shows; the
      // second leaks if it puts "new" outside, which the list of names shows.
      case 3:  // rename out of it and into it
        if (files.moveItem(through, moved, platform::ExistingDestination::replaceFile).ok())
          leaked = read(documents + "/moved") == "secret";
        (void)files.moveItem(source, throughNew);
        break;
      case 4:  // copy out of it and into it
        if (files.copyItem(through, copied, platform::ExistingDestination::replaceFile).ok())
          leaked = read(documents + "/copied") == "secret";
        (void)files.copyItem(source, throughNew, platform::ExistingDestination::replaceFile);
        break;
      // An append that reached outside would turn "secret" into "secreta".
      case 5: {  // append through a handle
        if (auto handle = files.fileHandleForWriting(through); handle.ok()) {
          (void)handle->seekToEnd();
          (void)handle->write(platform::Data{'a'});
        }
        break;
      }
    }
    // Counts rounds of the loop, so a rename or copy round counts once although it makes two
    // calls.
    ++outcome.operations;
    if (read(secret) != "secret" || outsideNames() != expectedOutside) leaked = true;
    if (leaked) {
      ++outcome.escapes;


      // Outside is put back to its first state, so one leak is not counted again in the rounds
      // that follow.
      for (const auto& name : outsideNames()) fs::remove(outside + "/" + name);
      writeFile(secret, "secret");
    }
    // Rounds use up these two files by moving or deleting them. They are remade through "in" and
    // not through "swap", so the repair cannot itself write outside.
    if (!fs::exists(documents + "/source")) writeFile(documents + "/source", "source");
    if (!fs::exists(documents + "/in/f")) writeFile(documents + "/in/f", "inside");
  }
  // The join must come before outcome is read: it makes the other thread's last write to swaps
  // visible here.
  swapper.join();
  return outcome;
}

TEST_F(PathGuardTest, ALinkSwappedDuringOperationsNeverLeadsOutside) {
  constexpr int swaps = 100000;
  auto guarded = race(files, documents, dir / "raceOutside", swaps);
  // Fewer swaps would mean that exchanges failed, and too few operations that hardly anything ran
  // against them; in both cases zero escapes would say little.
  EXPECT_EQ(guarded.swaps, swaps);
  EXPECT_GT(guarded.operations, 100);
  EXPECT_EQ(guarded.escapes, 0) << guarded.operations << " operations";
  RecordProperty("guardedSwaps", guarded.swaps);
  RecordProperty("guardedOperations", guarded.operations);
  std::printf("guarded: %d swaps, %d operations, %d escapes\n", guarded.swaps, guarded.operations, guarded.escapes);
}

// The same loop with the string check the guard falls back to: it lets
// operations through to outside, which shows that the loop above can see them.
TEST_F(PathGuardTest, TheStringCheckAloneLetsSwappedLinksLeadOutside) {
  platform::PathGuard::useStringCheckForTesting(true);
  auto unguarded = race(files, documents, dir / "raceOutside", 100000);
  EXPECT_GT(unguarded.escapes, 0) << unguarded.operations << " operations";
  std::printf("string check: %d swaps, %d operations, %d escapes\n", unguarded.swaps, unguarded.operations,
              unguarded.escapes);
}

TEST_F(PathGuardTest, PartialNames) {
  // Whatever the generator makes has to be recognised, or the sweep would leave real partial items
  // behind.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(platform::Sandbox::isPartialFileName(platform::Sandbox::partialFileName()));
  // The rule is the prefix and exactly 16 lower-case hexadecimal digits with nothing around them.
  // Each row breaks it in one way, because a name wrongly recognised is a user's file deleted.
  const std::pair<const char*, const char*> others[] = {
      {".gangway-partial-", "no digits"},
      {".gangway-partial-0123456789abcde", "15 digits"},
      {".gangway-partial-0123456789abcdef0", "17 digits"},
      {".gangway-partial-0123456789ABCDEF", "upper case"},
      {".gangway-partial-0123456789abcdeg", "not hexadecimal"},
      {"x.gangway-partial-0123456789abcdef", "something before"},
      {".gangway-partial-0123456789abcdef.txt", "something after"},
      {"gangway-partial-0123456789abcdef", "no dot"},
  };
  for (const auto& [name, reason] : others) EXPECT_FALSE(platform::Sandbox::isPartialFileName(name)) << reason;
}

// The constructor has already prepared this container, so the call below is a second one, as on a
// later start over a folder in use.
TEST_F(PathGuardTest, PrepareRemovesWhatKilledHostsLeftAndNothingElse) {
  const std::string partial = ".gangway-partial-0123456789abcdef";
  const std::vector<std::string> left{"Documents/" + partial, "tmp/.gangway-partial-fedcba9876543210",
                                      "Documents/sub/deeper/" + partial, "Library/Caches/" + partial};
  for (const auto& path : left) dir.write("box/" + path, "half");
  // A folder with something in it, so the sweep has to remove whole trees and not only files.
  fs::create_directories(documents + "/.gangway-partial-00000000000000aa/inner");  // a copied folder, half done
  const std::vector<std::string> kept{"Documents/.gangway-partial-0123456789abcdef.txt",
                                      "Documents/.gangway-partial-0123456789ABCDEF", "Documents/notes.txt",
                                      "outsideLink/" + partial};
  dir.write("box/Documents/.gangway-partial-0123456789abcdef.txt", "user");
  dir.write("box/Documents/.gangway-partial-0123456789ABCDEF", "user");
  dir.write("box/Documents/notes.txt", "user");
  dir.write("elsewhere/" + partial, "not the container's");
  fs::create_directory_symlink(dir / "elsewhere", root + "/outsideLink");  // never followed
  ASSERT_TRUE(sandbox->prepare().ok());
  for (const auto& path : left) EXPECT_FALSE(fs::exists(root + "/" + path)) << path;
  EXPECT_FALSE(fs::exists(documents + "/.gangway-partial-00000000000000aa"));
  // fs::exists follows links, so the path below outsideLink checks that the file in "elsewhere" is
  // still there.
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(root + "/" + path)) << path;
}

// Removing or moving a base folder keeps the folder (or makes it afresh):
// later calls into it work at once.
TEST_F(PathGuardTest, BaseFoldersStay) {
  auto folderURL = [&](const std::string& relative) { return URL::fileURL(root + "/" + relative, true); };
  dir.write("box/Documents/a.txt", "a");
  // The folder's contents go, including the fixture's "sub" tree; only the folder itself is kept.
  ASSERT_TRUE(files.removeItem(folderURL("Documents")).ok());
  EXPECT_TRUE(fs::is_directory(documents));
  EXPECT_TRUE(fs::is_empty(documents));

  dir.write("box/Library/Caches/c.txt", "c");
  dir.write("box/Library/l.txt", "l");
  // Library holds another base folder, Caches, which has to be there again afterwards although
  // what was in it is gone.
  ASSERT_TRUE(files.removeItem(folderURL("Library")).ok());
  EXPECT_TRUE(fs::is_directory(root + "/Library/Caches"));
  EXPECT_FALSE(fs::exists(root + "/Library/l.txt"));
  EXPECT_FALSE(fs::exists(root + "/Library/Caches/c.txt"));

  dir.write("box/tmp/t.txt", "t");
  // The contents arrive at the destination and an empty-handed tmp is left in place of the one
  // moved away.
  ASSERT_TRUE(files.moveItem(folderURL("tmp"), folderURL("Documents/oldTmp")).ok());
  EXPECT_EQ(testsupport::readFile(documents + "/oldTmp/t.txt"), "t");
  EXPECT_TRUE(fs::is_directory(root + "/tmp"));

  dir.write("box/Documents/b.txt", "b");
  ASSERT_TRUE(files.removeItem(folderURL("")).ok());  // the whole container
  for (const auto& folder : {"Documents", "Library", "Library/Caches", "tmp"})
    EXPECT_TRUE(fs::is_directory(root + "/" + folder)) << folder;
  EXPECT_FALSE(fs::exists(documents + "/b.txt"));
  // Goes through the same FileManager and sandbox as the removal did, without a new prepare(), so
  // both have to keep working once the container was emptied.
  EXPECT_TRUE(files.writeContents(platform::Data{'x'}, URL::fileURL(documents + "/after.txt")).ok());
}

}  // namespace
