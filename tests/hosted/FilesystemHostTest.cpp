// The Filesystem plugin through the real gangway-host over stdio, on a
// sandbox in a temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/Base64.h"
#include "bridge/BridgeJson.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TempDir.h"

using bridge::BridgeArray;
using bridge::BridgeObject;
using bridge::BridgeValue;

namespace {

// Each test gets its own temporary folder and its own running host process. A call goes out as a
// message on the host's input and its answer comes back on the output, while what happened to the
// files is checked straight on disk through sandbox. call() sends one request and takes one
// answer; resolved() and rejected() build on it, check which kind of answer came and unwrap the
// payload, and stream() gathers the several answers of a callback call. A test may write files
// before or after a call without telling the host, and ending the host cleanly is part of every
// test through TearDown().
class FilesystemHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<testsupport::HostProcess>(
        std::vector<std::string>{"--data-dir", sandbox.path(), testsupport::demoBundle()});
  }
  // Closing the input comes first because it is what tells the host to end; waiting before that
  // could block for good. The checks act on whatever process host holds at this point, so a test
  // that replaces the host has the new one checked here and must see to the old one itself.
  void TearDown() override {
    host->closeInput();
    EXPECT_EQ(host->wait(), 0) << host->standardError();
    EXPECT_TRUE(host->strayLines().empty());
  }

  // A missing answer is recorded as a failure and turned into an empty object. EXPECT is used
  // because the ASSERT macros return without a value and so cannot stand in a function that
  // returns one.
  BridgeObject call(const std::string& method, BridgeObject options = {}) {
    auto answer = host->call("Filesystem", method, std::move(options));
    EXPECT_TRUE(answer) << method << ": no answer";
    return answer ? *answer : BridgeObject{};
  }
  // The data of a resolve (null when it has none); fails the test on a reject.
  BridgeValue resolved(const std::string& method, BridgeObject options = {}) {
    BridgeObject answer = call(method, std::move(options));
    EXPECT_EQ(text(answer, "type"), "resolve") << method << ": " << text(error(answer), "message");
    // A promise call has exactly one answer, so it must already be marked as the last one.
    EXPECT_EQ(*answer.find("keepAlive"), BridgeValue(false));
    // A resolve may carry no data at all, as appendFile and mkdir do; the caller then gets a null
    // value and checks it with isNull().
    const BridgeValue* data = answer.find("data");
    return data ? *data : BridgeValue();
  }
  // { message, code } of a reject; fails the test on a resolve.
  BridgeObject rejected(const std::string& method, BridgeObject options = {}) {
    BridgeObject answer = call(method, std::move(options));
    EXPECT_EQ(text(answer, "type"), "reject") << method;
    return error(answer);
  }
  static BridgeObject error(const BridgeObject& answer) { return testsupport::errorOf(answer); }
  static std::string text(const BridgeObject& object, const char* key) { return testsupport::textOf(object, key); }
  // Data that is no object yields a marker text instead of a null dereference, so the comparison
  // in the test fails with a readable value. Being static, it can also be used in lambdas that
  // capture nothing, such as the sort in DirectoriesAndListing.
  static std::string field(const BridgeValue& data, const char* key) {
    return data.asObject() ? text(*data.asObject(), key) : std::string("<no object>");
  }
  // Tests compare the error as a whole object, so both the exact text and the code count. Errors
  // without a code, such as those for a download without a URL, have to be spelled out by the test
  // instead.
  static BridgeObject failure(const std::string& message, const std::string& code) {
    return BridgeObject{{"message", message}, {"code", code}};
  }

  // Every answer of a callback call until its last one.
  std::vector<BridgeObject> stream(const std::string& method, BridgeObject options) {
    // The counter gives each stream of a test its own id, so late answers of one stream cannot be
    // taken for those of the next.
    std::string id = "stream-" + std::to_string(++streams);
    host->send(BridgeObject{{"type", "call"}, {"id", id}, {"plugin", "Filesystem"}, {"method", method}, {"options", options}});
    std::vector<BridgeObject> answers;
    for (;;) {
      // Answers are picked by id, so other messages the host sends in between do not end up in the
      // result.
      auto answer = host->answerTo(BridgeValue(id));
      if (!answer) {
        ADD_FAILURE() << "stream ended without a last answer";
        break;
      }
      answers.push_back(*answer);
      // A reject ends the stream whatever else it holds, and because it is tested first, keepAlive
      // is looked up only on a resolve. A resolve ends the stream only when keepAlive is false.
      // The last answer is part of the returned list in both cases.
      if (text(*answer, "type") != "resolve" || *answer->find("keepAlive") == BridgeValue(false)) break;
    }
    return answers;
  }

  // This path has no slash at its end while documentsURL() has one, so tests append "/name" here
  // but a bare "name" there.
  std::string documents() const { return sandbox.path() + "/Documents"; }
  // The sandbox path goes into the URL unescaped. The comparisons therefore hold only while the
  // temporary folder's path has no character that the plugin would percent-escape, such as a
  // space.
  std::string documentsURL() const { return "file://" + sandbox.path() + "/Documents/"; }

  // Declared before host on purpose: members are destroyed in reverse order, so the process object
  // goes first and the folder is still there for as long as the host may use it.
  testsupport::TempDir sandbox;
  std::unique_ptr<testsupport::HostProcess> host;
  int streams = 0;
};

}  // namespace

TEST_F(FilesystemHost, AnnouncesItsMethodTable) {
  const BridgeValue* plugins = host->ready().find("plugins");
  ASSERT_TRUE(plugins && plugins->asArray());
  // Stays null when no plugin of that name is announced, which the ASSERT after the loop turns
  // into a clean stop before the pointer is used.
  const BridgeObject* filesystem = nullptr;
  for (const auto& plugin : *plugins->asArray())
    if (text(*plugin.asObject(), "name") == "Filesystem") filesystem = plugin.asObject();
  ASSERT_TRUE(filesystem);
  EXPECT_EQ(text(*filesystem, "id"), "FilesystemPlugin");
  std::vector<std::string> methods;
  for (const auto& method : *filesystem->find("methods")->asArray()) {
    methods.push_back(text(*method.asObject(), "name"));
    // methods.back() is the name pushed just above. Only readFileInChunks answers more than once,
    // so it alone is announced as "callback".
    EXPECT_EQ(text(*method.asObject(), "rtype"), methods.back() == "readFileInChunks" ? "callback" : "promise");
  }
  // The comparison covers the order too, so adding, removing or moving a method in the plugin's
  // table means changing this list.
  EXPECT_EQ(methods, (std::vector<std::string>{"readFile", "readFileInChunks", "writeFile", "appendFile", "deleteFile",
                                                "mkdir", "rmdir", "readdir", "getUri", "stat", "rename", "copy",
                                                "checkPermissions", "requestPermissions", "downloadFile"}));
}

