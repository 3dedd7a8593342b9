/*
 * Keeps a photo library as a folder of original files, a folder of JPEG renditions and an SQLite
 * catalogue whose rows name those files. New assets are staged under temporary names and renamed
 * into place inside one catalogue transaction, so that a change that fails leaves neither rows nor
 * files. Change blocks and authorization requests run on one serial queue; fetches, imports,
 * favourites and collection creation run on the caller's thread and meet at the catalogue's mutex.
 * Opening takes a file lock before anything else is read, because leftovers may be cleared only by
 * a process that is alone with the library. Smart albums have no rows: a fixed table maps their
 * identifiers to fetch scopes.
 */
#include "platform/PhotoLibrary.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/DispatchQueue.h"
#include "platform/linux/LibraryFiles.h"
#include "platform/linux/MediaCodecs.h"
#include "platform/linux/PhotoCatalog.h"
#include "platform/linux/PosixCalls.h"
#include "platform/linux/Renditions.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* libraryDomain = codecs::mediaErrorDomain;
// Files of a change not yet committed carry this prefix; the sweep at open
// removes any an interrupted change left.
constexpr const char* stagingPrefix = ".incoming-";

// Codes used here: 1 for empty or unrecognised content, 2 for a missing or unsupported resource, 4
// for a source that cannot be read, 5 for a collection or asset that is missing or does not allow
// the change, 6 for a library folder that cannot be made.
PlatformError libraryError(std::int64_t code, std::string description) {
  return PlatformError{libraryDomain, code, std::move(description)};
}

// A built-in album is a query, not a stored list: scope picks its assets at each fetch. Its
// identifier is looked for in this table before the catalogue is asked for a stored collection.
struct SmartAlbum {
  const char* identifier;
  AssetCollectionSubtype subtype;
  const char* title;
  AssetScope::Kind scope;
};

// In the library's fixed order.
constexpr SmartAlbum smartAlbums[] = {
    {"5C3B4F0E-8D52-4A8E-9E51-000000000209/L0/040", AssetCollectionSubtype::smartAlbumRecents, "Recents",
     AssetScope::Kind::imagesAndVideos},
    {"5C3B4F0E-8D52-4A8E-9E51-000000000203/L0/040", AssetCollectionSubtype::smartAlbumFavorites, "Favorites",
     AssetScope::Kind::favorites},
    {"5C3B4F0E-8D52-4A8E-9E51-000000000202/L0/040", AssetCollectionSubtype::smartAlbumVideos, "Videos",
     AssetScope::Kind::videos},
};

Collection collectionOf(const SmartAlbum& album) {
  Collection collection;
  collection.localIdentifier = album.identifier;
  collection.localizedTitle = album.title;
  collection.kind = CollectionKind::smartAlbum;
  collection.subtype = album.subtype;
  return collection;
}

// The pointer leads into the constant table, so it stays valid for the whole run. Null sends the
// callers on to the catalogue.
const SmartAlbum* smartAlbumNamed(const std::string& identifier) {
  for (const auto& album : smartAlbums)
    if (identifier == album.identifier) return &album;
  return nullptr;
}

// A file name as stored: valid UTF-8 (invalid bytes become U+FFFD).
std::string validUTF8(const std::string& text) {
  // GLib returns a new allocation even for text that was valid, so it is copied and then freed.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result = valid;
  g_free(valid);
  return result;
}

// "a/b.jpg" gives "b.jpg", a path without a slash comes back whole, and one that ends in a slash
// gives an empty string.
std::string lastComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A random name part for the library's own files; no outside text is ever
// part of a path in the library.
std::string randomName() { return PhotoLibraryChanges::makeLocalIdentifier().substr(0, 36); }

}  // namespace

// State and working steps behind the public methods. The paths, the catalogue and the queue are
// set by open() before anyone else holds the library and are not replaced afterwards, so they are
// read without a lock; the prompter and the two test counters do change later and have a mutex and
// atomics of their own.
struct PhotoLibrary::Impl {
  std::string folder;
  std::string originals;
  std::string renditionsFolder;
  std::unique_ptr<PhotoCatalog> catalog;
  std::shared_ptr<DispatchQueue> queue;
  int lockDescriptor = -1;
  std::mutex prompterMutex;
  std::shared_ptr<PhotoAuthorizationPrompter> prompter;
  // failNthStepForTesting's plan for the next change, and the fault points
  // the last change passed.
  std::atomic<std::uint64_t> armedFault{0};
  std::atomic<std::uint64_t> stepsOfLastChange{0};

  // Around the steps of one change, on the thread that performs them.
  class ChangeSteps {
   public:
    // exchange(0) takes the armed number and disarms it in one step, so a planned fault strikes
    // one change only and a change started beside it on another thread gets 0.
    explicit ChangeSteps(Impl& impl) : impl_(impl), scope_(impl.armedFault.exchange(0)) {}
    // Stored from the destructor so that a change that returns early on a failure reports its
    // count too. The body runs before scope_ is destroyed, so the count can still be read.
    ~ChangeSteps() { impl_.stepsOfLastChange = scope_.counted(); }
    ChangeSteps(const ChangeSteps&) = delete;
    ChangeSteps& operator=(const ChangeSteps&) = delete;

