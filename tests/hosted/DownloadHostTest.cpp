// "downloadFile" through the real gangway-host over stdio, against the
// loopback test server, on a sandbox in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/URL.h"
#include "tests/support/HostProcess.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"

using bridge::BridgeObject;
using bridge::BridgeValue;
using testsupport::HttpReply;
using testsupport::HttpServer;

namespace {

// Sends "downloadFile" calls to a real host and checks the result where it shows: in the answer,
// in the sandbox folder, in the requests the server recorded and in the host's log. The fixture
// starts a new host and server for each test. Its download() makes one call and gathers the
// progress events that came before the answer; resolvedPath() and rejected() build on it and state
// which kind of answer is expected. Routes are set up before the call that needs them. A test that
// reads the log first closes the host's input and waits for its exit.
constexpr const char* pathOutside = "Invalid file path: it leaves the base directory";

// The parts of one progress event the tests compare, copied out of the message. The byte count is
// a running total, and the content length is 0 when the response does not state one.
struct Progress {
  std::string url;
  std::int64_t bytes, contentLength;
};

class DownloadHost : public ::testing::Test {
 protected:
  // The sandbox is the host's data folder, so "Documents", "Library" and "tmp" are looked for
  // directly below it. Listening starts before any download, as events are only checked through
  // what arrives ahead of an answer.
  void SetUp() override {
    host = std::make_unique<testsupport::HostProcess>(
        std::vector<std::string>{"--data-dir", sandbox.path(), testsupport::demoBundle()});
    ASSERT_TRUE(host->listen("Filesystem", "progress"));
  }
  // Tests that read the log have already closed the input and waited, so both calls must bear
  // being repeated. Every test thus also checks for a normal exit and for no stray output lines.
  void TearDown() override {
    host->closeInput();
    EXPECT_EQ(host->wait(), 0) << host->standardError();
    EXPECT_TRUE(host->strayLines().empty());
  }

  // The answer to a "downloadFile" call, with the progress events sent before it.
  BridgeObject download(BridgeObject options) {
    // Drops what earlier calls left behind; without this, their progress events would be counted
    // for this download.
    host->clearSkipped();
    auto answer = host->call("Filesystem", "downloadFile", std::move(options), std::chrono::seconds(30));
    EXPECT_TRUE(answer) << "no answer";
    events.clear();
    // Messages that arrived while waiting for the answer were set aside by the host helper.
    // Anything that is not a progress event is passed over.
    for (const auto& message : host->skipped()) {
      if (text(message, "type") != "event" || text(message, "event") != "progress") continue;
      const auto* data = message.find("data")->asObject();
      // The fields are dereferenced unchecked, so an event lacking one of them crashes the test
      // instead of failing it.
      events.push_back({text(*data, "url"), *data->find("bytes")->asInt(), *data->find("contentLength")->asInt()});
    }
    // The missing answer was recorded as a failure above; the empty object lets the callers carry
    // on, as a function with a return value cannot use the ASSERT macros.
    return answer ? *answer : BridgeObject{};
  }
  std::string resolvedPath(BridgeObject options) {
    BridgeObject answer = download(std::move(options));
    EXPECT_EQ(text(answer, "type"), "resolve") << text(error(answer), "message");
    const auto* data = answer.find("data");
    return data && data->asObject() ? text(*data->asObject(), "path") : "<none>";
  }
  // Gives back the whole error object, so that callers can compare message and code together.
  BridgeObject rejected(BridgeObject options) {
    BridgeObject answer = download(std::move(options));
    EXPECT_EQ(text(answer, "type"), "reject");
    return error(answer);
  }
  static BridgeObject error(const BridgeObject& answer) { return testsupport::errorOf(answer); }
  static std::string text(const BridgeObject& object, const char* key) { return testsupport::textOf(object, key); }
  // Without a code the key is left out altogether. Comparing with such an object therefore also
  // demands that the host sent no code.
  static BridgeObject failure(const std::string& message, std::optional<std::string> code) {
    BridgeObject object{{"message", message}};
    if (code) object.set("code", *code);
    return object;
  }
  std::string documents(const std::string& relative) const { return sandbox.path() + "/Documents/" + relative; }
  std::string fileUrl(const std::string& path) const { return platform::URL::fileURL(path).absoluteString(); }

