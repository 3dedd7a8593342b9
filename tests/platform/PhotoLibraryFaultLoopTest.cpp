// Every fault point of every kind of photo library change failing in turn:
// the n-th file system call or catalogue statement of the change fails
// (PhotoLibrary::failNthStepForTesting), for n = 1, 2, ... until the change
// gets through without meeting it. Each failure must be reported as one,
// with a reason, and leave the library exactly as it was: catalogue intact,
// no asset, album or membership added, no file added in the library folder.
// The same change, with no fault, then succeeds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "platform/PhotoLibrary.h"
#include "tests/platform/PhotoTestMedia.h"
#include "tests/support/TempDir.h"

using platform::AssetResourceType;
using platform::Collection;
using platform::CollectionKind;
using platform::PhotoLibraryChanges;
using platform::URL;

namespace {

namespace fs = std::filesystem;

// One form for both ways a change reports: the outcome of a change block and the Result of a
// direct call.
struct Outcome {
  bool success = false;
  std::optional<platform::PlatformError> error;
};

// Drops the value, which the loop has no use for, and keeps the error only when there is one.
template <class T>
Outcome outcomeOf(const platform::Result<T>& result) {
  if (result) return {true, std::nullopt};
  return {false, result.error()};
}

// What a change may add or alter, as the library's own fetches and the
// library folder show it.
struct LibraryState {
  std::set<std::string> assets;       // identifier, favourite, modification date
  std::set<std::string> collections;  // identifier, kind, title, parent
  std::set<std::string> memberships;  // album identifier / asset identifier
  std::map<std::string, std::uintmax_t> files;  // every file of the folder but the catalogue's, with its size
  // Compares all the fields. A field added here joins the comparison by itself, but difference()
  // needs its own line to name it in a failure.
  bool operator==(const LibraryState&) const = default;
};

// What `after` has that `before` has not, and the other way round.
std::string difference(const LibraryState& before, const LibraryState& after) {
  std::string text;
  // Looks both ways, as an altered entry is a different string. An asset whose modification date
  // changed appears twice, once as added with the new date and once as gone with the old.
  auto compare = [&](const char* what, const std::set<std::string>& was, const std::set<std::string>& is) {
    for (const auto& item : is)
      if (!was.count(item)) text += std::string("\n  added ") + what + ": " + item;
    for (const auto& item : was)
      if (!is.count(item)) text += std::string("\n  gone ") + what + ": " + item;
  };
  compare("asset", before.assets, after.assets);
  compare("collection", before.collections, after.collections);
  compare("membership", before.memberships, after.memberships);
  // Puts the size into the text, so a file that kept its name but changed its length shows up too.
  auto names = [](const LibraryState& state) {
    std::set<std::string> lines;
    for (const auto& [name, size] : state.files) lines.insert(name + " (" + std::to_string(size) + " bytes)");
    return lines;
  };
  compare("file", names(before), names(after));
  return text;
}

// A small library holding one photo (the subject of the asset edits), one
// album and one folder, and the sources new assets are made from.
struct Fixture {
  // Declared first, because the members below make their paths and files in it.
  testsupport::TempDir dir;
  std::string folder = dir / "library";
  std::shared_ptr<platform::PhotoLibrary> library = phototest::openLibrary(folder);
  // Larger than the small rendition, so that a photo has one.
  platform::Data photo = phototest::photoData({400, 300, "jpeg", "2024:03:05 16:07:09", "+02:00"});
  std::string photoFile = phototest::makePhoto(dir / "IMG_0001.JPG", {400, 300});
  std::string videoFile = phototest::fixture("rotated.mov");
  // Set by the constructor's change block; the edits of an existing asset refer to it.
  std::string assetIdentifier;
  Collection album;
  Collection albumFolder;

  // No fault is armed yet, so the setup is expected to succeed. A constructor cannot hold fatal
  // assertions: without a library it returns early, and the test's own check of f.library reports
  // it.
  Fixture() {
    if (!library) return;
    album = library->createCollection("Holidays", CollectionKind::album).value();
    albumFolder = library->createCollection("Years", CollectionKind::folder).value();
    auto outcome = phototest::performAndWait(*library, [&](PhotoLibraryChanges& changes) {
      auto& request = changes.creationRequestForAsset();
      request.addResource(AssetResourceType::photo, photo);
      assetIdentifier = request.placeholderForCreatedAsset().localIdentifier;
    });
    EXPECT_TRUE(outcome.success) << (outcome.error ? outcome.error->describe() : "");
  }

