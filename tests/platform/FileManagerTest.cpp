/*
 * Tests the file manager against a real temporary folder, with a sandbox placed in a subfolder of
 * it. Results are checked through std::filesystem and direct system calls, so that the file
 * manager is not judged by its own answers. Most failures are compared by errno code, and several
 * tests also check that a refused or failed operation left the existing items as they were.
 */
#include "platform/FileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::ExistingDestination;
using platform::FileManager;
using platform::URL;

namespace {

class FileManagerTest : public ::testing::Test {
 protected:
  // The order of these members matters: the sandbox is built from the folder's path, and the file
  // manager from the sandbox.
  testsupport::TempDir dir;
  std::shared_ptr<platform::Sandbox> sandbox = std::make_shared<platform::Sandbox>(dir.path() + "/box");
  FileManager files{sandbox};
  URL at(const std::string& relative) const { return URL::fileURL(dir / relative); }
};

TEST_F(FileManagerTest, SearchPathsComeFromTheSandbox) {
  EXPECT_EQ(files.urls(platform::SearchPathDirectory::documents, platform::SearchPathDomain::user),
            std::vector<URL>{URL::fileURL(dir.path() + "/box/Documents/")});
  EXPECT_EQ(files.urls(platform::SearchPathDirectory::caches, platform::SearchPathDomain::user),
            std::vector<URL>{URL::fileURL(dir.path() + "/box/Library/Caches/")});
  EXPECT_EQ(files.urls(platform::SearchPathDirectory::library, platform::SearchPathDomain::user),
            std::vector<URL>{URL::fileURL(dir.path() + "/box/Library/")});
  EXPECT_EQ(files.temporaryDirectory(), URL::fileURL(dir.path() + "/box/tmp/"));
}

TEST_F(FileManagerTest, ExistenceFollowsLinksAndRefusesNul) {
  dir.write("f", "x");
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "d", dir / "toDir");
  fs::create_symlink(dir / "none", dir / "dangling");
  // Starts as true so that the first check proves the call really writes false for a plain file.
  bool isDirectory = true;
  EXPECT_TRUE(files.fileExists(dir / "f", isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(files.fileExists(dir / "toDir", isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_FALSE(files.fileExists(dir / "dangling"));
  // Seven bytes: "/f", the NUL and "junk". Cut at the NUL the path would name the existing file f,
  // so a false answer shows that the whole string was looked at.
  EXPECT_FALSE(files.fileExists(dir.path() + std::string("/f\0junk", 7)));
  EXPECT_FALSE(files.fileExists(""));
}

// The kernel would cut such a path at its NUL and act on the item before
// it (here a link that leads elsewhere), not on the one that was checked.
TEST_F(FileManagerTest, APathHoldingNulIsRefusedByEveryOperation) {
  fs::create_directories(dir / "box/Documents");
  dir.write("box/Documents/kept.txt", "old");
  fs::create_symlink(dir / "box/Documents/kept.txt", dir / "box/Documents/link");
  // 21 bytes: 19 for "/box/Documents/link", the NUL and "x". Cut short it would name the link, and
  // a write through that would change kept.txt.
  const URL nul = URL::fileURL(dir.path() + std::string("/box/Documents/link\0x", 21));
  EXPECT_FALSE(files.writeContents(platform::Data{'n', 'e', 'w'}, nul).ok());
  EXPECT_FALSE(files.removeItem(nul).ok());
  EXPECT_FALSE(files.contentsOfDirectory(nul).ok());
  EXPECT_EQ(dir.read("box/Documents/kept.txt"), "old");
  EXPECT_TRUE(fs::is_symlink(dir / "box/Documents/link"));
}

TEST_F(FileManagerTest, AttributesOfItems) {
  dir.write("f", "12345");
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "f", dir / "link");
  // A minute of slack, since file systems may stamp files from a coarser clock that lags slightly
  // behind now().
  auto before = std::chrono::system_clock::now() - std::chrono::minutes(1);
  auto file = files.attributesOfItem(dir / "f");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*platform::anyGet<std::string>(*file, platform::fileTypeKey), platform::fileTypeRegular);
  EXPECT_EQ(*platform::anyGet<std::uint64_t>(*file, platform::fileSizeKey), 5u);
  auto created = *platform::anyGet<std::chrono::system_clock::time_point>(*file, platform::fileCreationDateKey);
  auto modified = *platform::anyGet<std::chrono::system_clock::time_point>(*file, platform::fileModificationDateKey);
  EXPECT_GT(created, before);
  EXPECT_GT(modified, before);
  EXPECT_EQ(*platform::anyGet<std::string>(files.attributesOfItem(dir / "d").value(), platform::fileTypeKey),
            platform::fileTypeDirectory);
  // The attributes are those of the link itself, whereas fileExists above follows a link to its
  // target.
  EXPECT_EQ(*platform::anyGet<std::string>(files.attributesOfItem(dir / "link").value(), platform::fileTypeKey),
            platform::fileTypeSymbolicLink);
  EXPECT_EQ(files.attributesOfItem(dir / "none").error().code, ENOENT);
}

TEST_F(FileManagerTest, ListingIncludesHiddenEntriesAndMarksDirectories) {
  dir.write("list/.hidden", "");
  dir.write("list/plain.txt", "");
  fs::create_directory(dir / "list/sub");
  auto entries = files.contentsOfDirectory(URL::fileURL(dir / "list", true));
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> texts;
  for (const auto& e : *entries) texts.push_back(e.absoluteString());
  // Directory entries come in no defined order, so they are sorted before the comparison.
  std::sort(texts.begin(), texts.end());
  std::string base = URL::fileURL(dir / "list/").absoluteString();
  EXPECT_EQ(texts, (std::vector<std::string>{base + ".hidden", base + "plain.txt", base + "sub/"}));
  EXPECT_EQ(files.contentsOfDirectory(at("list/plain.txt")).error().code, ENOTDIR);
}

TEST_F(FileManagerTest, CreateAndRemove) {
  // Without the flag for intermediate folders a missing parent is ENOENT. With it, an existing
  // directory counts as success, but an existing file in its place is still EEXIST.
  EXPECT_EQ(files.createDirectory(at("a/b"), false).error().code, ENOENT);
  ASSERT_TRUE(files.createDirectory(at("a/b"), true).ok());
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  EXPECT_TRUE(files.createDirectory(at("a/b"), true).ok());
  EXPECT_EQ(files.createDirectory(at("a/b"), false).error().code, EEXIST);
  dir.write("a/file", "");
  EXPECT_EQ(files.createDirectory(at("a/file"), true).error().code, EEXIST);
  // Cut at the NUL this would create "n", which the next line rules out.
  EXPECT_EQ(files.createDirectory(URL::fileURL(dir.path() + std::string("/n\0x", 4)), true).error().code, EINVAL);
  EXPECT_FALSE(fs::exists(dir / "n"));

  fs::create_symlink(dir / "a", dir / "linkToA");
  ASSERT_TRUE(files.removeItem(at("linkToA")).ok());  // the link goes, not what it names
  EXPECT_TRUE(fs::exists(dir / "a/b"));
  ASSERT_TRUE(files.removeItem(at("a")).ok());
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(files.removeItem(at("a")).error().code, ENOENT);
}

TEST_F(FileManagerTest, MoveAndCopyWithAndWithoutReplacement) {
  dir.write("src.txt", "new");
  dir.write("dst.txt", "old");
  // With no third argument an existing destination is refused, for a move as for a copy, and its
  // content stays.
  EXPECT_EQ(files.moveItem(at("src.txt"), at("dst.txt")).error().code, EEXIST);
  EXPECT_EQ(files.copyItem(at("src.txt"), at("dst.txt")).error().code, EEXIST);
  EXPECT_EQ(dir.read("dst.txt"), "old");

  ASSERT_TRUE(files.copyItem(at("src.txt"), at("dst.txt"), ExistingDestination::replaceFile).ok());
  EXPECT_EQ(dir.read("dst.txt"), "new");
  EXPECT_EQ(dir.read("src.txt"), "new");
  dir.write("dst.txt", "old");
  ASSERT_TRUE(files.moveItem(at("src.txt"), at("dst.txt"), ExistingDestination::replaceFile).ok());
  EXPECT_EQ(dir.read("dst.txt"), "new");
  EXPECT_FALSE(fs::exists(dir / "src.txt"));

  // A directory in the way is never replaced.
  fs::create_directory(dir / "box2");
  // replaceFile covers only a file at the destination. The refused move must also leave its source
  // in place.
  EXPECT_EQ(files.moveItem(at("dst.txt"), at("box2"), ExistingDestination::replaceFile).error().code, EEXIST);
  EXPECT_TRUE(fs::exists(dir / "dst.txt"));

  // A directory takes the place of a file in one step.
  dir.write("tree/a/b.txt", "b");
  dir.write("flat", "f");
  ASSERT_TRUE(files.copyItem(at("tree"), at("flat"), ExistingDestination::replaceFile).ok());
  EXPECT_EQ(dir.read("flat/a/b.txt"), "b");
  dir.write("flat2", "f");
  ASSERT_TRUE(files.moveItem(at("tree"), at("flat2"), ExistingDestination::replaceFile).ok());
  EXPECT_EQ(dir.read("flat2/a/b.txt"), "b");
  EXPECT_FALSE(fs::exists(dir / "tree"));

  // No temporary names are left behind.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".gangway-"), std::string::npos) << entry.path();
}

// A FIFO inside the tree makes the copy fail with ENOTSUP, possibly after a.txt has been copied.
// The old destination must survive, so it may not be removed before the new tree is complete.
TEST_F(FileManagerTest, AFailedCopyLeavesTheDestinationAlone) {
  dir.write("dst.txt", "old");
  dir.write("tree/a.txt", "a");
  ASSERT_EQ(::mkfifo((dir / "tree/pipe").c_str(), 0600), 0);
  auto copied = files.copyItem(at("tree"), at("dst.txt"), ExistingDestination::replaceFile);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().code, ENOTSUP);
  EXPECT_EQ(dir.read("dst.txt"), "old");
  auto moved = files.moveItem(at("none"), at("dst.txt"), ExistingDestination::replaceFile);
  EXPECT_EQ(moved.error().code, ENOENT);
  EXPECT_EQ(dir.read("dst.txt"), "old");
}

// /dev/shm is a file system of its own: moves from there copy and remove.
TEST_F(FileManagerTest, MovesAcrossFileSystems) {
  // mkdtemp replaces the X characters in place, so from here on this string is the real folder
  // name.
  std::string other = "/dev/shm/gangway-move-XXXXXX";
  if (!fs::is_directory("/dev/shm") || !::mkdtemp(other.data())) GTEST_SKIP() << "no /dev/shm";
  // A destructor does the removal, so the folder also goes when an ASSERT leaves the test early.
  struct Cleanup {
    std::string path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{other};
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is moved.
    std::ofstream(other + "/a.txt") << "across";
  }
  fs::create_directories(other + "/tree/sub");
  {
    std::ofstream(other + "/tree/sub/b.txt") << "b";
  }
  ASSERT_TRUE(files.moveItem(URL::fileURL(other + "/a.txt"), at("a.txt")).ok());
  EXPECT_EQ(dir.read("a.txt"), "across");
  EXPECT_FALSE(fs::exists(other + "/a.txt"));
  dir.write("flat", "old");
  ASSERT_TRUE(files.moveItem(URL::fileURL(other + "/tree"), at("flat"), ExistingDestination::replaceFile).ok());
  EXPECT_EQ(dir.read("flat/sub/b.txt"), "b");
  EXPECT_FALSE(fs::exists(other + "/tree"));
}

// The destination lies inside the source, so a copy could meet its own output while walking the
// tree. It is refused with EINVAL, and no inner folder is left behind.
TEST_F(FileManagerTest, CopyOfADirectoryIntoItselfFails) {
  dir.write("t/x", "x");
  EXPECT_EQ(files.copyItem(at("t"), at("t/inner")).error().code, EINVAL);
  EXPECT_FALSE(fs::exists(dir / "t/inner"));
}

TEST_F(FileManagerTest, BackupExclusionIsAnExtendedAttribute) {
  fs::create_directory(dir / "nc");
  auto url = URL::fileURL(dir / "nc", true);
  auto set = files.setExcludedFromBackup(url, true);
  // Not every file system supports user extended attributes, so only ENOTSUP skips the test; any
  // other error fails it below.
  if (!set.ok() && set.error().code == ENOTSUP) GTEST_SKIP() << "no user extended attributes here";
  ASSERT_TRUE(set.ok());
  char value[4] = {};
  // getxattr returns the length of the value, so this checks that one byte is stored under the
  // attribute, not which byte.
  EXPECT_EQ(::getxattr((dir / "nc").c_str(), platform::excludedFromBackupAttribute, value, sizeof value), 1);
  EXPECT_TRUE(files.isExcludedFromBackup(url).value());
  ASSERT_TRUE(files.setExcludedFromBackup(url, false).ok());
  // After the exclusion is cleared the query still succeeds and gives false, rather than an error.
  EXPECT_FALSE(files.isExcludedFromBackup(url).value());
  EXPECT_EQ(files.setExcludedFromBackup(at("none"), true).error().code, ENOENT);
  EXPECT_FALSE(files.startAccessingSecurityScopedResource(url));
}

}  // namespace