  // Members are destroyed in reverse order: the host goes first, while its server and its data
  // folder still exist.
  testsupport::TempDir sandbox;
  HttpServer server;
  std::unique_ptr<testsupport::HostProcess> host;
  std::vector<Progress> events;
};

// The bytes repeat every 31 places, so a piece lost, doubled or swapped shifts the pattern unless
// its size is a multiple of 31. With seed 'A' the values run from 65 to 95; with 'c' they pass
// 127, so such a body is not plain ASCII.
std::string bodyOf(std::size_t size, char seed) {
  std::string body(size, ' ');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + i % 31);
  return body;
}

TEST_F(DownloadHost, SuccessfulTransfersWriteTheFileAndReportProgressToTheTotal) {
  const std::string body = bodyOf(200000, 'A');
  HttpReply withLength = HttpReply::text(200, body);
  HttpReply withoutLength = withLength;
  // No length is announced and the end of the body is the end of the connection, so progress can
  // only report 0 as the total.
  withoutLength.framing = HttpReply::Framing::untilClose;
  HttpReply chunked = withLength;
  chunked.framing = HttpReply::Framing::chunked;
  // The 200000 bytes go out in 40 chunks.
  chunked.chunkSize = 5000;
  server.route("/length", withLength);
  server.route("/nolength", withoutLength);
  server.route("/chunked", chunked);
  server.route("/hop1", HttpReply::redirect(302, "/hop2"));
  // The first hop names its target by path alone, this one by a full URL, so both forms of
  // redirect are followed.
  server.route("/hop2", HttpReply::redirect(307, server.url("/length")));
  struct Case {
    const char* target;
    bool progress;
    // The case without progress has -1 here, a value that is not compared with anything.
    std::int64_t contentLength;  // of every progress event
  };
  int n = 0;
  for (const Case& c : {Case{"/length", true, 200000}, Case{"/nolength", true, 0}, Case{"/chunked", true, 0},
                        Case{"/hop1", true, 200000}, Case{"/length", false, -1}}) {
    SCOPED_TRACE(c.target);
    // Each case gets a folder that does not exist yet ("dir1", "dir2" and so on), so the download
    // has to create it.
    const std::string name = "dir" + std::to_string(++n) + "/file.bin";
    const std::string url = server.url(c.target);
    EXPECT_EQ(resolvedPath({{"url", url}, {"path", name}, {"progress", c.progress}}), fileUrl(documents(name)));
    EXPECT_EQ(testsupport::readFile(documents(name)), body);
    if (!c.progress) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_FALSE(events.empty());
    // Starting at 0 and demanding more each time rules out an event for no bytes, a repeated one
    // and counts that are per piece instead of a running total.
    std::int64_t previous = 0;
    for (const auto& event : events) {
      // Also holds for "/hop1": events carry the URL the caller asked for, not the one the
      // redirects led to.
      EXPECT_EQ(event.url, url);
      EXPECT_EQ(event.contentLength, c.contentLength);
      EXPECT_GT(event.bytes, previous);
      previous = event.bytes;
    }
    EXPECT_EQ(events.back().bytes, 200000);
  }
  // The five downloads have left nothing behind in the temporary folder.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.path() + "/tmp"));
}

