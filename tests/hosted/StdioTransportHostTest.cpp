// The stdio transport of the real host: message limits, and a reader of
// standard output that stops reading.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "bridge/Bridge.h"
#include "bridge/BridgeJson.h"
#include "bridge/BridgeLog.h"
#include "host/StdioTransport.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TempDir.h"

using bridge::BridgeObject;
using bridge::BridgeValue;
using testsupport::HostProcess;
using testsupport::TempDir;
using testsupport::textOf;

namespace {

struct StdioFixture : ::testing::Test {
  TempDir sandbox;
  std::unique_ptr<HostProcess> host;
  void start(std::vector<std::string> options = {}) {
    std::vector<std::string> arguments{"--data-dir", sandbox.path()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(testsupport::demoBundle());
    host = std::make_unique<HostProcess>(arguments);
  }
  // The next message that is not the host's own "ui".
  std::optional<BridgeObject> next() {
    return host->nextMatching([](const BridgeObject& message) { return textOf(message, "type") != "ui"; });
  }
  // The host still answers, and has written nothing but messages.
  void expectAlive(const char* reason) {
    auto answer = host->call("App", "getInfo");
    ASSERT_TRUE(answer) << reason;
    EXPECT_EQ(textOf(*answer, "type"), "resolve") << reason;
    EXPECT_TRUE(host->strayLines().empty()) << reason;
  }
};

// About 45 MB of answers wait in the host; its peak stays well below what
// copies of them would take (a sanitizer's shadow memory, and the address
// sanitizer's quarantine of freed blocks, add a few times the host's own).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define GANGWAY_TEST_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(GANGWAY_TEST_UNDER_SANITIZER)
constexpr long peakBoundKiB = 1024 * 1024;
#else
constexpr long peakBoundKiB = 256 * 1024;
#endif

// A call whose message nests `depth` levels: the message, its options, then
// arrays (or, `outside` the options, arrays beside them).
std::string nestedCall(std::size_t depth, bool outside) {
  std::string head = "{\"type\":\"call\",\"id\":1,\"plugin\":\"App\",\"method\":\"getInfo\",";
  std::size_t arrays = outside ? depth - 1 : depth - 2;
  std::string nest = std::string(arrays, '[') + std::string(arrays, ']');
  return outside ? head + "\"extra\":" + nest + "}" : head + "\"options\":{\"x\":" + nest + "}}";
}

}  // namespace

TEST_F(StdioFixture, NestingDeeperThanTheLimitIsAnsweredWithErrorAndNeverCrashes) {
  start();
  const std::string refused = "Message is nested deeper than 256 levels";
  struct Row {
    const char* reason;
    std::size_t depth;
    bool outside;
    bool answered;
  };
  const Row rows[] = {
      {"one below the limit", 255, false, true},
      {"at the limit", 256, false, true},
      {"one past the limit", 257, false, false},
      {"one past the limit, beside the options", 257, true, false},
      {"300,000 levels beside the options", 300000, true, false},
      {"1,000,000 levels in the options", 1000000, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    auto started = std::chrono::steady_clock::now();
    host->send(nestedCall(row.depth, row.outside));
    auto answer = next();
    ASSERT_TRUE(answer);
    if (row.answered) {
      EXPECT_EQ(textOf(*answer, "type"), "resolve");
    } else {
      EXPECT_EQ(textOf(*answer, "type"), "error");
      EXPECT_EQ(textOf(*answer, "message"), refused);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "refused at once";
    }
    expectAlive(row.reason);
  }
}

// A line past the limit is skipped up to its newline, never held; what
// follows it on the same write is read as usual.
TEST_F(StdioFixture, LinesLongerThanTheMaximumMessageSizeAreAnsweredWithError) {
  start({"--max-message-size", "4096"});
  auto callOfSize = [](int id, std::size_t size) {
    std::string head = "{\"type\":\"call\",\"id\":" + std::to_string(id) +
                       ",\"plugin\":\"App\",\"method\":\"getInfo\",\"options\":{\"pad\":\"";
    std::string tail = "\"}}";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
  };
  struct Row {
    const char* reason;
    std::size_t size;
    bool answered;
  };
  const Row rows[] = {
      {"at the limit", 4096, true},
      {"one byte past it", 4097, false},
      {"a megabyte", 1u << 20, false},
      {"64 MiB", 64u << 20, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    host->send(callOfSize(2, row.size) + "\n" + callOfSize(3, 100));
    auto first = next();
    auto second = next();
    ASSERT_TRUE(first && second);
    if (row.answered) {
      // Two calls, answered in whichever order they finish.
      EXPECT_EQ(textOf(*first, "type"), "resolve");
      EXPECT_EQ(textOf(*second, "type"), "resolve");
      EXPECT_EQ(std::set<std::string>({bridge::toJson(*first->find("id")), bridge::toJson(*second->find("id"))}),
                (std::set<std::string>{"2", "3"}));
    } else {
      // Refused while it is read, before the next line is.
      EXPECT_EQ(textOf(*first, "type"), "error");
      EXPECT_EQ(textOf(*first, "message"),
                "Message of " + std::to_string(row.size) + " bytes is larger than the limit of 4096 bytes");
      EXPECT_EQ(textOf(*second, "type"), "resolve");
      EXPECT_EQ(*second->find("id"), BridgeValue(3));
    }
  }
}

// While the reader of standard output reads nothing, the host goes on: calls
// keep being read and carried out (files appear), events are delivered
// under the bridge's lock without blocking it, and after 5 s everything
// arrives, with the host's memory bounded.
TEST_F(StdioFixture, AReaderThatStopsReadingForFiveSecondsStallsNothingAndLosesNothing) {
  start();
  constexpr std::size_t fileSize = 4u << 20;
  {
    std::ofstream out(sandbox / "Documents/big.bin", std::ios::binary);
    std::string block(fileSize, 'b');
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  auto listened = host->listen("App", "appStateChange");
  ASSERT_TRUE(listened);
  auto stallStarted = std::chrono::steady_clock::now();
  // About 45 MB of answers: far more than the pipe holds, less than the budget.
  constexpr int reads = 8;
  for (int i = 0; i < reads; ++i)
    host->send(BridgeObject{{"type", "call"}, {"id", "read" + std::to_string(i)}, {"plugin", "Filesystem"},
                            {"method", "readFile"}, {"options", BridgeObject{{"path", "big.bin"}, {"directory", "DOCUMENTS"}}}});
  // A second source keeps flowing through the whole stall: a system action
  // (which yields an event) and a write, every 100 ms. Every write must land
  // on disk before anything is read.
  int writes = 0;
  auto written = [&](int i) { return std::filesystem::path(sandbox / "Documents") / ("w" + std::to_string(i) + ".txt"); };
  while (std::chrono::steady_clock::now() < stallStarted + std::chrono::milliseconds(4800)) {
    int i = writes++;
    host->send(BridgeObject{{"type", "system"}, {"id", "s" + std::to_string(i)},
                            {"action", i % 2 ? "didBecomeActive" : "willResignActive"}});
    host->send(BridgeObject{{"type", "call"}, {"id", "write" + std::to_string(i)}, {"plugin", "Filesystem"},
                            {"method", "writeFile"},
                            {"options", BridgeObject{{"path", "w" + std::to_string(i) + ".txt"}, {"directory", "DOCUMENTS"},
                                                     {"data", "written while nobody reads"}, {"encoding", "utf8"}}}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(writes, 10);
  // The calls are carried out while nothing is read.
  for (int i = 0; i < 1000 && !std::filesystem::exists(written(writes - 1)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < writes; ++i)
    EXPECT_TRUE(std::filesystem::exists(written(i))) << "write " << i << " waited for the reader";
  // The reader stays away for 5 s in all; its connection is kept.
  std::this_thread::sleep_until(stallStarted + std::chrono::seconds(5));

  int readAnswers = 0, writeAnswers = 0, systemAnswers = 0, events = 0;
  std::set<std::string> readIds;
  while (readAnswers + writeAnswers + systemAnswers < reads + 2 * writes) {
    auto message = host->next();
    ASSERT_TRUE(message) << readAnswers << " " << writeAnswers << " " << systemAnswers;
    std::string type = textOf(*message, "type");
    if (type == "event") {
      ++events;
      continue;
    }
    if (type != "resolve") continue;  // "ui" messages of the host
    std::string id = textOf(*message, "id");
    if (id.rfind("read", 0) == 0) {
      readIds.insert(id);
      EXPECT_EQ(textOf(*message->find("data")->asObject(), "data").size(), fileSize / 3 * 4 + 4);
      ++readAnswers;
    } else if (id.rfind("write", 0) == 0) {
      ++writeAnswers;
    } else {
      ++systemAnswers;
    }
  }
  EXPECT_EQ(readIds.size(), static_cast<std::size_t>(reads));
  EXPECT_EQ(events, writes);
  // The answers waited in the host, within its budget, not in copies.
  std::ifstream status("/proc/" + std::to_string(host->pid()) + "/status");
  std::string line;
  long peakKiB = 0;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) peakKiB = std::stol(line.substr(6));
  EXPECT_GT(peakKiB, 0);
  EXPECT_LT(peakKiB, peakBoundKiB) << "peak resident memory of the host, KiB";
  RecordProperty("hostPeakKiB", std::to_string(peakKiB));
  RecordProperty("writesDuringStall", std::to_string(writes));
  expectAlive("after the stall");
  host->closeInput();
  EXPECT_EQ(host->wait(), 0);
}

// In process, with a reader of standard output that never reads: the
// transport stops taking calls at its budget and, after the stall time,
// closes the connection; its calls end with it and the transport still
// finishes at end of input.
namespace {

std::atomic<int> blobsMade{0};

class BlobPlugin : public bridge::NativePlugin {
 public:
  BlobPlugin() : NativePlugin("BlobPlugin", "Blob") {
    setMethods({{{"blob", bridge::ReturnType::promise}, [](const bridge::BridgeCallPtr& call) {
                   ++blobsMade;
                   call->resolve(BridgeObject{{"data", std::string(256 * 1024, 'B')}});
                 }}});
  }
};

}  // namespace

TEST(StdioTransportStall, AReaderThatTakesNothingIsDisconnectedAfterTheStallTime) {
  std::mutex logMutex;
  std::condition_variable logged;
  std::vector<std::string> lines;
  auto previous = bridge::BridgeLog::setSink([&](const std::string& line) {
    std::lock_guard lock(logMutex);
    lines.push_back(line);
    logged.notify_all();
  });
  bridge::Bridge bridge(bridge::AppConfiguration{},
                        std::vector<bridge::PluginFactory>{[] { return std::make_shared<BlobPlugin>(); }});
  bridge.loadPlugins(nullptr);
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::FILE* input = fdopen(in[0], "r");
  std::FILE* output = fdopen(out[1], "w");
  host::StdioSettings settings;
  settings.sendLimits.budgetBytes = 1u << 20;
  settings.stallTime = std::chrono::milliseconds(500);
  std::atomic<bool> finished{false};
  blobsMade = 0;
  {
    host::StdioTransport transport(bridge.router(), input, output, settings);
    transport.start([&] { finished = true; });
    constexpr int calls = 100;  // 25 MiB of answers
    std::string burst;
    for (int i = 0; i < calls; ++i)
      burst += "{\"type\":\"call\",\"id\":" + std::to_string(i) + ",\"plugin\":\"Blob\",\"method\":\"blob\"}\n";
    ASSERT_EQ(write(in[1], burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    {
      std::unique_lock lock(logMutex);
      const std::string stall =
          "gangway-host: standard output has taken nothing for 500 ms; the connection is closed\n";
      EXPECT_TRUE(logged.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return std::find(lines.begin(), lines.end(), stall) != lines.end(); }))
          << testing::PrintToString(lines);
    }
    // The budget (4 answers), what the pipe holds (64 KiB), the answers
    // being built (4) and a few let through by the wait for them on a slow
    // (sanitized) build: far from the 100 sent.
    EXPECT_LE(blobsMade, 4 + 1 + 4 + 10);
    for (int i = 0; i < 500 && bridge.router().openCallCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(bridge.router().openCallCount(), 0u);
    close(in[1]);  // end of input: the reader finishes
    for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(finished);
  }
  bridge.router().shutdown();
  bridge::BridgeLog::setSink(previous);
  std::fclose(input);
  std::fclose(output);
  close(out[0]);
}