  // Runs a block on the library and keeps only what the loop compares.
  Outcome perform(platform::PhotoLibrary::ChangeBlock block) {
    auto outcome = phototest::performAndWait(*library, std::move(block));
    return {outcome.success, outcome.error};
  }

  // The new asset of a change block, put in `into` when given.
  Outcome performCreation(const std::function<platform::AssetCreationRequest*(PhotoLibraryChanges&)>& create,
                          const Collection* into) {
    // The request is made inside the block, since it belongs to the changes object handed to it.
    // The asset joins the album by its placeholder, so creation and membership make up one change.
    return perform([&](PhotoLibraryChanges& changes) {
      auto* request = create(changes);
      ASSERT_NE(request, nullptr);
      if (into) {
        auto* change = changes.changeRequestForAssetCollection(*into);
        ASSERT_NE(change, nullptr);
        change->addAssets(std::vector<platform::ObjectPlaceholder>{request->placeholderForCreatedAsset()});
      }
    });
  }

  // The pointer leads to a request held by `changes`, so it is for use inside the block only.
  platform::AssetCreationRequest* photoFromData(PhotoLibraryChanges& changes) {
    auto& request = changes.creationRequestForAsset();
    request.addResource(AssetResourceType::photo, photo);
    return &request;
  }
  // The same kind of request as above, given a file URL in place of bytes, which takes the library
  // through its copying of files.
  platform::AssetCreationRequest* photoFromFile(PhotoLibraryChanges& changes) {
    auto& request = changes.creationRequestForAsset();
    request.addResource(AssetResourceType::photo, URL::fileURL(photoFile));
    return &request;
  }
  // May be null when the URL is refused; performCreation checks for that.
  platform::AssetCreationRequest* videoFromFile(PhotoLibraryChanges& changes) {
    return changes.creationRequestForAssetFromVideo(URL::fileURL(videoFile));
  }

