// Hostile paths (tests/support/HostilePaths.h; saveVideo's file path is
// tried with the same table in tests/MediaPlugin) against two users of the
// container's guard: the file manager library (resolution, then every operation on the URL as if the
// check had been passed and a link swapped afterwards) and the download's
// destination (the check, then the move of a downloaded file). Nothing
// outside the container may be read, written, created, removed or moved.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "FilesystemPlugin/LegacyFilesystemImplementation.h"
#include "TAVFilesystemLib/TAVFILEManager.h"
#include "bridge/BridgeLog.h"
#include "platform/FileManager.h"
#include "platform/Sandbox.h"
#include "tests/support/HostilePaths.h"
#include "tests/support/RecordingCall.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::URL;

namespace {

// Every item below a folder with its content ("<dir>" for folders, "-> target" for links).
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> items;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = fs::relative(it->path(), folder).string();
    if (it->is_symlink())
      items[relative] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      items[relative] = "<dir>";
    else
      items[relative] = testsupport::readFile(it->path().string());
  }
  return items;
}

class HostilePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSink = bridge::BridgeLog::setSink([](const std::string&) {});
    ASSERT_TRUE(sandbox->prepare().ok());
    platform::Sandbox::setCurrent(sandbox);
    fs::create_directories(outside + "/deep");
    dir.write("outside/secret.txt", "secret");
    dir.write("outside/deep/secret.txt", "deep secret");
    fs::create_directories(root + "/Documents2");
    fs::create_directories(documents + "/sub");
    dir.write("box/Documents/inside.txt", "inside");
    relink();
    before = snapshot(outside);
  }
  // The links of the table, made afresh (an operation may have replaced one
  // with a file of the container).
  void relink() { testsupport::hostile::relink(documents, root, outside); }
  void TearDown() override {
    platform::Sandbox::setCurrent(nullptr);
    bridge::BridgeLog::setSink(previousSink);
  }

  testsupport::TempDir dir;
  std::string root = dir.path() + "/box";
  std::string documents = root + "/Documents";
  std::string outside = dir.path() + "/outside";
  std::shared_ptr<platform::Sandbox> sandbox = std::make_shared<platform::Sandbox>(root);
  TAVFILEManager manager{std::make_shared<platform::FileManager>(sandbox)};
  bridge::BridgeLog::Sink previousSink;
  std::map<std::string, std::string> before;
};

using testsupport::hostile::leavingTheContainer;

// Paths the resolution refuses because they leave the documents folder
// (some stay inside the container).
const char* const leavingTheFolder[] = {
    "..", "../x", "a/../../x", "up", "up/x.txt", "../Documents2/x", "rootLink/tmp/x",
};

TEST_F(HostilePaths, ResolutionRefusesThem) {
  int tried = 0;
  auto refused = [&](const std::string& path) {
    ++tried;
    auto url = manager.getFileURL(path, TAVFILESearchPath::directory(TAVFILEDirectoryType::document));
    EXPECT_FALSE(url.ok()) << path << " resolved to " << url->absoluteString();
    if (!url.ok()) {
      EXPECT_TRUE(url.error().localizedDescription().starts_with("Resolved path '")) << path;
    }
  };
  for (const char* path : leavingTheContainer) refused(path);
  for (const char* path : leavingTheFolder) refused(path);
  // Raw paths and URLs outside the container too.
  for (std::string raw : {outside + "/secret.txt", "file://" + outside + "/secret.txt", documents + "/abs/secret.txt"}) {
    ++tried;
    EXPECT_FALSE(manager.getFileURL(raw, TAVFILESearchPath::raw()).ok()) << raw;
  }
  std::printf("resolution: %d hostile paths refused\n", tried);
}