TEST_F(FilesystemHost, ReadFile) {
  sandbox.write("Documents/letters.txt", "abcdefg");
  // The explicit length is needed because the content starts with a zero byte; built from the bare
  // literal, the string would be empty.
  sandbox.write("Library/Caches/bin.dat", std::string("\x00\xff\x10", 3));
  // Without an encoding the content comes back as Base64. Seven bytes are two groups of three and
  // one left over, hence the two padding signs.
  EXPECT_EQ(field(resolved("readFile", {{"path", "letters.txt"}, {"directory", "DOCUMENTS"}}), "data"), "YWJjZGVmZw==");
  EXPECT_EQ(field(resolved("readFile", {{"path", "letters.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}}), "data"),
            "abcdefg");
  // Offset and length cut the range out of the file: skipping 2 of "abcdefg" and taking 3 gives
  // "cde".
  EXPECT_EQ(field(resolved("readFile", {{"path", "letters.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"},
                                        {"offset", 2}, {"length", 3}}),
                  "data"),
            "cde");
  EXPECT_EQ(field(resolved("readFile", {{"path", "bin.dat"}, {"directory", "CACHE"}}), "data"), "AP8Q");
  // The range is cut from the raw bytes and encoded afterwards: bytes FF 10 give "/xA=". Cutting
  // the Base64 text "AP8Q" instead would give something else.
  EXPECT_EQ(field(resolved("readFile", {{"path", "bin.dat"}, {"directory", "CACHE"}, {"offset", 1}, {"length", 2}}), "data"),
            "/xA=");
  // A raw path: the file URL itself, or an absolute path.
  EXPECT_EQ(field(resolved("readFile", {{"path", documentsURL() + "letters.txt"}, {"encoding", "ascii"}}), "data"),
            "abcdefg");
  EXPECT_EQ(field(resolved("readFile", {{"path", documents() + "/letters.txt"}, {"encoding", "utf8"}}), "data"), "abcdefg");

  // The message names the file by its URL, not by the path the caller passed.
  EXPECT_EQ(rejected("readFile", {{"path", "missing.txt"}, {"directory", "DOCUMENTS"}}),
            failure("'readFile' failed because file at '" + documentsURL() + "missing.txt' does not exist.",
                    "KD-PLUG-FILE-0008"));
  // A file of several megabytes, through the whole-file read and the wire.
  std::string large(3u << 20, '\0');
  // Fills the file with a repeatable but varied pattern, so a lost, doubled or swapped block shows
  // up in the comparison. A file of equal bytes would hide that.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  sandbox.write("Documents/large.bin", large);
  // 3 MiB is 3,145,728 bytes, a multiple of three, so the answer carries 4,194,304 Base64
  // characters without padding.
  EXPECT_EQ(field(resolved("readFile", {{"path", "large.bin"}, {"directory", "DOCUMENTS"}}), "data"),
            bridge::Base64::encode(large));

  sandbox.write("Documents/cut.txt", "a\xc3\xa9");
  // The length counts bytes, not characters: two bytes are "a" and the first half of the two-byte
  // character, which is not valid UTF-8. readFile refuses such a range as a whole instead of
  // shortening it, unlike the chunked read, which can carry the half over into the next chunk.
  EXPECT_EQ(rejected("readFile", {{"path", "cut.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}, {"length", 2}}),
            failure("'readFile' failed with: Can't decode data using encoding .utf8.", "KD-PLUG-FILE-0013"));
}

TEST_F(FilesystemHost, ReadFileInChunksStreamsThenEndsWithAnEmptyChunk) {
  sandbox.write("Documents/twelve.bin", "0123456789AB");
  // Base64 turns three bytes into four characters, so a chunk size is raised to the next multiple
  // of three, here from 4 to 6. Each full chunk then encodes without padding, and a client can
  // simply join the texts. The twelve bytes make "012345" and "6789AB".
  auto answers = stream("readFileInChunks", {{"path", "twelve.bin"}, {"directory", "DOCUMENTS"}, {"chunkSize", 4}});
  // A chunk size of 4 becomes 6 for Base64: two chunks of 8 characters.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(*answers[0].find("data"), BridgeValue(BridgeObject{{"data", "MDEyMzQ1"}}));
  EXPECT_EQ(*answers[0].find("keepAlive"), BridgeValue(true));
  EXPECT_EQ(field(*answers[1].find("data"), "data"), "Njc4OUFC");
  EXPECT_EQ(*answers[1].find("keepAlive"), BridgeValue(true));
  // The end is a message of its own with empty data and keepAlive false. The last chunk with
  // content still says keepAlive true, so a client must not take a chunk with content for the end.
  EXPECT_EQ(field(*answers[2].find("data"), "data"), "");
  EXPECT_EQ(*answers[2].find("keepAlive"), BridgeValue(false));

  sandbox.write("Documents/letters.txt", "abcdefghij");
  answers = stream("readFileInChunks",
                   {{"path", "letters.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 5}, {"encoding", "utf8"}});
  std::vector<std::string> chunks;
  for (const auto& answer : answers) chunks.push_back(field(*answer.find("data"), "data"));
  // With an encoding the chunk size stays as given, 5 here, since text needs no rounding for
  // Base64.
  EXPECT_EQ(chunks, (std::vector<std::string>{"abcde", "fghij", ""}));

  // A range: offset 2, length 5, chunks of 2 characters.
  answers = stream("readFileInChunks", {{"path", "letters.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 2},
                                        {"encoding", "utf8"}, {"offset", 2}, {"length", 5}});
  chunks.clear();
  for (const auto& answer : answers) chunks.push_back(field(*answer.find("data"), "data"));
  // The range "cdefg" is what gets split, so the last piece with content is shorter than the chunk
  // size, and the empty end marker still follows.
  EXPECT_EQ(chunks, (std::vector<std::string>{"cd", "ef", "g", ""}));

  sandbox.write("Documents/empty.txt", "");
  answers = stream("readFileInChunks", {{"path", "empty.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 10}});
  // An empty file has no chunk with content, so the end marker is the only answer.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(field(*answers[0].find("data"), "data"), "");
  EXPECT_EQ(*answers[0].find("keepAlive"), BridgeValue(false));
}

TEST_F(FilesystemHost, ReadFileInChunksFailures) {
  // A missing file is rejected at once, with no chunk before.
  auto answers = stream("readFileInChunks", {{"path", "missing.bin"}, {"directory", "DOCUMENTS"}, {"chunkSize", 4}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(error(answers[0]), failure("'readFileInChunks' failed because file at '" + documentsURL() +
                                           "missing.bin' does not exist.",
                                       "KD-PLUG-FILE-0008"));
  // No chunk size: rejected before anything else, even without a path.
  EXPECT_EQ(rejected("readFileInChunks", {{"directory", "DOCUMENTS"}}),
            failure("The 'readFileInChunks' input parameters aren't valid.", "KD-PLUG-FILE-0005"));
  // The number must be a JSON number; the text "4" is not converted and counts as a missing chunk
  // size.
  EXPECT_EQ(rejected("readFileInChunks", {{"path", "x"}, {"chunkSize", "4"}}),
            failure("The 'readFileInChunks' input parameters aren't valid.", "KD-PLUG-FILE-0005"));
  // A chunk size that cannot be rounded up for Base64.
  sandbox.write("Documents/a.bin", "abc");
  // The value is the largest signed 64-bit number and leaves a remainder of 1 when divided by
  // three. Rounding it up would need 2 more and overflow, so the call is refused. The file exists,
  // which rules out a missing file as the cause.
  EXPECT_EQ(rejected("readFileInChunks",
                     {{"path", "a.bin"}, {"directory", "DOCUMENTS"}, {"chunkSize", 9223372036854775807ll}}),
            failure("The 'readFileInChunks' input parameters aren't valid.", "KD-PLUG-FILE-0005"));
  // A chunk boundary inside a character: the character goes whole into the next chunk.
  sandbox.write("Documents/accent.txt", "ab\xc3\xa9");
  // Three bytes reach "ab" and the first byte of the accented character. That byte is held back,
  // so the first chunk is shorter than asked for and the second one carries both bytes of the
  // character.
  answers = stream("readFileInChunks",
                   {{"path", "accent.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 3}, {"encoding", "utf8"}});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(field(*answers[0].find("data"), "data"), "ab");
  EXPECT_EQ(field(*answers[1].find("data"), "data"), "\xc3\xa9");
  EXPECT_EQ(field(*answers[2].find("data"), "data"), "");
  // Bytes that are no text: the chunks before them stay delivered.
  sandbox.write("Documents/broken.txt", "ab\xff");
  // The byte FF occurs in no UTF-8 text, so it cannot be the start of a character that the next
  // chunk completes. "a" and "b" arrive as chunks, and the reject takes the place of the empty end
  // marker.
  answers = stream("readFileInChunks",
                   {{"path", "broken.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 1}, {"encoding", "utf8"}});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(field(*answers[1].find("data"), "data"), "b");
  EXPECT_EQ(text(answers[2], "type"), "reject");
  // The text says "encode" where readFile says "decode" for the same kind of failure. Both
  // wordings are compared exactly, so they cannot be merged without changing a test.
  EXPECT_EQ(error(answers[2]),
            failure("'readFileInChunks' failed with: Can't encode data using encoding .utf8.", "KD-PLUG-FILE-0013"));
}

TEST_F(FilesystemHost, WriteAndAppend) {
  EXPECT_EQ(resolved("writeFile", {{"path", "notes.txt"}, {"directory", "DOCUMENTS"}, {"data", "hello"}, {"encoding", "utf8"}}),
            BridgeValue(BridgeObject{{"uri", documentsURL() + "notes.txt"}}));
  EXPECT_EQ(sandbox.read("Documents/notes.txt"), "hello");
  // Appending gives no data back, whereas writeFile returns the file's URI.
  EXPECT_TRUE(resolved("appendFile", {{"path", "notes.txt"}, {"directory", "DOCUMENTS"}, {"data", " world"}, {"encoding", "utf8"}})
                  .isNull());
  EXPECT_EQ(sandbox.read("Documents/notes.txt"), "hello world");
  // Text in the other encodings round-trips; the bytes on disk are theirs.
  resolved("writeFile", {{"path", "wide.txt"}, {"directory", "DOCUMENTS"}, {"data", "h\xc3\xa9"}, {"encoding", "utf16"}});
  // The byte-order mark that starts the file is not part of the text that is read back.
  EXPECT_EQ(field(resolved("readFile", {{"path", "wide.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf16"}}), "data"),
            "h\xc3\xa9");
  // Read without an encoding, the file shows its raw form: the mark FF FE, then two bytes for each
  // of the two characters, low byte first. That makes 6 bytes, and the length must be given
  // because zero bytes are among them.
  EXPECT_EQ(field(resolved("readFile", {{"path", "wide.txt"}, {"directory", "DOCUMENTS"}}), "data"),
            bridge::Base64::encode(std::string("\xff\xfeh\0\xe9\0", 6)));
  // The character has no ASCII form, so nothing is appended; the check of notes.txt at the end of
  // this test would show a partial write.
  EXPECT_EQ(rejected("appendFile", {{"path", "notes.txt"}, {"directory", "DOCUMENTS"}, {"data", "\xc3\xa9"}, {"encoding", "ascii"}}),
            failure("'appendFile' failed with: Can't decode data using encoding .ascii.", "KD-PLUG-FILE-0013"));
  // Base64 content, plain and as a data URL.
  resolved("writeFile", {{"path", "bytes.bin"}, {"directory", "DOCUMENTS"}, {"data", "AP8Q"}});
  EXPECT_EQ(sandbox.read("Documents/bytes.bin"), std::string("\x00\xff\x10", 3));
  resolved("appendFile", {{"path", "bytes.bin"}, {"directory", "DOCUMENTS"}, {"data", "data:application/octet-stream;base64,QQ=="}});
  // The literal is split before "A" because A is also a hex digit: written in one piece, the
  // escape would run on and swallow it. "QQ==" is the Base64 form of that single byte.
  EXPECT_EQ(sandbox.read("Documents/bytes.bin"), std::string("\x00\xff\x10" "A", 4));
  // Intermediate folders only with recursive.
  EXPECT_EQ(rejected("writeFile", {{"path", "a/b/c.txt"}, {"directory", "DOCUMENTS"}, {"data", "x"}, {"encoding", "utf8"}}),
            failure("Missing parent directory - possibly recursive=false was passed or parent directory creation failed.",
                    "KD-PLUG-FILE-0011"));
  // With recursive the missing folders are made on the way, and that includes the base folder
  // Library/NoCloud, which getUri alone does not create.
  resolved("writeFile", {{"path", "a/b/c.txt"}, {"directory", "LIBRARY_NO_CLOUD"}, {"data", "x"}, {"encoding", "utf8"}, {"recursive", true}});
  EXPECT_EQ(sandbox.read("Library/NoCloud/a/b/c.txt"), "x");

  // Option checks come first, before the path.
  EXPECT_EQ(rejected("writeFile", {{"encoding", "utf8"}}), failure("The 'writeFile' input parameters aren't valid.", "KD-PLUG-FILE-0005"));
  EXPECT_EQ(rejected("appendFile", {{"path", "notes.txt"}}),
            failure("The 'appendFile' input parameters aren't valid.", "KD-PLUG-FILE-0005"));
  // The text is checked before the file is touched. As notes.txt exists here, a write that opened
  // the file first and decoded later would lose its content.
  EXPECT_EQ(rejected("writeFile", {{"path", "notes.txt"}, {"directory", "DOCUMENTS"}, {"data", "not base64!"}}),
            failure("The 'writeFile' input parameters aren't valid.", "KD-PLUG-FILE-0005"));
  EXPECT_EQ(rejected("writeFile", {{"data", "hello"}, {"encoding", "utf8"}}),
            failure("The 'writeFile' input parameters aren't valid.", "KD-PLUG-FILE-0005"));
  // Several of the refused calls above name this file; its content must be what the last
  // successful append left.
  EXPECT_EQ(sandbox.read("Documents/notes.txt"), "hello world");
}

TEST_F(FilesystemHost, DirectoriesAndListing) {
  EXPECT_TRUE(resolved("mkdir", {{"path", "photos"}, {"directory", "DOCUMENTS"}}).isNull());
  EXPECT_TRUE(std::filesystem::is_directory(documents() + "/photos"));
  // Directories are named by a URL with a slash at its end, although the caller passed none.
  EXPECT_EQ(rejected("mkdir", {{"path", "photos"}, {"directory", "DOCUMENTS"}}),
            failure("Directory at '" + documentsURL() + "photos/' already exists, cannot be overwritten.", "KD-PLUG-FILE-0010"));
  EXPECT_EQ(rejected("mkdir", {{"path", "x/y"}, {"directory", "DOCUMENTS"}}),
            failure("Missing parent directory - possibly recursive=false was passed or parent directory creation failed.",
                    "KD-PLUG-FILE-0011"));
  resolved("mkdir", {{"path", "x/y"}, {"directory", "DOCUMENTS"}, {"recursive", true}});
  EXPECT_TRUE(std::filesystem::is_directory(documents() + "/x/y"));

  // An empty directory gives an empty "files" array, not a missing key, so a client can loop over
  // it unchecked.
  EXPECT_EQ(resolved("readdir", {{"path", "photos"}, {"directory", "DOCUMENTS"}}), BridgeValue(BridgeObject{{"files", BridgeArray{}}}));
  sandbox.write("Documents/photos/a.jpg", "12345");
  std::filesystem::create_directory(documents() + "/photos/sub");
  BridgeValue listing = resolved("readdir", {{"path", "photos"}, {"directory", "DOCUMENTS"}});
  ASSERT_TRUE(listing.asObject() && listing.asObject()->find("files"));
  // A copy is taken because the entries come in the file system's own order and must be sorted
  // before they can be picked by index.
  BridgeArray files = *listing.asObject()->find("files")->asArray();
  ASSERT_EQ(files.size(), 2u);
  std::sort(files.begin(), files.end(), [](const BridgeValue& a, const BridgeValue& b) {
    return field(a, "name") < field(b, "name");
  });
  const BridgeObject& file = *files[0].asObject();
  // The count fails the test when a key is added or dropped, even one that is not looked at below.
  EXPECT_EQ(file.size(), 6u);
  EXPECT_EQ(text(file, "name"), "a.jpg");
  EXPECT_EQ(text(file, "type"), "file");
  EXPECT_EQ(*file.find("size"), BridgeValue(5));
  EXPECT_EQ(text(file, "uri"), documentsURL() + "photos/a.jpg");
  struct stat info {};
  ASSERT_EQ(::stat((documents() + "/photos/a.jpg").c_str(), &info), 0);
  auto mtime = file.find("mtime")->asInt().value_or(-1);
  // The expected value still has fractions of a millisecond while the plugin sends whole ones, so
  // the two may differ by up to half a millisecond. A missing mtime became -1 above and falls far
  // outside the tolerance.
  EXPECT_NEAR(static_cast<double>(mtime), info.st_mtim.tv_sec * 1000.0 + info.st_mtim.tv_nsec / 1e6, 1.0);
  EXPECT_EQ(field(files[1], "name"), "sub");
  EXPECT_EQ(field(files[1], "type"), "directory");
  // An entry whose attributes cannot be read fails the whole listing,
  // naming the directory.
  std::filesystem::create_symlink(documents() + "/gone.txt", documents() + "/photos/broken.lnk");
  EXPECT_EQ(rejected("readdir", {{"path", "photos"}, {"directory", "DOCUMENTS"}}),
            failure("'readdir' failed because file at '" + documentsURL() + "photos/' does not exist.", "KD-PLUG-FILE-0008"));
  std::filesystem::remove(documents() + "/photos/broken.lnk");
  // The slash is added for readdir even when nothing exists at that path, so it does not show that
  // a directory was found.
  EXPECT_EQ(rejected("readdir", {{"path", "nothing"}, {"directory", "DOCUMENTS"}}),
            failure("'readdir' failed because file at '" + documentsURL() + "nothing/' does not exist.", "KD-PLUG-FILE-0008"));

  // The folder still holds a.jpg and sub, so it is refused without recursive and must be left as
  // it is for the recursive call that follows.
  EXPECT_EQ(rejected("rmdir", {{"path", "photos"}, {"directory", "DOCUMENTS"}}),
            failure("Cannot delete directory with children; received recursive=false but directory has contents.",
                    "KD-PLUG-FILE-0012"));
  EXPECT_TRUE(resolved("rmdir", {{"path", "photos"}, {"directory", "DOCUMENTS"}, {"recursive", true}}).isNull());
  EXPECT_FALSE(std::filesystem::exists(documents() + "/photos"));
  EXPECT_EQ(rejected("rmdir", {{"path", "photos"}, {"directory", "DOCUMENTS"}}),
            failure("'rmdir' failed because file at '" + documentsURL() + "photos/' does not exist.", "KD-PLUG-FILE-0008"));
}

// The answer line of a listing, byte for byte: keys in order, a name that
// needs JSON escapes and a URL that needs percent escapes, a folder (URL
// ending in "/"), links listed as themselves, times rounded to whole
// milliseconds. The creation times (which cannot be set) and the folder's
// size are read back with statx; the entries come in the directory's order.
TEST_F(FilesystemHost, AListingAnswerIsExactlyThisText) {
  namespace fs = std::filesystem;
  const std::string folder = documents() + "/mixed";
  fs::create_directory(folder);
  sandbox.write("Documents/mixed/notes.txt", "hello");
  sandbox.write("Documents/mixed/say \"hi\" & \xc3\xa9.txt", "");
  fs::create_directory(folder + "/sub");
  // The targets are relative on purpose. A link listed as itself has the length of its target text
  // as its size: 9 for "notes.txt" and 3 for "sub", and these fixed numbers stand in the expected
  // text below.
  fs::create_symlink("notes.txt", folder + "/link.lnk");
  fs::create_symlink("sub", folder + "/sublink");
  // 1700000000.1236 s: 1700000000123.6 ms, sent as ...124.
  const timespec times[2] = {{1700000000, 123600000}, {1700000000, 123600000}};
  // The times are set after everything in the folder is made, since creating entries would change
  // them again. AT_SYMLINK_NOFOLLOW gives the links their own times; without it the calls would
  // reach the targets and leave the links' times at the moment of creation.
  for (const char* name : {"notes.txt", "say \"hi\" & \xc3\xa9.txt", "sub", "link.lnk", "sublink"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;

  auto statusOf = [&](const std::string& name) {
    struct statx status {};
    EXPECT_EQ(::statx(AT_FDCWD, (folder + "/" + name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                      &status), 0);
    return status;
  };
  auto ctimeOf = [&](const std::string& name) {
    struct statx status = statusOf(name);
    // Not every file system records a creation time. The mask says whether it was filled in; if
    // not, the time of the last status change takes its place. That time moves with utimensat, so
    // the expected texts must be built after the times are set.
    statx_timestamp t = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_ctime;
    // Whole milliseconds, halves away from zero, as the plugin rounds.
    return std::to_string((t.tv_sec * 1000000000ll + t.tv_nsec + 500000) / 1000000);
  };
  const std::string base = documentsURL() + "mixed/";
  // Keyed by the raw file name, as the directory iteration returns it. The values are finished
  // JSON objects: quotes get a backslash in "name" but become %22 in "uri", the accented character
  // stays as it is in "name" but becomes %C3%A9 in "uri", and "&" is left alone in both.
  std::map<std::string, std::string> expected{
      {"notes.txt", "{\"ctime\":" + ctimeOf("notes.txt") +
                        ",\"mtime\":1700000000124,\"name\":\"notes.txt\",\"size\":5,\"type\":\"file\",\"uri\":\"" + base +
                        "notes.txt\"}"},
      {"say \"hi\" & \xc3\xa9.txt",
       "{\"ctime\":" + ctimeOf("say \"hi\" & \xc3\xa9.txt") +
           ",\"mtime\":1700000000124,\"name\":\"say \\\"hi\\\" & \xc3\xa9.txt\",\"size\":0,\"type\":\"file\",\"uri\":\"" +
           base + "say%20%22hi%22%20&%20%C3%A9.txt\"}"},
      {"sub", "{\"ctime\":" + ctimeOf("sub") + ",\"mtime\":1700000000124,\"name\":\"sub\",\"size\":" +
                  std::to_string(statusOf("sub").stx_size) + ",\"type\":\"directory\",\"uri\":\"" + base + "sub/\"}"},
      {"link.lnk", "{\"ctime\":" + ctimeOf("link.lnk") +
                       ",\"mtime\":1700000000124,\"name\":\"link.lnk\",\"size\":9,\"type\":\"file\",\"uri\":\"" + base +
                       "link.lnk\"}"},
      {"sublink", "{\"ctime\":" + ctimeOf("sublink") +
                      ",\"mtime\":1700000000124,\"name\":\"sublink\",\"size\":3,\"type\":\"file\",\"uri\":\"" + base +
                      "sublink\"}"},
  };
  std::string files;
  // The expected list follows the order of this iteration. That works because nothing changes the
  // folder between here and the host's own reading, so both see the entries in the same order;
  // adding a file in between could break the match.
  for (const auto& entry : fs::directory_iterator(folder)) {
    auto it = expected.find(entry.path().filename().string());
    ASSERT_NE(it, expected.end()) << entry.path();
    files += (files.empty() ? "" : ",") + it->second;
  }

  // The call is sent as text and the answer is read as a line, so the comparison sees the bytes on
  // the wire. Going through a parsed object would lose the key order and the escapes.
  host->send(R"({"type":"call","id":"list","plugin":"Filesystem","method":"readdir",)"
             R"("options":{"path":"mixed","directory":"DOCUMENTS"}})");
  // Messages of the shell (such as its state) may come first.
  std::optional<std::string> line;
  // The limit keeps the test from looping on other messages for ever. If the answer is not among
  // twenty lines, the last line read stays in place and fails the comparison below.
  for (int i = 0; i < 20; ++i) {
    line = host->nextLine();
    if (!line || line->find("\"id\":\"list\"") != std::string::npos) break;
  }
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "{\"type\":\"resolve\",\"id\":\"list\",\"data\":{\"files\":[" + files + "]},\"keepAlive\":false}");
}

// A listing whose text is larger than one piece of a message (it travels
// as a piece of its own) still makes one well-formed answer.
TEST_F(FilesystemHost, ALargeListingIsOneWellFormedAnswer) {
  // 700 entries of about 150 bytes make some 105,000 bytes, well above 65,536. Fewer or shorter
  // names could drop below that size and the test would no longer reach the case it is for.
  const int count = 700;  // about 150 bytes each: over 64 KiB
  std::filesystem::create_directory(documents() + "/many");
  for (int i = 0; i < count; ++i) sandbox.write("Documents/many/entry-" + std::to_string(i) + ".txt", "x");
  BridgeValue listing = resolved("readdir", {{"path", "many"}, {"directory", "DOCUMENTS"}});
  ASSERT_TRUE(listing.asObject() && listing.asObject()->find("files") && listing.asObject()->find("files")->asArray());
  const BridgeArray& files = *listing.asObject()->find("files")->asArray();
  ASSERT_EQ(files.size(), static_cast<std::size_t>(count));
  std::vector<std::string> names;
  for (const auto& item : files) names.push_back(field(item, "name"));
  std::sort(names.begin(), names.end());
  // After sorting, equal names would stand side by side. Together with the exact count this shows
  // that no entry was sent twice in place of another.
  EXPECT_TRUE(std::adjacent_find(names.begin(), names.end()) == names.end());
  EXPECT_EQ(names.front(), "entry-0.txt");
  EXPECT_EQ(field(files[0], "uri"), documentsURL() + "many/" + field(files[0], "name"));
}

TEST_F(FilesystemHost, StatGetUriAndDelete) {
  sandbox.write("tmp/t.txt", "four");
  BridgeValue info = resolved("stat", {{"path", "t.txt"}, {"directory", "TEMPORARY"}});
  EXPECT_EQ(field(info, "name"), "t.txt");
  EXPECT_EQ(field(info, "type"), "file");
  EXPECT_EQ(*info.asObject()->find("size"), BridgeValue(4));
  EXPECT_EQ(field(info, "uri"), "file://" + sandbox.path() + "/tmp/t.txt");
  // An empty path together with a directory means the base folder itself. A missing path is
  // something else and is refused as invalid input, as the next call shows.
  EXPECT_EQ(field(resolved("stat", {{"path", ""}, {"directory", "DOCUMENTS"}}), "type"), "directory");
  EXPECT_EQ(rejected("stat", {{"directory", "DOCUMENTS"}}), failure("The 'stat' input parameters aren't valid.", "KD-PLUG-FILE-0005"));
  // A link counts as its target: a dangling one does not exist.
  std::filesystem::create_symlink(sandbox.path() + "/tmp/t.txt", sandbox.path() + "/tmp/link.lnk");
  // stat follows the link and reports its target, whereas readdir lists a link as itself. The two
  // are meant to differ.
  EXPECT_EQ(field(resolved("stat", {{"path", "link.lnk"}, {"directory", "TEMPORARY"}}), "type"), "file");
  std::filesystem::create_symlink(sandbox.path() + "/tmp/none.txt", sandbox.path() + "/tmp/dangling.lnk");
  // The message names the link the caller asked for, not the missing target behind it.
  EXPECT_EQ(rejected("stat", {{"path", "dangling.lnk"}, {"directory", "TEMPORARY"}}),
            failure("'stat' failed because file at 'file://" + sandbox.path() + "/tmp/dangling.lnk' does not exist.",
                    "KD-PLUG-FILE-0008"));
  std::filesystem::remove(sandbox.path() + "/tmp/link.lnk");

  // getUri names the place and touches nothing.
  EXPECT_EQ(resolved("getUri", {{"path", "future/file.txt"}, {"directory", "LIBRARY_NO_CLOUD"}}),
            BridgeValue(BridgeObject{{"uri", "file://" + sandbox.path() + "/Library/NoCloud/future/file.txt"}}));
  // The base folder of LIBRARY_NO_CLOUD would have been created by now if getUri prepared anything
  // on disk.
  EXPECT_FALSE(std::filesystem::exists(sandbox.path() + "/Library/NoCloud"));
  EXPECT_EQ(resolved("getUri", {{"path", ""}, {"directory", "DOCUMENTS"}}), BridgeValue(BridgeObject{{"uri", documentsURL()}}));

  EXPECT_TRUE(resolved("deleteFile", {{"path", "t.txt"}, {"directory", "TEMPORARY"}}).isNull());
  EXPECT_FALSE(std::filesystem::exists(sandbox.path() + "/tmp/t.txt"));
  // Deleting is not idempotent: the second call for the same file is an error, not a quiet
  // success.
  EXPECT_EQ(rejected("deleteFile", {{"path", "t.txt"}, {"directory", "TEMPORARY"}}),
            failure("'deleteFile' failed because file at 'file://" + sandbox.path() + "/tmp/t.txt' does not exist.",
                    "KD-PLUG-FILE-0008"));
}

TEST_F(FilesystemHost, RenameAndCopy) {
  sandbox.write("Library/Caches/a.txt", "content");
  // An unknown "toDirectory" means the same place as "directory".
  EXPECT_TRUE(resolved("rename", {{"from", "a.txt"}, {"to", "b.txt"}, {"directory", "CACHE"}, {"toDirectory", "ELSEWHERE"}}).isNull());
  EXPECT_EQ(sandbox.read("Library/Caches/b.txt"), "content");
  EXPECT_FALSE(std::filesystem::exists(sandbox.path() + "/Library/Caches/a.txt"));

  // copy returns the URI of the new file, whereas rename above returns no data.
  EXPECT_EQ(resolved("copy", {{"from", "b.txt"}, {"to", "copied.txt"}, {"directory", "CACHE"}, {"toDirectory", "DOCUMENTS"}}),
            BridgeValue(BridgeObject{{"uri", documentsURL() + "copied.txt"}}));
  EXPECT_EQ(sandbox.read("Documents/copied.txt"), "content");
  EXPECT_EQ(sandbox.read("Library/Caches/b.txt"), "content");

  // Each of the two names is required: here "to" is missing, in the next call "from".
  EXPECT_EQ(rejected("copy", {{"from", "b.txt"}, {"directory", "CACHE"}}),
            failure("The 'copy' input parameters aren't valid.", "KD-PLUG-FILE-0005"));
  EXPECT_EQ(rejected("rename", {{"to", "b.txt"}}), failure("The 'rename' input parameters aren't valid.", "KD-PLUG-FILE-0005"));
  EXPECT_EQ(rejected("copy", {{"from", "gone.txt"}, {"to", "x.txt"}, {"directory", "CACHE"}}),
            failure("'copy' failed because file at 'file://" + sandbox.path() + "/Library/Caches/gone.txt' does not exist.",
                    "KD-PLUG-FILE-0008"));
  // The destination is checked like the source.
  BridgeObject escaping = rejected("rename", {{"from", "b.txt"}, {"to", "../../x.txt"}, {"directory", "CACHE"}});
  // Two steps up from Library/Caches lead to the sandbox's own top folder. That is still inside
  // the sandbox, yet it is refused, because a path given with a directory must stay below that
  // directory.
  EXPECT_EQ(text(escaping, "code"), "KD-PLUG-FILE-0006");
  EXPECT_EQ(text(escaping, "message"), "Invalid '../../x.txt' path: Resolved path '" + sandbox.path() +
                                           "/x.txt' is outside of directory '" + sandbox.path() + "/Library/Caches'.");
  // The refused rename must not have moved the source.
  EXPECT_EQ(sandbox.read("Library/Caches/b.txt"), "content");
}

TEST_F(FilesystemHost, PathsThatDoNotResolve) {
  // Without a directory there is no base folder that an empty path could stand for, so the same
  // empty path that stat accepts with DOCUMENTS fails here.
  EXPECT_EQ(rejected("readFile", {{"path", ""}}), failure("Invalid path: Can't create URL for path ''.", "KD-PLUG-FILE-0006"));
  // No such file is created beforehand. The code is 0006 and not the 0008 of a missing file, so
  // the location is judged before existence is.
  EXPECT_EQ(rejected("readFile", {{"path", "../secret.txt"}, {"directory", "DOCUMENTS"}}),
            failure("Invalid '../secret.txt' path: Resolved path '" + sandbox.path() + "/secret.txt' is outside of directory '" +
                        documents() + "'.",
                    "KD-PLUG-FILE-0006"));
  // A link inside the documents folder that points out of it.
  sandbox.write("outside.txt", "secret");
  // The path text itself stays inside Documents, so only resolving the link shows where it leads.
  // Comparing the text alone would let the read and the write below through.
  std::filesystem::create_symlink(sandbox.path() + "/outside.txt", documents() + "/link.txt");
  EXPECT_EQ(text(rejected("readFile", {{"path", "link.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}}), "code"),
            "KD-PLUG-FILE-0006");
  EXPECT_EQ(text(rejected("writeFile", {{"path", "link.txt"}, {"directory", "DOCUMENTS"}, {"data", "x"}, {"encoding", "utf8"}}), "code"),
            "KD-PLUG-FILE-0006");
  // The write through the link must have been stopped before it changed the target.
  EXPECT_EQ(sandbox.read("outside.txt"), "secret");
}

// Paths given without a directory (absolute paths, file URLs) stay in the
// sandbox too.
TEST_F(FilesystemHost, RawPathsStayInTheSandbox) {
  // A second temporary folder outside the sandbox. One case below reaches it by going up from the
  // sandbox and down by name, which needs both folders to have the same parent.
  testsupport::TempDir elsewhere;
  elsewhere.write("private.txt", "keep out");
  // With no directory given, the limit named in the message is the whole sandbox instead of one
  // base folder.
  const std::string escapes = "' is outside of directory '" + sandbox.path() + "'.";
  // path is what the caller sends and is quoted back unchanged; resolved is the plain absolute
  // path it leads to, with URL scheme and ".." steps worked out. The sibling case begins with the
  // sandbox's full path as text, so a bare prefix comparison would wrongly count it as inside.
  struct Case {
    std::string path, resolved;
  } cases[] = {
      {elsewhere.path() + "/private.txt", elsewhere.path() + "/private.txt"},
      {"file://" + elsewhere.path() + "/private.txt", elsewhere.path() + "/private.txt"},
      {documents() + "/../../" + std::filesystem::path(elsewhere.path()).filename().string() + "/private.txt",
       elsewhere.path() + "/private.txt"},
      {"/etc/hostname", "/etc/hostname"},
      {sandbox.path() + "-sibling/x.txt", sandbox.path() + "-sibling/x.txt"},  // a name that merely starts alike
  };
  for (const auto& c : cases)
    EXPECT_EQ(rejected("readFile", {{"path", c.path}, {"encoding", "utf8"}}),
              failure("Invalid '" + c.path + "' path: Resolved path '" + c.resolved + escapes, "KD-PLUG-FILE-0006"))
        << c.path;
  // A URL of another scheme names no file here.
  EXPECT_EQ(rejected("readFile", {{"path", "http://127.0.0.1:9/x.txt"}}),
            failure("'readFile' failed because file at 'http://127.0.0.1:9/x.txt' does not exist.", "KD-PLUG-FILE-0008"));
  // Through a link inside the sandbox, and as the destination of a copy.
  std::filesystem::create_symlink(elsewhere.path(), documents() + "/door");
  // new.txt does not exist yet, so there is no file to resolve; the link is in the folder part of
  // the path, and that part has to be resolved for the write to be refused.
  EXPECT_EQ(text(rejected("writeFile", {{"path", documents() + "/door/new.txt"}, {"data", "x"}, {"encoding", "utf8"}}), "code"),
            "KD-PLUG-FILE-0006");
  sandbox.write("Documents/mine.txt", "mine");
  EXPECT_EQ(text(rejected("copy", {{"from", documents() + "/mine.txt"}, {"to", elsewhere.path() + "/stolen.txt"}}), "code"),
            "KD-PLUG-FILE-0006");
  // The error codes alone would not show a file that was created before the refusal, so the
  // outside folder is checked too.
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() + "/new.txt"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() + "/stolen.txt"));
  // Inside the sandbox raw paths work as they are.
  EXPECT_EQ(field(resolved("readFile", {{"path", "file://" + sandbox.path() + "/Documents/mine.txt"}, {"encoding", "utf8"}}), "data"),
            "mine");
  EXPECT_EQ(resolved("copy", {{"from", documents() + "/mine.txt"}, {"to", sandbox.path() + "/tmp/mine.txt"}}),
            BridgeValue(BridgeObject{{"uri", "file://" + sandbox.path() + "/tmp/mine.txt"}}));
}

TEST_F(FilesystemHost, PermissionsAndDownload) {
  // These two calls need no options and pass over those they do not know.
  for (const char* method : {"checkPermissions", "requestPermissions"})
    EXPECT_EQ(resolved(method, {{"path", "ignored"}}), BridgeValue(BridgeObject{{"publicStorage", "granted"}}));
  // This error has no code key at all, so failure() cannot build the expected object. The URL is
  // checked first: the next call lacks the path as well and gets the same message.
  EXPECT_EQ(rejected("downloadFile", {{"path", "x.bin"}}), (BridgeObject{{"message", "Must provide a URL"}}));
  EXPECT_EQ(rejected("downloadFile", {}), (BridgeObject{{"message", "Must provide a URL"}}));
}

// A refused connection ends the download with the transfer's error (the
// whole download is covered in DownloadHostTest.cpp).
TEST_F(FilesystemHost, DownloadToAClosedPortIsRejectedWithTheTransferError) {
  // This relies on nothing listening on port 9 of the local machine. The code is "DOWNLOAD", not
  // one of the numbered file codes, since the failure comes from the transfer.
  EXPECT_EQ(rejected("downloadFile", {{"url", "http://127.0.0.1:9/x"}, {"path", "x.bin"}}),
            (BridgeObject{{"message", "Could not connect to the server."}, {"code", "DOWNLOAD"}}));
}

// A name that is not UTF-8 (Linux file systems allow any bytes) still makes a
// well-formed message: the text shows U+FFFD in place of the bad bytes, the
// URL keeps them percent-encoded.
TEST_F(FilesystemHost, NamesThatAreNotUTF8StillMakeWellFormedAnswers) {
  sandbox.write(std::string("Documents/bad\xff.txt"), "x");
  BridgeValue listing = resolved("readdir", {{"path", ""}, {"directory", "DOCUMENTS"}});
  ASSERT_TRUE(listing.asObject() && listing.asObject()->find("files"));
  const BridgeArray& files = *listing.asObject()->find("files")->asArray();
  ASSERT_EQ(files.size(), 1u);
  // EF BF BD is the UTF-8 form of U+FFFD, put in for the single bad byte.
  EXPECT_EQ(field(files[0], "name"), "bad\xef\xbf\xbd.txt");
  EXPECT_EQ(field(files[0], "uri"), documentsURL() + "bad%FF.txt");
  // The name shown to a client can no longer lead back to the file, but the URL can: its %FF is
  // turned into the original byte and the file is found.
  EXPECT_EQ(field(resolved("stat", {{"path", documentsURL() + "bad%FF.txt"}}), "name"), "bad\xef\xbf\xbd.txt");
  // The entry is a file, so listing it fails. The path inside the error text has its bad byte
  // replaced as well; otherwise the error itself would break the message.
  EXPECT_EQ(rejected("readdir", {{"path", documentsURL() + "bad%FF.txt"}}),
            failure("'readdir' failed with: Not a directory: " + documents() + "/bad\xef\xbf\xbd.txt", "KD-PLUG-FILE-0013"));
}

// A copy is made under a temporary name beside its destination; a failure
// names the destination, never that temporary name.
TEST_F(FilesystemHost, AFailedCopyNamesItsDestination) {
  sandbox.write("Documents/file.txt", "x");
  // The missing folder is the destination's parent, so already creating the temporary file fails.
  // The expected text ends in the destination as the caller would know it.
  EXPECT_EQ(rejected("copy", {{"from", "file.txt"}, {"to", "newdir/file.txt"}, {"directory", "DOCUMENTS"}}),
            failure("'copy' failed with: No such file or directory: " + documents() + "/newdir/file.txt",
                    "KD-PLUG-FILE-0013"));
  sandbox.write("Documents/tree/a.txt", "a");
  // The same for a whole folder, since copying a tree has to report its failure in the same way as
  // copying one file.
  EXPECT_EQ(rejected("copy", {{"from", "tree"}, {"to", "missing/tree"}, {"directory", "DOCUMENTS"}}),
            failure("'copy' failed with: No such file or directory: " + documents() + "/missing/tree",
                    "KD-PLUG-FILE-0013"));
}

namespace {

namespace fs = std::filesystem;

// "rmdir", "deleteFile" and "rename" aimed at a base folder itself (an empty
// path, "/", the container's own file URL): what the folder held goes (or
// moves), the folder stays, and the next call into it works.
TEST_F(FilesystemHost, BaseFoldersOutliveEveryCallAimedAtThem) {
  const std::string container = "file://" + sandbox.path() + "/";
  struct Row {
    const char* method;
    BridgeObject options;
    const char* folder;   // below the sandbox, whose content is gone afterwards
    const char* movedTo;  // below the sandbox, where the content went ("" when removed)
    const char* reason;
  };
  const Row rows[] = {
      {"rmdir", {{"path", ""}, {"directory", "DOCUMENTS"}, {"recursive", true}}, "Documents", "", "empty path"},
      {"rmdir", {{"path", "/"}, {"directory", "CACHE"}, {"recursive", true}}, "Library/Caches", "", "a lone slash"},
      {"deleteFile", {{"path", ""}, {"directory", "TEMPORARY"}}, "tmp", "", "deleteFile of a folder"},
      {"deleteFile", {{"path", ""}, {"directory", "LIBRARY"}}, "Library", "", "the library, caches and all"},
      {"rmdir", {{"path", container}, {"recursive", true}}, "", "", "the container's own URL"},
      {"deleteFile", {{"path", sandbox.path()}}, "", "", "the container's own path"},
      {"rename", {{"from", ""}, {"to", "old"}, {"directory", "TEMPORARY"}, {"toDirectory", "DOCUMENTS"}}, "tmp",
       "Documents/old", "moved away"},
      {"rename", {{"from", "/"}, {"to", "oldCaches"}, {"directory", "CACHE"}, {"toDirectory", "DOCUMENTS"}},
       "Library/Caches", "Documents/oldCaches", "moved away with a lone slash"},
  };
  const char* const baseFolders[] = {"Documents", "Library", "Library/Caches", "tmp"};
  for (const auto& row : rows) {
    // Every row starts from filled folders, because the rows before it emptied some of them.
    for (const char* folder : baseFolders) sandbox.write(std::string(folder) + "/held.txt", "held");
    // The two rename rows move content to these places, and what an earlier row left there must
    // not stand in the way or pass for the result of the present one.
    fs::remove_all(sandbox / "Documents/old");
    fs::remove_all(sandbox / "Documents/oldCaches");
    // call() is used instead of resolved() so that a failure can name the row it belongs to.
    BridgeObject answer = call(row.method, row.options);
    EXPECT_EQ(text(answer, "type"), "resolve") << row.reason << ": " << text(error(answer), "message");
    // All four folders are checked, not just the one aimed at: clearing Library, for example,
    // takes Library/Caches with it, which has to be there again afterwards.
    for (const char* folder : baseFolders) EXPECT_TRUE(fs::is_directory(sandbox / folder)) << row.reason << ": " << folder;
    // An empty folder in the row means the whole sandbox; the file in Documents then stands for
    // its content.
    std::string emptied = std::string(row.folder).empty() ? "Documents" : row.folder;
    EXPECT_FALSE(fs::exists(sandbox / (emptied + "/held.txt"))) << row.reason;
    if (*row.movedTo) {
      EXPECT_EQ(sandbox.read(std::string(row.movedTo) + "/held.txt"), "held") << row.reason;
    }
    // Every folder takes new work at once.
    for (const char* directory : {"DOCUMENTS", "CACHE", "LIBRARY", "TEMPORARY"}) {
      // There is no recursive option here, so a base folder that had vanished would make the write
      // fail for want of a parent directory.
      BridgeObject written =
          call("writeFile", {{"path", "after.txt"}, {"directory", directory}, {"data", "x"}, {"encoding", "utf8"}});
      EXPECT_EQ(text(written, "type"), "resolve") << row.reason << ": " << directory << ": " << text(error(written), "message");
    }
  }
}

// A write replaces the old content in one step and keeps the file's mode; no
// partial file of the host ever shows in a listing.
TEST_F(FilesystemHost, WritesReplaceInOneStepAndKeepTheMode) {
  // The old text is longer than the new one, so a write over it in place that forgot to cut the
  // file would leave the old tail behind.
  sandbox.write("Documents/kept.txt", "old content, longer than the new");
  ASSERT_EQ(::chmod((sandbox / "Documents/kept.txt").c_str(), 0640), 0);
  resolved("writeFile", {{"path", "kept.txt"}, {"directory", "DOCUMENTS"}, {"data", "new"}, {"encoding", "utf8"}});
  EXPECT_EQ(sandbox.read("Documents/kept.txt"), "new");
  struct stat status {};
  ASSERT_EQ(::stat((sandbox / "Documents/kept.txt").c_str(), &status), 0);
  // The mask drops the file type bits, leaving the permission and special bits to compare. If the
  // new content comes in as a new file, the mode has to be carried over explicitly to pass this.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // A new file gets what the umask gives.
  resolved("writeFile", {{"path", "fresh.txt"}, {"directory", "DOCUMENTS"}, {"data", "x"}, {"encoding", "utf8"}});
  // The umask can only be read by setting it, so it is set to 0 and put back at once. The check
  // below expects the host to run under the same mask as the test: with 022, 0666 becomes 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::stat((sandbox / "Documents/fresh.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);
  std::vector<std::string> names;
  // The folder is read directly and not through the host, so a leftover temporary file would show
  // even if the host's own listing passed over it.
  for (const auto& entry : fs::directory_iterator(documents())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fresh.txt", "kept.txt"}));
}

// What a killed host left under its own names is gone after the next start,
// and never listed; a user's file that merely looks alike stays.
TEST_F(FilesystemHost, LeftoversOfAKilledHostAreGoneAtTheNextStart) {
  // The first host is ended and checked here because TearDown() will only see its successor. The
  // leftovers are planted while no host is running, as they would lie there after a crash.
  host->closeInput();
  EXPECT_EQ(host->wait(), 0);
  sandbox.write("Documents/.gangway-partial-0123456789abcdef", "half a copy");
  sandbox.write("Documents/sub/.gangway-partial-00112233445566ff", "half a copy");
  sandbox.write("tmp/.gangway-partial-a0a0a0a0a0a0a0a0", "half a download");
  sandbox.write("Documents/.gangway-partial-notes.txt", "the user's");
  // The second host gets the same data folder; its start is what clears the leftovers.
  host = std::make_unique<testsupport::HostProcess>(
      std::vector<std::string>{"--data-dir", sandbox.path(), testsupport::demoBundle()});
  BridgeValue listing = resolved("readdir", {{"path", ""}, {"directory", "DOCUMENTS"}});
  std::vector<std::string> names;
  for (const auto& item : *listing.asObject()->find("files")->asArray()) names.push_back(field(item, "name"));
  std::sort(names.begin(), names.end());
  // The leftovers end in 16 hex digits, while "notes.txt" after the same prefix does not, so the
  // prefix alone must not be enough to delete a file. The folder sub stays although the file in it
  // goes.
  EXPECT_EQ(names, (std::vector<std::string>{".gangway-partial-notes.txt", "sub"}));
  EXPECT_FALSE(fs::exists(sandbox / "Documents/sub/.gangway-partial-00112233445566ff"));
  EXPECT_FALSE(fs::exists(sandbox / "tmp/.gangway-partial-a0a0a0a0a0a0a0a0"));
}

// UTF-16 text appended to a file that holds text already gets no second
// byte-order mark.
TEST_F(FilesystemHost, AppendedUTF16TextHasOneMarkAtTheStart) {
  resolved("writeFile", {{"path", "wide.txt"}, {"directory", "DOCUMENTS"}, {"data", "ab"}, {"encoding", "utf16"}});
  resolved("appendFile", {{"path", "wide.txt"}, {"directory", "DOCUMENTS"}, {"data", "cd"}, {"encoding", "utf16"}});
  EXPECT_EQ(field(resolved("readFile", {{"path", "wide.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf16"}}), "data"),
            "abcd");
  // One mark of two bytes and four letters of two bytes each make 10. A second mark would sit
  // between "b" and "c" and make it 12. The literal is split so that the letter "a" is not read as
  // part of the hex escape.
  EXPECT_EQ(sandbox.read("Documents/wide.txt"), std::string("\xFF\xFE" "a\0b\0c\0d\0", 10));
  // Appending to a missing file writes it, mark and all.
  resolved("appendFile", {{"path", "new.txt"}, {"directory", "DOCUMENTS"}, {"data", "x"}, {"encoding", "utf16"}});
  EXPECT_EQ(sandbox.read("Documents/new.txt"), std::string("\xFF\xFE" "x\0", 4));
}

}  // namespace

// A cancelled chunked read stops reading: only the chunks already under way
// arrive after the cancel, then one rejection.
TEST_F(FilesystemHost, ACancelledChunkedReadStopsReading) {
  // 48 MiB in pieces of 64 KiB make 768 chunks, and rounding the size up to 65,538 for Base64 does
  // not change that number. The file has to be this large so that the read is still far from its
  // end when the cancel arrives.
  const std::size_t fileSize = std::size_t(48) << 20, chunkSize = 64 << 10;
  sandbox.write("Documents/big.bin", std::string(fileSize, 'z'));
  host->send(BridgeObject{{"type", "call"},
                          {"id", "big"},
                          {"plugin", "Filesystem"},
                          {"method", "readFileInChunks"},
                          {"options", BridgeObject{{"path", "big.bin"}, {"directory", "DOCUMENTS"},
                                                   {"chunkSize", static_cast<std::int64_t>(chunkSize)}}}});
  // Waiting for the first chunk makes sure that the cancel meets a read in progress and not one
  // that has yet to start.
  auto first = host->answerTo(BridgeValue("big"));
  ASSERT_TRUE(first);
  ASSERT_EQ(*first->find("keepAlive"), BridgeValue(true));
  host->send(BridgeObject{{"type", "cancel"}, {"id", "big"}});
  std::size_t chunksAfterCancel = 0;
  std::optional<BridgeObject> last;
  for (;;) {
    auto answer = host->answerTo(BridgeValue("big"));
    ASSERT_TRUE(answer) << "no last answer";
    // Only a resolve with keepAlive true counts as a chunk; whatever else comes is taken as the
    // last answer and judged after the loop. A read that ran to its end would therefore show up as
    // a resolve where a reject is expected.
    if (text(*answer, "type") == "resolve" && *answer->find("keepAlive") == BridgeValue(true)) {
      ++chunksAfterCancel;
      continue;
    }
    last = answer;
    break;
  }
  EXPECT_EQ(text(*last, "type"), "reject");
  EXPECT_EQ(error(*last), failure("The call was canceled", "CANCELED"));
  // The chunks already under way (the pipe, the two chunk buffers, and what
  // the test read while the cancel was on its way: a handful, a dozen or two
  // on a loaded machine), never the rest of the file's 768.
  EXPECT_LE(chunksAfterCancel, 64u);
  RecordProperty("chunksAfterCancel", static_cast<int>(chunksAfterCancel));
  // The connection goes on; a cancel of a finished or unknown id is ignored.
  host->send(BridgeObject{{"type", "cancel"}, {"id", "big"}});
  host->send(BridgeObject{{"type", "cancel"}, {"id", 123456}});
  // Earlier messages are cleared so that only those passed over from here on are judged. The
  // getUri call is sent after both cancels, so its answer also shows that they did not upset the
  // connection.
  host->clearSkipped();
  EXPECT_EQ(field(resolved("getUri", {{"path", "big.bin"}, {"directory", "DOCUMENTS"}}), "uri"),
            documentsURL() + "big.bin");
  EXPECT_TRUE(host->skipped().empty()) << "a cancel was answered";
}

// Content of several megabytes, in a message long enough to be parsed
// inside the block it was read into: what is written is exactly what was
// sent, byte for byte, however the text carries it, and it reads back the
// same; what does not decode is refused as a short text is.
TEST_F(FilesystemHost, LargeContentIsWrittenAndReadBackByteForByte) {
  // The shift binds tighter than the "|", so the length is 3 MiB plus one byte, 3,145,729. One
  // byte is left over after the groups of three, which gives two padding signs at the end.
  std::string bytes(std::size_t(3) << 20 | 1, '\0');  // a length that needs padding
  std::uint32_t seed = 7;
  for (char& byte : bytes) {
    // A fixed seed makes the bytes the same in every run. Unsigned overflow simply wraps, and the
    // top eight bits are taken because the low bits of such a generator repeat after a short
    // while.
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  const std::string base64 = bridge::Base64::encode(bytes);
  auto replaced = [](std::string text, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text. Replacing "/" by "\/" puts a new "/" in, and
    // searching from the same place again would find it for ever.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
      text.replace(at, what.size(), with);
    return text;
  };
  std::string utf8Text;
  // Twelve bytes a line, 2.4 million in all. The tab, the quotes and the line break all need JSON
  // escapes, so the text on the wire differs from the bytes that must reach the file.
  for (int i = 0; i < 200000; ++i) utf8Text += "line \xc3\xa9\t\"q\"\n";
  struct Row {
    const char* reason;
    std::string dataLiteral;  // the JSON text of "data", quotes included
    const char* encoding;     // nullptr: Base64 content
    std::string written;      // the file's bytes afterwards; empty: refused
  };
  // The Base64 rows say the same bytes in different spellings, so all must give the same file. The
  // last row is valid for more than four million characters and only then goes wrong, which shows
  // that an error found that late still refuses the whole content.
  const Row rows[] = {
      {"plain Base64", "\"" + base64 + "\"", nullptr, bytes},
      {"Base64 with each '/' escaped", "\"" + replaced(base64, "/", "\\/") + "\"", nullptr, bytes},
      {"Base64 with a \\u escape for each 'A'", "\"" + replaced(base64, "A", "\\u0041") + "\"", nullptr, bytes},
      {"a data URL with percent-escaped padding",
       "\"data:application/octet-stream;base64," + replaced(base64, "=", "%3D") + "\"", nullptr, bytes},
      {"UTF-8 text with escapes", bridge::toJson(BridgeValue(utf8Text)), "utf8", utf8Text},
      {"Base64 with a stray character near its end", "\"" + base64.substr(0, base64.size() - 8) + "*\"", nullptr, ""},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    std::string path = "large" + std::to_string(++number) + ".bin";
    std::string id = "large-" + std::to_string(number);
    // The message is put together by hand because a serializer would choose its own escapes, and
    // the particular spelling in dataLiteral is the very thing under test.
    std::string message = R"({"type":"call","id":")" + id + R"(","plugin":"Filesystem","method":"writeFile",)" +
                          R"("options":{"path":")" + path + R"(","directory":"DOCUMENTS",)" +
                          (row.encoding ? std::string(R"("encoding":")") + row.encoding + "\"," : std::string()) +
                          R"("data":)" + row.dataLiteral + "}}";
    // A short call read along with it is answered too.
    host->send(message + "\n" + R"({"type":"call","id":"after-)" + id + R"(","plugin":"App","method":"getInfo"})");
    // The two answers, in whichever order they come.
    std::optional<BridgeObject> answer, after;
    // The two calls go to different plugins and may be answered in either order, so each answer is
    // sorted by its id. The loop ends when both are there, after ten answers, or when the wait for
    // one runs out.
    for (int i = 0; i < 10 && !(answer && after); ++i) {
      auto next = host->nextMatching(
          [](const BridgeObject& m) { return text(m, "type") == "resolve" || text(m, "type") == "reject"; },
          std::chrono::seconds(30));
      if (!next) break;
      (text(*next, "id") == id ? answer : after) = next;
    }
    ASSERT_TRUE(answer && after);
    EXPECT_EQ(text(*after, "type"), "resolve");
    if (row.written.empty()) {
      EXPECT_EQ(text(*answer, "type"), "reject");
      EXPECT_EQ(error(*answer), failure("The 'writeFile' input parameters aren't valid.", "KD-PLUG-FILE-0005"));
      // A refused write must leave no file behind, not even an empty one.
      EXPECT_FALSE(std::filesystem::exists(documents() + "/" + path));
      continue;
    }
    ASSERT_EQ(text(*answer, "type"), "resolve") << text(error(*answer), "message");
    // A plain comparison is used instead of EXPECT_EQ, which would print several megabytes on a
    // mismatch.
    EXPECT_TRUE(sandbox.read("Documents/" + path) == row.written) << "the file's bytes differ";
    EXPECT_TRUE(field(resolved("readFile", {{"path", path}, {"directory", "DOCUMENTS"}}), "data") ==
                bridge::Base64::encode(row.written))
        << "read back otherwise";
  }
}