TEST_F(DownloadHost, FailuresAreRejectedAndLeaveTheDestinationAsItWas) {
  HttpReply cut = HttpReply::text(200, bodyOf(100000, 'c'));
  // The connection breaks after 30000 of 100000 bytes, when part of the body has already arrived.
  cut.cutAfter = 30000;
  HttpReply stall = HttpReply::text(200, bodyOf(1000, 's'));
  // The server sends 10 of 1000 bytes and then goes quiet, so only a timeout can end this
  // transfer.
  stall.stallAfter = 10;
  server.route("/404", HttpReply::text(404, "not here"));
  server.route("/500", HttpReply::text(500, "broken"));
  server.route("/cut", cut);
  server.route("/stall", stall);
  // Redirects to itself, so only the limit on redirects ends it.
  server.route("/loop", HttpReply::redirect(302, "/loop"));
  server.route("/ftp", HttpReply::redirect(301, "ftp://127.0.0.1/file"));
  struct Case {
    const char* target;
    BridgeObject expected;
  };
  const std::vector<Case> cases = {
      {"/404", failure("Error downloading file: " + server.url("/404"), "DOWNLOAD")},
      {"/500", failure("Error downloading file: " + server.url("/500"), "DOWNLOAD")},
      {"/cut", failure("The network connection was lost.", "DOWNLOAD")},
      {"/stall", failure("The request timed out.", "DOWNLOAD")},
      {"/loop", failure("too many HTTP redirects", "DOWNLOAD")},
      {"/ftp", failure("unsupported URL (redirected to a scheme other than http or https)", "DOWNLOAD")},
  };
  sandbox.write("Documents/kept.txt", "old content");
  // Each failure runs twice: over an existing file with progress, then to a new name without. Both
  // must give the same error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(rejected({{"url", server.url(c.target)}, {"path", "kept.txt"}, {"readTimeout", 300}, {"progress", true}}),
              c.expected);
    EXPECT_EQ(testsupport::readFile(documents("kept.txt")), "old content");
    EXPECT_FALSE(std::filesystem::exists(documents("new.txt")));
    // Here only connectTimeout is given, and the stalled body must still end in the same timeout
    // error as with readTimeout.
    EXPECT_EQ(rejected({{"url", server.url(c.target)}, {"path", "new.txt"}, {"connectTimeout", 300}}), c.expected);
    EXPECT_FALSE(std::filesystem::exists(documents("new.txt")));
  }
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.path() + "/tmp"));

  // The log names the URL and the status, never the body.
  host->closeInput();
  // The log is complete only once the host has exited.
  ASSERT_EQ(host->wait(), 0);
  std::string log = host->standardError();
  EXPECT_NE(log.find("Error downloading file: " + server.url("/404") + " 404 " + server.url("/404") + "\n"),
            std::string::npos)
      << log;
  // The status is 200 although the download failed: the headers had arrived before the connection
  // was cut.
  EXPECT_NE(log.find("Error on download file (none) 200 " + server.url("/cut") +
                     " The network connection was lost. (URLSession -1005)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("not here"), std::string::npos);
}

// The server breaks the connection after n bytes of the body, for n over
// the whole body and both framings: every cut download is refused, the old
// file stays whole and nothing is left in tmp/.
TEST_F(DownloadHost, AConnectionCutAtAnyByteLeavesTheDestinationAsItWas) {
  constexpr std::uint64_t bodySize = 4096;
  int routes = 0;
  for (auto framing : {HttpReply::Framing::contentLength, HttpReply::Framing::chunked}) {
    // The cut points are 0, 97, 194 and so on up to 4074, which makes 43 for each framing and 86
    // routes in all. The loop stops short of the body size, so no route delivers the whole body.
    for (std::uint64_t cutAt = 0; cutAt < bodySize; cutAt += 97) {
      HttpReply cut = HttpReply::text(200, bodyOf(bodySize, 'n'));
      cut.framing = framing;
      cut.cutAfter = cutAt;
      server.route("/cut" + std::to_string(routes++), cut);
    }
  }
  sandbox.write("Documents/kept.txt", "old content");
  // The traced number tells the case: below 43 the framing is by content length and the cut is at
  // route * 97. Route 45 is chunked and cut at (45 - 43) * 97 = 194.
  for (int route = 0; route < routes; ++route) {
    SCOPED_TRACE(route);
    BridgeObject refused = rejected({{"url", server.url("/cut" + std::to_string(route))}, {"path", "kept.txt"}});
    EXPECT_EQ(text(refused, "code"), "DOWNLOAD");
    EXPECT_EQ(testsupport::readFile(documents("kept.txt")), "old content");
  }
  // One look after all the downloads is enough, as a file left by any of them would still be
  // there.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.path() + "/tmp"));
}

TEST_F(DownloadHost, OptionsReachTheServerAsSent) {
  server.route("/api", HttpReply::text(200, "ok"));
  resolvedPath({{"url", server.url("/api")},
                {"path", "a.txt"},
                {"method", "POST"},
                {"headers", BridgeObject{{"X-Api-Key", "secret-key-123"}, {"Content-Type", "application/json"}}},
                {"params", BridgeObject{{"q", "a b"}, {"n", 3}}},
                {"data", BridgeObject{{"name", "Ada"}, {"list", bridge::BridgeArray{1, 2}}}}});
  resolvedPath({{"url", server.url("/api")},
                {"path", "b.txt"},
                {"method", "PUT"},
                {"headers", BridgeObject{{"Content-Type", "application/x-www-form-urlencoded"}}},
                {"data", BridgeObject{{"k", "v w"}}}});
  resolvedPath({{"url", server.url("/api?x=1")}, {"path", "c.txt"}, {"data", "plain words"}});
  resolvedPath({{"url", server.url("/api")}, {"path", "d.txt"}, {"params", BridgeObject{{"a", "1"}}}});
  // Each call waited for its answer before the next was sent, so the requests stand in the order
  // of the calls.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  // The parameters were given as "q", "n" but arrive in key order. The number becomes text and the
  // blank becomes %20.
  EXPECT_EQ(requests[0].target, "/api?n=3&q=a%20b");
  EXPECT_EQ(requests[0].header("X-Api-Key"), "secret-key-123");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The JSON body has its keys in order too: "list" comes before "name", though it was given after
  // it.
  EXPECT_EQ(requests[0].body, R"({"list":[1,2],"name":"Ada"})");
  EXPECT_EQ(requests[1].method, "PUT");
  // The same kind of object becomes a form body because of the Content-Type header; the blank is
  // %20 here, not a plus sign.
  EXPECT_EQ(requests[1].body, "k=v%20w");
  // No method was given, and having a body does not turn the request into a POST.
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].target, "/api?x=1");
  EXPECT_EQ(requests[2].body, "plain words");
  // This call set no Content-Type, so the host adds one that suits text data.
  EXPECT_EQ(requests[2].header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(requests[3].target, "/api?a=1");
  EXPECT_EQ(requests[3].body, "");

  // Header values and bodies stay out of the log.
  host->closeInput();
  ASSERT_EQ(host->wait(), 0);
  std::string log = host->standardError();
  EXPECT_NE(log.find("Downloaded file successfully! " + fileUrl(documents("a.txt"))), std::string::npos) << log;
  // Stands for header values; the two lines below cover a JSON body and a text body.
  EXPECT_EQ(log.find("secret-key-123"), std::string::npos);
  EXPECT_EQ(log.find("Ada"), std::string::npos);
  EXPECT_EQ(log.find("plain words"), std::string::npos);
}

