// Media through the real gangway-host over stdio, beside a baseline doing
// the same work in the same run:
//
//   1. "getMedias" of 25 twelve-megapixel JPEGs at 256 by 256, beside one
//      vipsthumbnail process making the same 25 thumbnails: without
//      renditions (goal: at most 1.2 times vipsthumbnail) and with the
//      renditions made at import (goal: at most a tenth of it).
//   2. "getMedias" with "quantity" 25 on a catalogue of 100,000 assets and on
//      one of 1,000, of the default photos and of "types" "videos" (30 old
//      clips among the photos) (goal: within 1.5 times).
//   3. "saveVideo" of a large video from a file URL and its export with
//      "getMediaByIdentifier", each beside `cp` of the same file, and the
//      host's peak resident memory for a small and the large video (goal:
//      flat in the video's size).
//
//   bench_media [video MiB [thumbnails|catalogue|video]]   (default 1024, all three)
//   TMPDIR=/dev/shm bench_media    (scratch on tmpfs)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/PeakMemory.h"
#include "bridge/BridgeJson.h"
#include "platform/PhotoLibrary.h"
#include "tests/support/HostProcess.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using bridge::BridgeArray;
using bridge::BridgeObject;
using bridge::BridgeValue;
namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_media: %s\n", what.c_str());
  std::exit(1);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double timeCommand(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) die("baseline failed: " + command);
  return secondsSince(start);
}


class Host {
 public:
  Host(const std::string& dataDir, const std::string& library)
      : process_({"--data-dir", dataDir, "--photo-library", library, testsupport::demoBundle()}) {
    for (const char* level : {"readWrite", "addOnly"}) {
      auto done = process_.system("setAuthorization", {{"accessLevel", level}, {"status", "authorized"}});
      if (!done || testsupport::textOf(*done, "type") != "resolve") die("setAuthorization failed");
    }
  }
  ~Host() {
    process_.closeInput();
    process_.wait();
  }
  BridgeObject call(const std::string& method, BridgeObject options) {
    auto answer = process_.call("Media", method, std::move(options), std::chrono::minutes(10));
    if (!answer || testsupport::textOf(*answer, "type") != "resolve")
      die(method + " failed: " + (answer ? bridge::toJson(BridgeValue(*answer)) : "no answer"));
    auto* data = answer->find("data");
    return data && data->asObject() ? *data->asObject() : BridgeObject{};
  }
  std::vector<std::string> import(const std::vector<std::string>& files) {
    BridgeArray paths(files.begin(), files.end());
    // Importing decodes every file; on a loaded machine that takes far longer
    // than a call's usual wait.
    auto done = process_.system("importMedia", {{"files", paths}}, std::chrono::minutes(10));
    if (!done || testsupport::textOf(*done, "type") != "resolve")
      die("importMedia failed: " + (done ? bridge::toJson(BridgeValue(*done)) : "no answer in 10 minutes"));
    std::vector<std::string> identifiers;
    for (const auto& id : *done->find("data")->asObject()->find("identifiers")->asArray())
      identifiers.push_back(*id.asString());
    return identifiers;
  }
  // Seconds of the best of `runs` listings, checking the count.
  double listing(BridgeObject options, std::size_t expected, int runs = 3) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
      auto start = Clock::now();
      auto data = call("getMedias", options);
      best = std::min(best, secondsSince(start));
      auto count = data.find("medias")->asArray()->size();
      if (count != expected) die("listed " + std::to_string(count) + ", expected " + std::to_string(expected));
    }
    return best;
  }
  pid_t pid() const { return process_.pid(); }

 private:
  testsupport::HostProcess process_;
};

std::vector<std::string> twelveMegapixelPhotos(const std::string& folder, int count) {
  // Noise, so that decoding costs what a camera's photo costs.
  std::string noise = folder + "/noise.v";
  std::string first = folder + "/photo0.jpg";
  if (testsupport::runTool({"vips", "gaussnoise", noise, "4000", "3000", "--mean", "128", "--sigma", "50"}) != 0 ||
      testsupport::runTool({"vips", "colourspace", noise, first + "[Q=90]", "srgb"}) != 0)
    die("vips could not make the photos");
  fs::remove(noise);
  std::vector<std::string> photos{first};
  for (int i = 1; i < count; ++i) {
    photos.push_back(folder + "/photo" + std::to_string(i) + ".jpg");
    fs::copy_file(first, photos.back());
  }
  return photos;
}

void thumbnails() {
  std::printf("== getMedias of 25 twelve-megapixel JPEGs at 256x256\n");
  testsupport::TempDir photosDir, outDir;
  auto photos = twelveMegapixelPhotos(photosDir.path(), 25);
  // The same thumbnails in one process: 4000x3000 filled to 256x256 is 341x256.
  std::string command = "cd '" + outDir.path() + "' && vipsthumbnail --size 341x256 -o 'tn_%s.jpg[Q=95]'";
  for (const auto& photo : photos) command += " '" + photo + "'";
  double baseline = 1e30;
  for (int i = 0; i < 3; ++i) baseline = std::min(baseline, timeCommand(command));
  std::printf("vipsthumbnail, 25 files, one process: %.3f s\n", baseline);

  BridgeObject options{{"thumbnailWidth", 256}, {"thumbnailHeight", 256}};
  testsupport::TempDir data, library;
  double withRenditions = 0;
  {
    Host host(data.path(), library.path());
    auto start = Clock::now();
    host.import(photos);
    double imported = secondsSince(start);
    withRenditions = host.listing(options, 25);
    std::printf("host getMedias, renditions made at import (import took %.3f s): %.3f s = %.3f x vipsthumbnail "
                "(goal <= 0.1)\n",
                imported, withRenditions, withRenditions / baseline);
  }
  // The same library as if its renditions had never been made: every
  // thumbnail is decoded from the twelve-megapixel original.
  if (testsupport::runTool({"sqlite3", library.path() + "/catalogue.sqlite", "DELETE FROM renditions"}) != 0)
    die("sqlite3 could not clear the renditions");
  {
    Host host(data.path(), library.path());
    double seconds = host.listing(options, 25);
    std::printf("host getMedias, no renditions: %.3f s = %.2f x vipsthumbnail (goal <= 1.2)\n", seconds,
                seconds / baseline);
  }
}