   private:
    Impl& impl_;
    posix::FaultScope scope_;
  };

  ~Impl() {
    // Closing the descriptor gives up the lock held since open(). An Impl abandoned before the
    // lock file was opened still has -1 here.
    if (lockDescriptor >= 0) ::close(lockDescriptor);
  }

  // What a new asset is made from.
  struct Source {
    AssetResourceType type;
    const Data* data = nullptr;  // either the bytes...
    std::string path;            // ...or a file (named by path when `file` is set)
    const FileHandle* file = nullptr;  // ...or an open file
    std::string shownName;       // for reasons ("IMG_1.JPG")
  };

  // Files written for a change, removed again unless the change commits.
  struct Staging {
    // stageAsset lists an original here before creating it, so a copy that breaks off halfway is
    // removed as well.
    std::vector<std::string> temporary;           // staged, not yet renamed
    std::vector<std::pair<std::string, std::string>> moves;  // staged path -> final path
    std::vector<std::string> placed;              // renamed into place, not yet committed
    bool committed = false;
    ~Staging() {
      // Every return from apply() before the commit ends in this clean-up. A path stays in
      // temporary after its rename, so remove() is also given names that no longer exist.
      if (committed) return;
      for (const auto& path : temporary) libraryfiles::remove(path);
      for (const auto& path : placed) libraryfiles::remove(path);
    }
    // Renames the staged files into place and syncs the folders they went
    // to, so that no committed row can outlive its file in a crash.
    Status<> placeAll() {
      // A set, so each folder is synced once: an original and two renditions make three renames
      // but two syncs.
      std::set<std::string> folders;
      for (const auto& [from, to] : moves) {
        GW_TRY(libraryfiles::rename(from, to));
        // Noted after each single rename: when the third of four fails, the destructor finds
        // exactly the first two to remove.
        placed.push_back(to);
        folders.insert(to.substr(0, to.find_last_of('/')));
      }
      for (const auto& folder : folders) GW_TRY(libraryfiles::syncFolder(folder));
      return ok();
    }
  };

  // What staging hands to the transaction. The rows already carry the final file names, although
  // no file has them until placeAll() runs.
  struct StagedAsset {
    CatalogAsset row;
    std::vector<CatalogRendition> renditions;
  };

  // Brings the source into the library under a staging name, probes it for type and size, makes
  // the renditions from the copy and plans the renames in staging.moves. It does not touch the
  // catalogue. On a failure it just returns and leaves the removal of its files to staging, which
  // the caller must therefore keep alive.
  Result<StagedAsset> stageAsset(const std::string& identifier, const Source& source, Staging& staging) {
    std::string base = randomName();
    // Staged in the folder it will end up in, so the later rename stays within one directory and
    // moves no bytes. The prefix is what sweep() knows the file by if the process dies first.
    std::string stagedOriginal = originals + "/" + stagingPrefix + base;
    codecs::MediaInfo info;
    if (source.type == AssetResourceType::photo) {
      if (source.data) {
        if (source.data->empty()) return fail(libraryError(1, "The photo data is empty"));
        staging.temporary.push_back(stagedOriginal);
        GW_TRY(libraryfiles::writeNew(*source.data, stagedOriginal));
      } else {
        staging.temporary.push_back(stagedOriginal);
        GW_TRY(libraryfiles::copyNew(source.path, stagedOriginal, source.shownName, libraryDomain, 4));
      }
      // The staged copy is probed, not the source, so the stored type and size belong to the bytes
      // that are kept even if the source is changed meanwhile.
      auto probed = codecs::codecs().probeImageFile(stagedOriginal);
      if (!probed) {
        auto error = std::move(probed).error();
        // Keeps the probe's domain and code and only puts a name before the reason, as in
        // "IMG_1.JPG: reason". Bytes have no file name, so they get a fixed phrase.
        error.description = (source.data ? std::string("The photo data") : source.shownName) + ": " + error.description;
        return fail(std::move(error));
      }
      info = std::move(probed.value());
    } else if (source.type == AssetResourceType::video) {
      if (source.data) return fail(libraryError(2, "A video is added from a file, not from data"));
      // A file named by path is probed where it lies and copied once it
      // proves a video; an open file is copied first and probed in the
      // library's copy, so that no name is looked up again.
      std::string probedFile = source.path;
      if (source.file) {
        staging.temporary.push_back(stagedOriginal);
        GW_TRY(libraryfiles::copyNewFrom(source.file->fileDescriptor(), stagedOriginal, source.shownName,
                                         libraryDomain, 4));
        probedFile = stagedOriginal;
      } else if (::access(source.path.c_str(), R_OK) != 0) {
        return fail(libraryError(4, source.shownName + ": cannot be read: " +
                                        PlatformError::fromErrno(errno).description));
      }
      auto probed = codecs::codecs().probeVideoFile(probedFile);
      if (!probed) {
        auto error = std::move(probed).error();
        error.description = source.shownName + ": " + error.description;
        return fail(std::move(error));
      }
      info = std::move(probed.value());
      if (!source.file) {
        staging.temporary.push_back(stagedOriginal);
        GW_TRY(libraryfiles::copyNew(source.path, stagedOriginal, source.shownName, libraryDomain, 4));
      }
    } else {
      // apply() and importFile() pass on photos and videos alone, so this catches only a caller
      // added later with another type.
      return fail(libraryError(2, "The library takes photos and videos only"));
    }

    // Renditions, decoded from the staged copy (the bytes that are kept).
    std::string renditionPrefix = renditionsFolder + "/" + stagingPrefix + base + "_";
    auto made = renditions::makeRenditions(stagedOriginal, info.mediaType, {info.pixelWidth, info.pixelHeight},
                                           renditionPrefix, staging.temporary);
    if (!made) {
      auto error = std::move(made).error();
      error.description = (source.data ? std::string("The photo data") : source.shownName) + ": " + error.description;
      return fail(std::move(error));
    }

    StagedAsset staged;
    // The original and its renditions share one random base: base b with extension "jpg" and one
    // rendition of 400 by 300 gives b.jpg and b_400x300.jpg. The size in the name keeps several
    // renditions of one asset apart.
    std::string finalName = base + "." + info.fileExtension;
    staging.moves.emplace_back(stagedOriginal, originals + "/" + finalName);
    for (const auto& file : made.value()) {
      std::string name = base + "_" + std::to_string(file.size.width) + "x" + std::to_string(file.size.height) + ".jpg";
      staging.moves.emplace_back(file.path, renditionsFolder + "/" + name);
      staged.renditions.push_back({file.size.width, file.size.height, name});
    }
    auto now = std::chrono::system_clock::now();
    Asset& asset = staged.row.asset;
    asset.localIdentifier = identifier;
    asset.mediaType = info.mediaType;
    // The date found in the file wins over the moment of adding. The clock was read once, so an
    // asset whose file has no date gets equal creation and modification dates.
    asset.creationDate = info.creationDate.value_or(now);
    asset.modificationDate = now;
    asset.pixelWidth = info.pixelWidth;
    asset.pixelHeight = info.pixelHeight;
    asset.duration = info.duration;
    asset.location = info.location;
    asset.uniformTypeIdentifier = info.uniformType;
    // Bytes bring no name, so one is made from the random base: a base that starts with 1A2B3C4D
    // and extension "jpg" give IMG_1A2B3C4D.jpg. A source's own name is stored here as text for
    // display; the file on disk is named by finalName.
    asset.originalFilename =
        source.data ? "IMG_" + base.substr(0, 8) + "." + info.fileExtension : validUTF8(lastComponent(source.path));
    staged.row.fileName = finalName;
    staged.row.orientation = info.orientation;
    return staged;
  }

