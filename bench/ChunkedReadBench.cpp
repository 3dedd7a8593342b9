// Chunked reading of a large file through TAVFILEManager.
//
//   chunked_read_bench [SIZE_MIB=1024] [CHUNK_KIB=1024]
//
// Makes a file of SIZE_MIB in a fresh temporary folder (removed at the end)
// and prints, side by side:
//   - the peak resident memory a whole chunked read adds above the baseline,
//     for the file and for one an eighth of its size (it should stay within
//     a few chunks whatever the size);
//   - the throughput of the chunked read and of `cat FILE >/dev/null` on the
//     same file, both from a warm page cache;
//   - the time of a one-chunk partial read at offset 0 and near the end;
//   - the minor page faults of the chunked read per GiB read (memory the
//     process takes from the kernel afresh for each chunk shows here).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TAVFilesystemLib/TAVFILEManager.h"

namespace {

using Clock = std::chrono::steady_clock;

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Resets the peak resident size to the current one.
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

void makeFile(const std::string& path, std::size_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Static, so that no freed heap block is left resident for the readers
  // to reuse unseen.
  static std::array<char, 1 << 20> block;
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  for (std::size_t written = 0; written < bytes;) {
    std::size_t n = std::min(block.size(), bytes - written);
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      std::perror("write");
      std::exit(1);
    }
    written += n;
  }
  ::close(fd);
}

struct Run {
  double seconds = 0;
  std::uint64_t bytes = 0;
  long peakAboveBaselineKiB = 0;
  long minorFaults = 0;
};

long minorFaults() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// With sampleMemory the resident size is also read while each chunk is held
// (the kernel updates the peak lazily); that run is not timed.
Run chunkedRead(const TAVFILEManager& manager, const std::string& path, std::int64_t chunk, bool sampleMemory) {
  resetPeak();
  long baseline = statusKiB("VmRSS:");
  long sampled = 0;
  Run run;
  long faultsBefore = minorFaults();
  auto start = Clock::now();
  auto publisher = manager.readFileInChunks(platform::URL::fileURL(path), TAVFILEEncoding::byteBuffer(), chunk);
  if (!publisher.ok()) {
    std::fprintf(stderr, "%s\n", publisher.error().localizedDescription().c_str());
    std::exit(1);
  }
  bool finished = false;
  auto token = platform::sink<TAVFILEEncodingValueMapper, TAVFILEFailure>(
      **publisher, [&](platform::Completion<TAVFILEFailure> c) { finished = c.isFinished(); },
      [&](TAVFILEEncodingValueMapper value) {
        run.bytes += value.byteBufferCase()->value.size();
        if (sampleMemory) sampled = std::max(sampled, statusKiB("VmRSS:"));
      });
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.minorFaults = minorFaults() - faultsBefore;
  run.peakAboveBaselineKiB = std::max(statusKiB("VmHWM:"), sampled) - baseline;
  if (!finished) std::exit(1);
  return run;
}

// Runs chunkedRead in a fresh child process, so that nothing the parent
// allocated or freed earlier hides in the baseline.
Run chunkedReadInChild(const std::string& path, std::int64_t chunk, bool sampleMemory) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) std::exit(1);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    TAVFILEManager manager;
    Run run = chunkedRead(manager, path, chunk, sampleMemory);
    if (::write(pipeFds[1], &run, sizeof run) != sizeof run) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Run run;
  if (::read(pipeFds[0], &run, sizeof run) != sizeof run) std::exit(1);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return run;
}

double catSeconds(const std::string& path) {
  auto start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double medianPartialRead(const TAVFILEManager& manager, const std::string& path, std::int64_t offset,
                         std::int64_t length, int repeats) {
  std::vector<double> times;
  auto url = platform::URL::fileURL(path);
  for (int i = 0; i < repeats; ++i) {
    auto start = Clock::now();
    auto read = manager.readEntireFile(url, TAVFILEEncoding::byteBuffer(), offset, length);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!read.ok() || read->byteBufferCase()->value.size() != static_cast<std::size_t>(length)) std::exit(1);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 1024;
  std::int64_t chunk = (argc > 2 ? std::stol(argv[2]) : 1024) * 1024;
  std::string folder = (std::filesystem::temp_directory_path() / "gangway-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return 1;
  std::string big = folder + "/big.bin", small = folder + "/small.bin";
  std::size_t bytes = mib << 20;
  makeFile(big, bytes);
  makeFile(small, bytes / 8);
  TAVFILEManager manager;

  // Warm the page cache for both readers.
  catSeconds(big);
  catSeconds(small);

  Run large = chunkedReadInChild(big, chunk, true);
  Run eighth = chunkedReadInChild(small, chunk, true);
  Run timed = chunkedReadInChild(big, chunk, false);
  double cat = catSeconds(big);
  double gib = static_cast<double>(timed.bytes) / (1 << 30);
  std::printf("file %zu MiB, chunk %lld KiB\n", mib, static_cast<long long>(chunk / 1024));
  std::printf("peak RSS above baseline: %ld KiB (%.2f chunks) for %zu MiB; %ld KiB (%.2f chunks) for %zu MiB\n",
              large.peakAboveBaselineKiB, large.peakAboveBaselineKiB * 1024.0 / chunk, mib,
              eighth.peakAboveBaselineKiB, eighth.peakAboveBaselineKiB * 1024.0 / chunk, mib / 8);
  std::printf("throughput: chunked read %.2f GiB/s (%.3f s), cat %.2f GiB/s (%.3f s), ratio chunked/cat %.2f\n",
              gib / timed.seconds, timed.seconds, gib / cat, cat, cat / timed.seconds);

  std::printf("minor page faults: %ld for %.2f GiB, %.0f per GiB\n", timed.minorFaults, gib,
              static_cast<double>(timed.minorFaults) / gib);

  std::int64_t length = chunk;
  double atStart = medianPartialRead(manager, big, 0, length, 101);
  double nearEnd = medianPartialRead(manager, big, static_cast<std::int64_t>(bytes) - length, length, 101);
  std::printf("partial read of %lld KiB: offset 0 %.1f us, offset %zu MiB %.1f us, ratio end/start %.2f\n",
              static_cast<long long>(length / 1024), atStart * 1e6, mib - 1, nearEnd * 1e6, nearEnd / atStart);

  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
