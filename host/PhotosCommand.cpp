/*
 * Runs a command line that imports files into a photo library, lists its albums or creates one.
 * runPhotosCommand parses all arguments and checks that they fit the command before it opens the
 * library, so a mistyped command leaves the folder alone. Imports are spread over a few threads
 * that fill a shared list of results, while the calling thread prints them in order. Identifiers
 * and listings go to standard output, refusals and progress to standard error, so the output can
 * be piped. Status 2 stands for unusable arguments or an unusable library, 1 for a refused import
 * or album.
 */
#include "host/PhotosCommand.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "host/HostPaths.h"
#include "platform/PhotoLibrary.h"

namespace host {
namespace {

int usage(const std::string& reason) {
  std::fprintf(stderr, "gangway-host photos: %s\n%s", reason.c_str(), photosUsageText());
  return 2;
}

// What parse() collects without judging it: runPhotosCommand decides which options and how many
// operands a command allows. An empty optional means the option was not given.
struct Arguments {
  std::string command;
  std::optional<std::string> library;
  std::optional<std::string> album;
  bool shared = false;
  bool help = false;
  std::vector<std::string> operands;
};

// Returns the problem, or nullopt when there is none. The first word that is not an option becomes
// the command, the others operands: "--library /p import a.jpg b.jpg" gives library "/p", command
// "import" and two operands. A repeated option keeps its last value.
std::optional<std::string> parse(const std::vector<std::string>& arguments, Arguments& parsed) {
  bool onlyOperands = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    auto value = [&](const char* option) -> std::optional<std::string> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      (void)option;
      // Moves the loop's own index, so the value is consumed here and taken as it stands, even if
      // it starts with a dash.
      return arguments[++i];
    };
    if (!onlyOperands && (argument == "--help" || argument == "-h")) {
      parsed.help = true;
    } else if (!onlyOperands && argument == "--") {
      // Lets a file named "-a.jpg" be imported: later words skip the option tests.
      onlyOperands = true;
    } else if (!onlyOperands && argument == "--library") {
      parsed.library = value("--library");
      if (!parsed.library) return "--library needs a folder";
    } else if (!onlyOperands && argument == "--album") {
      parsed.album = value("--album");
      if (!parsed.album) return "--album needs an album identifier";
    } else if (!onlyOperands && argument == "--shared") {
      parsed.shared = true;
    } else if (!onlyOperands && argument.size() > 1 && argument[0] == '-') {
      // A lone "-" is too short to match and passes as an ordinary word.
      return "unknown option " + argument;
    } else if (parsed.command.empty()) {
      parsed.command = argument;
    } else {
      parsed.operands.push_back(argument);
    }
  }
  return std::nullopt;
}

// Tabs and line breaks in a title would break the line format.
std::string oneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return line;
}

const char* typeOf(const platform::Collection& collection) {
  switch (collection.kind) {
    case platform::CollectionKind::smartAlbum: return "smart";
    case platform::CollectionKind::album: return "album";
    case platform::CollectionKind::sharedAlbum: return "shared";
    case platform::CollectionKind::folder: return "folder";
  }
  return "album";
}

// A few files are decoded at once (each import makes its renditions); the
// identifiers and refusals are still printed in the order of the files.
int runImport(platform::PhotoLibrary& library, const Arguments& arguments) {
  const auto& files = arguments.operands;
  bool progress = ::isatty(STDERR_FILENO) && files.size() > 1;
  // Sized once and never resized, so references to its elements stay valid. An empty optional
  // marks a file whose import has not finished.
  std::vector<std::optional<platform::Result<std::string>>> results(files.size());
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<std::size_t> next{0};
  // hardware_concurrency() may return 0, which the clamp raises to 1. With 16 cores and 2 files,
  // the clamp gives 4 and the next line cuts that to 2.
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  workers = std::min<unsigned>(workers, static_cast<unsigned>(files.size()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      // fetch_add hands each index to one worker only. With 3 files and 2 workers, 0, 1 and 2 are
      // each drawn once, and drawing 3 or 4 ends a worker's loop.
      for (std::size_t index; (index = next.fetch_add(1)) < files.size();) {
        auto imported = library.importFile(files[index], arguments.album);
        // Taken only after the import, so that imports can overlap and just the storing of results
        // is serialized.
        std::lock_guard lock(mutex);
        results[index] = std::move(imported);
        finished.notify_all();
      }
    });

  int status = 0;
  std::size_t done = 0;
  for (std::size_t index = 0; index < files.size(); ++index) {
    std::unique_lock lock(mutex);
    // The predicate covers a result stored before this wait began, and wakeups meant for another
    // file's result.
    finished.wait(lock, [&] { return results[index].has_value(); });
    auto& imported = *results[index];
    // Printing needs no lock: a slot is written once, and this one is already filled.
    lock.unlock();
    ++done;
    // Returns to the start of the line and erases the progress text, so that it does not run into
    // what is printed next.
    if (progress) std::fprintf(stderr, "\r\033[K");
    if (imported) {
      std::printf("%s\n", imported.value().c_str());
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "gangway-host photos: %s\n", imported.error().description.c_str());
      // The loop goes on after a refusal; one refused file is enough to make the final status 1.
      status = 1;
    }
    if (progress) std::fprintf(stderr, "imported %zu/%zu", done, files.size());
  }
  // Each result is in by now, but a worker may still be leaving its loop. Destroying an unjoined
  // std::thread ends the process, and the workers use this function's locals by reference.
  for (auto& worker : pool) worker.join();
  if (progress) std::fprintf(stderr, "\n");
  return status;
}

