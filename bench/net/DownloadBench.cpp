// Download throughput and memory, against `curl -o` from the same loopback
// server in the same run:
//   - a URL session download task (in this process);
//   - "downloadFile" through the real gangway-host over stdio, with and
//     without "progress".
//
//   bench_download [MiB]        (default 1024)
//   TMPDIR=/dev/shm bench_download   (scratch on tmpfs: no disk write-back noise)
//
// Throughput: each side fetches the body to a file in a scratch folder,
// best of three; the ratio is curl time / our time (>= 0.9 is the goal).
// Memory: peak resident size of a child downloading 64 MiB and of one
// downloading the full size (session), and of the host after each size
// (VmHWM); neither may grow with the body.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "bench/PeakMemory.h"
#include "platform/Sandbox.h"
#include "platform/URLSession.h"
#include "tests/support/HostProcess.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Moves the finished download to destination_ in one callback and wakes the waiter in the next, so
// once done() is ready after a successful download the file is already in place.
class MoveAway : public platform::URLSessionDownloadDelegate {
 public:
  explicit MoveAway(std::string destination) : destination_(std::move(destination)) {}
  void didFinishDownloadingTo(platform::URLSessionDownloadTask&, const platform::URL& location) override {
    std::string path = location.absoluteString().substr(7);
    // A rename copies no bytes, so it adds next to nothing to the measured time, but it needs both
    // paths on one filesystem.
    std::filesystem::rename(path, destination_);
  }
  void didCompleteWithError(platform::URLSessionDownloadTask&, const std::optional<platform::PlatformError>& error) override {
    // Must be set before the promise is fulfilled: the thread that wakes from the wait then reads
    // ok_ without a lock.
    ok_ = !error;
    done_.set_value();
  }
  // Call it once per delegate; a promise hands out its future a single time and throws on a second
  // request.
  std::future<void> done() { return done_.get_future(); }
  bool ok() const { return ok_; }

 private:
  std::string destination_;
  std::promise<void> done_;
  bool ok_ = false;
};

// The time runs from creating the session to the completion callback, so it includes session setup
// and the move into place.
double sessionSeconds(const std::string& url, const std::string& destination) {
  auto delegate = std::make_shared<MoveAway>(destination);
  auto done = delegate->done();
  auto start = Clock::now();
  auto session = platform::URLSession::make(platform::URLSession::Configuration::defaultConfiguration(), delegate);
  session->downloadTask(platform::URLRequest(url))->resume();
  session->finishTasksAndInvalidate();
  done.wait();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!delegate->ok()) {
    std::fprintf(stderr, "session download failed\n");
    std::exit(1);
  }
  return seconds;
}

