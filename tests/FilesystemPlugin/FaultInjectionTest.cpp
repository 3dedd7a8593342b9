// Every platform operation of every file method failing in turn: the n-th
// system call of the method fails (EIO), for n = 1, 2, ... until the method
// gets through without reaching it. Each failure must reach the web layer as
// one of the method's codes, and leave on disk only what the method may leave
// half done; a failure the method absorbs must not change its outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "FilesystemPlugin/FilesystemPlugin.h"
#include "FilesystemPlugin/LegacyFilesystemImplementation.h"
#include "bridge/BridgeJson.h"
#include "bridge/BridgeLog.h"
#include "TAVFilesystemLib/TAVFILEManager.h"
#include "platform/FileManager.h"
#include "platform/Sandbox.h"
#include "tests/support/RecordingCall.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using bridge::BridgeObject;

namespace {

using Snapshot = std::map<std::string, std::string>;

// Maps each item below `folder` to its content, with "<dir>" for folders, for instance
// "Documents/a.txt" to "alpha". Paths are relative because each run has its own temporary folder,
// and absolute ones would make equal states compare as different.
Snapshot snapshot(const std::string& folder) {
  Snapshot items;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = fs::relative(it->path(), folder).string();
    items[relative] = it->is_directory() ? "<dir>" : testsupport::readFile(it->path().string());
  }
  return items;
}

// What a failed method may leave on disk.
enum class Leaves {
  nothing,         // the state before, exactly
  beforeOrAfter,   // the state before or the state of a success, nothing between
  partOfTheWay,    // any state between: items of before or of the success, with their content there
};

// One method call to be tried with faults, together with what a rejection may say and what it may
// leave on disk.
struct Row {
  const char* method;
  BridgeObject options;
  std::set<std::string> codes;  // the codes a failure may carry
  Leaves leaves;
};

// The answers of one call of `row` on a fresh sandbox, with the n-th
// platform operation failing (0: none), and the sandbox afterwards.
struct Outcome {
  std::vector<testsupport::RecordedAnswer> answers;
  std::vector<std::string> data;  // each answer's data as JSON, the sandbox's path replaced by "<sandbox>"
  Snapshot before, after;
  // How many platform operations the call made. The test compares it with n to learn whether the
  // n-th one was reached.
  std::uint64_t operations = 0;
};

// Builds the same small tree in a new sandbox, snapshots it, runs the call with the fault armed,
// and snapshots it again. A new sandbox for each run keeps the damage of one fault out of the
// next. Passing 0 gives the undisturbed run that the others are measured against.
Outcome run(const Row& row, std::uint64_t failing) {
  testsupport::TempDir dir;
  auto sandbox = std::make_shared<platform::Sandbox>(dir.path());
  // A non-fatal check, since GoogleTest's ASSERT macros can be used only in functions returning
  // void.
  EXPECT_TRUE(sandbox->prepare().ok());
  dir.write("Documents/a.txt", "alpha");
  dir.write("Documents/existing.txt", "existing");
  dir.write("Documents/tree/x.txt", "x");
  dir.write("Documents/tree/sub/y.txt", "y");
  fs::create_directories(dir / "Documents/empty");
  auto manager = std::make_shared<TAVFILEManager>(std::make_shared<platform::FileManager>(sandbox));
  FilesystemPlugin plugin([manager] { return std::optional<FilesystemService>(FilesystemService(manager)); });
  plugin.load();
  Outcome result;
  result.before = snapshot(dir.path());
  testsupport::RecordingCall call("Filesystem", row.method, row.options);
  // Armed after the sandbox, the plugin and the first snapshot are ready, so that the fault
  // strikes the method and not the setup.
  platform::FileManager::failNthOperationForTesting(failing);
  plugin.invoke(call.call);
  result.operations = platform::FileManager::operationsCountedForTesting();
  // The setting is static and outlives this run, so it is switched off before the next sandbox is
  // prepared.
  platform::FileManager::failNthOperationForTesting(0);
  result.answers = call.answers();
  for (const auto& answer : result.answers) {
    // An answer without data is recorded as empty text, which keeps `data` in step with `answers`
    // by index.
    std::string json = answer.data ? bridge::toJson(bridge::BridgeValue(*answer.data)) : "";
    // The temporary folder differs between runs, so its path has to go before answers can be
    // compared. The search starts again from the beginning after each replacement and ends when no
    // occurrence is left.
    for (auto at = json.find(dir.path()); at != std::string::npos; at = json.find(dir.path()))
      json.replace(at, dir.path().size(), "<sandbox>");
    // Times are those of each run's own files.
    json = std::regex_replace(json, std::regex("\"(ctime|mtime)\":[0-9]+"), "\"$1\":0");
    result.data.push_back(json);
  }
  result.after = snapshot(dir.path());
  return result;
}

