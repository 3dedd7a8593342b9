// gangway-host's command line, end to end: the usage, a launch by URL, the
// --verbose trace, the bundle checks and the open-url command.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "host/BundleCheck.h"
#include "tests/hosted/TestBundle.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TempDir.h"

using bridge::BridgeObject;
using bridge::BridgeValue;
using testsupport::HostProcess;
using testsupport::TempDir;
using testsupport::textOf;

namespace {


// Puts a newline after each line, the last one too, so an empty list gives an empty string and the
// usage check can look for whole lines.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (auto& line : lines) out += line + "\n";
  return out;
}

// The reverse of joined: newlines are dropped, a final line without one is still kept, and a
// trailing newline adds no empty line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HostUsage, HelpAnywherePrintsTheUsageOnStandardOutputAndExits0) {
  const std::vector<std::vector<std::string>> rows = {
      {"--help"},
      {"-h"},
      {"open-url", "--help"},
      {"open-url", "--data-dir", "/nowhere", "--help"},
      {"photos", "--help"},
      {"photos", "import", "--help"},
      {"--port", "not-a-port", "--help"},  // help wins over arguments that would be refused
      {"--help", "/no/such/bundle"},
  };
  for (const auto& arguments : rows) {
    // Front and back together tell the rows apart in a failure message; a row with one argument
    // shows it twice.
    SCOPED_TRACE(arguments.front() + " " + arguments.back());
    HostProcess host(arguments);
    EXPECT_EQ(host.wait(), 0);
    std::string usage = joined(host.strayLines());
    // rfind with position 0 can match only at the start, so this is a "starts with" test that
    // doesn't scan the rest. The same idiom is used throughout these tests.
    EXPECT_EQ(usage.rfind("usage: gangway-host [--stdio | --port N]", 0), 0u) << usage;
    for (const char* line : {"[--open-url URL] [--verbose] [--dev] [--dev-url URL] BUNDLE_DIR",
                             "gangway-host open-url [--data-dir DIR | BUNDLE_DIR] [--universal-link] URL",
                             "gangway-host photos import [--library DIR] [--album ID] FILES...",
                             "gangway-host photos albums [--library DIR]",
                             "gangway-host photos create-album [--library DIR] [--shared] NAME"})
      EXPECT_NE(usage.find(line), std::string::npos) << line;
    EXPECT_EQ(host.standardError(), "");
  }
}