double curlSeconds(const std::string& url, const std::string& destination) {
  std::string command = "curl -s -o '" + destination + "' '" + url + "'";
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Downloads in a forked child so that the reading comes from that process's own usage record. The
// child prints its peak itself; the return value is 0 whatever the peak was.
long peakKiBOfChild(const std::string& url, const std::string& destination) {
  pid_t child = fork();
  if (child == 0) {
    sessionSeconds(url, destination);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    // _exit does not flush stdio, so a figure still in the buffer would be lost without this.
    // _exit also keeps the child from running the exit handlers it inherited from the parent.
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return 0;
}


// One "downloadFile" through a fresh host; returns seconds and the host's peak.
std::pair<double, long> hostDownload(const std::string& dataDir, const std::string& url, bool progress) {
  // Constructed before the clock starts, so the time covers the call alone.
  testsupport::HostProcess host({"--data-dir", dataDir, testsupport::demoBundle()});
  if (progress) host.listen("Filesystem", "progress");
  auto start = Clock::now();
  auto answer = host.call("Filesystem", "downloadFile",
                          bridge::BridgeObject{{"url", url}, {"path", "host.bin"}, {"progress", progress}},
                          std::chrono::seconds(300));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bridge::BridgeValue* type = answer ? answer->find("type") : nullptr;
  if (!type || *type != bridge::BridgeValue("resolve")) {
    std::fprintf(stderr, "host download failed\n");
    std::exit(1);
  }
  // Must be read while the host still runs: its process entry, and the peak with it, is gone after
  // closeInput() and wait().
  long peak = benchsupport::peakKiB(host.pid());
  host.closeInput();
  host.wait();
  std::filesystem::remove(dataDir + "/Documents/host.bin");
  return {seconds, peak};
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  // MiB to bytes: 1024 << 20 is 1,073,741,824.
  const std::uint64_t size = mib << 20;
  testsupport::TempDir scratch;
  auto sandbox = std::make_shared<platform::Sandbox>(scratch.path());
  if (!sandbox->prepare().ok()) return 1;
  platform::Sandbox::setCurrent(sandbox);

  testsupport::HttpServer server;
  testsupport::HttpReply big;
  big.generatedLength = size;
  server.route("/big", big);
  testsupport::HttpReply small;
  small.generatedLength = std::uint64_t{64} << 20;
  server.route("/small", small);

  const std::string out = scratch / "out.bin";
  double bestCurl = 1e9, bestSession = 1e9;
  // Both sides run in every round, so a slow spell of the machine tends to hit both, and keeping
  // the smallest time drops disturbed rounds.
  for (int round = 0; round < 3; ++round) {
    bestCurl = std::min(bestCurl, curlSeconds(server.url("/big"), out));
    std::filesystem::remove(out);
    bestSession = std::min(bestSession, sessionSeconds(server.url("/big"), out));
    // A short body would look like a fast download, so a wrong length ends the benchmark.
    if (std::filesystem::file_size(out) != size) {
      std::fprintf(stderr, "wrong size\n");
      return 1;
    }
    std::filesystem::remove(out);
  }
  // The cast comes before the division to keep fractions: 64 MiB gives 0.0625 GiB.
  const double gib = static_cast<double>(size) / (1 << 30);
  std::printf("download %llu MiB: curl -o %.3f s (%.2f GiB/s), session %.3f s (%.2f GiB/s), ratio %.2fx\n",
              static_cast<unsigned long long>(mib), bestCurl, gib / bestCurl, bestSession, gib / bestSession,
              bestCurl / bestSession);

  testsupport::TempDir hostData;
  for (bool progress : {false, true}) {
    // Curl is timed again for each progress setting, so each ratio compares runs made close
    // together.
    double bestHost = 1e9, bestCurlHere = 1e9;
    for (int round = 0; round < 3; ++round) {
      bestCurlHere = std::min(bestCurlHere, curlSeconds(server.url("/big"), out));
      std::filesystem::remove(out);
      bestHost = std::min(bestHost, hostDownload(hostData.path(), server.url("/big"), progress).first);
    }
    std::printf("host downloadFile %llu MiB, progress %s: curl -o %.3f s, host %.3f s, ratio %.2fx\n",
                static_cast<unsigned long long>(mib), progress ? "on " : "off", bestCurlHere, bestHost,
                bestCurlHere / bestHost);
  }
  // Each size gets its own host process. A peak never falls within a process, so sharing one would
  // let the first download set the floor for the second.
  long smallPeak = hostDownload(hostData.path(), server.url("/small"), true).second;
  long bigPeak = hostDownload(hostData.path(), server.url("/big"), true).second;
  std::printf("host peak resident KiB: 64 MiB download %ld, %llu MiB download %ld\n", smallPeak,
              static_cast<unsigned long long>(mib), bigPeak);

  std::printf("peak resident KiB, 64 MiB download: ");
  // Flushed before the fork; otherwise the child would inherit the buffered label and print it a
  // second time.
  std::fflush(stdout);
  peakKiBOfChild(server.url("/small"), out);
  std::filesystem::remove(out);
  std::printf("peak resident KiB, %llu MiB download: ", static_cast<unsigned long long>(mib));
  std::fflush(stdout);
  peakKiBOfChild(server.url("/big"), out);
  std::filesystem::remove(out);
  return 0;
}