int runAlbums(platform::PhotoLibrary& library) {
  std::vector<platform::Collection> collections =
      library.fetchAssetCollections(platform::AssetCollectionType::smartAlbum, platform::AssetCollectionSubtype::any);
  for (auto& album : library.fetchAssetCollections(platform::AssetCollectionType::album,
                                                   platform::AssetCollectionSubtype::any))
    collections.push_back(std::move(album));
  // Only folders are kept from this fetch, so an album it returns is not listed again after the
  // fetch above.
  for (auto& collection : library.fetchTopLevelUserCollections())
    if (collection.kind == platform::CollectionKind::folder) collections.push_back(std::move(collection));
  // One line per collection: identifier, type and title, separated by tabs. A collection without a
  // title still gets its third field, left empty.
  for (const auto& collection : collections)
    std::printf("%s\t%s\t%s\n", collection.localIdentifier.c_str(), typeOf(collection),
                oneLine(collection.localizedTitle.value_or("")).c_str());
  return 0;
}

}  // namespace

const char* photosUsageText() {
  return "usage: gangway-host photos import [--library DIR] [--album ID] FILES...\n"
         "       gangway-host photos albums [--library DIR]\n"
         "       gangway-host photos create-album [--library DIR] [--shared] NAME\n"
         "The library defaults to the host's photo library (under $XDG_DATA_HOME/gangway/photos).\n";
}

int runPhotosCommand(const std::vector<std::string>& arguments) {
  Arguments parsed;
  if (auto problem = parse(arguments, parsed)) return usage(*problem);
  // Comes before the command checks, so "import --help" works without files. An unknown option
  // beside --help has already failed in parse().
  if (parsed.help) {
    std::printf("%s", photosUsageText());
    return 0;
  }
  if (parsed.command.empty()) return usage("which command: import, albums or create-album?");
  if (parsed.command != "import" && parsed.command != "albums" && parsed.command != "create-album")
    return usage("unknown command " + parsed.command);
  if (parsed.command == "import" && parsed.operands.empty()) return usage("import needs at least one file");
  if (parsed.command == "albums" && !parsed.operands.empty()) return usage("albums takes no operands");
  if (parsed.command == "create-album" && parsed.operands.size() != 1) return usage("create-album needs one NAME");
  if (parsed.album && parsed.command != "import") return usage("--album is an option of import");
  if (parsed.shared && parsed.command != "create-album") return usage("--shared is an option of create-album");

  std::string folder =
      std::filesystem::absolute(parsed.library.value_or(defaultPhotoLibraryDirectory())).lexically_normal().string();
  auto library = platform::PhotoLibrary::open(folder);
  if (!library) {
    std::fprintf(stderr, "gangway-host photos: unusable photo library: %s\n", library.error().description.c_str());
    return 2;
  }
  if (parsed.command == "import") return runImport(**library, parsed);
  if (parsed.command == "albums") return runAlbums(**library);
  auto made = (*library)->createCollection(
      parsed.operands[0], parsed.shared ? platform::CollectionKind::sharedAlbum : platform::CollectionKind::album);
  if (!made) {
    std::fprintf(stderr, "gangway-host photos: %s\n", made.error().description.c_str());
    return 1;
  }
  std::printf("%s\n", made->localIdentifier.c_str());
  return 0;
}

}  // namespace host