TEST(HostLaunchUrl, OpenUrlAtLaunchIsTheLaunchUrlAndWaitsForTheFirstListener) {
  TempDir data;
  struct Row {
    std::string typed, url, reason;
  };
  // The third row is percent-encoded byte by byte: é is C3 A9 in UTF-8, so café becomes caf%C3%A9.
  // In the last row %25 is already an escape and stays, while the % that ends 50% has no hex
  // digits after it and becomes %25.
  const Row rows[] = {
      {"gangwaydemo://item/7?ref=cold", "gangwaydemo://item/7?ref=cold", "kept as typed"},
      {"gangwaydemo://search/two words", "gangwaydemo://search/two%20words", "a space is percent-encoded"},
      {"gangwaydemo://café/ü", "gangwaydemo://caf%C3%A9/%C3%BC", "non-ASCII text is percent-encoded as UTF-8"},
      {"gangwaydemo://x/100%25/50%", "gangwaydemo://x/100%25/50%25", "an escape is kept, a lone % encoded"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    HostProcess host({"--data-dir", data.path(), "--open-url", row.typed, testsupport::demoBundle()});
    auto launch = host.call("App", "getLaunchUrl");
    ASSERT_TRUE(launch);
    // Compares the whole object, so an additional key beside url would fail as well.
    EXPECT_EQ(*launch->find("data"), BridgeValue(BridgeObject{{"url", row.url}}));
    // The launch's URL-open event waited in the bridge for this listener.
    host.clearSkipped();
    ASSERT_TRUE(host.listen("App", "appUrlOpen"));
    // Takes the first message of type event, whatever its name; the name is checked afterwards, so
    // another event arriving first fails the test.
    auto event = host.nextMatching([](const BridgeObject& m) { return textOf(m, "type") == "event"; });
    ASSERT_TRUE(event);
    EXPECT_EQ(textOf(*event, "event"), "appUrlOpen");
    EXPECT_EQ(textOf(*event->find("data")->asObject(), "url"), row.url);
    // Over stdio the end of input is what tells the host to finish, so this has to come before
    // wait().
    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
  }
}

TEST(HostLaunchUrl, WithoutOpenUrlThereIsNoLaunchUrl) {
  TempDir data;
  HostProcess host({"--data-dir", data.path(), testsupport::demoBundle()});
  auto launch = host.call("App", "getLaunchUrl");
  ASSERT_TRUE(launch);
  // The data key must be present and hold null; an answer with no launch URL still resolves with a
  // value.
  EXPECT_EQ(*launch->find("data"), BridgeValue(nullptr));
}

// The trace checks below rely on the order of the calls. host.call numbers them from 1000000:
// writeFile 1000000, readFile 1000001, stat 1000002, Nope 1000003. The chunked read is sent with
// its own id, "chunks", and uses up no number. A new host.call between these shifts the ids after
// it.
TEST(HostVerbose, OneLinePerCallAndAnswerWithoutContents) {
  TempDir data;
  HostProcess host({"--verbose", "--data-dir", data.path(), testsupport::demoBundle()});
  const std::string secret = "Top secret file contents";
  ASSERT_EQ(textOf(*host.call("Filesystem", "writeFile",
                              {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"data", secret}, {"encoding", "utf8"}}),
                   "type"),
            "resolve");
  ASSERT_EQ(textOf(*host.call("Filesystem", "readFile", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}}),
                   "type"),
            "resolve");
  // Sent by hand because this method answers more than once: the 24-byte text is longer than the
  // chunk size of 8. The string id also shows how the trace writes ids that are not numbers.
  host.send(BridgeObject{{"type", "call"}, {"id", "chunks"}, {"plugin", "Filesystem"}, {"method", "readFileInChunks"},
                         {"options", BridgeObject{{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 8},
                                                  {"encoding", "utf8"}}}});
  // Waits for the last answer, the one with keepAlive false. The key is tested for presence first,
  // since other messages may not carry it and the result is dereferenced.
  ASSERT_TRUE(host.nextMatching([](const BridgeObject& m) {
    return textOf(m, "id") == "chunks" && m.find("keepAlive") && *m.find("keepAlive") == BridgeValue(false);
  }));
  auto missing = host.call("Filesystem", "stat", {{"path", "nope"}, {"directory", "DOCUMENTS"}});
  ASSERT_EQ(textOf(*missing, "type"), "reject");
  // The code is taken from the answer itself, so the trace is compared with what the caller
  // received and not with a fixed name.
  std::string code = textOf(testsupport::errorOf(*missing), "code");
  ASSERT_EQ(textOf(*host.call("Nope", "nothing"), "type"), "reject");
  host.closeInput();
  EXPECT_EQ(host.wait(), 0);

  // Read after the host has exited, so the trace is complete.
  std::string error = host.standardError();
  EXPECT_EQ(error.find("Top secret"), std::string::npos) << "file contents are never traced";
  EXPECT_EQ(error.find("a.txt"), std::string::npos) << "options are never traced";
  std::vector<std::string> trace;
  // Keeps just the trace lines and cuts their prefix, which is 18 characters long, so each entry
  // starts with "call", "resolve", "reject" or "keepAlive".
  for (auto& line : linesOf(error))
    if (line.rfind("gangway-host: [1] ", 0) == 0) trace.push_back(line.substr(18));
  // "call ID plugin.method N B" and "OUTCOME ID plugin.method [code C] T ms N B".
  auto matches = [&](const std::string& prefix, const std::string& rest) {
    // A line matches when it starts with the prefix, has the rest somewhere in it and ends in "
    // B". An empty rest matches any line. The size test comes before the compare, as size() - 2
    // would wrap around on a line shorter than two characters.
    for (auto& line : trace)
      if (line.rfind(prefix, 0) == 0 && line.find(rest) != std::string::npos && line.size() > 4 &&
          line.compare(line.size() - 2, 2, " B") == 0)
        return true;
    return false;
  };
  EXPECT_TRUE(matches("call 1000000 Filesystem.writeFile ", "")) << joined(trace);
  EXPECT_TRUE(matches("resolve 1000000 Filesystem.writeFile ", " ms ")) << joined(trace);
  EXPECT_TRUE(matches("resolve 1000001 Filesystem.readFile ", " ms ")) << joined(trace);
  // A string id appears in quotes in the trace, a numeric one without. The chunked read has both
  // outcomes: keepAlive while more follows, resolve for the last answer.
  EXPECT_TRUE(matches("keepAlive \"chunks\" Filesystem.readFileInChunks ", " ms ")) << joined(trace);
  EXPECT_TRUE(matches("resolve \"chunks\" Filesystem.readFileInChunks ", " ms ")) << joined(trace);
  EXPECT_TRUE(matches("reject 1000002 Filesystem.stat code " + code + " ", " ms ")) << joined(trace);
  EXPECT_TRUE(matches("reject 1000003 Nope.nothing code UNIMPLEMENTED ", " ms ")) << joined(trace);
  // The readFile answer carries the text, so its size is at least that.
  for (auto& line : trace)
    if (line.rfind("resolve 1000001 ", 0) == 0) {
      // Reads the number before the final " B". For a line ending "3 ms 57 B", size() - 3 is the
      // 7, so the backward search skips the space before B and finds the one before 57; stoul then
      // stops at the next space.
      auto size = std::stoul(line.substr(line.rfind(' ', line.size() - 3) + 1));
      EXPECT_GE(size, secret.size());
    }
}