// Accepts a state between `before` and `success`. Each item present must match one of the two in
// path and content, so a half-written file is refused. Items that both share unchanged must still
// be there. When "tree" is deleted, for example, "Documents/tree/x.txt" may be present or gone,
// but "Documents/existing.txt" must remain.
bool partOfTheWay(const Snapshot& state, const Snapshot& before, const Snapshot& success) {
  for (const auto& [path, content] : state) {
    auto inBefore = before.find(path);
    auto inSuccess = success.find(path);
    bool fromBefore = inBefore != before.end() && inBefore->second == content;
    bool fromSuccess = inSuccess != success.end() && inSuccess->second == content;
    if (!fromBefore && !fromSuccess) return false;
  }
  // Whatever both have in common is there.
  for (const auto& [path, content] : before) {
    auto inSuccess = success.find(path);
    // An item found in just one of the two states, or with different contents in them, may be
    // missing.
    if (inSuccess != success.end() && inSuccess->second == content && state.find(path) == state.end()) return false;
  }
  return true;
}

// For each row a clean run gives the expected answers and final state, then n counts upwards and
// each run fails one operation further on. A method making three operations is run with n = 1, 2
// and 3, and the run with n = 4 counts only three and ends the loop.
TEST(FaultInjection, EveryPlatformOperationOfEveryMethodFailingInTurn) {
  const std::set<std::string> usual{"KD-PLUG-FILE-0008", "KD-PLUG-FILE-0013"};
  // Used for writeFile, appendFile and mkdir, the methods here that may also answer with the 0011
  // code.
  const std::set<std::string> withParent{"KD-PLUG-FILE-0008", "KD-PLUG-FILE-0011", "KD-PLUG-FILE-0013"};
  // The `leaves` value follows from how many steps a call takes: reads change nothing, single
  // replacements must be whole, and recursive calls and folder deletions may stop in between.
  // Renaming or copying a folder is nevertheless held to the strict rule, so a partial copy must
  // not remain.
  const Row rows[] = {
      {"readFile", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}}, usual, Leaves::nothing},
      {"readFile", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"offset", 1}, {"length", 3}}, usual,
       Leaves::nothing},
      {"readFile", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}}, usual, Leaves::nothing},
      {"readFileInChunks", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 2}, {"encoding", "utf8"}},
       usual, Leaves::nothing},
      {"readFileInChunks", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 2}}, usual, Leaves::nothing},
      {"writeFile", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"data", "new"}, {"encoding", "utf8"}}, withParent,
       Leaves::beforeOrAfter},
      {"writeFile", {{"path", "n.txt"}, {"directory", "DOCUMENTS"}, {"data", "bmV3"}}, withParent, Leaves::beforeOrAfter},
      {"writeFile",
       {{"path", "new/deep/n.txt"}, {"directory", "DOCUMENTS"}, {"data", "new"}, {"encoding", "utf8"}, {"recursive", true}},
       withParent, Leaves::partOfTheWay},
      {"appendFile", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"data", " more"}, {"encoding", "utf8"}},
       withParent, Leaves::beforeOrAfter},
      {"appendFile", {{"path", "b.txt"}, {"directory", "DOCUMENTS"}, {"data", "b"}, {"encoding", "utf8"}}, withParent,
       Leaves::beforeOrAfter},
      {"deleteFile", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}}, usual, Leaves::beforeOrAfter},
      {"deleteFile", {{"path", "tree"}, {"directory", "DOCUMENTS"}}, usual, Leaves::partOfTheWay},
      {"mkdir", {{"path", "m"}, {"directory", "DOCUMENTS"}}, withParent, Leaves::beforeOrAfter},
      {"mkdir", {{"path", "m/n/o"}, {"directory", "DOCUMENTS"}, {"recursive", true}}, withParent, Leaves::partOfTheWay},
      {"rmdir", {{"path", "empty"}, {"directory", "DOCUMENTS"}}, usual, Leaves::beforeOrAfter},
      {"rmdir", {{"path", "tree"}, {"directory", "DOCUMENTS"}, {"recursive", true}}, usual, Leaves::partOfTheWay},
      {"rmdir", {{"path", ""}, {"directory", "DOCUMENTS"}, {"recursive", true}}, usual, Leaves::partOfTheWay},
      {"readdir", {{"path", "tree"}, {"directory", "DOCUMENTS"}}, usual, Leaves::nothing},
      {"stat", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}}, usual, Leaves::nothing},
      {"getUri", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}}, usual, Leaves::nothing},
      {"rename", {{"from", "a.txt"}, {"to", "b.txt"}, {"directory", "DOCUMENTS"}}, usual, Leaves::beforeOrAfter},
      {"rename", {{"from", "a.txt"}, {"to", "existing.txt"}, {"directory", "DOCUMENTS"}}, usual, Leaves::beforeOrAfter},
      {"rename", {{"from", "tree"}, {"to", "moved"}, {"directory", "DOCUMENTS"}, {"toDirectory", "CACHE"}}, usual,
       Leaves::beforeOrAfter},
      {"copy", {{"from", "a.txt"}, {"to", "existing.txt"}, {"directory", "DOCUMENTS"}}, usual, Leaves::beforeOrAfter},
      {"copy", {{"from", "tree"}, {"to", "copied"}, {"directory", "DOCUMENTS"}}, usual, Leaves::beforeOrAfter},
  };
  // Counts the faults that were reached, including those the method absorbed.
  std::size_t points = 0;
  for (const auto& row : rows) {
    const std::string label = std::string(row.method) + " " + bridge::toJson(bridge::BridgeValue(row.options));
    // The baseline must itself succeed; otherwise the comparisons below would have nothing valid
    // to compare with.
    Outcome success = run(row, 0);
    ASSERT_FALSE(success.answers.empty()) << label;
    ASSERT_TRUE(success.answers.back().resolved) << label << ": " << success.answers.back().rejection.message;
    std::uint64_t n = 1;
    for (;; ++n) {
      // Stops the test if a method keeps making more operations, for example by retrying without
      // end.
      ASSERT_LT(n, 1000u) << label;
      Outcome failed = run(row, n);
      // A run struck by the fault has counted at least n operations, so a smaller count means the
      // fault never came into play.
      if (failed.operations < n) break;  // got through before the n-th operation
      ++points;
      SCOPED_TRACE(label + ", operation " + std::to_string(n) + " of " + std::to_string(success.operations));
      ASSERT_FALSE(failed.answers.empty());
      const auto& last = failed.answers.back();
      if (last.resolved) {
        // The failure was absorbed: the outcome is that of a success.
        EXPECT_EQ(failed.after, success.after);
        // The number of answers has to match as well, which matters for a method that answers
        // several times.
        ASSERT_EQ(failed.answers.size(), success.answers.size());
        EXPECT_EQ(failed.data, success.data);
        continue;
      }
      const auto& rejection = last.rejection;
      ASSERT_TRUE(rejection.code);
      EXPECT_TRUE(row.codes.contains(*rejection.code)) << *rejection.code << ": " << rejection.message;
      // The message must name the method that was called, as in "'readFile' failed with: ". The
      // 0011 code has no such check on its text.
      if (*rejection.code == "KD-PLUG-FILE-0013") {
        EXPECT_TRUE(rejection.message.starts_with("'" + std::string(row.method) + "' failed with: ")) << rejection.message;
      }
      if (*rejection.code == "KD-PLUG-FILE-0008") {
        EXPECT_TRUE(rejection.message.starts_with("'" + std::string(row.method) + "' failed because file")) << rejection.message;
      }
      // Every answer before the last is a chunk of the success.
      for (std::size_t i = 0; i + 1 < failed.answers.size(); ++i) {
        // The loop leaves out the last answer, which is the rejection. For readFileInChunks, the
        // chunks delivered before the fault must equal those of the clean run at the same
        // positions.
        ASSERT_LT(i, success.data.size());
        EXPECT_EQ(failed.data[i], success.data[i]);
      }
      switch (row.leaves) {
        case Leaves::nothing:
          EXPECT_EQ(failed.after, failed.before);
          break;
        case Leaves::beforeOrAfter:
          // The finished state is allowed with a rejection too, since the failing operation may
          // come after the change has taken effect.
          EXPECT_TRUE(failed.after == failed.before || failed.after == success.after);
          break;
        case Leaves::partOfTheWay:
          EXPECT_TRUE(partOfTheWay(failed.after, failed.before, success.after));
          break;
      }
    }
    // The loop ended at the first n that was not reached, so n - 1 operations were failed for this
    // row.
    std::printf("%-16s %3llu fault points  %s\n", row.method, static_cast<unsigned long long>(n - 1), label.c_str());
  }
  std::printf("%zu fault points in all\n", points);
}

}  // namespace