TEST_F(DownloadHost, DirectoriesAndReplacement) {
  server.route("/one", HttpReply::text(200, "first"));
  server.route("/two", HttpReply::text(200, "second"));
  struct Case {
    const char* directory;
    std::string folder;
  };
  // Pairs each directory name with the folder it must lead to. "CACHE" ends up in
  // Library/Caches/sub/CACHE.txt. The lower-case "cache" lands in Documents, which shows that
  // names are matched with their case and that an unknown one is no error.
  for (const Case& c : {Case{"DOCUMENTS", "Documents"}, Case{"TEMPORARY", "Documents"}, Case{"DATA", "Documents"},
                        Case{"LIBRARY_NO_CLOUD", "Documents"}, Case{"CACHE", "Library/Caches"},
                        Case{"LIBRARY", "Library"}, Case{"cache", "Documents"}}) {
    SCOPED_TRACE(c.directory);
    // The directory name is part of the file name, because several cases share the Documents
    // folder and would otherwise overwrite each other's file.
    const std::string file = sandbox.path() + "/" + c.folder + "/sub/" + c.directory + ".txt";
    EXPECT_EQ(resolvedPath({{"url", server.url("/one")}, {"path", std::string("sub/") + c.directory + ".txt"},
                            {"directory", c.directory}}),
              fileUrl(file));
    EXPECT_EQ(testsupport::readFile(file), "first");
  }
  // An existing file is replaced; the answer names the destination.
  EXPECT_EQ(resolvedPath({{"url", server.url("/two")}, {"path", "sub/DOCUMENTS.txt"}}),
            fileUrl(documents("sub/DOCUMENTS.txt")));
  // That call named no directory, so it also shows that Documents is the default.
  EXPECT_EQ(testsupport::readFile(documents("sub/DOCUMENTS.txt")), "second");
  // A directory in the way is not swapped for the file.
  sandbox.write("Documents/folder/inside.txt", "keep");
  BridgeObject refused = rejected({{"url", server.url("/two")}, {"path", "folder"}});
  EXPECT_EQ(text(refused, "message"), "Unable to remove existing file: Is a directory: " + documents("folder"));
  // Unlike a failed transfer, this refusal carries no code.
  EXPECT_FALSE(refused.contains("code"));
  EXPECT_EQ(testsupport::readFile(documents("folder/inside.txt")), "keep");
}

