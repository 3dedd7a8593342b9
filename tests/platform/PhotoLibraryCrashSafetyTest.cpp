/*
 * Kills a process with SIGKILL while it saves and checks that the library it leaves is consistent.
 * The parent test starts its own binary again, running only the child test, and passes the library
 * folder in an environment variable. The two then talk through marker files next to the library:
 * "ready" before the first save, "saved" after a round. After each kill the parent opens the
 * library and compares the catalogue's rows with the files on disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "platform/PhotoLibrary.h"
#include "tests/platform/PhotoTestMedia.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Holds the child's library folder. When it is unset, as in an ordinary run, the child test skips
// itself.
constexpr const char* childLibraryVariable = "GANGWAY_PHOTOS_CRASH_CHILD";

// Reads the first column of a query straight from the SQLite file, without going through the
// library. The column must not hold NULL, since a string is built from its text.
std::set<std::string> column(const std::string& catalogue, const char* sql) {
  std::set<std::string> values;
  sqlite3* database = nullptr;
  if (sqlite3_open_v2(catalogue.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot read the catalogue";
    // SQLite wants the handle closed even when opening failed.
    sqlite3_close(database);
    return values;
  }
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(database, sql, -1, &statement, nullptr);
  while (statement && sqlite3_step(statement) == SQLITE_ROW)
    values.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  // Has to precede the close: sqlite3_close refuses while a statement is still open.
  sqlite3_finalize(statement);
  sqlite3_close(database);
  return values;
}

// Names and not a number, so they can be compared with the file names in the catalogue.
std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.insert(it->path().filename().string());
  return names;
}

// Run in a child process (the test binary started again): saves photos and
// videos, each with a new album, until it is killed.
TEST(CrashSafetyChild, SavesUntilKilled) {
  const char* folder = std::getenv(childLibraryVariable);
  if (!folder) GTEST_SKIP() << "runs only as the child of CrashSafetyTest";
  auto library = phototest::openLibrary(folder);
  ASSERT_TRUE(library);
  auto photo = phototest::photoData({640, 480, "jpeg", "2024:03:05 16:07:09", "+02:00"});
  // Written once the library is open and the photo encoded, so that the kill falls into the saving
  // and not the start. It lies beside the library folder, where it cannot be taken for one of its
  // files.
  std::ofstream(std::string(folder) + "/../ready") << "ready";
  // Ends the child by itself if no kill arrives.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
    phototest::performAndWait(*library, [&](platform::PhotoLibraryChanges& changes) {
      auto& album = changes.creationRequestForAssetCollection("Round " + std::to_string(round));
      platform::AssetCreationRequest* request = nullptr;
      // Even rounds save a photo from memory and odd ones a video from a file, so a kill can
      // interrupt either way of writing.
      if (round % 2 == 0) {
        request = &changes.creationRequestForAsset();
        request->addResource(platform::AssetResourceType::photo, photo);
      } else {
        request = changes.creationRequestForAssetFromVideo(platform::URL::fileURL(phototest::fixture("rotated.mov")));
      }
      // The album exists only as a placeholder in this change, so the request is built from its
      // identifier and added to the list by hand.
      platform::AssetCollectionChangeRequest add(album.placeholderForCreatedAssetCollection().localIdentifier);
      add.addAssets(std::vector<platform::ObjectPlaceholder>{request->placeholderForCreatedAsset()});
      changes.collectionChanges().push_back(add);
    });
    std::ofstream(std::string(folder) + "/../saved") << round;
  }
}

TEST(CrashSafetyTest, AKilledSaveLeavesAConsistentLibrary) {
  testsupport::TempDir dir;
  std::string folder = dir / "library";
  // A fixed seed gives the same delays in every run.
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int> delay(0, 80);
  constexpr int kills = 30;
  for (int kill = 0; kill < kills; ++kill) {
    // Markers of the previous child would end the waits below at once.
    fs::remove(dir / "ready");
    fs::remove(dir / "saved");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv(childLibraryVariable, folder.c_str(), 1);
      // Starting the program afresh matters: after fork alone, the child would have only the
      // thread that called it.
      execl("/proc/self/exe", "platform_tests", "--gtest_filter=CrashSafetyChild.SavesUntilKilled",
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit keeps the child from running the parent's exit handlers
      // and flushing its copied buffers.
      _exit(127);
    }
    // Up to 1000 waits of 10 ms, so about 10 s.
    for (int waited = 0; waited < 1000 && !fs::exists(dir / "ready"); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir / "ready")) << "the child did not start";
    // The last child is killed only after a save went through, so that the
    // check below does not depend on how fast a loaded machine saves.
    if (kill == kills - 1) {
      for (int waited = 0; waited < 2000 && !fs::exists(dir / "saved"); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(fs::exists(dir / "saved")) << "the last child saved nothing in 20 s";
    }
    // Between 0 and 80 ms, to hit different moments of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so that nothing else writes while the library is
    // examined.
    ASSERT_EQ(waitpid(child, &status, 0), child);

    // Opened before the files are compared, so anything opening the library puts in order counts
    // as part of the result.
    auto library = phototest::openLibrary(folder);
    ASSERT_TRUE(library);
    ASSERT_EQ(library->integrityCheckForTesting(), "ok") << "kill " << kill;
    library.reset();
    std::string catalogue = folder + "/catalogue.sqlite";
    auto originals = column(catalogue, "SELECT file_name FROM assets");
    auto renditions = column(catalogue, "SELECT file_name FROM renditions");
    EXPECT_EQ(filesIn(folder + "/originals"), originals) << "every row has its file, no file is without a row";
    EXPECT_EQ(filesIn(folder + "/renditions"), renditions) << "kill " << kill;
    // The child gives every album an asset in the same change, so an album without one would be
    // half a change.
    auto albumsWithoutTheirAsset =
        column(catalogue, "SELECT c.identifier FROM collections c WHERE NOT EXISTS "
                          "(SELECT 1 FROM collection_assets ca WHERE ca.collection_seq = c.seq)");
    EXPECT_TRUE(albumsWithoutTheirAsset.empty()) << "an album and its asset are saved together";
  }
  // All the children used the same folder, so the saves of the whole run add up here.
  auto library = phototest::openLibrary(folder);
  EXPECT_GT(library->fetchAssets(platform::PhotoFetchOptions{}).size(), 0u) << "some saves got through";
}

}  // namespace
