// Download throughput and memory: a URL session download task against
// `curl -o`, both from the same loopback server in the same run.
//
//   bench_download [MiB]        (default 1024)
//
// Throughput: each side fetches the body to a file in a scratch folder,
// best of three; the ratio is session / curl (>= 0.9 is the goal).
// Memory: a child process downloads 64 MiB, another the full size; each
// reports its peak resident size, which must not grow with the body.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "platform/Sandbox.h"
#include "platform/URLSession.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

class MoveAway : public platform::URLSessionDownloadDelegate {
 public:
  explicit MoveAway(std::string destination) : destination_(std::move(destination)) {}
  void didFinishDownloadingTo(platform::URLSessionDownloadTask&, const platform::URL& location) override {
    std::string path = location.absoluteString().substr(7);
    std::filesystem::rename(path, destination_);
  }
  void didCompleteWithError(platform::URLSessionDownloadTask&, const std::optional<platform::PlatformError>& error) override {
    ok_ = !error;
    done_.set_value();
  }
  std::future<void> done() { return done_.get_future(); }
  bool ok() const { return ok_; }

 private:
  std::string destination_;
  std::promise<void> done_;
  bool ok_ = false;
};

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

long peakKiBOfChild(const std::string& url, const std::string& destination) {
  pid_t child = fork();
  if (child == 0) {
    sessionSeconds(url, destination);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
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
  for (int round = 0; round < 3; ++round) {
    bestCurl = std::min(bestCurl, curlSeconds(server.url("/big"), out));
    std::filesystem::remove(out);
    bestSession = std::min(bestSession, sessionSeconds(server.url("/big"), out));
    if (std::filesystem::file_size(out) != size) {
      std::fprintf(stderr, "wrong size\n");
      return 1;
    }
    std::filesystem::remove(out);
  }
  const double gib = static_cast<double>(size) / (1 << 30);
  std::printf("download %llu MiB: curl -o %.3f s (%.2f GiB/s), session %.3f s (%.2f GiB/s), ratio %.2fx\n",
              static_cast<unsigned long long>(mib), bestCurl, gib / bestCurl, bestSession, gib / bestSession,
              bestCurl / bestSession);

  std::printf("peak resident KiB, 64 MiB download: ");
  std::fflush(stdout);
  peakKiBOfChild(server.url("/small"), out);
  std::filesystem::remove(out);
  std::printf("peak resident KiB, %llu MiB download: ", static_cast<unsigned long long>(mib));
  std::fflush(stdout);
  peakKiBOfChild(server.url("/big"), out);
  std::filesystem::remove(out);
  return 0;
}
