/*
 * Runs the host binary and checks its photo library from both sides: what the process answers, and
 * what a second handle opened in the test then finds in the same folder. The first tests go
 * through a shell, with photos() turning one command line into an exit status, standard output and
 * standard error. The fixture tests keep one host process per test and send it system actions,
 * whose answers typeOf and errorOf reduce to strings. In both, the library folder is the shared
 * state, so identifiers printed or returned by the process must be found by the test's own handle.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "bridge/BridgeJson.h"
#include "platform/PhotoLibrary.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TempDir.h"

using bridge::BridgeArray;
using bridge::BridgeObject;
using bridge::BridgeValue;

namespace {

struct Run {
  // Stays distinct from a real exit code, which is 0 to 255, so a process ended by a signal fails
  // every status check here.
  int status = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, so that one closes the word, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// The real binary, as a person runs it from a shell.
Run photos(const testsupport::TempDir& dir, const std::vector<std::string>& arguments) {
  std::string command = quoted(GANGWAY_HOST_BINARY) + " photos";
  for (const auto& argument : arguments) command += " " + quoted(argument);
  // popen gives a single pipe, which carries standard output, so standard error goes through a
  // file that each call overwrites. Input from /dev/null keeps the command from waiting on the
  // terminal of the test run.
  command += " 2>" + quoted(dir / "stderr.txt") + " </dev/null";
  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
  // Waits for the shell to end, so stderr.txt is complete when it is read below.
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = testsupport::readFile(dir / "stderr.txt");
  return run;
}

// A final newline adds no empty row: "a\nb\n" gives two rows and an empty text gives none. The
// tests count rows on that basis.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// Makes the picture in a library of its own, "scratch", so the library under test gains no asset
// from it, then copies the file out under the wanted name.
std::string testPhoto(const testsupport::TempDir& dir, const std::string& name) {
  // A tiny valid JPEG (8x8 grey), written by the library's own encoder.
  auto library = platform::PhotoLibrary::open(dir / "scratch");
  EXPECT_TRUE(library.ok());
  auto made = (*library)->addSyntheticPhotosForTesting(1, std::chrono::system_clock::now());
  EXPECT_TRUE(made.ok());
  auto url = (*library)->originalFileURL(made->front());
  std::string path = dir / name;
  // The stream is a temporary, closed at the end of this statement, so the bytes are on file
  // before the path is handed to a host.
  std::ofstream(path, std::ios::binary) << testsupport::readFile(url->path());
  return path;
}

TEST(PhotosCommand, CreatesListsAndImports) {
  testsupport::TempDir dir;
  std::string library = dir / "library";
  auto album = photos(dir, {"create-album", "--library", library, "Trip"});
  ASSERT_EQ(album.status, 0) << album.err;
  auto albumId = lines(album.out).at(0);
  auto shared = photos(dir, {"create-album", "--library", library, "--shared", "Family"});
  ASSERT_EQ(shared.status, 0) << shared.err;

  auto listed = photos(dir, {"albums", "--library", library});
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto rows = lines(listed.out);
  // Three smart albums come first, then the two made above in the order of their creation.
  ASSERT_EQ(rows.size(), 5u) << listed.out;
  EXPECT_NE(rows[0].find("\tsmart\tRecents"), std::string::npos);
  EXPECT_NE(rows[1].find("\tsmart\tFavorites"), std::string::npos);
  EXPECT_NE(rows[2].find("\tsmart\tVideos"), std::string::npos);
  // A row is identifier, kind and title, separated by tabs; the identifier is the one create-album
  // printed.
  EXPECT_EQ(rows[3], albumId + "\talbum\tTrip");
  EXPECT_EQ(rows[4], lines(shared.out).at(0) + "\tshared\tFamily");

  std::string good = testPhoto(dir, "good.jpg");
  std::string notes = dir / "notes.txt";
  std::ofstream(notes) << "not a picture";
  std::string video = std::string(GANGWAY_SOURCE_DIR) + "/tests/platform/fixtures/plain.mp4";
  // The refused file stands between two good ones, so the video arrives only if the import goes on
  // after a refusal.
  auto imported = photos(dir, {"import", "--library", library, "--album", albumId, good, notes, video});
  EXPECT_EQ(imported.status, 1) << "a file was refused";
  EXPECT_EQ(lines(imported.out).size(), 2u) << "the others were imported: " << imported.out;
  EXPECT_NE(imported.err.find("notes.txt: not a photo or video"), std::string::npos) << imported.err;
  EXPECT_EQ(imported.err.find("imported "), std::string::npos) << "no progress line when not on a terminal";

  // Opened after the command has exited, so this sees only what was kept in the folder.
  auto opened = platform::PhotoLibrary::open(library);
  ASSERT_TRUE(opened.ok());
  auto inAlbum = (*opened)->fetchAssetCollections(std::vector<std::string>{albumId});
  ASSERT_EQ(inAlbum.size(), 1u);
  EXPECT_EQ((*opened)->fetchAssets(inAlbum[0], {}).size(), 2u);
  auto printed = lines(imported.out);
  auto first = (*opened)->fetchAssets(std::vector<std::string>{printed.at(0)});
  auto second = (*opened)->fetchAssets(std::vector<std::string>{printed.at(1)});
  ASSERT_EQ(first.size() + second.size(), 2u);
  EXPECT_EQ(first[0].originalFilename, "good.jpg") << "identifiers in the order of the files";
  EXPECT_EQ(second[0].originalFilename, "plain.mp4");
}

TEST(PhotosCommand, UsageAndBadArguments) {
  testsupport::TempDir dir;
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string errorStart;
  };
  // Status 2 marks a command line that cannot be understood, 1 a file that failed. In the last row
  // the album is unknown as well, yet the complaint about the file must come first.
  const Case cases[] = {
      {{"--help"}, 0, ""},
      {{}, 2, "gangway-host photos: which command: import, albums or create-album?"},
      {{"export"}, 2, "gangway-host photos: unknown command export"},
      {{"import", "--library", dir / "l"}, 2, "gangway-host photos: import needs at least one file"},
      {{"create-album", "--library", dir / "l"}, 2, "gangway-host photos: create-album needs one NAME"},
      {{"albums", "--library"}, 2, "gangway-host photos: --library needs a folder"},
      {{"albums", "--bogus"}, 2, "gangway-host photos: unknown option --bogus"},
      {{"import", "--library", dir / "l", "--album", "nope", dir / "absent.jpg"}, 1,
       "gangway-host photos: absent.jpg: cannot be read"},
  };
  for (const auto& c : cases) {
    auto run = photos(dir, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.errorStart << "\n" << run.err;
    // Compares only the start, so more text may follow. substr cuts short output without throwing,
    // and the comparison then fails.
    EXPECT_EQ(run.err.substr(0, c.errorStart.size()), c.errorStart) << run.err;
  }
  auto help = photos(dir, {"--help"});
  EXPECT_EQ(help.out.rfind("usage: gangway-host photos import", 0), 0u) << help.out;
}

class PhotosOverStdio : public ::testing::Test {
 protected:
  // Declared before the host because members are initialized in this order and destroyed in
  // reverse: the paths exist when the process starts, and the folder outlives the host object.
  testsupport::TempDir dir;
  std::string library = dir / "library";
  std::unique_ptr<testsupport::HostProcess> host = std::make_unique<testsupport::HostProcess>(
      std::vector<std::string>{"--data-dir", dir / "data", "--photo-library", library, testsupport::demoBundle()});

  // A missing answer and one without a text type give different strings, so a failed comparison
  // shows which of the two happened.
  static std::string typeOf(const std::optional<BridgeObject>& answer) {
    if (!answer) return "no answer";
    const BridgeValue* type = answer->find("type");
    return type && type->asString() ? *type->asString() : "?";
  }
  // Empty unless the answer holds an error object with a text message, so it can be printed after
  // a failed check whatever came back.
  static std::string errorOf(const std::optional<BridgeObject>& answer) {
    if (!answer) return "";
    const BridgeValue* error = answer->find("error");
    const BridgeValue* message = error && error->asObject() ? error->asObject()->find("message") : nullptr;
    return message && message->asString() ? *message->asString() : "";
  }
};

TEST_F(PhotosOverStdio, SetAuthorizationIsKeptWithTheLibrary) {
  auto set = host->system("setAuthorization", {{"accessLevel", "readWrite"}, {"status", "limited"}});
  EXPECT_EQ(typeOf(set), "resolve") << errorOf(set);
  auto bad = host->system("setAuthorization", {{"accessLevel", "everything"}, {"status", "authorized"}});
  EXPECT_EQ(typeOf(bad), "reject");
  EXPECT_EQ(errorOf(bad).rfind("setAuthorization needs \"accessLevel\"", 0), 0u) << errorOf(bad);
  // The host is still running here, so the status must be in the folder by the time the action is
  // answered.
  auto opened = platform::PhotoLibrary::open(library);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ((*opened)->authorizationStatus(platform::PhotoAccessLevel::readWrite),
            platform::PhotoAuthorizationStatus::limited);
  // The two access levels are kept apart: setting readWrite leaves this one untouched.
  EXPECT_EQ((*opened)->authorizationStatus(platform::PhotoAccessLevel::addOnly),
            platform::PhotoAuthorizationStatus::notDetermined);
}

TEST_F(PhotosOverStdio, ImportMediaResolvesTheIdentifiersInOrder) {
  std::string photo = testPhoto(dir, "a.jpg");
  std::string video = std::string(GANGWAY_SOURCE_DIR) + "/tests/platform/fixtures/plain.mp4";
  // Video before photo, so the media type of the first asset tells whether the identifiers follow
  // the request.
  auto imported = host->system("importMedia", {{"files", BridgeArray{video, photo}}});
  ASSERT_EQ(typeOf(imported), "resolve") << errorOf(imported);
  const BridgeValue* data = imported->find("data");
  ASSERT_TRUE(data && data->asObject());
  const BridgeValue* identifiers = data->asObject()->find("identifiers");
  ASSERT_TRUE(identifiers && identifiers->asArray());
  ASSERT_EQ(identifiers->asArray()->size(), 2u);
  auto opened = platform::PhotoLibrary::open(library);
  ASSERT_TRUE(opened.ok());
  auto first = (*opened)->fetchAssets(std::vector<std::string>{*(*identifiers->asArray())[0].asString()});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].mediaType, platform::AssetMediaType::video) << "in the order given";

  std::string notes = dir / "notes.txt";
  std::ofstream(notes) << "words";
  auto refused = host->system("importMedia", {{"files", BridgeArray{notes}}});
  EXPECT_EQ(typeOf(refused), "reject");
  EXPECT_EQ(errorOf(refused), "notes.txt: not a photo or video");
  auto malformed = host->system("importMedia", {{"files", "a.jpg"}});
  EXPECT_EQ(typeOf(malformed), "reject");
  // The photo was accepted above, which leaves the album as the only cause of the refusal.
  auto badAlbum = host->system("importMedia", {{"files", BridgeArray{photo}}, {"albumIdentifier", "nope"}});
  EXPECT_EQ(errorOf(badAlbum), "The album nope does not exist");
}

TEST_F(PhotosOverStdio, AnAuthorizationResultNeedsAPromptOnScreen) {
  auto unknown = host->system("authorizationResult", {{"promptId", 41}, {"status", "authorized"}});
  EXPECT_EQ(typeOf(unknown), "reject");
  EXPECT_EQ(errorOf(unknown), "No authorization prompt 41 is on screen");
  // No prompt was requested here either, yet the message is about the arguments: the status is
  // checked before the prompt is looked up.
  auto bad = host->system("authorizationResult", {{"promptId", 1}, {"status", "notDetermined"}});
  EXPECT_EQ(typeOf(bad), "reject");
  EXPECT_EQ(errorOf(bad).rfind("authorizationResult needs", 0), 0u);
}

}  // namespace
