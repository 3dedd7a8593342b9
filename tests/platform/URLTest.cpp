/*
 * Checks how platform::URL splits, builds, edits and compares URL text. Most tests run a table of
 * rows through one operation and print the input on a mismatch, so one bad row does not hide the
 * others. Texts enter through parsed() or URL::fileURL, and results are mostly compared as
 * absoluteString(), so escapes and trailing slashes count. The tests for appending and for
 * symlinks build real entries in a temporary directory, because what they expect depends on what
 * is on disk.
 */
#include "platform/URL.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/support/TempDir.h"

using platform::PathKind;
using platform::PercentEncodingSet;
using platform::URL;

namespace {

// A text that fails to parse records a failure and yields the root file URL, so the calling test
// goes on instead of reading an empty optional.
URL parsed(const std::string& text) {
  auto url = URL::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(URL::fileURL("/"));
}

TEST(URLTest, PartsOfParsedText) {
  // The three path fields differ: encodedPath keeps escapes and the trailing slash, decodedPath
  // resolves the escapes, and path also drops the trailing slash. "/tmp/dir/" thus becomes
  // "/tmp/dir" only in path, while the root stays "/".
  struct Row {
    std::string text, scheme, host, encodedPath, decodedPath, path, last, extension;
  };
  // The scheme is lowercased but the host keeps its case. The extension is what follows the last
  // dot, so "y.tar.gz" gives "gz", while a name that only starts or ends with a dot has none.
  const Row rows[] = {
      {"file:///tmp/a%20b.txt", "file", "", "/tmp/a%20b.txt", "/tmp/a b.txt", "/tmp/a b.txt", "a b.txt", "txt"},
      {"file:///tmp/dir/", "file", "", "/tmp/dir/", "/tmp/dir/", "/tmp/dir", "dir", ""},
      {"http://u@host:8080/x/y.tar.gz?q=1#f", "http", "host", "/x/y.tar.gz", "/x/y.tar.gz", "/x/y.tar.gz", "y.tar.gz", "gz"},
      {"HTTPS://Example.com", "https", "Example.com", "", "", "", "", ""},
      {"/plain/path/.profile", "", "", "/plain/path/.profile", "/plain/path/.profile", "/plain/path/.profile", ".profile", ""},
      {"file:///", "file", "", "/", "/", "/", "/", ""},
      {"file:///a/name.", "file", "", "/a/name.", "/a/name.", "/a/name.", "name.", ""},
      {"file:///a/%2e%2e", "file", "", "/a/%2e%2e", "/a/..", "/a/..", "..", ""},
  };
  for (const auto& row : rows) {
    URL url = parsed(row.text);
    EXPECT_EQ(url.scheme(), row.scheme) << row.text;
    EXPECT_EQ(url.host(), row.host) << row.text;
    EXPECT_EQ(url.percentEncodedPath(), row.encodedPath) << row.text;
    EXPECT_EQ(url.decodedPath(), row.decodedPath) << row.text;
    EXPECT_EQ(url.path(), row.path) << row.text;
    EXPECT_EQ(url.lastPathComponent(), row.last) << row.text;
    EXPECT_EQ(url.pathExtension(), row.extension) << row.text;
  }
}

TEST(URLTest, ParseRejectsWhatAURLCannotHold) {
  // The NUL text needs its explicit length 3, since a plain literal would end at the NUL and pass
  // the valid "x". A percent sign must be followed by two hex digits.
  for (const std::string& text : std::vector<std::string>{"", "a b", "file:///a%", "file:///a%4", "file:///a%zz", std::string("x\0y", 3), "tab\t"})
    EXPECT_FALSE(URL::parse(text).has_value()) << text;
}

TEST(URLTest, FileURLEncodesWhatThePathMayNotHold) {
  // In a file path '?', '#' and '%' are ordinary characters. Unescaped, they would read back as
  // the start of a query, a fragment or an escape.
  EXPECT_EQ(URL::fileURL("/a b/c?d#e%f").absoluteString(), "file:///a%20b/c%3Fd%23e%25f");
  EXPECT_EQ(URL::fileURL("/dir", true).absoluteString(), "file:///dir/");
  EXPECT_EQ(URL::fileURL("/caf\xC3\xA9").absoluteString(), "file:///caf%C3%A9");
  // The length 4 counts the NUL, which must survive encoding as %00 and decoding back.
  EXPECT_EQ(URL::fileURL(std::string("/a\0b", 4)).absoluteString(), "file:///a%00b");
  EXPECT_EQ(URL::fileURL(std::string("/a\0b", 4)).decodedPath(), std::string("/a\0b", 4));
  // A relative path is taken from the working directory, so the expected side is built from the
  // same directory and the test can run anywhere.
  EXPECT_EQ(URL::fileURL("rel").absoluteString(),
            URL::fileURL(std::filesystem::current_path().string() + "/rel").absoluteString());
}

TEST(URLTest, PercentEncodingSets) {
  // The same input shows the sets apart: the path set escapes '?', the query set keeps it, and the
  // unreserved set escapes '/' as well.
  EXPECT_EQ(platform::percentEncode("a b/c?d=e&f", PercentEncodingSet::pathAllowed), "a%20b/c%3Fd=e&f");
  EXPECT_EQ(platform::percentEncode("a b/c?d=e&f", PercentEncodingSet::queryAllowed), "a%20b/c?d=e&f");
  EXPECT_EQ(platform::percentEncode("a b/c~", PercentEncodingSet::unreserved), "a%20b%2Fc~");
  EXPECT_EQ(platform::percentDecode("a%20b%2fc"), std::optional<std::string>("a b/c"));
  EXPECT_EQ(platform::percentDecode("%"), std::nullopt);
  EXPECT_EQ(platform::percentDecode("%4"), std::nullopt);
  EXPECT_EQ(platform::percentDecode("%g0"), std::nullopt);
}

TEST(URLTest, AppendingComponents) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  dir.write("file", "x");
  URL base = URL::fileURL(dir.path(), true);
  struct Row {
    std::string component;
    PathKind kind;
    std::string expectedTail;
  };
  // With infer, a slash is added when the disk has a directory there or the component ends in one.
  // An explicit kind overrides the disk: "sub" stays "/sub" with notDirectory although the
  // directory exists.
  const Row rows[] = {
      {"sub", PathKind::infer, "/sub/"},       // an existing directory
      {"file", PathKind::infer, "/file"},      // an existing file
      {"missing", PathKind::infer, "/missing"},
      {"named/", PathKind::infer, "/named/"},  // a trailing slash names a directory
      {"a b/c", PathKind::infer, "/a%20b/c"},
      {"%2e%2e/x", PathKind::infer, "/%252e%252e/x"},  // a literal name, never decoded
      {"/x.txt", PathKind::infer, "//x.txt"},
      {"", PathKind::infer, "/"},
      {"d", PathKind::directory, "/d/"},
      {"sub", PathKind::notDirectory, "/sub"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(base.appendingPathComponent(row.component, row.kind).absoluteString(),
              URL::fileURL(dir.path()).absoluteString() + row.expectedTail)
        << row.component;
  }
  // An empty path gains its leading slash, and a query stays behind the lengthened path.
  EXPECT_EQ(parsed("http://h").appendingPathComponent("a").absoluteString(), "http://h/a");
  EXPECT_EQ(parsed("http://h/p?q=1").appendingPathComponent("a").absoluteString(), "http://h/p/a?q=1");
}

TEST(URLTest, DeletingTheLastComponent) {
  // A trailing slash does not count as a component of its own, so "/a/b/" loses "b". The result
  // ends in a slash, and the root stays as it is.
  const std::pair<std::string, std::string> rows[] = {
      {"file:///a/b/c.txt", "file:///a/b/"},
      {"file:///a/b/", "file:///a/"},
      {"file:///a", "file:///"},
      {"file:///", "file:///"},
      {"http://h/x/y?q", "http://h/x/?q"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(parsed(in).deletingLastPathComponent().absoluteString(), out) << in;
}

TEST(URLTest, Standardized) {
  // In "x/../a:b/./c" the pair "x/.." cancels out and leaves "a:b/c", whose "a:" would read as a
  // scheme, hence the added "./". Escaped dots count as a name and are not collapsed.
  const std::pair<std::string, std::string> rows[] = {
      {"file:///a/./b/../c", "file:///a/c"},
      {"file:///a/b/..", "file:///a/"},
      {"file:///../x", "file:///x"},
      {"file:///a//b/", "file:///a/b/"},
      {"file:///a/%2e%2e/b", "file:///a/%2e%2e/b"},
      {"./a:b", "./a:b"},         // without "./" the first segment would be a scheme
      {"x/../a:b/./c", "./a:b/c"},
      {"a/b:c", "a/b:c"},         // a colon after the first segment is harmless
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(parsed(in).standardized().absoluteString(), out) << in;
}

TEST(URLTest, ResolvingSymlinksFollowsLinksAsTheKernelDoes) {
  testsupport::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "real/deep");
  fs::create_symlink(dir / "real/deep", dir / "link");
  // This target is relative, so it is looked up from the directory that holds the link.
  fs::create_symlink("real", dir / "relative");
  fs::create_symlink(dir / "nowhere/target", dir / "dangling");
  fs::create_symlink("loop", dir / "loop");
  struct Row {
    std::string in, out;
  };
  // Links are followed before "..": "/link/../y" goes to "/real/deep" and then up to "/real/y",
  // where removing segments by text alone would give "/y". The explicit lengths count the embedded
  // NUL.
  const Row rows[] = {
      {"/link/x", "/real/deep/x"},
      {"/link/../y", "/real/y"},  // ".." leaves the link's target
      {"/relative/deep/", "/real/deep/"},
      {"/missing/../real", "/real"},
      {"/dangling", "/nowhere/target"},
      {"/loop/x", "/loop/x"},  // gives up after the kernel's limit, no hang
      // A name holding NUL names nothing on disk; the links around it resolve.
      {std::string("/link/n\0x/../y", 14), "/real/deep/y"},
      {std::string("/relative/a\0", 12), std::string("/real/a\0", 8)},
  };
  for (const auto& row : rows) {
    // The expected side is not resolved, so the rows hold only while dir.path() itself contains no
    // symlinks.
    EXPECT_EQ(URL::fileURL(dir.path() + row.in).resolvingSymlinksInPath().absoluteString(),
              URL::fileURL(dir.path() + row.out).absoluteString())
        << row.in;
  }
  // A URL that is not a file URL comes back unchanged, even its "..".
  EXPECT_EQ(parsed("http://h/a/../b").resolvingSymlinksInPath().absoluteString(), "http://h/a/../b");
}

TEST(URLTest, EqualityIsByText) {
  // Nothing is normalised before comparing, so a trailing slash or a "." segment makes two URLs
  // differ.
  EXPECT_EQ(parsed("file:///a"), URL::fileURL("/a"));
  EXPECT_FALSE(parsed("file:///a") == parsed("file:///a/"));
  EXPECT_FALSE(parsed("file:///a/./b") == parsed("file:///a/b"));
}

}  // namespace
