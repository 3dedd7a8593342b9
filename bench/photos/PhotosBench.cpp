// Photo library benchmarks, with their baselines side by side:
//  - importing 25 twelve-megapixel JPEGs (noise, so they compress like
//    photos) against `vipsthumbnail` making 25 thumbnails in one process,
//    the least work an import that makes renditions can do;
//  - fetchAssets with a limit of 25 in a catalogue of 100,000 assets against
//    one of 1,000 (goal: within 1.5 times).
// `bench_photos fill DIR N` fills a library with N small photos and exits.
#include <sys/wait.h>
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/PhotoLibrary.h"
#include "platform/linux/mediacodecs/VipsSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Ends the program when the library cannot be opened, so callers use the result without checking
// it.
std::shared_ptr<platform::PhotoLibrary> open(const std::string& folder) {
  auto library = platform::PhotoLibrary::open(folder);
  if (!library) {
    std::fprintf(stderr, "cannot open %s: %s\n", folder.c_str(), library.error().describe().c_str());
    std::exit(1);
  }
  return library.value();
}

// Appends to paths without clearing it. The files are numbered from 1000, so 25 photos are
// IMG_1000.jpg to IMG_1024.jpg.
void makePhotos(const std::string& folder, int count, std::vector<std::string>& paths) {
  platform::vipssupport::ensureStarted();
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    platform::vipssupport::VipsRef noise, shifted, image;
    vips_gaussnoise(noise.out(), 4000, 3000, "mean", 128.0, "sigma", 40.0, nullptr);
    // One noise band used three times gives a grey picture that still has the three channels of a
    // colour JPEG.
    VipsImage* bands[] = {noise.get(), noise.get(), noise.get()};
    vips_bandjoin(bands, shifted.out(), 3, nullptr);
    // The noise is floating point; the cast clips it to the 0 to 255 range of 8-bit samples.
    vips_cast_uchar(shifted.get(), image.out(), nullptr);
    // Joined noise bands carry no colour meaning, so the image is labelled sRGB before the JPEG
    // writer sees it.
    image.get()->Type = VIPS_INTERPRETATION_sRGB;
    std::string path = folder + "/IMG_" + std::to_string(1000 + i) + ".jpg";
    // libvips evaluates lazily, so the pixels of the steps above are mostly computed during this
    // save.
    if (vips_jpegsave(image.get(), path.c_str(), "Q", 90, nullptr) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
    paths.push_back(path);
  }
}

// Times the same 25 files three ways: one at a time, on four threads, and through vipsthumbnail.
// Making the photos is not timed, and each import gets its own library so the second does not meet
// the assets of the first.
void importBenchmark(const std::string& root) {
  std::vector<std::string> paths;
  std::printf("making 25 4000x3000 JPEGs...\n");
  makePhotos(root + "/photos", 25, paths);

  auto library = open(root + "/import-library");
  auto start = Clock::now();
  for (const auto& path : paths) {
    auto imported = library->importFile(path, std::nullopt);
    if (!imported) std::fprintf(stderr, "import failed: %s\n", imported.error().describe().c_str());
  }
  double importSeconds = secondsSince(start);

  // As `gangway-host photos import` does it: four files at a time.
  auto parallelLibrary = open(root + "/parallel-library");
  // The clock starts before the threads do, so their creation counts towards the parallel time.
  start = Clock::now();
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      // fetch_add hands each index to exactly one worker. A worker stops at its first index past
      // the end, so with 25 files and 4 workers the counter finishes at 29.
      for (std::size_t i; (i = next.fetch_add(1)) < paths.size();)
        if (!parallelLibrary->importFile(paths[i], std::nullopt)) std::fprintf(stderr, "import failed\n");
    });
  // The workers hold references to locals of this function, so they must be joined before those go
  // away and before the time is read.
  for (auto& worker : workers) worker.join();
  double parallelSeconds = secondsSince(start);

  fs::create_directories(root + "/thumbnails");
  // vipsthumbnail replaces %s with the input's base name, so IMG_1000.jpg becomes
  // thumbnails/IMG_1000.jpg. The paths are not quoted, so root must hold no spaces or shell
  // characters.
  std::string command = "vipsthumbnail -s 256 -o " + root + "/thumbnails/%s.jpg";
  for (const auto& path : paths) command += " " + path;
  start = Clock::now();
  int status = std::system(command.c_str());
  double baselineSeconds = secondsSince(start);
  std::printf("import of 25 12 MP JPEGs: %.2f s (%.0f ms each, renditions 256 and 1024 made)\n", importSeconds,
              importSeconds * 1000 / 25);
  std::printf("import of the same 25, four at a time: %.2f s\n", parallelSeconds);
  // The ratios are printed only on success, since the time of a failed command is no baseline.
  if (status == 0)
    std::printf("baseline, vipsthumbnail of the same 25 (one process): %.2f s; ratio %.2f one at a time, %.2f four "
                "at a time\n",
                baselineSeconds, importSeconds / baselineSeconds, parallelSeconds / baselineSeconds);
  else
    std::printf("baseline vipsthumbnail did not run (status %d)\n", status);
}