  // Applies what a change block recorded: files staged first, then one
  // transaction in which the staged files are renamed into place before the
  // commit; a failure anywhere removes every file of the change. Staging
  // touches only the change's own files, so imports on several threads
  // stage at once; the catalogue takes one transaction at a time.
  Status<> apply(PhotoLibraryChanges& changes, const std::vector<Source>* importSources = nullptr) {
    // Must live until after write() has returned: its destructor takes away the files of this
    // change on every path that does not reach committed = true.
    Staging staging;
    std::vector<StagedAsset> assets;
    std::size_t index = 0;
    for (auto& request : changes.assetCreations()) {
      Source source;
      if (importSources) {
        // Sources are matched to creation requests by position, so the list needs one entry for
        // each request, in the same order. importFile passes one of each.
        source = (*importSources)[index++];
      } else {
        const AssetCreationRequest::Resource* chosen = nullptr;
        // The first photo or video resource decides and the search stops there: a request with a
        // photo followed by a video adds the photo, and resources of other types are passed over.
        for (const auto& resource : request.resources())
          if (resource.type == AssetResourceType::photo || resource.type == AssetResourceType::video) {
            chosen = &resource;
            break;
          }
        if (!chosen) return fail(libraryError(2, "The new asset has no photo or video resource"));
        source.type = chosen->type;
        // Source borrows the bytes or the open file from the request instead of copying them, so
        // the request has to stay as it is until staging is done.
        if (auto* data = std::get_if<Data>(&chosen->source)) {
          source.data = data;
        } else if (auto* file = std::get_if<AssetCreationRequest::OpenFile>(&chosen->source)) {
          source.file = file->get();
          source.path = (*file)->path();
          source.shownName = lastComponent(source.path);
        } else {
          const URL& url = std::get<URL>(chosen->source);
          if (!url.isFileURL()) return fail(libraryError(4, url.absoluteString() + ": is not a file URL"));
          source.path = url.path();
          source.shownName = lastComponent(source.path);
        }
      }
      auto staged = stageAsset(request.placeholderForCreatedAsset().localIdentifier, source, staging);
      // One asset that cannot be staged ends the whole change before the transaction begins; files
      // staged for the earlier assets are removed with it.
      if (!staged) return fail(std::move(staged).error());
      assets.push_back(std::move(staged.value()));
    }

    // The order of the inserts matters: collections first, then assets with their renditions, then
    // memberships. The lookups in the last part run in this same transaction and see the rows just
    // inserted, so a block can create an album and an asset and put one into the other.
    Status<> written = catalog->write([&](PhotoCatalog::Writer& writer) -> Status<> {
      for (const auto& request : changes.collectionCreations()) {
        Collection collection;
        collection.localIdentifier = request.placeholderForCreatedAssetCollection().localIdentifier;
        collection.localizedTitle = request.title();
        collection.kind = CollectionKind::album;
        GW_TRY(writer.insertCollection(collection));
      }
      for (const auto& asset : assets) {
        GW_TRY(writer.insertAsset(asset.row));
        for (const auto& rendition : asset.renditions)
          GW_TRY(writer.insertRendition(asset.row.asset.localIdentifier, rendition));
      }
      for (const auto& request : changes.collectionChanges()) {
        // Three outcomes are told apart: the catalogue could not be read, no such collection
        // exists, or it exists but takes no content. Asking inside the transaction means no other
        // writer can remove the collection between this check and the insert.
        auto found = writer.collection(request.collectionIdentifier());
        if (!found) return fail(std::move(found).error());
        auto& collection = found.value();
        if (!collection) return fail(libraryError(5, "The album " + request.collectionIdentifier() + " does not exist"));
        if (!collection->collection.canPerformEditOperation(CollectionEditOperation::addContent))
          return fail(libraryError(5, "The collection " + request.collectionIdentifier() + " cannot take content"));
        for (const auto& assetIdentifier : request.assetIdentifiers()) {
          auto exists = writer.assetExists(assetIdentifier);
          if (!exists) return fail(std::move(exists).error());
          // One unknown asset fails the whole change, and the albums, assets and memberships
          // inserted so far are rolled back.
          if (!exists.value())
            return fail(libraryError(5, "The asset " + assetIdentifier + " does not exist"));
          GW_TRY(writer.addToCollection(request.collectionIdentifier(), assetIdentifier));
        }
      }
      // Last, so that rows that were refused never cause a rename, and a rename or sync that fails
      // still rolls the rows back.
      return staging.placeAll();
    });
    if (!written) return written;
    // Only now do committed rows name the files, so the destructor must leave them. If the commit
    // itself failed, the return above leaves this false and the files already renamed are removed
    // too.
    staging.committed = true;
    return ok();
  }