// Each operation of the library on the URL itself, as if the check had been
// passed and the link had been put there afterwards.
TEST_F(HostilePaths, NoOperationReachesOutside) {
  const auto text = TAVFILEEncodingValueMapper::string(TAVFILEStringEncoding::utf8, "written");
  const URL insideFile = URL::fileURL(documents + "/inside.txt");
  int operations = 0, escapes = 0;
  for (const char* path : leavingTheContainer) {
    const URL url = URL::fileURL(documents + "/" + path);
    relink();
    auto check = [&](const char* operation, bool readSecret) {
      ++operations;
      auto after = snapshot(outside);
      if (after != before || readSecret) {
        ++escapes;
        ADD_FAILURE() << operation << " through " << path << " reached outside";
        fs::remove_all(outside);
        fs::create_directories(outside + "/deep");
        dir.write("outside/secret.txt", "secret");
        dir.write("outside/deep/secret.txt", "deep secret");
      }
      if (!fs::exists(documents + "/inside.txt")) dir.write("box/Documents/inside.txt", "inside");
    };
    auto leaks = [](const TAVFILEResult<TAVFILEEncodingValueMapper>& read) {
      if (!read.ok()) return false;
      const auto* text = read->stringCase();
      return text && text->value.find("secret") != std::string::npos;
    };
    check("readFile", leaks(manager.readEntireFile(url, TAVFILEEncoding::string(TAVFILEStringEncoding::utf8))));
    check("readFile (range)",
          leaks(manager.readEntireFile(url, TAVFILEEncoding::string(TAVFILEStringEncoding::utf8), 0, 3)));
    bool chunkLeak = false;
    if (auto publisher = manager.readFileInChunks(url, TAVFILEEncoding::byteBuffer(), 64); publisher.ok()) {
      auto token = platform::sink<TAVFILEEncodingValueMapper, TAVFILEFailure>(
          **publisher, [](platform::Completion<TAVFILEFailure>) {},
          [&](TAVFILEEncodingValueMapper value) { chunkLeak = !value.byteBufferCase()->value.empty(); });
    }
    check("readFileInChunks", chunkLeak);
    (void)manager.saveFile(url, text, true);
    check("writeFile", false);
    (void)manager.appendData(text, url, true);
    check("appendFile", false);
    (void)manager.createDirectory(url, true);
    check("mkdir", false);
    bool listed = false;
    if (auto entries = manager.listDirectory(url); entries.ok()) listed = !entries->empty();
    check("readdir", listed);
    bool statted = manager.getItemAttributes(url).ok() && std::string(path).find("secret") != std::string::npos;
    check("stat", statted);
    (void)manager.deleteFile(url);
    check("deleteFile", false);
    (void)manager.removeDirectory(url, true);
    check("rmdir", false);
    bool movedOut = manager.renameItem(url, URL::fileURL(documents + "/moved.txt")).ok() &&
                    testsupport::readFile(documents + "/moved.txt").find("secret") != std::string::npos;
    fs::remove_all(documents + "/moved.txt");
    check("rename (from)", movedOut);
    (void)manager.renameItem(insideFile, url);
    check("rename (to)", false);
    bool copiedOut = manager.copyItem(url, URL::fileURL(documents + "/copied.txt")).ok() &&
                     testsupport::readFile(documents + "/copied.txt").find("secret") != std::string::npos;
    fs::remove_all(documents + "/copied.txt");
    check("copy (from)", copiedOut);
    (void)manager.copyItem(insideFile, url);
    check("copy (to)", false);
  }
  EXPECT_EQ(escapes, 0);
  std::printf("library: %d operations through %zu hostile paths, %d escapes\n", operations,
              std::size(leavingTheContainer), escapes);
}

TEST_F(HostilePaths, DownloadsNeverLandOutside) {
  int tried = 0, escapes = 0;
  auto tryPath = [&](const std::string& path) {
    ++tried;
    relink();
    const std::string temporary = dir.write("box/tmp/.gangway-partial-00000000000000aa", "downloaded");
    // The check before the request and before the move.
    EXPECT_FALSE(LegacyFilesystemImplementation::confinedDestination(URL::fileURL(documents, true), path)) << path;
    auto recorder = std::make_shared<testsupport::CallRecorder>();
    auto call = std::make_shared<bridge::BridgeCall>(1, "Filesystem", "downloadFile", bridge::BridgeObject{}, recorder);
    platform::URLResponse response;
    response.url = "http://127.0.0.1/x";
    response.statusCode = 200;
    LegacyFilesystemImplementation::handleDownload({call, "http://127.0.0.1/x", "DOCUMENTS", path, std::nullopt},
                                                   URL::fileURL(temporary), response, std::nullopt);
    auto answers = recorder->answers();
    EXPECT_TRUE(answers.size() == 1 && answers[0].rejected()) << path;
    // The move itself, as if the link had been put there after the check.
    (void)platform::FileManager::defaultManager()->moveItem(URL::fileURL(temporary),
                                                            URL::fileURL(documents + "/" + path),
                                                            platform::ExistingDestination::replaceFile);
    if (snapshot(outside) != before) {
      ++escapes;
      ADD_FAILURE() << "a download to " << path << " reached outside";
    }
    fs::remove_all(temporary);
  };
  for (const char* path : leavingTheContainer) tryPath(path);
  for (const char* path : leavingTheFolder) {
    ++tried;
    EXPECT_FALSE(LegacyFilesystemImplementation::confinedDestination(URL::fileURL(documents, true), path)) << path;
  }
  EXPECT_EQ(escapes, 0);
  std::printf("download: %d hostile destinations, %d escapes\n", tried, escapes);
}

}  // namespace