TEST_F(DownloadHost, BadOptionsAndEscapingPathsAreRefusedBeforeAnyRequest) {
  server.route("/x", HttpReply::text(200, "x"));
  std::filesystem::create_directories(sandbox.path() + "/Documents");
  // A symbolic link may be made before its target exists. The target follows on the next line, so
  // the "link out" case points at a real folder that could be written to.
  std::filesystem::create_directory_symlink(sandbox.path() + "/outside", sandbox.path() + "/Documents/link");
  std::filesystem::create_directories(sandbox.path() + "/outside");
  struct Case {
    const char* name;
    BridgeObject options;
    BridgeObject expected;
  };
  const std::string url = server.url("/x");
  // With both options absent the URL is complained about first. A missing path and an empty one
  // give different messages. The deep case climbs from Documents/a to the sandbox and down into
  // Library: still inside the sandbox, but outside the base directory, and so refused.
  const std::vector<Case> cases = {
      {"no url, no path", {}, failure("Must provide a URL", std::nullopt)},
      {"no path", {{"url", url}}, failure("Invalid file path", std::nullopt)},
      {"dot dot", {{"url", url}, {"path", "../outside/x.txt"}}, failure(pathOutside, std::nullopt)},
      {"deep dot dot", {{"url", url}, {"path", "a/../../Library/x.txt"}}, failure(pathOutside, std::nullopt)},
      {"link out", {{"url", url}, {"path", "link/x.txt"}}, failure(pathOutside, std::nullopt)},
      {"empty path", {{"url", url}, {"path", ""}}, failure(pathOutside, std::nullopt)},
      {"not http", {{"url", "ftp://127.0.0.1/x"}, {"path", "x.txt"}}, failure("unsupported URL", std::nullopt)},
      {"bad escape", {{"url", "http://127.0.0.1/%zz"}, {"path", "x.txt"}}, failure("bad URL", std::nullopt)},
      {"form body not object",
       {{"url", url}, {"path", "x.txt"}, {"headers", BridgeObject{{"Content-Type", "multipart/form-data"}}}, {"data", "t"}},
       failure("A multipart request body must be an object of keys and values.", "HttpRequest")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rejected(c.options), c.expected);
  }
  // Shows when the checks happen: the server has not been contacted by any of the refused calls.
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.path() + "/outside"));
  // Inside the directory, ".." that stays inside is fine.
  EXPECT_EQ(resolvedPath({{"url", url}, {"path", "a/../inside.txt"}}), fileUrl(documents("a/../inside.txt")));
  EXPECT_EQ(testsupport::readFile(documents("inside.txt")), "x");
}