TEST(HostVerbose, QuietWithoutTheOption) {
  TempDir data;
  HostProcess host({"--data-dir", data.path(), testsupport::demoBundle()});
  ASSERT_TRUE(host.call("App", "getInfo"));
  host.closeInput();
  EXPECT_EQ(host.wait(), 0);
  // Looks for the bracket too, since that is what marks a trace line; plain "gangway-host: "
  // messages don't count.
  EXPECT_EQ(host.standardError().find("gangway-host: ["), std::string::npos);
}

TEST(HostBundle, UnusableBundlesAreRefusedWithExit2AndTheReason) {
  TempDir dir;
  struct Row {
    std::string name;
    std::function<void(hostcli::BundleParts&)> spoil;
    std::string reason;
  };
  std::vector<Row> rows;
  // Rows come from the host's own list of required keys, so a key added there is tested here both
  // absent and with the wrong type. The lambdas capture key by value because they run after this
  // loop has ended.
  for (const char* key : host::requiredInfoKeys) {
    rows.push_back({std::string("no-") + key, [key](hostcli::BundleParts& p) { p.info.erase(key); },
                    std::string("Info.plist lacks ") + key + " (a string)"});
    rows.push_back({std::string("int-") + key, [key](hostcli::BundleParts& p) { p.info[key] = "<integer>3</integer>"; },
                    std::string("Info.plist has a ") + key + " that is not a string"});
  }
  rows.push_back({"empty-id", [](hostcli::BundleParts& p) { p.info["CFBundleIdentifier"] = "<string></string>"; },
                  "Info.plist has an empty CFBundleIdentifier"});
  // The slash binds tighter than the plus, so the path is built first. The folder in the reason
  // must equal the row's name, as makeBundle is given that name below.
  rows.push_back({"no-public", [](hostcli::BundleParts& p) { p.publicFolder = false; },
                  "no public/ folder (the web application) in " + dir / "no-public"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh parts for every row, so each bundle has exactly one defect and the reason can't come
    // from an earlier row.
    hostcli::BundleParts parts;
    row.spoil(parts);
    std::string bundle = hostcli::makeBundle(dir, row.name, parts);
    HostProcess host({"--data-dir", dir / ("data-" + row.name), bundle});
    EXPECT_EQ(host.wait(), 2);
    EXPECT_EQ(host.standardError(), "gangway-host: unusable bundle: " + row.reason + "\n");
    EXPECT_TRUE(host.strayLines().empty());
  }
  // public/ as a plain file is no folder either.
  hostcli::BundleParts parts;
  parts.publicFolder = false;
  std::string bundle = hostcli::makeBundle(dir, "public-file", parts);
  // With publicFolder false the name public is still free in the new bundle, and a file can take
  // it.
  dir.write("public-file/public", "not a folder");
  HostProcess host({"--data-dir", dir / "data-public-file", bundle});
  EXPECT_EQ(host.wait(), 2);
  EXPECT_NE(host.standardError().find("no public/ folder"), std::string::npos);
}

TEST(HostBundle, AWellFormedBundleRuns) {
  TempDir dir;
  std::string bundle = hostcli::makeBundle(dir, "good", {});
  HostProcess host({"--data-dir", dir / "data", bundle});
  auto info = host.call("App", "getInfo");
  ASSERT_TRUE(info);
  EXPECT_EQ(textOf(*info->find("data")->asObject(), "name"), "Test App");
  host.closeInput();
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(host.standardError(), "");
}

TEST(HostOpenUrlOption, AnUnusableUrlIsRefused) {
  const std::vector<std::string> rows[] = {{"--open-url"}, {"--open-url", ""}};
  for (const auto& arguments : rows) {
    std::vector<std::string> all = arguments;
    // Only the row with an empty value gets a bundle. Added to the bare --open-url, the bundle
    // path would be taken as the option's value and the row would test something else.
    if (all.size() == 2) all.push_back(testsupport::demoBundle());
    HostProcess host(all);
    EXPECT_EQ(host.wait(), 2);
    EXPECT_EQ(host.standardError().rfind("gangway-host: --open-url needs a value", 0), 0u) << host.standardError();
  }
}

TEST(HostDevUrlOption, OnlyADevelopmentServerOnThisMachineIsAccepted) {
  struct Row {
    const char* reason;
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string prefix = "gangway-host: --dev-url needs a development server on this machine";
  const Row rows[] = {
      {"another machine", {"--dev-url", "http://192.168.1.20:5173"}, prefix},
      {"a name that is looked up", {"--dev-url", "http://example.com:5173"}, prefix},
      {"https", {"--dev-url", "https://127.0.0.1:5173"}, prefix},
      {"the bundle folder taken as the address", {"--dev-url"}, prefix},
      {"a good address, but over stdio", {"--dev-url", "http://127.0.0.1:5173"},
       "gangway-host: --dev-url is for web mode, not --stdio"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> all = row.arguments;
    // Added to every row, which is what makes the bare --dev-url take the bundle folder as its
    // address.
    all.push_back(testsupport::demoBundle());
    HostProcess host(all);
    EXPECT_EQ(host.wait(), 2) << row.reason;
    EXPECT_EQ(host.standardError().rfind(row.message, 0), 0u) << row.reason << ": " << host.standardError();
  }
}

// A web-mode host (no --stdio), for the open-url command.
class WebHost {
 public:
  // The photo library goes beside the data folder, not inside it: a dataDir of /t/sandbox gives
  // /t/sandbox.photos. The empty second argument leaves XDG_DATA_HOME as inherited.
  explicit WebHost(const std::string& dataDir)
      : WebHost({"--data-dir", dataDir, "--photo-library", dataDir + ".photos", testsupport::demoBundle()}, "") {}
  // `userDataDir` non-empty: the host's XDG_DATA_HOME.
  WebHost(const std::vector<std::string>& arguments, const std::string& userDataDir) {
    // Port 0 lets the system pick a free port, so hosts running at the same time don't collide.
    std::vector<std::string> argv = {testsupport::hostBinary(), "--port", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These point into the strings of argv, so argv must not change from here until execv. The
    // null at the end is required by execv.
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int out[2];
    // On failure pid_ stays -1 and started_ false, so the destructor has nothing to stop.
    // O_CLOEXEC closes both pipe ends at exec, but the copy dup2 makes on descriptor 1 doesn't
    // inherit the flag and stays open for the host.
    if (pipe2(out, O_CLOEXEC)) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (!userDataDir.empty()) setenv("XDG_DATA_HOME", userDataDir.c_str(), 1);
      execv(pointers[0], pointers.data());
      // Reached only if execv fails. _exit skips the exit handlers and buffered output that the
      // child copied from the test program.
      _exit(127);
    }
    // The parent has to give up its write end, or a host that dies early would never show as end
    // of file and the loop would run to its deadline.
    close(out[1]);
    // The address line comes once the control file is written.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each poll waits at most 200 ms, so the 20-second deadline is checked even when the host
    // prints nothing. The line may arrive in several reads and is collected until its newline.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{out[0], POLLIN, 0};
      if (poll(&fd, 1, 200) <= 0) continue;
      char buffer[512];
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // After a timeout or an early exit the line lacks the address, and started_ stays false.
    started_ = line.find("http://127.0.0.1:") == 0;
  }
  ~WebHost() {
    // The test matters after a failed fork too: kill with -1 would signal every process the user
    // may signal. Waiting afterwards reaps the child and ensures the host is gone before the
    // test's folder is cleaned up.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

struct CommandResult {
  // Stays -1 if the command could not be started or didn't exit normally, so it never equals a
  // real exit code.
  int status = -1;
  std::string output;
};

// Runs `gangway-host open-url ARGS` with standard error joined to the output
// (and XDG_DATA_HOME set to `userDataDir` when it is not empty).
CommandResult openUrl(const std::vector<std::string>& arguments, const std::string& userDataDir = "") {
  // Builds a shell command such as XDG_DATA_HOME='/t/u' '/b/gangway-host' open-url 'URL' 2>&1,
  // with the variable set for that command alone. The single quotes carry spaces through to the
  // host, so arguments must not contain a single quote themselves.
  std::string command = userDataDir.empty() ? "" : "XDG_DATA_HOME='" + userDataDir + "' ";
  command += "'" + testsupport::hostBinary() + "' open-url";
  for (auto& argument : arguments) command += " '" + argument + "'";
  command += " 2>&1";
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
  // pclose waits for the command and returns a wait status, which has to be unpacked to get the
  // exit code.
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(OpenUrlCommand, WithNoPageConnectedTheUrlIsKeptAndTypedTextIsEncoded) {
  // Declared before the host and therefore destroyed after it, so the host has stopped by the time
  // its data folder goes.
  TempDir dir;
  std::string data = dir / "sandbox";
  WebHost host(data);
  ASSERT_TRUE(host.started());
  const std::vector<std::string> urls = {"gangwaydemo://item/7", "gangwaydemo://search/two words",
                                         "gangwaydemo://café"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto result = openUrl({"--data-dir", data, url});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "no page is connected; kept until one listens\n");
  }
  auto universal = openUrl({"--data-dir", data, "--universal-link", "https://example.com/a b"});
  EXPECT_EQ(universal.status, 0);
  EXPECT_EQ(universal.output, "no page is connected; kept until one listens\n");
}

TEST(OpenUrlCommand, FindsTheHostOfABundleInItsDefaultDataFolder) {
  TempDir dir;
  const std::string userData = dir / "user-data";
  const std::string bundle = hostcli::makeBundle(dir, "bundle", hostcli::BundleParts{});
  // Neither the host nor the command gets --data-dir. They meet only because both are given the
  // same XDG_DATA_HOME and the same bundle, whose identifier names the folder checked below.
  WebHost host({bundle}, userData);
  ASSERT_TRUE(host.started());
  EXPECT_TRUE(std::filesystem::is_directory(userData + "/gangway/apps/dev.gangway.test/Documents"));
  auto result = openUrl({bundle, "gangwaydemo://item/7"}, userData);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "no page is connected; kept until one listens\n");
}

}  // namespace