  // Removes what interrupted changes left: staged files, files no row names,
  // and rows whose original has gone (with their renditions and album
  // memberships). Runs only while no other process has the library open,
  // and only over a catalogue and an originals folder that were both there
  // before this open: a catalogue made afresh beside old files, or a folder
  // that is missing, unreadable or empty (a disk not mounted) while rows
  // name files in it, says the two do not belong together, not that changes
  // were interrupted, and nothing is removed.
  void sweep() {
    std::set<std::string> originalNames, renditionNames;
    for (auto& name : catalog->allOriginalFileNames()) originalNames.insert(std::move(name));
    for (auto& name : catalog->allRenditionFileNames()) renditionNames.insert(std::move(name));
    // Lists a folder, telling the staged files, those rows name and those
    // no row names apart; false when it could not be read to the end.
    struct Listing {
      std::set<std::string> present;
      std::vector<std::string> leftovers;
    };
    auto list = [](const std::string& folder, const std::set<std::string>& known, Listing& listing) {
      std::error_code error;
      // The error_code overloads keep the listing from throwing. A step that fails ends the loop
      // with error set, so a listing that broke off returns false instead of passing for a
      // complete one.
      for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // Rows hold final names only, so a staged name is a leftover without further question.
        // With rows naming a.jpg and b.jpg, a folder holding a.jpg, c.jpg and .incoming-d gives
        // a.jpg as present and the other two as leftovers; b.jpg shows up later as missing.
        if (name.rfind(stagingPrefix, 0) == 0 || !known.count(name))
          listing.leftovers.push_back(it->path().string());
        else
          listing.present.insert(name);
      }
      return !error;
    };
    Listing originalFiles, renditionFiles;
    // Both listings must be complete before the first file is deleted: a file that a broken
    // listing skipped would look lost, and its asset's row would be removed.
    if (!list(originals, originalNames, originalFiles) || !list(renditionsFolder, renditionNames, renditionFiles)) {
      std::fprintf(stderr, "gangway: the photo library's folders in %s cannot be read; nothing is cleaned up\n", folder.c_str());
      return;
    }
    // Stops only when not one named original is there. With 500 rows and no file, nothing is
    // touched; with one file present, the sweep goes on and the other 499 count as lost. A
    // catalogue without rows passes this test, and every file listed is then a leftover.
    if (!originalNames.empty() && originalFiles.present.empty()) {
      std::fprintf(stderr, "gangway: none of the photo library's %zu originals is in %s; its catalogue is kept as it is\n",
                   originalNames.size(), originals.c_str());
      return;
    }
    for (const auto& path : originalFiles.leftovers) ::unlink(path.c_str());
    for (const auto& path : renditionFiles.leftovers) ::unlink(path.c_str());
    const auto& presentOriginals = originalFiles.present;
    const auto& presentRenditions = renditionFiles.present;
    // The present sets hold only names that rows know, so equal counts mean equal sets: no row
    // lacks its file, and reading the whole catalogue is spared.
    if (presentOriginals.size() == originalNames.size() && presentRenditions.size() == renditionNames.size()) return;
    std::vector<std::string> lostAssets;
    for (const auto& row : catalog->fetchAssets({}, {}))
      if (!presentOriginals.count(row.fileName)) lostAssets.push_back(row.asset.localIdentifier);
    // Collected before the transaction, because removeAsset deletes the rendition rows and the
    // file names could not be looked up afterwards.
    std::vector<std::string> renditionFilesOfLost;
    for (const auto& identifier : lostAssets)
      for (const auto& rendition : catalog->renditions(identifier)) renditionFilesOfLost.push_back(rendition.fileName);
    (void)catalog->write([&](PhotoCatalog::Writer& writer) -> Status<> {
      for (const auto& identifier : lostAssets) GW_TRY(writer.removeAsset(identifier));
      // A rendition that is missing beside an original that is still there costs only its own row;
      // the asset stays.
      for (const auto& name : renditionNames)
        if (!presentRenditions.count(name)) GW_TRY(writer.removeRendition(name));
      return ok();
    });
    for (const auto& name : renditionFilesOfLost) ::unlink((renditionsFolder + "/" + name).c_str());
  }
};