// Returns the mean seconds per fetch. Each fetch should give 25 assets, so 300 rounds should see
// 7,500; another total is reported but does not stop the run.
double fetchSeconds(platform::PhotoLibrary& library, const platform::PhotoFetchOptions& options, int rounds) {
  auto start = Clock::now();
  std::size_t seen = 0;
  for (int i = 0; i < rounds; ++i) seen += library.fetchAssets(options).size();
  if (seen != static_cast<std::size_t>(rounds) * 25) std::fprintf(stderr, "unexpected count %zu\n", seen);
  return secondsSince(start) / rounds;
}

void fetchBenchmark(const std::string& root) {
  auto small = open(root + "/small");
  auto large = open(root + "/large");
  auto start = Clock::now();
  (void)small->addSyntheticPhotosForTesting(1000, std::chrono::system_clock::now());
  (void)large->addSyntheticPhotosForTesting(100000, std::chrono::system_clock::now());
  std::printf("filled 1,000 + 100,000 assets in %.1f s\n", secondsSince(start));
  // A few videos in each, the oldest assets: a newest-first walk over every
  // asset would pass all the photos before it found them.
  for (const auto& folder : {root + "/small", root + "/large"})
    if (std::system(("sqlite3 '" + folder + "/catalogue.sqlite' 'UPDATE assets SET media_type = 2 WHERE seq <= 30'")
                        .c_str()) != 0)
      std::fprintf(stderr, "could not mark the videos\n");

  // The options are given in the order limit, media types, sort keys. The flag in a sort key means
  // ascending: false puts the longest first, true the narrowest. The 30 marked videos are enough
  // to fill a limit of 25.
  struct Query {
    const char* name;
    platform::PhotoFetchOptions options;
  };
  std::vector<Query> queries;
  queries.push_back({"newest 25 photos", {25, {platform::AssetMediaType::image}, {}}});
  queries.push_back({"newest 25 videos", {25, {platform::AssetMediaType::video}, {}}});
  queries.push_back(
      {"longest 25 videos", {25, {platform::AssetMediaType::video}, {{platform::AssetSortKey::duration, false}}}});
  queries.push_back({"newest 25, every type", {25, {}, {}}});
  queries.push_back({"25 narrowest first", {25, {}, {{platform::AssetSortKey::pixelWidth, true}}}});
  queries.push_back({"oldest 25 videos/photos", {25, {platform::AssetMediaType::image, platform::AssetMediaType::video},
                                                 {{platform::AssetSortKey::creationDate, true}}}});
  for (const auto& query : queries) {
    // These 20 rounds are discarded, so that caches filled by the first fetches do not distort the
    // timed ones.
    fetchSeconds(*small, query.options, 20);  // warm
    fetchSeconds(*large, query.options, 20);
    // The ratio is large over small: 30 us against 20 us gives 1.5, just within the goal.
    double s = fetchSeconds(*small, query.options, 300), l = fetchSeconds(*large, query.options, 300);
    std::printf("fetchAssets %-24s 1,000: %7.1f us   100,000: %7.1f us   ratio %.2f (goal <= 1.5)\n", query.name,
                s * 1e6, l * 1e6, l / s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Fill mode needs exactly three arguments; any other command line runs both benchmarks.
  if (argc == 4 && std::string(argv[1]) == "fill") {
    auto library = open(argv[2]);
    auto made = library->addSyntheticPhotosForTesting(std::atoll(argv[3]), std::chrono::system_clock::now());
    if (!made) {
      std::fprintf(stderr, "fill failed: %s\n", made.error().describe().c_str());
      return 1;
    }
    std::printf("%zu assets added to %s\n", made->size(), argv[2]);
    return 0;
  }
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/gangway-photos-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string root = pattern;
  importBenchmark(root);
  fetchBenchmark(root);
  // Both benchmarks have returned, so their local library handles are released before the folder
  // goes.
  fs::remove_all(root);
  return 0;
}
