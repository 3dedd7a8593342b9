/*
 * Checks which request paths a StaticFileResolver maps to a file in its folder, and which content
 * type a file name gets. The first test builds a temporary tree with files inside and outside
 * "public" and symlinks that stay in or lead out, then resolves a table of paths against it. Each
 * path must give the real file's full path or nothing at all.
 */
#include "host/StaticFileResolver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace host {
namespace {

TEST(StaticFileResolverTest, ServesOnlyRegularFilesInsideTheFolder) {
  testsupport::TempDir dir;
  dir.write("public/index.html", "<p>home</p>");
  dir.write("public/js/app.js", "1");
  dir.write("public/docs/index.html", "docs");
  dir.write("public/a b.txt", "space");
  // Its only purpose is to make a folder that exists but has no index.html.
  dir.write("public/empty/.keep", "");
  dir.write("secret.txt", "outside");
  std::filesystem::create_symlink(dir / "secret.txt", dir / "public/link.txt");
  // Leads to the parent of "public", so "/up/secret.txt" gets outside through a linked folder,
  // without any ".." in the path.
  std::filesystem::create_symlink(dir.path(), dir / "public/up");
  std::filesystem::create_symlink(dir / "public/js/app.js", dir / "public/alias.js");
  StaticFileResolver resolver(dir / "public");
  // Resolved paths have their links followed, as "/alias.js" shows, and the temporary folder may
  // itself lie behind a link, so the expected prefix has to be canonical too.
  const std::string root = std::filesystem::canonical(dir / "public").string();

  struct Row {
    const char* path;
    std::optional<std::string> file;  // relative to public/
  };
  // Dot segments are refused even when they would stay inside, as in "/js/../index.html". Escapes
  // are decoded before that check matters: "/js%2f..%2f..%2fsecret.txt" stands for
  // "/js/../../secret.txt".
  const Row rows[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/js/app.js", "js/app.js"},
      {"//js//app.js", "js/app.js"},
      {"/docs", "docs/index.html"},
      {"/docs/", "docs/index.html"},
      {"/a%20b.txt", "a b.txt"},
      {"/alias.js", "js/app.js"},  // a link that stays inside is followed
      {"/empty/", std::nullopt},   // a folder without index.html: no listing
      {"/../secret.txt", std::nullopt},
      {"/js/../index.html", std::nullopt},
      {"/%2e%2e/secret.txt", std::nullopt},
      {"/js%2f..%2f..%2fsecret.txt", std::nullopt},
      {"/./index.html", std::nullopt},
      {"/link.txt", std::nullopt},  // a link that leads outside
      {"/up/secret.txt", std::nullopt},
      {"/index.html%00.png", std::nullopt},
      {"/js\\app.js", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%4", std::nullopt},
      {"index.html", std::nullopt},
      {"/missing.html", std::nullopt},
  };
  for (const Row& row : rows) {
    auto resolved = resolver.resolve(row.path);
    if (!row.file) {
      EXPECT_FALSE(resolved) << row.path << " -> " << (resolved ? resolved->path : "");
      continue;
    }
    // Has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(resolved) << row.path;
    EXPECT_EQ(resolved->path, root + "/" + *row.file) << row.path;
  }
}

TEST(StaticFileResolverTest, NamesContentTypesByExtension) {
  // Extensions match in either case, and only a dot in the last path component counts:
  // "dir.d/file" has no extension.
  const std::pair<const char*, const char*> rows[] = {
      {"index.html", "text/html; charset=utf-8"}, {"A.HTM", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"}, {"m.mjs", "text/javascript; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},       {"d.json", "application/json"},
      {"i.svg", "image/svg+xml"},                 {"p.PNG", "image/png"},
      {"p.jpeg", "image/jpeg"},                   {"v.mp4", "video/mp4"},
      {"w.wasm", "application/wasm"},             {"f.woff2", "font/woff2"},
      {"noextension", "application/octet-stream"}, {"dir.d/file", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
  };
  for (const auto& [name, type] : rows) EXPECT_EQ(StaticFileResolver::contentTypeFor(name), type) << name;
}

}  // namespace
}  // namespace host