namespace {
// Guards the process-wide pointer. shared() returns a copy of it, so a library that is replaced
// lives on until its last user lets go.
std::mutex sharedMutex;
std::shared_ptr<PhotoLibrary> sharedLibrary;
}  // namespace

// The steps depend on their order: folders, lock, catalogue, sweep, queue. The library object is
// made last, so nobody can start a change through it while the sweep is comparing files with rows.
// A failure on the way returns at once, and Impl's destructor gives the lock back.
Result<std::shared_ptr<PhotoLibrary>> PhotoLibrary::open(const std::string& folder) {
  auto impl = std::make_unique<Impl>();
  impl->folder = folder;
  impl->originals = folder + "/originals";
  impl->renditionsFolder = folder + "/renditions";
  std::error_code unused;
  // Has to be asked before the folders and the catalogue are made below, after which it would hold
  // for a brand-new library too. An error while looking counts as not there, which merely skips
  // the sweep.
  const bool wasThere = fs::is_directory(impl->originals, unused) && fs::exists(folder + "/catalogue.sqlite", unused);
  for (const auto& path : {impl->folder, impl->originals, impl->renditionsFolder}) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error || !fs::is_directory(path))
      return fail(libraryError(6, "The photo library folder " + path + " cannot be made: " + error.message()));
  }
  // A shared lock for as long as the library is open; the sweep needs the
  // lock alone, so it never removes the staged files of another process.
  std::string lockPath = folder + "/library.lock";
  // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would go
  // on holding the lock after the library is closed.
  impl->lockDescriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (impl->lockDescriptor < 0) return fail(PlatformError::fromErrno(errno, lockPath));
  // LOCK_NB makes this a question, not a wait. A flock belongs to the open file description, so a
  // second open() of the same folder in this process counts as another holder and does not sweep
  // either.
  bool alone = ::flock(impl->lockDescriptor, LOCK_EX | LOCK_NB) == 0;

  auto catalog = PhotoCatalog::open(folder + "/catalogue.sqlite");
  if (!catalog) return fail(std::move(catalog).error());
  impl->catalog = std::move(catalog.value());
  // Needs the exclusive lock. The LOCK_SH after it lets other processes in; for one that was not
  // alone, it waits while another still holds the lock exclusively, that is, until that one's
  // sweep is over.
  if (alone && wasThere) impl->sweep();
  ::flock(impl->lockDescriptor, LOCK_SH);
  impl->queue = DispatchQueue::makeSerial("PhotoLibrary");
  return std::shared_ptr<PhotoLibrary>(new PhotoLibrary(std::move(impl)));
}

PhotoLibrary::PhotoLibrary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
PhotoLibrary::~PhotoLibrary() = default;

std::shared_ptr<PhotoLibrary> PhotoLibrary::shared() {
  std::lock_guard lock(sharedMutex);
  // Null until setShared() has been given a library.
  return sharedLibrary;
}

void PhotoLibrary::setShared(std::shared_ptr<PhotoLibrary> library) {
  std::lock_guard lock(sharedMutex);
  sharedLibrary = std::move(library);
}

const std::string& PhotoLibrary::folder() const { return impl_->folder; }

// ---- Authorization ----------------------------------------------------------

PhotoAuthorizationStatus PhotoLibrary::authorizationStatus(PhotoAccessLevel level) const {
  auto stored = impl_->catalog->authorization(static_cast<int>(level));
  // A missing row and a number outside 0 to 4 both read as undecided, so an unexpected stored
  // value is not cast: 3 becomes a status, 7 becomes notDetermined.
  if (!stored || *stored < 0 || *stored > 4) return PhotoAuthorizationStatus::notDetermined;
  return static_cast<PhotoAuthorizationStatus>(*stored);
}

Status<> PhotoLibrary::setAuthorizationStatus(PhotoAccessLevel level, PhotoAuthorizationStatus status) {
  return impl_->catalog->write([&](PhotoCatalog::Writer& writer) {
    return writer.setAuthorization(static_cast<int>(level), static_cast<int>(status));
  });
}

void PhotoLibrary::setAuthorizationPrompter(std::shared_ptr<PhotoAuthorizationPrompter> prompter) {
  std::lock_guard lock(impl_->prompterMutex);
  impl_->prompter = std::move(prompter);
}

