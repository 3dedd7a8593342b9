// Helpers shared by the filesystem benchmarks: wall-clock timing, a scratch
// folder, data files and running a baseline program.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

// Best of `runs` wall-clock times of `work`, in seconds.
inline double bestOf(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Runs a shell command (its standard output discarded by the command itself)
// and returns its wall-clock time; exits the benchmark when it fails.
inline double timeCommand(const std::string& command) {
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) {
    std::fprintf(stderr, "baseline failed (%d): %s\n", status, command.c_str());
    std::exit(1);
  }
  return seconds;
}

inline double bestOfCommand(int runs, const std::string& command) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, timeCommand(command));
  return best;
}

// Reads a number printed by a command (the baseline's own timing).
inline double commandOutputNumber(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) std::exit(1);
  double value = 0;
  if (std::fscanf(pipe, "%lf", &value) != 1) value = -1;
  if (pclose(pipe) != 0 || value < 0) {
    std::fprintf(stderr, "baseline failed: %s\n", command.c_str());
    std::exit(1);
  }
  return value;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gangway-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `size` pseudo-random bytes to `path`, in blocks.
inline void writeRandomFile(const std::string& path, std::uint64_t size) {
  std::mt19937_64 rng(1234);
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream out(path, std::ios::binary);
  while (size > 0) {
    for (auto& word : block) word = rng();
    std::uint64_t n = std::min<std::uint64_t>(size, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

inline double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Peak resident set size of this process so far, in MiB.
inline double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace benchsupport
