// The peak resident set of a process (VmHWM of /proc/<pid>/status), for the
// benchmarks that watch a host process they started.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace benchsupport {

// In KiB; -1 when the status cannot be read (the process has gone).
inline long peakKiB(pid_t pid) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!status) return -1;
  char line[256];
  long peak = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
  std::fclose(status);
  return peak;
}

}  // namespace benchsupport