void PhotoLibrary::requestAuthorization(PhotoAccessLevel level, AuthorizationHandler handler) {
  // Held by the queued work and then by the prompt's answer, so the library stays alive while a
  // prompt is open, even if the caller has dropped its own pointer.
  auto self = shared_from_this();
  impl_->queue->async([self, level, handler = std::move(handler)]() mutable {
    auto status = self->authorizationStatus(level);
    if (status != PhotoAuthorizationStatus::notDetermined) {
      std::move(handler).run(status);
      return;
    }
    std::shared_ptr<PhotoAuthorizationPrompter> prompter;
    {
      // Copied under the lock and called outside it: a prompter that sets another one from within
      // its call does not deadlock, and one that is replaced meanwhile stays alive for this
      // prompt.
      std::lock_guard lock(self->impl_->prompterMutex);
      prompter = self->impl_->prompter;
    }
    if (!prompter) {
      // Nobody can be asked, so the answer is denied, but it is not stored: a later request, once
      // a prompter is set, can still ask.
      std::move(handler).run(PhotoAuthorizationStatus::denied);
      return;
    }
    // The answer is a OnceCallback, so the prompter can report it only once.
    prompter->presentAuthorizationPrompt(
        level, [self, level, handler = std::move(handler)](PhotoAuthorizationStatus answer) mutable {
          // An answer such as notDetermined is turned into denied, because storing it as it is
          // would make the next request prompt again.
          if (answer != PhotoAuthorizationStatus::authorized && answer != PhotoAuthorizationStatus::limited)
            answer = PhotoAuthorizationStatus::denied;
          // The answer may arrive on another thread, so the rest goes back to the serial queue,
          // where the attempt to store the status comes before the handler runs.
          self->impl_->queue->async([self, level, answer, handler = std::move(handler)]() mutable {
            (void)self->setAuthorizationStatus(level, answer);
            std::move(handler).run(answer);
          });
        });
  });
}

// ---- Collections ------------------------------------------------------------

std::vector<Collection> PhotoLibrary::fetchAssetCollections(AssetCollectionType type,
                                                            AssetCollectionSubtype subtype) const {
  std::vector<Collection> result;
  if (type == AssetCollectionType::smartAlbum) {
    // albumRegular and any give all the smart albums; a smart album's own subtype gives that one,
    // so smartAlbumVideos returns just Videos. The order is that of the table.
    for (const auto& album : smartAlbums)
      if (subtype == AssetCollectionSubtype::albumRegular || subtype == AssetCollectionSubtype::any ||
          subtype == album.subtype)
        result.push_back(collectionOf(album));
    return result;
  }
  std::vector<CollectionKind> kinds;
  // albumRegular asks for albums, albumCloudShared for shared albums and any for both. The false
  // passed below means albums inside folders are included.
  if (subtype == AssetCollectionSubtype::albumRegular || subtype == AssetCollectionSubtype::any)
    kinds.push_back(CollectionKind::album);
  if (subtype == AssetCollectionSubtype::albumCloudShared || subtype == AssetCollectionSubtype::any)
    kinds.push_back(CollectionKind::sharedAlbum);
  for (auto& row : impl_->catalog->collections(kinds, false)) result.push_back(std::move(row.collection));
  return result;
}

std::vector<Collection> PhotoLibrary::fetchAssetCollections(const std::vector<std::string>& localIdentifiers) const {
  std::vector<Collection> result;
  std::set<std::string> seen;
  for (const auto& identifier : localIdentifiers) {
    // insert() reports an identifier already met, so a repeat is skipped before any lookup. The
    // result follows the order of the request and leaves unknown ones out: B, X, A, B with no X
    // gives B, A.
    if (!seen.insert(identifier).second) continue;
    if (auto* smart = smartAlbumNamed(identifier))
      result.push_back(collectionOf(*smart));
    else if (auto row = impl_->catalog->collection(identifier))
      result.push_back(std::move(row->collection));
  }
  return result;
}

std::vector<Collection> PhotoLibrary::fetchTopLevelUserCollections() const {
  std::vector<Collection> result;
  // true leaves out what lies inside a folder. Shared albums are not among the kinds asked for.
  for (auto& row : impl_->catalog->collections({CollectionKind::album, CollectionKind::folder}, true))
    result.push_back(std::move(row.collection));
  return result;
}

Result<Collection> PhotoLibrary::createCollection(const std::optional<std::string>& title, CollectionKind kind,
                                                  const std::optional<std::string>& parentIdentifier) {
  if (kind == CollectionKind::smartAlbum)
    return fail(libraryError(5, "Smart albums follow from the assets and cannot be created"));
  Collection collection;
  collection.localIdentifier = PhotoLibraryChanges::makeLocalIdentifier();
  collection.localizedTitle = title;
  collection.kind = kind;
  collection.subtype =
      kind == CollectionKind::sharedAlbum ? AssetCollectionSubtype::albumCloudShared : AssetCollectionSubtype::albumRegular;
  collection.parentIdentifier = parentIdentifier;
  // Starts after the smart album refusal, so a call that changes nothing does not use up an armed
  // fault.
  Impl::ChangeSteps steps(*impl_);
  GW_TRY(impl_->catalog->write([&](PhotoCatalog::Writer& writer) -> Status<> {
    if (parentIdentifier) {
      // Checked in the transaction that inserts the child, so the folder cannot go away in
      // between. A parent that exists but is not a folder is refused in the same words as a
      // missing one. The shared album rule applies only with a parent; at the top level a shared
      // album is accepted.
      auto found = writer.collection(*parentIdentifier);
      if (!found) return fail(std::move(found).error());
      auto& parent = found.value();
      if (!parent || parent->collection.kind != CollectionKind::folder)
        return fail(libraryError(5, "The folder " + *parentIdentifier + " does not exist"));
      if (kind == CollectionKind::sharedAlbum)
        return fail(libraryError(5, "A shared album cannot be put in a folder"));
    }
    return writer.insertCollection(collection);
  }));
  return collection;
}