namespace {

// The end of a download (the downloaded file put in place) with each of its
// platform operations failing in turn: the call is rejected, and the
// destination holds the old file or the new one, never anything else.
TEST(FaultInjection, EveryPlatformOperationOfPlacingADownloadFailingInTurn) {
  struct Row {
    const char* path;
    const char* reason;
  };
  // The three rows differ in what must happen at the destination: replacing a file, making one,
  // and making its parent folder first.
  const Row rows[] = {
      {"existing.txt", "over an existing file"},
      {"new.txt", "a new file"},
      {"folder/new.txt", "in a folder still to be made"},
  };
  // Log text is discarded during the many failures. `setSink` hands back the previous sink, which
  // is needed to restore it at the end.
  auto previousSink = bridge::BridgeLog::setSink([](const std::string&) {});
  std::size_t points = 0;
  for (const auto& row : rows) {
    // Places one downloaded file in a new sandbox with the given operation failing. It returns the
    // number of operations and the answer, and fills both snapshots through the references. These
    // cover just "Documents", so what remains of the temporary file is not judged.
    auto placeDownload = [&](std::uint64_t failing, Snapshot& before, Snapshot& after) {
      testsupport::TempDir dir;
      auto sandbox = std::make_shared<platform::Sandbox>(dir.path());
      EXPECT_TRUE(sandbox->prepare().ok());
      // `handleDownload` is given no sandbox, so this one is made the current one for the duration
      // of the call.
      platform::Sandbox::setCurrent(sandbox);
      dir.write("Documents/existing.txt", "old");
      const std::string downloaded = dir.write("tmp/.gangway-partial-00000000000000aa", "new");
      auto responder = std::make_shared<testsupport::CallRecorder>();
      auto call = std::make_shared<bridge::BridgeCall>(bridge::BridgeValue(1), "Filesystem", "downloadFile",
                                                       BridgeObject{}, responder);
      platform::URLResponse response;
      response.url = "http://127.0.0.1/file";
      response.statusCode = 200;
      before = snapshot(dir / "Documents");
      // Armed after the files and the first snapshot are in place, so that the operations counted
      // are those of the placing.
      platform::FileManager::failNthOperationForTesting(failing);
      LegacyFilesystemImplementation::handleDownload({call, "http://127.0.0.1/file", "DOCUMENTS", row.path, std::nullopt},
                                                     platform::URL::fileURL(downloaded), response, std::nullopt);
      std::uint64_t operations = platform::FileManager::operationsCountedForTesting();
      platform::FileManager::failNthOperationForTesting(0);
      after = snapshot(dir / "Documents");
      // The current sandbox is process-wide state and must not go on pointing at a temporary
      // folder that is about to be deleted.
      platform::Sandbox::setCurrent(nullptr);
      auto answers = responder->answers();
      EXPECT_EQ(answers.size(), 1u);
      // With no answer recorded, a default one is returned instead of reading past the end of the
      // empty list; the check above has already reported the failure.
      return std::pair{operations, answers.empty() ? testsupport::RecordedAnswer{} : answers[0]};
    };
    Snapshot before, success;
    auto [operations, answer] = placeDownload(0, before, success);
    ASSERT_TRUE(answer.resolved) << row.reason << ": " << answer.rejection.message;
    std::uint64_t n = 1;
    for (;; ++n) {
      // The same bound as in the test above, against a count that never settles.
      ASSERT_LT(n, 1000u);
      Snapshot failedBefore, failedAfter;
      auto [counted, failed] = placeDownload(n, failedBefore, failedAfter);
      if (counted < n) break;
      ++points;
      SCOPED_TRACE(std::string(row.reason) + ", operation " + std::to_string(n));
      if (failed.resolved) {
        // A fault that was absorbed must still leave the new file in place, exactly as in the
        // clean run.
        EXPECT_EQ(failedAfter, success);
        continue;
      }
      const std::string& message = failed.rejection.message;
      EXPECT_TRUE(message.starts_with("Unable to download file: ") || message.starts_with("Unable to remove existing file: "))
          << message;
      // The last alternative applies to "folder/new.txt" alone. Before the call there is one item,
      // "existing.txt"; with the folder left behind there are two. A partly written file inside
      // that folder would make three, and with content other than "new" it would not match the
      // success either.
      EXPECT_TRUE(failedAfter == failedBefore || failedAfter == success ||
                  // the folder made on the way stays, as the parent of a failed write does
                  (std::string(row.path).find('/') != std::string::npos && failedAfter.size() == failedBefore.size() + 1))
          << "a download left something else behind";
    }
    std::printf("downloadFile     %3llu fault points  %s\n", static_cast<unsigned long long>(n - 1), row.reason);
  }
  std::printf("%zu fault points in placing downloads\n", points);
  // The sink is process-wide, so it is put back for the tests that follow.
  bridge::BridgeLog::setSink(previousSink);
}

}  // namespace
