/*
 * Makes sample media by running command-line tools as child processes, except for the WAV file,
 * whose bytes are written directly. The image, video and metadata functions build an argument
 * list, hand it to runTool, which blocks until the child ends, and read its exit status as success
 * or failure. No state is shared between them; the files on disk are the only link, so a photo is
 * made first and its path then goes into writeMetadata.
 */
#include "tests/support/MediaSamples.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>

extern char** environ;

namespace testsupport {

int runTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers but does not change the strings. They are borrowed from
  // argv, which must hold at least the program name.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn gives 127, the shell's code for a command not found.
  if (spawned != 0) return 127;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // Death by a signal must not look like success: SIGKILL (9) becomes 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string makeImage(const std::string& folder, const std::string& name, int width, int height, int shade) {
  std::string path = folder + "/" + name;
  // A flat colour image: black, plus the shade on every band.
  std::string black = path + ".black.v";
  if (runTool({"vips", "black", black, std::to_string(width), std::to_string(height), "--bands", "3"}) != 0) return "";
  // Each pixel becomes pixel * 1 + shade, so 0 turns into shade in all three bands. Without
  // --uchar the result would be floating point instead of 8-bit.
  int status = runTool({"vips", "linear", black, path, "1", std::to_string(shade), "--uchar"});
  ::unlink(black.c_str());
  return status == 0 ? path : "";
}

std::string makeVideo(const std::string& folder, const std::string& name, double seconds, int width, int height) {
  std::string path = folder + "/" + name;
  char source[128];
  // 1.5 seconds at the defaults gives "testsrc=duration=1.5:size=64x48:rate=10", which is 15
  // frames.
  std::snprintf(source, sizeof source, "testsrc=duration=%g:size=%dx%d:rate=10", seconds, width, height);
  // With yuv420p, libx264 refuses an odd width or height, and the result is then "".
  int status = runTool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", source, "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", path});
  return status == 0 ? path : "";
}

std::string makeWav(const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name;
  const std::uint32_t rate = 8000, samples = 8000;
  const std::uint32_t dataSize = samples * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 (WAVE) + 24 (fmt chunk) + 8 (data header) =
  // 36, plus 16000 bytes of samples.
  u32(36 + dataSize);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(dataSize);
  for (std::uint32_t i = 0; i < samples; ++i) u16(0);
  return out ? path : "";
}

bool writeMetadata(const std::vector<PhotoMetadata>& photos) {
  std::vector<std::string> argv{"exiftool", "-q", "-q", "-overwrite_original"};
  bool first = true;
  for (const auto& photo : photos) {
    // Separates the commands of two photos, so it is not added before the first.
    if (!first) argv.push_back("-execute");
    first = false;
    if (photo.dateTimeOriginal) {
      argv.push_back("-DateTimeOriginal=" + *photo.dateTimeOriginal);
      argv.push_back("-CreateDate=" + *photo.dateTimeOriginal);
    }
    if (photo.latitude) {
      // The sign moves into the reference tag: -33.5 is written as 33.500000 with S, and 0 counts
      // as N.
      argv.push_back("-GPSLatitude=" + std::to_string(std::fabs(*photo.latitude)));
      argv.push_back(std::string("-GPSLatitudeRef=") + (*photo.latitude < 0 ? "S" : "N"));
    }
    if (photo.longitude) {
      argv.push_back("-GPSLongitude=" + std::to_string(std::fabs(*photo.longitude)));
      argv.push_back(std::string("-GPSLongitudeRef=") + (*photo.longitude < 0 ? "W" : "E"));
    }
    if (photo.altitude) {
      argv.push_back("-GPSAltitude=" + std::to_string(std::fabs(*photo.altitude)));
      argv.push_back(std::string("-GPSAltitudeRef=") + (*photo.altitude < 0 ? "1" : "0"));
    }
    argv.push_back(photo.path);
  }
  if (photos.empty()) return true;
  return runTool(argv) == 0;
}

}  // namespace testsupport