// ---- Assets -----------------------------------------------------------------

namespace {
// Taking the rows by value lets each asset be moved out. The stored file name and orientation are
// dropped: they are not part of Asset.
std::vector<Asset> assetsOf(std::vector<CatalogAsset> rows) {
  std::vector<Asset> assets;
  assets.reserve(rows.size());
  for (auto& row : rows) assets.push_back(std::move(row.asset));
  return assets;
}
}  // namespace

std::vector<Asset> PhotoLibrary::fetchAssets(const PhotoFetchOptions& options) const {
  return assetsOf(impl_->catalog->fetchAssets({}, options));
}

std::vector<Asset> PhotoLibrary::fetchAssets(const Collection& collection, const PhotoFetchOptions& options) const {
  if (auto* smart = smartAlbumNamed(collection.localIdentifier))
    return assetsOf(impl_->catalog->fetchAssets({smart->scope, 0}, options));
  // Only the identifier of the Collection passed in counts; kind and sequence are read afresh. An
  // old copy therefore gives the present content, and a collection that is gone gives an empty
  // list, as a folder does.
  auto row = impl_->catalog->collection(collection.localIdentifier);
  if (!row || row->collection.kind == CollectionKind::folder) return {};
  return assetsOf(impl_->catalog->fetchAssets({AssetScope::Kind::collection, row->sequence}, options));
}

std::vector<Asset> PhotoLibrary::fetchAssets(const std::vector<std::string>& localIdentifiers) const {
  std::vector<Asset> result;
  std::set<std::string> seen;
  for (const auto& identifier : localIdentifiers) {
    // As with collections, the result keeps the order of the request, not that of the catalogue,
    // and drops repeats and unknown identifiers.
    if (!seen.insert(identifier).second) continue;
    if (auto row = impl_->catalog->asset(identifier)) result.push_back(std::move(row->asset));
  }
  return result;
}

std::optional<URL> PhotoLibrary::originalFileURL(const std::string& localIdentifier) const {
  auto row = impl_->catalog->asset(localIdentifier);
  if (!row) return std::nullopt;
  return URL::fileURL(impl_->originals + "/" + row->fileName);
}

std::optional<URL> PhotoLibrary::renditionFileURL(const std::string& localIdentifier, std::int64_t minimumWidth,
                                                  std::int64_t minimumHeight) const {
  // Returns the first rendition large enough both ways, in the order the catalogue lists them. If
  // it lists 200x150 before 800x600, a request for 300x100 gives 800x600, and one for 1000x100
  // gives nothing.
  for (const auto& rendition : impl_->catalog->renditions(localIdentifier))
    if (rendition.width >= minimumWidth && rendition.height >= minimumHeight)
      return URL::fileURL(impl_->renditionsFolder + "/" + rendition.fileName);
  return std::nullopt;
}

// ---- Changes ----------------------------------------------------------------

void PhotoLibrary::performChanges(ChangeBlock block, ChangeCompletion completion) {
  auto self = shared_from_this();
  impl_->queue->async([self, block = std::move(block), completion = std::move(completion)]() mutable {
    PhotoLibraryChanges changes;
    // The block only records requests in changes; files and rows are touched by apply()
    // afterwards. Without a block nothing is recorded and apply() commits an empty transaction.
    if (block) std::move(block).run(changes);
    // The lambda's end destroys ChangeSteps before the completion runs, so the completion can
    // already read this change's step count, and work it starts itself is not counted here.
    auto applied = [&] {
      Impl::ChangeSteps steps(*self->impl_);
      return self->impl_->apply(changes);
    }();
    if (!completion) return;
    // Runs on the library's queue: a slow completion holds up the next change, and one that waits
    // for another performChanges to finish would wait forever.
    if (applied)
      std::move(completion).run(true, std::nullopt);
    else
      std::move(completion).run(false, std::move(applied).error());
  });
}

Status<> PhotoLibrary::setFavorite(const std::string& localIdentifier, bool favorite) {
  Impl::ChangeSteps steps(*impl_);
  return impl_->catalog->write([&](PhotoCatalog::Writer& writer) -> Status<> {
    auto changed = writer.setFavorite(localIdentifier, favorite);
    if (!changed) return fail(std::move(changed).error());
    // The update matched no row. Returning a failure, not ok(), rolls the transaction back and
    // tells the caller why nothing changed.
    if (!changed.value()) return fail(libraryError(5, "The asset " + localIdentifier + " does not exist"));
    return ok();
  });
}