void catalogueSize() {
  std::printf("== getMedias quantity 25 on 100,000 assets vs 1,000 (30 of them videos, older than every photo)\n");
  testsupport::TempDir clips;
  std::vector<std::string> videos;
  for (int i = 0; i < 30; ++i) {
    std::string path = clips.path() + "/clip" + std::to_string(i) + ".mp4";
    if (testsupport::runTool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                              "testsrc=duration=0.2:size=64x48:rate=10", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                              path}) != 0)
      die("ffmpeg could not make a clip");
    videos.push_back(path);
  }
  struct Listing {
    const char* name;
    BridgeObject options;
    double seconds[2] = {0, 0};
  };
  Listing listings[] = {{"default (photos, newest first)", {{"quantity", 25}}},
                        {"\"types\": \"videos\"", {{"quantity", 25}, {"types", "videos"}}}};
  const int sizes[2] = {1000, 100000};
  for (int i = 0; i < 2; ++i) {
    testsupport::TempDir data, library;
    auto start = Clock::now();
    {
      auto opened = platform::PhotoLibrary::open(library.path());
      if (!opened) die("cannot open a library: " + opened.error().describe());
      // Dated from now on, a second apart: the clips imported below are older.
      auto filled = opened.value()->addSyntheticPhotosForTesting(sizes[i], std::chrono::system_clock::now());
      if (!filled) die("cannot fill the library: " + filled.error().describe());
    }
    double filled = secondsSince(start);
    Host host(data.path(), library.path());
    host.import(videos);
    for (auto& listing : listings) {
      listing.seconds[i] = host.listing(listing.options, 25, 5);
      std::printf("%d assets (filled in %.1f s), %s: %.4f s\n", sizes[i], filled, listing.name, listing.seconds[i]);
    }
  }
  for (const auto& listing : listings)
    std::printf("%s: ratio 100,000 / 1,000: %.2f (goal <= 1.5)\n", listing.name,
                listing.seconds[1] / listing.seconds[0]);
}

std::string makeVideo(const std::string& folder, const std::string& name, long mebibytes) {
  // MPEG-4 of noise at the finest quantiser (about 0.8 MB a frame at 720p),
  // cut at the size asked for.
  std::string path = folder + "/" + name;
  std::string bytes = std::to_string(mebibytes * 1024 * 1024);
  if (testsupport::runTool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc=size=1280x720:rate=30,noise=alls=100:allf=t", "-frames:v", "100000", "-c:v",
                            "mpeg4", "-q:v", "1", "-threads", "4", "-fs", bytes, path}) != 0)
    die("ffmpeg could not make the video");
  return path;
}

void largeVideo(long mebibytes) {
  std::printf("== saveVideo from a file URL and its export, %ld MiB\n", mebibytes);
  struct Run {
    double save = 0, exportSeconds = 0, cp = 0;
    long peak = 0;
    std::uintmax_t bytes = 0;
  };
  auto run = [](long size) {
    Run result;
    testsupport::TempDir data, library, scratch;
    fs::create_directories(data.path() + "/Documents");
    auto video = makeVideo(data.path() + "/Documents", "big.mp4", size);
    result.bytes = fs::file_size(video);
    result.cp = timeCommand("cp '" + video + "' '" + scratch.path() + "/copy.mp4'");
    fs::remove(scratch.path() + "/copy.mp4");
    Host host(data.path(), library.path());
    auto start = Clock::now();
    auto saved = host.call("saveVideo", {{"path", "file://" + video}});
    result.save = secondsSince(start);
    start = Clock::now();
    auto exported = host.call("getMediaByIdentifier", {{"identifier", *saved.find("identifier")->asString()}});
    result.exportSeconds = secondsSince(start);
    std::string path = exported.find("path")->asString()->substr(7);
    if (fs::file_size(path) != result.bytes) die("the export's size differs");
    result.peak = benchsupport::peakKiB(host.pid());
    return result;
  };
  Run small = run(64);
  Run large = run(mebibytes);
  std::printf("video of %.0f MiB: saveVideo %.3f s, export %.3f s, cp %.3f s (save %.2f x cp, export %.2f x cp)\n",
              large.bytes / 1048576.0, large.save, large.exportSeconds, large.cp, large.save / large.cp,
              large.exportSeconds / large.cp);
  std::printf("host peak resident KiB: 64 MiB video %ld, %ld MiB video %ld\n", small.peak, mebibytes, large.peak);
}

}  // namespace

int main(int argc, char** argv) {
  long mebibytes = argc > 1 ? std::atol(argv[1]) : 1024;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::string only = argc > 2 ? argv[2] : "";
  if (only.empty() || only == "thumbnails") thumbnails();
  if (only.empty() || only == "catalogue") catalogueSize();
  if (only.empty() || only == "video") largeVideo(mebibytes);
  return 0;
}