TEST_F(DownloadHost, ALinkThatAppearsDuringTheTransferIsCaughtBeforeTheMove) {
  const std::string outside = sandbox.path() + "/outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(documents("late"));
  // The handler runs while the host waits for the reply, after the path was accepted at the start.
  // Swapping the folder for a link at this moment means that only a second look before the move
  // can notice it.
  server.route("/swap", HttpServer::Handler([&](const testsupport::HttpRequestRecord&) {
    // Works only while the folder is empty; remove() throws on a folder with content.
    std::filesystem::remove(documents("late"));
    std::filesystem::create_directory_symlink(outside, documents("late"));
    return HttpReply::text(200, "payload");
  }));
  EXPECT_EQ(rejected({{"url", server.url("/swap")}, {"path", "late/x.txt"}}), failure(pathOutside, std::nullopt));
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  // The host removes the downloaded file once its answer has gone out.
  bool cleared = false;
  // Looks up to 200 times with 10 ms between, about two seconds at most, and stops at the first
  // empty listing. The assignment inside the condition is intended: it keeps the last result for
  // the check below.
  for (int i = 0; i < 200 && !(cleared = std::filesystem::is_empty(sandbox.path() + "/tmp")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(cleared);
}

TEST_F(DownloadHost, UrlTextIsEscapedOnlyWhenItHoldsNoEscapes) {
  server.route("/a b", HttpReply::text(200, "blank"));
  server.route("/a%20b", HttpReply::text(200, "blank"));
  // The text holds a plain blank and no escape, so the host must escape it before sending.
  resolvedPath({{"url", server.url("/a b")}, {"path", "1.txt"}});
  // The text is escaped already and must go out unchanged; escaping it again would turn the % into
  // %25 and ask for "/a%2520b".
  resolvedPath({{"url", server.url("/a%20b")}, {"path", "2.txt"}});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/a%20b");
  EXPECT_EQ(requests[1].target, "/a%20b");
  server.route("/missing", HttpReply::text(404, ""));
  // The message names the URL as it was sent, with the blank in the query escaped, not as the
  // caller wrote it.
  EXPECT_EQ(text(rejected({{"url", server.url("/missing?q=a b")}, {"path", "3.txt"}}), "message"),
            "Error downloading file: " + server.url("/missing?q=a%20b"));
}

TEST_F(DownloadHost, CookiesOfSuccessfulResponsesGoBackToTheSameSite) {
  server.route("/login", HttpReply::text(200, "in").header("Set-Cookie", "session=s3cr3t; Max-Age=3600; Path=/"));
  server.route("/denied", HttpReply::text(403, "no").header("Set-Cookie", "bad=1; Max-Age=3600; Path=/"));
  server.route("/data", HttpReply::text(200, "data"));
  resolvedPath({{"url", server.url("/login")}, {"path", "login.txt"}});
  // The cookie of this 403 response must not be kept; the last request shows whether it was.
  rejected({{"url", server.url("/denied")}, {"path", "denied.txt"}});
  resolvedPath({{"url", server.url("/data")}, {"path", "data.txt"}});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The host starts on a new sandbox, so there is no cookie to send yet.
  EXPECT_FALSE(requests[0].header("Cookie"));
  // Compared as a whole, so the refused response's "bad=1" would show here, and so would
  // attributes such as Max-Age.
  EXPECT_EQ(requests[2].header("Cookie"), "session=s3cr3t");
  EXPECT_TRUE(std::filesystem::exists(sandbox.path() + "/Library/Cookies.json"));
  host->closeInput();
  ASSERT_EQ(host->wait(), 0);
  EXPECT_EQ(host->standardError().find("s3cr3t"), std::string::npos);
}

}  // namespace

namespace {

// A downloaded file gets the mode any file the process makes gets (0666 less
// the umask), as a command-line download would, not a temporary file's 0600.
TEST_F(DownloadHost, DownloadedFilesGetTheModeOfTheUmask) {
  server.route("/file", HttpReply::text(200, "content"));
  resolvedPath({{"url", server.url("/file")}, {"path", "mode.txt"}});
  // The mask can only be read by setting another one, so it is put back at once. The host was
  // started by this process and has inherited the same mask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(::stat(documents("mode.txt").c_str(), &status), 0);
  // The 07777 leaves out the file type bits that st_mode also holds. With a umask of 022 the
  // expected mode is 0666 less 022, which is 0644.
  EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);
}

// A response that tells its length two different ways is not trusted to be
// whole: the download fails and nothing is written.
TEST_F(DownloadHost, TwoDifferentContentLengthsFailTheDownload) {
  // The added header joins the server's own, which gives 5 for "hello", so the response states
  // both 5 and 7.
  server.route("/two", HttpReply::text(200, "hello").header("Content-Length", "7"));
  server.route("/same", HttpReply::text(200, "hello").header("Content-Length", "5"));
  sandbox.write("Documents/kept.txt", "old");
  // Both ways of downloading must refuse the response, with progress events and without.
  for (bool progress : {false, true}) {
    EXPECT_EQ(rejected({{"url", server.url("/two")}, {"path", "kept.txt"}, {"progress", progress}}),
              failure("The server sent a response that could not be read. (the response carries two different "
                      "Content-Length headers)",
                      "DOWNLOAD"));
    EXPECT_EQ(testsupport::readFile(documents("kept.txt")), "old");
  }
  // The same length twice says one thing.
  resolvedPath({{"url", server.url("/same")}, {"path", "same.txt"}});
  EXPECT_EQ(testsupport::readFile(documents("same.txt")), "hello");
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.path() + "/tmp"));
}