Result<std::string> PhotoLibrary::importFile(const std::string& path, const std::optional<std::string>& albumIdentifier) {
  // For messages only. The file is opened by the untouched path, since a repaired name might not
  // match the one on disk.
  std::string shownName = validUTF8(lastComponent(path));
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return fail(libraryError(4, shownName + ": cannot be read: " + PlatformError::fromErrno(errno).description));
  // Refused before the probes open it, since reading a pipe or a device could block. stat()
  // follows links, so a link to a regular file is accepted.
  if (!S_ISREG(status.st_mode)) return fail(libraryError(4, shownName + ": is not a regular file"));
  if (status.st_size == 0) return fail(libraryError(1, shownName + ": is empty, not a photo or video"));
  if (::access(path.c_str(), R_OK) != 0)
    return fail(libraryError(4, shownName + ": cannot be read: " + PlatformError::fromErrno(errno).description));

  Impl::Source source;
  source.path = path;
  source.shownName = shownName;
  // The image probe goes first and so decides for a file both probes would accept. Only the kind
  // is kept from here; stageAsset probes again for the values it stores.
  auto photo = codecs::codecs().probeImageFile(path);
  if (photo) {
    source.type = AssetResourceType::photo;
  } else {
    auto video = codecs::codecs().probeVideoFile(path);
    if (!video) return fail(libraryError(1, shownName + ": not a photo or video"));
    source.type = AssetResourceType::video;
  }

  PhotoLibraryChanges changes;
  // Supplies the new identifier. No resource is added to it, because the sources list given to
  // apply() takes the place of its resources.
  auto& request = changes.creationRequestForAsset();
  if (albumIdentifier) {
    // Refuses an unsuitable album before any file is copied. apply() looks again inside its
    // transaction, and that second check is the binding one.
    auto found = fetchAssetCollections(std::vector<std::string>{*albumIdentifier});
    if (found.empty()) return fail(libraryError(5, "The album " + *albumIdentifier + " does not exist"));
    auto* change = changes.changeRequestForAssetCollection(found.front());
    if (!change) return fail(libraryError(5, "The collection " + *albumIdentifier + " cannot take content"));
    // Names an asset that has no row yet, which works because apply() inserts the assets before it
    // adds the memberships.
    change->addAssets(std::vector<ObjectPlaceholder>{request.placeholderForCreatedAsset()});
  }
  std::vector<Impl::Source> sources{source};
  Impl::ChangeSteps steps(*impl_);
  GW_TRY(impl_->apply(changes, &sources));
  return request.placeholderForCreatedAsset().localIdentifier;
}

// ---- Tests and benchmarks ---------------------------------------------------

std::string PhotoLibrary::integrityCheckForTesting() const { return impl_->catalog->integrityCheck(); }
std::size_t PhotoLibrary::preparedStatementCountForTesting() const { return impl_->catalog->preparedStatementCount(); }

// Stays armed until the next ChangeSteps takes it, on whichever thread that is; setting it again
// before then replaces the number. setAuthorizationStatus opens no ChangeSteps and leaves it
// armed.
void PhotoLibrary::failNthStepForTesting(std::uint64_t n) { impl_->armedFault = n; }
std::uint64_t PhotoLibrary::stepsOfLastChangeForTesting() const { return impl_->stepsOfLastChange; }

// Writes files and rows directly, without staging, and makes no renditions, so renditionFileURL
// finds nothing for these assets. The identifiers come back in order of creation date.
Result<std::vector<std::string>> PhotoLibrary::addSyntheticPhotosForTesting(std::int64_t count,
                                                                            SystemTime firstCreation) {
  // One 8x6 JPEG, written once per asset.
  auto black = codecs::codecs().blackJPEG({8, 6});
  if (!black) return fail(std::move(black).error());
  const Data& jpeg = black.value();

  std::vector<std::string> identifiers;
  constexpr std::int64_t batch = 5000;
  // One transaction per batch: 12000 photos become 5000, 5000 and 2000. A failure in the third
  // leaves the first two in the library. A count of zero or less gives an empty list.
  for (std::int64_t start = 0; start < count; start += batch) {
    std::vector<CatalogAsset> rows;
    for (std::int64_t i = start; i < std::min(count, start + batch); ++i) {
      CatalogAsset row;
      std::string base = randomName();
      row.asset.localIdentifier = PhotoLibraryChanges::makeLocalIdentifier();
      row.asset.mediaType = AssetMediaType::image;
      row.asset.creationDate = firstCreation + std::chrono::seconds(i);
      row.asset.modificationDate = row.asset.creationDate;
      row.asset.pixelWidth = 8;
      row.asset.pixelHeight = 6;
      row.asset.uniformTypeIdentifier = "image/jpeg";
      row.asset.originalFilename = "IMG_" + std::to_string(i) + ".jpg";
      row.fileName = base + ".jpg";
      // Each file is written before its row is inserted. If the batch then fails, its files have
      // no rows and are leftovers to the sweep of a later open.
      GW_TRY(writeData(jpeg, URL::fileURL(impl_->originals + "/" + row.fileName)));
      rows.push_back(std::move(row));
    }
    GW_TRY(impl_->catalog->write([&](PhotoCatalog::Writer& writer) -> Status<> {
      for (const auto& row : rows) GW_TRY(writer.insertAsset(row));
      return ok();
    }));
    for (const auto& row : rows) identifiers.push_back(row.asset.localIdentifier);
  }
  return identifiers;
}

}  // namespace platform