  // Goes through the library's ordinary fetches, so no fault should be armed while it runs.
  LibraryState state() const {
    LibraryState state;
    for (const auto& asset : library->fetchAssets(platform::PhotoFetchOptions{})) {
      // An asset without a modification date is written as 0, so that gaining one counts as a
      // change.
      auto modified = asset.modificationDate ? asset.modificationDate->time_since_epoch().count() : 0;
      state.assets.insert(asset.localIdentifier + (asset.favorite ? " favourite " : " ") + std::to_string(modified));
    }
    auto collections = library->fetchAssetCollections(platform::AssetCollectionType::album,
                                                      platform::AssetCollectionSubtype::any);
    // The fetch by type gives albums but no folders, so folders come from the top level. The
    // albums found there are passed over, being listed already.
    for (const auto& collection : library->fetchTopLevelUserCollections())
      if (collection.kind == CollectionKind::folder) collections.push_back(collection);
    for (const auto& collection : collections) {
      // Kind, title and parent are part of the text, so a change to one of them makes another
      // entry.
      state.collections.insert(collection.localIdentifier + " " + std::to_string(static_cast<int>(collection.kind)) +
                               " " + collection.localizedTitle.value_or("-") + " " +
                               collection.parentIdentifier.value_or("-"));
      for (const auto& asset : library->fetchAssets(collection, platform::PhotoFetchOptions{}))
        state.memberships.insert(collection.localIdentifier + "/" + asset.localIdentifier);
    }
    // Walks the whole folder and not just originals and renditions, so a temporary file left
    // anywhere in it is noticed.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      std::string name = fs::relative(entry.path(), folder).string();
      // The catalogue's own files change with every transaction, even one
      // rolled back; what it holds is compared above.
      if (name.starts_with("catalogue.sqlite")) continue;
      // Folders are recorded too, with size 0, so a new empty one also makes a difference.
      state.files[name] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return state;
  }
};

// One kind of change to be tried. The fixture is passed in, so the table holds no library and each
// test works on its own.
struct Row {
  const char* kind;
  const char* reason;
  std::function<Outcome(Fixture&)> change;
  // Run before each attempt, with no fault, so that every attempt has
  // something to change.
  std::function<void(Fixture&)> prepare = nullptr;
};

// Every kind of change the library has (it has no deletion of assets).
const std::vector<Row>& rows() {
  // Built on first use and then shared. A row's index is the test's parameter.
  static const std::vector<Row> table = {
      {"photo from data", "a new file written, its rendition, one asset row",
       [](Fixture& f) { return f.performCreation([&](auto& c) { return f.photoFromData(c); }, nullptr); }},
      {"photo from data, into an album", "adds the album's lookup and the membership to the transaction",
       [](Fixture& f) { return f.performCreation([&](auto& c) { return f.photoFromData(c); }, &f.album); }},
      {"photo from data, into a new album", "the album and its first asset are one change",
       [](Fixture& f) {
         // The album is not stored when the asset is added, so the membership is recorded by the
         // album's placeholder identifier and not through a Collection.
         return f.perform([&](PhotoLibraryChanges& changes) {
           auto& album = changes.creationRequestForAssetCollection("New");
           auto* request = f.photoFromData(changes);
           platform::AssetCollectionChangeRequest add(album.placeholderForCreatedAssetCollection().localIdentifier);
           add.addAssets(std::vector<platform::ObjectPlaceholder>{request->placeholderForCreatedAsset()});
           changes.collectionChanges().push_back(add);
         });
       }},
      {"photo from a file", "the file is copied in the kernel, not written from memory",
       [](Fixture& f) { return f.performCreation([&](auto& c) { return f.photoFromFile(c); }, nullptr); }},
      {"photo from a file, into an album", "copy and membership together",
       [](Fixture& f) { return f.performCreation([&](auto& c) { return f.photoFromFile(c); }, &f.album); }},
      {"video from a file", "copied, then its poster frame's rendition written",
       [](Fixture& f) { return f.performCreation([&](auto& c) { return f.videoFromFile(c); }, nullptr); }},
      {"video from a file, into an album", "copy, rendition and membership together",
       [](Fixture& f) { return f.performCreation([&](auto& c) { return f.videoFromFile(c); }, &f.album); }},
      {"import of a photo", "importFile runs on the caller's thread, not the library's queue",
       [](Fixture& f) { return outcomeOf(f.library->importFile(f.photoFile, std::nullopt)); }},
      {"import of a photo, into an album", "importFile's album is looked up inside the transaction too",
       [](Fixture& f) { return outcomeOf(f.library->importFile(f.photoFile, f.album.localIdentifier)); }},
      {"import of a video", "a video import on the caller's thread",
       [](Fixture& f) { return outcomeOf(f.library->importFile(f.videoFile, std::nullopt)); }},
      {"import of a video, into an album", "a video import with its membership",
       [](Fixture& f) { return outcomeOf(f.library->importFile(f.videoFile, f.album.localIdentifier)); }},
      {"album in a change block", "a catalogue-only change on the library's queue",
       [](Fixture& f) {
         return f.perform([](PhotoLibraryChanges& changes) { changes.creationRequestForAssetCollection("Block"); });
       }},
      {"existing asset into an album", "a membership alone (a new album each time, so each attempt adds one)",
       [](Fixture& f) {
         // The album is read from the fixture when the change runs, so it is the fresh one that
         // prepare has just put there.
         return f.perform([&](PhotoLibraryChanges& changes) {
           auto* change = changes.changeRequestForAssetCollection(f.album);
           ASSERT_NE(change, nullptr);
           change->addAssets(std::vector<std::string>{f.assetIdentifier});
         });
       },
       [](Fixture& f) { f.album = f.library->createCollection("Fresh", CollectionKind::album).value(); }},
      {"album", "createCollection on the caller's thread",
       [](Fixture& f) { return outcomeOf(f.library->createCollection("Album", CollectionKind::album)); }},
      {"shared album", "another kind, same statements",
       [](Fixture& f) { return outcomeOf(f.library->createCollection("Shared", CollectionKind::sharedAlbum)); }},
      {"folder", "a folder holds collections, not assets",
       [](Fixture& f) { return outcomeOf(f.library->createCollection("Folder", CollectionKind::folder)); }},
      {"album in a folder", "the parent folder is looked up inside the transaction",
       [](Fixture& f) {
         // The parent is the folder made in the fixture's constructor.
         return outcomeOf(
             f.library->createCollection("Inner", CollectionKind::album, f.albumFolder.localIdentifier));
       }},
      {"favourite", "an update of one row (made no favourite again before each attempt)",
       [](Fixture& f) { return outcomeOf(f.library->setFavorite(f.assetIdentifier, true)); },
       [](Fixture& f) { ASSERT_TRUE(f.library->setFavorite(f.assetIdentifier, false)); }},
      {"no longer favourite", "the update back",
       [](Fixture& f) { return outcomeOf(f.library->setFavorite(f.assetIdentifier, false)); },
       [](Fixture& f) { ASSERT_TRUE(f.library->setFavorite(f.assetIdentifier, true)); }},
  };
  return table;
}

// Each kind its own test, so that ctest runs them side by side.
class PhotoLibraryFaultLoop : public ::testing::TestWithParam<std::size_t> {};

// First runs the change without a fault to learn its number of steps, then repeats it with step n
// failing, for rising n. The order in a round is fixed: prepare, take the state, arm the fault,
// run, read the step count, disarm. Only then is the result judged.
TEST_P(PhotoLibraryFaultLoop, EveryFaultPointFailingInTurn) {
  // Keeps the loop from running for ever if a change met its fault at every n.
  constexpr std::uint64_t bound = 2000;
  const Row& row = rows()[GetParam()];
  SCOPED_TRACE(std::string(row.kind) + " (" + row.reason + ")");
  Fixture f;
  ASSERT_TRUE(f.library);
  if (row.prepare) row.prepare(f);
  // Zero arms no fault, so this run gives the reference.
  f.library->failNthStepForTesting(0);
  auto clean = row.change(f);
  ASSERT_TRUE(clean.success) << (clean.error ? clean.error->describe() : "");
  const std::uint64_t steps = f.library->stepsOfLastChangeForTesting();
  // With no steps the loop would end in its first round having tested nothing.
  ASSERT_GT(steps, 0u) << "a change with no fault point";

  std::uint64_t n = 1;
  for (;; ++n) {
    ASSERT_LE(n, bound);
    // Before the state is taken, so that what it does belongs to `before` and is not blamed on the
    // change.
    if (row.prepare) row.prepare(f);
    // Taken anew in each round, because the successful repeat at the end of the previous one has
    // altered the library.
    const LibraryState before = f.state();
    f.library->failNthStepForTesting(n);
    auto failed = row.change(f);
    // Read at once, while the attempt is still the last change the library has made.
    const std::uint64_t passed = f.library->stepsOfLastChangeForTesting();
    // Disarmed before anything else uses the library, or a check or the repeat could meet the
    // fault.
    f.library->failNthStepForTesting(0);
    // Take a change of 3 steps. For n = 1, 2 and 3 the fault is met and the round goes on to the
    // checks. For n = 4 only 3 steps were made, 3 < 4, and the loop ends with n - 1 = 3.
    if (passed < n) {
      // The fault was never met: this is the change's clean run.
      EXPECT_TRUE(failed.success) << (failed.error ? failed.error->describe() : "");
      break;
    }
    SCOPED_TRACE("fault point " + std::to_string(n) + " of " + std::to_string(steps));
    EXPECT_FALSE(failed.success) << "a failed step reported as a success";
    // A success has no error to examine and has rightly altered the library, so the checks below
    // would only repeat the failure in other words.
    if (failed.success) continue;
    ASSERT_TRUE(failed.error.has_value());
    // The reason tells the disk error, not another cause it was taken for.
    const auto& reason = failed.error->description;
    // Two wordings for the same kind of fault: the first is the system's text for EIO, from a file
    // system call, the second is SQLite's own, from a statement.
    EXPECT_TRUE(reason.find("Input/output error") != std::string::npos ||
                reason.find("disk I/O error") != std::string::npos)
        << failed.error->describe();
    EXPECT_EQ(f.library->integrityCheckForTesting(), "ok");
    const LibraryState after = f.state();
    // The difference is worked out only when the states are unequal, and names the entries left
    // behind or lost.
    EXPECT_TRUE(after == before) << "the failed change left" << difference(before, after)
                                 << "\nreason: " << failed.error->describe();
    // Shows that the failure did not leave the library unable to work. The result stays, so photos
    // and albums pile up from round to round, and the change must be one that can be made
    // repeatedly, with the same title for instance.
    auto again = row.change(f);
    EXPECT_TRUE(again.success) << "with no fault the same change succeeds: "
                               << (again.error ? again.error->describe() : "");
  }
  // Ties the loop to the reference run: ending early or late would mean that the number of steps
  // differs between attempts.
  EXPECT_EQ(n - 1, steps) << "every fault point of the clean run was tried";
  std::printf("%-36s %3llu fault points\n", row.kind, static_cast<unsigned long long>(n - 1));
  // Puts the number into the test report as well, where it can be followed without reading the
  // output.
  RecordProperty("fault_points", static_cast<int>(n - 1));
}

// GoogleTest allows only letters, digits and underscores in these names, so other characters are
// dropped and the next letter becomes a capital. "photo from data, into an album" gives
// "PhotoFromDataIntoAnAlbum". Names must be unique, so two kinds may not differ in punctuation or
// spacing alone.
std::string nameOf(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  bool upper = true;
  for (char c : std::string(rows()[info.param].kind)) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

// The range leaves out its end, so the indices run from 0 to the last row, and a row added to the
// table becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(EveryKindOfChange, PhotoLibraryFaultLoop, ::testing::Range<std::size_t>(0, rows().size()),
                         nameOf);

}  // namespace
