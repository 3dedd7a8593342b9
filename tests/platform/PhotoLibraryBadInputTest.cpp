/*
 * Feeds the library files, targets and folders it cannot use as they are, and checks that it
 * refuses them with a clear message or recovers without losing good content. The import tests
 * compare the error text and then count assets, since a refused import must leave nothing behind.
 * The reopening tests close the library, change its folder directly, and open it again, because
 * that is when leftovers are swept. The last test imports and decodes under names with brackets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sqlite3.h>

#include "platform/ImageManager.h"
#include "platform/PhotoLibrary.h"
#include "tests/platform/PhotoTestMedia.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The order of the members matters: folder is built from dir, and library is opened in folder.
// They are destroyed in reverse, so the library closes first.
class BadInputTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string folder = dir / "library";
  std::shared_ptr<platform::PhotoLibrary> library = phototest::openLibrary(folder);

  // The stream is a temporary that closes at the end of its statement, so the bytes are written
  // out before the path is returned. Binary mode keeps them as given.
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Default options set no filter, so this counts the whole library.
  std::size_t assetCount() { return library->fetchAssets(platform::PhotoFetchOptions{}).size(); }
};

TEST_F(BadInputTest, FilesThatAreNotUsablePhotosOrVideosAreRefusedByName) {
  // The damaged files are made from a good photo and a good video, so each differs from a usable
  // file only in the way its case names.
  auto jpeg = testsupport::readFile(phototest::makePhoto(dir / "good.jpg", {640, 480}));
  auto video = testsupport::readFile(phototest::fixture("plain.mp4"));
  std::string damaged = jpeg;
  // Overwrites the second half except the last two bytes, so the header and the end marker stay
  // and only the image data is bad. The cast keeps the low eight bits: i = 100 gives 700, stored
  // as byte 188.
  for (std::size_t i = damaged.size() / 2; i < damaged.size() - 2; ++i) damaged[i] = static_cast<char>(i * 7);
  fs::create_directory(dir / "folder.jpg");
  struct Case {
    std::string path;
    std::string message;
    const char* reason;
  };
  // The files are written while this table is built. Messages ending in a colon and a space leave
  // the rest of the text open. In the last case each of the two invalid bytes becomes one U+FFFD,
  // which is EF BF BD in UTF-8.
  const Case cases[] = {
      {write("empty.jpg", ""), "empty.jpg: is empty, not a photo or video", "zero bytes"},
      {write("notes.txt", "just some words"), "notes.txt: not a photo or video", "text"},
      {write("cut.jpg", jpeg.substr(0, jpeg.size() / 3)), "cut.jpg: the image cannot be decoded", "a JPEG cut short"},
      {write("noise.jpg", damaged), "noise.jpg: the image cannot be decoded", "a JPEG whose data is garbage"},
      {write("header.jpg", jpeg.substr(0, 20)), "header.jpg: ", "a JPEG header and nothing else"},
      {write("cut.mp4", video.substr(0, video.size() / 2)), "cut.mp4: not a photo or video",
       "a video cut before its index"},
      {dir / "absent.jpg", "absent.jpg: cannot be read: ", "a file that is not there"},
      {dir / "folder.jpg", "folder.jpg: is not a regular file", "a folder"},
      {write(std::string("bad\xff\xfe.txt"), "words"), "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt: not a photo or video",
       "a name that is not UTF-8 is shown with replacement characters"},
  };
  for (const auto& c : cases) {
    auto imported = library->importFile(c.path, std::nullopt);
    ASSERT_FALSE(imported.ok()) << c.reason;
    // Compares only as much of the description as the case spells out. An error shorter than that
    // is simply unequal, as substr stops at the end.
    EXPECT_EQ(imported.error().description.substr(0, c.message.size()), c.message)
        << c.reason << ": " << imported.error().description;
  }
  // One check after all the cases: none of the refusals may have left a row.
  EXPECT_EQ(assetCount(), 0u);
  EXPECT_EQ(library->integrityCheckForTesting(), "ok");
}

TEST_F(BadInputTest, APhotoNamedInInvalidUTF8IsKeptUnderAReadableName) {
  // A Linux file name is a string of bytes, so this file can exist. The import must read it under
  // its raw name and change only the name it keeps.
  std::string path = phototest::makePhoto(dir / std::string("IMG\xff.jpg"), {64, 48});
  auto imported = library->importFile(path, std::nullopt);
  ASSERT_TRUE(imported.ok()) << imported.error().describe();
  auto asset = library->fetchAssets(std::vector<std::string>{imported.value()});
  ASSERT_EQ(asset.size(), 1u);
  EXPECT_EQ(asset[0].originalFilename, "IMG\xEF\xBF\xBD.jpg");
}

// The photo itself is good, so a refusal can only come from the target: an identifier that does
// not exist, a smart album, or a folder.
TEST_F(BadInputTest, ImportsIntoCollectionsThatTakeNoContentAreRefused) {
  std::string path = phototest::makePhoto(dir / "p.jpg", {64, 48});
  auto smart = library->fetchAssetCollections(platform::AssetCollectionType::smartAlbum,
                                              platform::AssetCollectionSubtype::any);
  auto folder = library->createCollection("Years", platform::CollectionKind::folder);
  ASSERT_TRUE(folder.ok());
  struct Case {
    std::string album;
    std::string message;
  };
  const Case cases[] = {
      {"no-such-album", "The album no-such-album does not exist"},
      {smart[0].localIdentifier, "The collection " + smart[0].localIdentifier + " cannot take content"},
      {folder->localIdentifier, "The collection " + folder->localIdentifier + " cannot take content"},
  };
  for (const auto& c : cases) {
    auto imported = library->importFile(path, c.album);
    ASSERT_FALSE(imported.ok()) << c.message;
    EXPECT_EQ(imported.error().description, c.message);
  }
  // The import must fail as a whole, not add the photo and leave out the album.
  EXPECT_EQ(assetCount(), 0u);
}

// Three assets go in: a photo to keep, a photo to lose, and a video in an album that must come
// through untouched.
TEST_F(BadInputTest, AnAssetWhoseFileHasGoneIsLeftOutAfterReopening) {
  auto kept = library->importFile(phototest::makePhoto(dir / "kept.jpg", {640, 480}), std::nullopt);
  auto lost = library->importFile(phototest::makePhoto(dir / "lost.jpg", {640, 480}), std::nullopt);
  ASSERT_TRUE(kept.ok() && lost.ok());
  auto album = library->createCollection("Trip", platform::CollectionKind::album);
  ASSERT_TRUE(library->importFile(phototest::fixture("plain.mp4"), album->localIdentifier).ok());
  // Deletes the original behind the library's back. The result is checked because the rest of the
  // test means nothing if the file is still there.
  ASSERT_EQ(std::remove(library->originalFileURL(lost.value())->path().c_str()), 0);
  // The path is taken now, while the asset can still be looked up, so the rendition's file can be
  // searched for after reopening.
  auto lostRendition = library->renditionFileURL(lost.value(), 1, 1);
  ASSERT_TRUE(lostRendition.has_value());
  // And a stray file no row names, as an interrupted change leaves.
  std::ofstream(folder + "/originals/stray.jpg") << "x";
  // The library has to be closed and opened again, because the missing file is dealt with at open.
  library.reset();

  library = phototest::openLibrary(folder);
  EXPECT_EQ(library->integrityCheckForTesting(), "ok");
  EXPECT_TRUE(library->fetchAssets(std::vector<std::string>{lost.value()}).empty());
  EXPECT_EQ(library->fetchAssets(std::vector<std::string>{kept.value()}).size(), 1u);
  // Three were imported and one lost its file, which leaves the kept photo and the video.
  EXPECT_EQ(assetCount(), 2u);
  EXPECT_FALSE(fs::exists(lostRendition->path())) << "its renditions go with it";
  EXPECT_FALSE(fs::exists(folder + "/originals/stray.jpg"));
  EXPECT_EQ(library->fetchAssets(*album, platform::PhotoFetchOptions{}).size(), 1u);
}

// The sweep at open removes what interrupted changes leave, never what a
// library apart from its files looks like: the originals folder gone or
// empty (a disk not mounted), or a catalogue made afresh beside old files.
TEST_F(BadInputTest, ALibraryApartFromItsFilesLosesNothingAtOpen) {
  auto first = library->importFile(phototest::makePhoto(dir / "a.jpg", {64, 48}), std::nullopt);
  auto second = library->importFile(phototest::makePhoto(dir / "b.jpg", {64, 48}), std::nullopt);
  ASSERT_TRUE(first.ok() && second.ok());
  // Lies beside the library folder, not in it, so opening the library does not come across it. The
  // catalogue case uses it as a prefix, giving names such as library.kept-wal.
  const std::string kept = folder + ".kept";
  // Closed before any file is moved, so nothing is renamed under an open database.
  library.reset();

  // apart separates the library from its files and together undoes it, so each case starts from
  // the same whole library.
  struct Case {
    const char* name;
    std::function<void()> apart, together;
  };
  // In the two cases about originals, whatever stands at that path is removed before the kept
  // folder is renamed back, because a rename cannot replace a folder that has something in it.
  const std::vector<Case> cases = {
      {"the originals folder gone",
       [&] { fs::rename(folder + "/originals", kept); },
       [&] { fs::remove_all(folder + "/originals"); fs::rename(kept, folder + "/originals"); }},
      {"the originals folder empty, as a mount point",
       [&] { fs::rename(folder + "/originals", kept); fs::create_directory(folder + "/originals"); },
       [&] { fs::remove_all(folder + "/originals"); fs::rename(kept, folder + "/originals"); }},
      {"a fresh catalogue beside the old files",
       [&] {
         // The -wal and -shm files are SQLite's write-ahead log and its index. They belong to one
         // database and must move with it, but may be absent after a clean close.
         for (const char* suffix : {"", "-wal", "-shm"})
           if (fs::exists(folder + "/catalogue.sqlite" + suffix))
             fs::rename(folder + "/catalogue.sqlite" + suffix, kept + suffix);
       },
       [&] {
         // The fresh catalogue's file is removed for each suffix, even when no old one returns, so
         // a fresh log never ends up beside the old database.
         for (const char* suffix : {"", "-wal", "-shm"}) {
           fs::remove(folder + "/catalogue.sqlite" + suffix);
           if (fs::exists(kept + suffix)) fs::rename(kept + suffix, folder + "/catalogue.sqlite" + suffix);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.apart();
    // The sweep under test runs here. Anything it wrongly deletes is missing after the parts are
    // put together again.
    ASSERT_TRUE(platform::PhotoLibrary::open(folder).ok());  // opened and closed apart from its files
    c.together();
    library = phototest::openLibrary(folder);
    EXPECT_EQ(library->integrityCheckForTesting(), "ok");
    EXPECT_EQ(assetCount(), 2u);
    EXPECT_EQ(library->fetchAssets(std::vector<std::string>{first.value(), second.value()}).size(), 2u);
    // Rows alone would not prove it, so the original is also looked for on disk.
    EXPECT_TRUE(fs::exists(library->originalFileURL(first.value())->path()));
    // Closed again before the next case moves files.
    library.reset();
  }
  library = phototest::openLibrary(folder);
}

TEST_F(BadInputTest, ACatalogueFromANewerVersionIsNotOpened) {
  // Closed first, so that the version is changed by the only connection to the file.
  library.reset();
  {
    // Raise the schema version as a later program would.
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/catalogue.sqlite").c_str(), &database), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(database);
  }
  // Calls open directly, since the error is what the test is after and openLibrary returns only
  // the library.
  auto opened = platform::PhotoLibrary::open(folder);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().description, "the catalogue has schema version 99, newer than this program knows (2)");
}

}  // namespace

namespace {

// libvips reads "name[options]" as load options in file names; the library
// hands it descriptors, so brackets are just characters.
TEST(BracketedNames, PhotosAndLibrariesWithBracketsInTheirNames) {
  // Both the library's folder and the imported file have brackets in their names, so reading the
  // source and reading the stored copies are each put to the test.
  testsupport::TempDir dir;
  auto library = phototest::openLibrary(dir / "lib[Q=1]");
  std::string path = phototest::makePhoto(dir / "IMG[1].jpg", {640, 480});
  auto imported = library->importFile(path, std::nullopt);
  ASSERT_TRUE(imported.ok()) << imported.error().describe();
  auto asset = library->fetchAssets(std::vector<std::string>{imported.value()});
  ASSERT_EQ(asset.size(), 1u);
  EXPECT_EQ(asset[0].originalFilename, "IMG[1].jpg");
  platform::ImageManager manager(library);
  platform::ImageRequestOptions options;
  // The handler then runs before requestImage returns, so the image it captures by reference can
  // be checked on the next line.
  options.synchronous = true;
  // The small size is served from a rendition and the full 640 by 480 from the original, so both
  // kinds of stored file are read from the bracketed folder.
  for (platform::Size target : {platform::Size{256, 256}, platform::Size{640, 480}}) {
    std::shared_ptr<platform::Image> image;
    manager.requestImage(asset[0], target, platform::ImageContentMode::aspectFill, options,
                         [&](std::shared_ptr<platform::Image> delivered) { image = delivered; });
    EXPECT_TRUE(image) << "from " << (target.width == 256 ? "a rendition" : "the original");
  }
  // Decodes the source file by its path, without the library in between.
  EXPECT_TRUE(platform::Image::decodeFile(platform::URL::fileURL(path)));
}

}  // namespace