// The log shows a download's URL without its password and query values.
TEST_F(DownloadHost, TheLogKeepsPasswordsAndQueryValuesOut) {
  server.route("/missing", HttpReply::text(404, "not here"));
  std::string address = server.url("/missing");  // http://127.0.0.1:PORT/missing
  std::string withSecrets = "http://someone:pa55word@" + address.substr(7) + "?token=t0ken&user=me&flag";
  BridgeObject refused = rejected({{"url", withSecrets}, {"path", "x.txt"}});
  EXPECT_EQ(text(refused, "code"), "DOWNLOAD");
  host->closeInput();
  ASSERT_EQ(host->wait(), 0);
  std::string log = host->standardError();
  EXPECT_EQ(log.find("pa55word"), std::string::npos) << log;
  EXPECT_EQ(log.find("t0ken"), std::string::npos) << log;
  // Searched for with its equals sign, as "me" alone is also part of "someone" and too short to
  // prove anything.
  EXPECT_EQ(log.find("=me"), std::string::npos) << log;
  // Parameter names stay and each value becomes an ellipsis, while "flag" has no value to hide.
  // User name and password are gone, so the URL starts as the plain address does.
  EXPECT_NE(log.find("Error downloading file: " + address + "?token=\u2026&user=\u2026&flag 404 "), std::string::npos)
      << log;
}

}  // namespace

// A cancelled download aborts its transfer: one rejection, no temporary file
// left, the old destination as it was; with or without progress (its own
// session or the shared one).
TEST_F(DownloadHost, ACancelledDownloadLeavesNoTemporaryFileAndTheOldDestination) {
  HttpReply stall = HttpReply::text(200, bodyOf(100000, 'c'));
  // After 4000 of 100000 bytes the server goes quiet, which keeps the transfer open with a partly
  // written file until it is cancelled.
  stall.stallAfter = 4000;
  server.route("/stall", stall);
  std::filesystem::create_directories(documents(""));
  sandbox.write("Documents/kept.txt", "old content");
  // Counts by name prefix, so other entries in tmp/ do not matter. The folder must exist when this
  // runs, as directory_iterator throws on a missing one.
  auto temporaryFiles = [&] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path() + "/tmp"))
      if (entry.path().filename().string().starts_with(".gangway-partial-")) ++count;
    return count;
  };
  // Waits, a bounded time, for a condition on the host's side effects.
  auto eventually = [](const std::function<bool()>& condition) {
    // At most 500 rounds of 10 ms, about five seconds, then one last look after the final sleep.
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  };
  for (bool progress : {false, true}) {
    SCOPED_TRACE(progress ? "with progress" : "without progress");
    // The server keeps the requests of both rounds. Without this count the second round would take
    // the first round's request for its own.
    std::size_t requestsBefore = server.requests().size();
    // Each round has its own id, so an answer from the first cannot be taken for the second's.
    std::string id = progress ? "dl-progress" : "dl";
    // Sent directly and not through download(), which would block until the answer and leave no
    // moment to cancel.
    host->send(BridgeObject{{"type", "call"},
                            {"id", id},
                            {"plugin", "Filesystem"},
                            {"method", "downloadFile"},
                            {"options", BridgeObject{{"url", server.url("/stall")},
                                                     {"path", "kept.txt"},
                                                     {"progress", progress}}}});
    // The transfer is under way: the request has come and the body started.
    ASSERT_TRUE(eventually([&] { return server.requests().size() > requestsBefore && temporaryFiles() > 0; }));
    // The cancel message names the call by its id alone.
    host->send(BridgeObject{{"type", "cancel"}, {"id", id}});
    auto answer = host->answerTo(BridgeValue(id));
    ASSERT_TRUE(answer);
    EXPECT_EQ(text(*answer, "type"), "reject");
    EXPECT_EQ(error(*answer), failure("The call was canceled", "CANCELED"));
    // Waits because the answer may arrive before the temporary file is gone.
    EXPECT_TRUE(eventually([&] { return temporaryFiles() == 0; })) << "a temporary file was left";
    EXPECT_EQ(sandbox.read("Documents/kept.txt"), "old content");
  }
}
