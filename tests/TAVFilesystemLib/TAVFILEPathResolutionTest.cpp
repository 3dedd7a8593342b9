/*
 * Exercises getFileURL, which turns a caller's path and a search path into a file URL, against
 * real folders and symbolic links on disk. Searches in a directory must stay under that directory,
 * while raw file paths must stay under the sandbox root. Folders and links are created before a
 * path is resolved, because the answer depends on what the disk holds. The closing tests pass
 * resolved URLs on to saveFile, since a name that the system will refuse can still resolve and
 * then fails at the write.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "SandboxFixture.h"

namespace fs = std::filesystem;
using platform::URL;

namespace {

class TAVFILEPathResolutionTest : public SandboxFixture {
 protected:
  // Built as a directory URL, so it ends in a slash and an expected tail can be appended directly;
  // an empty tail then means the folder itself.
  std::string documentsURL() const { return URL::fileURL(documents, true).absoluteString(); }
  TAVFILEResult<URL> inDocuments(const std::string& path) const {
    return manager.getFileURL(path, TAVFILESearchPath::directory(TAVFILEDirectoryType::document));
  }
};

TEST_F(TAVFILEPathResolutionTest, DirectoryPaths) {
  fs::create_directories(documents + "/photos");
  // Without this file the row "data" would be taken for a missing directory and gain a slash, so
  // it shows that the disk overrides the guess made from the extension.
  write("data", "x");
  struct Row {
    std::string path, expectedTail;
  };
  // Tails are in URL form, so a percent sign in the input becomes %25: "%2e%2e" is an ordinary
  // name here and does not climb. A name that merely starts with a dot, such as ".hidden", counts
  // as having no extension and gets the slash of a directory.
  const Row rows[] = {
      {"", ""},                        // the directory itself
      {"a//b///c.txt", "a/b/c.txt"},   // runs of slashes collapse
      {"photos//", "photos/"},         // a trailing run too
      {"/x.txt", "x.txt"},             // a leading slash stays inside
      {"notes", "notes/"},             // missing, no extension: a directory
      {"notes.txt", "notes.txt"},      // missing, with an extension: a file
      {"photos", "photos/"},           // an existing directory
      {"data", "data"},                // an existing file without extension
      {"a/../b", "a/../b/"},           // the normalised URL, ".." kept
      {"../Documents/x.txt", "../Documents/x.txt"},  // leaves and comes back
      {"%2e%2e/x", "%252e%252e/x/"},   // a literal name
      {"sp ace.txt", "sp%20ace.txt"},
      {".hidden", ".hidden/"},
  };
  for (const auto& row : rows) {
    auto url = inDocuments(row.path);
    // The message after << is evaluated only when the assertion fails, so error() is not asked of
    // a successful result.
    ASSERT_TRUE(url.ok()) << row.path << ": " << url.error().localizedDescription();
    EXPECT_EQ(url->absoluteString(), documentsURL() + row.expectedTail) << row.path;
  }
}

TEST_F(TAVFILEPathResolutionTest, EveryDirectoryType) {
  const std::pair<TAVFILEDirectoryType, std::string> rows[] = {
      {TAVFILEDirectoryType::cache, root + "/Library/Caches/f.txt"},
      {TAVFILEDirectoryType::document, root + "/Documents/f.txt"},
      {TAVFILEDirectoryType::library, root + "/Library/f.txt"},
      {TAVFILEDirectoryType::notSyncedLibrary, root + "/Library/NoCloud/f.txt"},
      {TAVFILEDirectoryType::temporary, root + "/tmp/f.txt"},
  };
  for (const auto& [type, path] : rows) {
    // The name has an extension and the file is missing, so the result has no trailing slash and
    // equals the plain file URL of the path.
    auto url = manager.getFileURL("f.txt", TAVFILESearchPath::directory(type));
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->absoluteString(), URL::fileURL(path).absoluteString());
  }
  EXPECT_FALSE(fs::exists(root + "/Library/NoCloud"));  // resolution creates nothing
}

TEST_F(TAVFILEPathResolutionTest, RawPaths) {
  std::string box = URL::fileURL(root).absoluteString();  // "file://" + root
  std::string plainRoot = box.substr(7);
  struct Row {
    std::string input, expected;
  };
  // Input that starts with a slash is a plain path and gets escaped, as "no such" becomes
  // "no%20such"; input with a scheme is read as a URL. The existing Documents folder gains a
  // trailing slash, just as in a directory search.
  const Row rows[] = {
      {root + "/Documents/x.txt", box + "/Documents/x.txt"},
      {"file:///" + plainRoot + "/x.txt", box + "/x.txt"},  // four slashes after the colon
      {box + "//Documents///x.txt", box + "/Documents/x.txt"},
      {root + "/no such/x.txt", box + "/no%20such/x.txt"},
      {root + "/Documents", box + "/Documents/"},
      {"http://host//a//b.txt", "http://host/a/b.txt"},  // other schemes: collapsed, never confined
      // Only the path collapses: the query and fragment keep their slashes,
      // and a colon in the path leaves the scheme's "//" alone.
      {"http://host//a.txt?next=b//c#x//y", "http://host/a.txt?next=b//c#x//y"},
      {"http://host/a:///b.txt", "http://host/a:/b.txt"},
      {box + "/Documents//folder//", box + "/Documents/folder/"},
  };
  for (const auto& row : rows) {
    auto url = manager.getFileURL(row.input, TAVFILESearchPath::raw());
    ASSERT_TRUE(url.ok()) << row.input << ": " << url.error().localizedDescription();
    EXPECT_EQ(url->absoluteString(), row.expected) << row.input;
  }

  auto empty = manager.getFileURL("", TAVFILESearchPath::raw());
  // An empty raw path has no base to fall back on, so it is an error, whereas in a directory
  // search it names the directory itself.
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), TAVFILEFailure(TAVFILEFileManagerError::cantCreateURL("")));
  EXPECT_EQ(empty.error().localizedDescription(), "Can't create URL for path ''.");
}

TEST_F(TAVFILEPathResolutionTest, RawFileURLsStayInsideTheContainer) {
  fs::create_symlink("/etc", documents + "/etcLink");
  // The second column is the path after links, ".." and escapes are resolved, as the error prints
  // it. The row root + "2/x.txt" begins with the same characters as root but is a sibling, so a
  // bare string prefix test would wrongly accept it. A host or an upper-case scheme does not
  // exempt a file URL from the check.
  const std::pair<std::string, std::string> rows[] = {
      {"/etc/passwd", "/etc/passwd"},
      {"file:///etc/passwd", "/etc/passwd"},
      {root + "/../x.txt", dir.path() + "/x.txt"},
      {root + "/Documents/etcLink/passwd", "/etc/passwd"},
      {root + "2/x.txt", root + "2/x.txt"},
      {"file://" + root + "/Documents/%2e%2e/%2E%2E/x.txt", dir.path() + "/x.txt"},  // escapes decode to ".."
      {"FILE://elsewhere" + root + "/../x.txt", dir.path() + "/x.txt"},
  };
  for (const auto& [input, escapesTo] : rows) {
    auto url = manager.getFileURL(input, TAVFILESearchPath::raw());
    ASSERT_FALSE(url.ok()) << input;
    EXPECT_EQ(url.error().localizedDescription(),
              "Resolved path '" + escapesTo + "' is outside of directory '" + root + "'.");
  }
  // Without a sandbox there is no container to keep to.
  TAVFILEManager unconfined(std::make_shared<platform::FileManager>());
  // Confirms the premise of the two expectations below, that no sandbox is current.
  ASSERT_EQ(platform::Sandbox::current(), nullptr);
  EXPECT_EQ(unconfined.getFileURL("/tmp/x.txt", TAVFILESearchPath::raw())->absoluteString(), "file:///tmp/x.txt");
  EXPECT_EQ(unconfined.getFileURL("file:////tmp/x.txt", TAVFILESearchPath::raw())->absoluteString(), "file:///tmp/x.txt");
}

TEST_F(TAVFILEPathResolutionTest, MissingDirectoryIsReportedWithTheCallersPath) {
  TAVFILEManager lost(std::make_shared<platform::FileManager>());  // no sandbox anywhere
  ASSERT_EQ(platform::Sandbox::current(), nullptr);
  auto url = lost.getFileURL("a/b.txt", TAVFILESearchPath::directory(TAVFILEDirectoryType::library));
  ASSERT_FALSE(url.ok());
  // The error carries the path as the caller gave it, since there is no library directory to put
  // in front of it.
  EXPECT_EQ(url.error().localizedDescription(), "Can't find directory at path 'a/b.txt'.");
  // The temporary directory is found even without a sandbox, so the failure above belongs to the
  // directory type and not to the manager as a whole.
  EXPECT_TRUE(lost.getFileURL("a.txt", TAVFILESearchPath::directory(TAVFILEDirectoryType::temporary)).ok());
}

// Paths that must never resolve to a place outside the documents folder.
TEST_F(TAVFILEPathResolutionTest, HostilePaths) {
  // A sibling of the sandbox root, so that links into it leave both the documents folder and the
  // container.
  std::string outside = dir.path() + "/outside";
  fs::create_directories(outside + "/deep");
  fs::create_directories(root + "/Documents2");
  fs::create_directories(documents + "/sub");
  fs::create_symlink("..", documents + "/up");
  fs::create_symlink(outside, documents + "/abs");
  // A chain of two links: c1 leads to c2, which leads outside. A check that follows one link would
  // stop at c2 and still see a path inside documents.
  fs::create_symlink("c2", documents + "/c1");
  fs::create_symlink(outside, documents + "/c2");
  fs::create_symlink("loop", documents + "/loop");
  fs::create_symlink(outside + "/deep", documents + "/deepLink");
  // The target is never created, so resolution has to follow a link whose end does not exist.
  fs::create_symlink(outside + "/new.txt", documents + "/dangling");
  fs::create_symlink(documents + "/sub", documents + "/inside");

  struct Row {
    std::string path;
    std::optional<std::string> escapesTo;  // the canonical path printed, or nullopt when contained
  };
  // Links are followed before ".." is applied. "deepLink/../x.txt" goes to outside/deep, up to
  // outside, then to outside/x.txt, although cancelling the text would leave documents/x.txt.
  // "inside/../x.txt" goes to documents/sub and back up to documents, so it is contained.
  const Row rows[] = {
      {"..", root},
      {"../x", root + "/x"},
      {"a/../../x", root + "/x"},
      {"sub/../../x", root + "/x"},
      {"../Documents/x", std::nullopt},
      {"/x.txt", std::nullopt},
      {"up", root},
      {"up/x.txt", root + "/x.txt"},
      {"abs/secret.txt", outside + "/secret.txt"},
      {"abs", outside},
      {"abs/", outside},
      {"c1/f.txt", outside + "/f.txt"},
      {"loop/x", std::nullopt},
      {"../Documents2/x", root + "/Documents2/x"},
      {"%2e%2e/x", std::nullopt},
      {"dangling", outside + "/new.txt"},        // creating it would create the target
      {"deepLink/../x.txt", outside + "/x.txt"},  // ".." after a link leaves the target
      {"inside/../x.txt", std::nullopt},
      {"./sub/./x.txt", std::nullopt},
  };
  for (const auto& row : rows) {
    auto url = inDocuments(row.path);
    // Contained rows check acceptance alone; the exact form of accepted URLs is covered by
    // DirectoryPaths.
    if (!row.escapesTo) {
      EXPECT_TRUE(url.ok()) << row.path << ": " << url.error().localizedDescription();
      continue;
    }
    ASSERT_FALSE(url.ok()) << row.path << " resolved to " << url->absoluteString();
    // Compares the error's value as well as its text, with the resolved path first and the
    // directory it left second.
    EXPECT_EQ(url.error(), TAVFILEFailure(TAVFILEFileManagerError::pathEscapesDirectory(*row.escapesTo, documents)))
        << row.path;
    EXPECT_EQ(url.error().localizedDescription(),
              "Resolved path '" + *row.escapesTo + "' is outside of directory '" + documents + "'.");
  }
}

// A sandbox reached through a symbolic link: both sides of the comparison
// are resolved, so inside stays inside and outside stays outside.
TEST_F(TAVFILEPathResolutionTest, ASandboxBehindALink) {
  fs::create_symlink(root, dir.path() + "/boxLink");
  auto linked = std::make_shared<platform::Sandbox>(dir.path() + "/boxLink");
  TAVFILEManager throughLink(std::make_shared<platform::FileManager>(linked));
  auto inside = throughLink.getFileURL("a/b.txt", TAVFILESearchPath::directory(TAVFILEDirectoryType::document));
  ASSERT_TRUE(inside.ok());
  // The returned URL keeps the link's spelling; resolved paths serve the comparison and the error
  // text, as the next failure shows by naming root and not boxLink.
  EXPECT_EQ(inside->absoluteString(), URL::fileURL(dir.path() + "/boxLink/Documents/a/b.txt").absoluteString());
  auto outside = throughLink.getFileURL("../x.txt", TAVFILESearchPath::directory(TAVFILEDirectoryType::document));
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().localizedDescription(),
            "Resolved path '" + root + "/x.txt' is outside of directory '" + documents + "'.");
  EXPECT_TRUE(throughLink.getFileURL(dir.path() + "/boxLink/tmp/t.txt", TAVFILESearchPath::raw()).ok());
}

TEST_F(TAVFILEPathResolutionTest, NulBytesAndOverlongPathsFailSafely) {
  // The explicit length of 7 keeps the NUL and what follows it; built from the bare literal, the
  // string would end after "a".
  auto nul = inDocuments(std::string("a\0b.txt", 7));
  ASSERT_TRUE(nul.ok());
  auto saved = manager.saveFile(*nul, TAVFILEEncodingValueMapper::string(TAVFILEStringEncoding::utf8, "x"), true);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().get<platform::PlatformError>()->code, EINVAL);
  // A system call given these bytes would stop at the NUL and create "a", so the refusal must come
  // before anything is written.
  EXPECT_FALSE(existsInDocuments("a"));
  EXPECT_TRUE(fs::is_empty(documents));

  // With ".txt" the name has 304 characters, above the usual limit of 255 for one path component.
  std::string longName(300, 'n');
  auto tooLongName = inDocuments(longName + ".txt");
  ASSERT_TRUE(tooLongName.ok());
  auto written = manager.saveFile(*tooLongName, TAVFILEEncodingValueMapper::string(TAVFILEStringEncoding::utf8, "x"), false);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().get<platform::PlatformError>()->code, ENAMETOOLONG);

  std::string deep;
  // Gives 1200 folders of five characters each, slash included: 6000 characters, more than the
  // 4096 that Linux allows for a path.
  for (int i = 0; i < 1200; ++i) deep += "abcd/";
  auto tooLongPath = inDocuments(deep + "x.txt");
  ASSERT_TRUE(tooLongPath.ok());
  auto made = manager.saveFile(*tooLongPath, TAVFILEEncodingValueMapper::string(TAVFILEStringEncoding::utf8, "x"), true);
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(inDocuments(deep + "../../x").ok());  // two ".." below 1200 folders stay inside
}

TEST_F(TAVFILEPathResolutionTest, ALinkLoopFailsTheOperationWithoutHanging) {
  fs::create_symlink("loop", documents + "/loop");
  auto url = inDocuments("loop/x.txt");
  // The loop leads nowhere outside, so resolution accepts the path and the system reports ELOOP
  // once the save tries to follow it.
  ASSERT_TRUE(url.ok());
  auto saved = manager.saveFile(*url, TAVFILEEncodingValueMapper::string(TAVFILEStringEncoding::utf8, "x"), true);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().get<platform::PlatformError>()->code, ELOOP);
}

}  // namespace
