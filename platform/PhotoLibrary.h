// PhotoLibrary: the device's photo library: assets, albums, authorization.
//
// One library per folder (gangway-host --photo-library): a catalogue beside
// the asset files and their small renditions. The host opens it once and
// installs it as shared(); the Media plugin reaches it only through this
// role, the image manager and the change requests.
//
// Authorization is kept per access level with the library, like a device
// setting. authorizationStatus() never prompts. requestAuthorization()
// answers at once when the status is determined; while it is not, it asks
// the installed prompter (the host's "authorizationPrompt"), stores the
// person's answer and then calls the handler. Either way the handler (a
// OnceCallback) runs exactly once, on a thread of the library's, never on
// the caller's; only a prompt that is never answered leaves it unrun (it is
// destroyed with the prompter's answer).
//
// Fetches may be called from any thread and see the last committed change.
// performChanges() runs the block once on the library's own serial queue,
// applies what it recorded in one transaction together with the files (a
// failed change leaves neither a row nor a file behind), then runs the
// completion exactly once on that queue, off the caller's thread. Block and
// completion are OnceCallbacks.
//
// Lifetime: work queued on the library keeps it alive until it has run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/OnceCallback.h"
#include "platform/PhotoAsset.h"
#include "platform/PhotoFetchOptions.h"
#include "platform/PhotoLibraryChanges.h"
#include "platform/PlatformError.h"
#include "platform/Result.h"
#include "platform/URL.h"

namespace platform {

enum class PhotoAccessLevel { addOnly = 1, readWrite = 2 };
enum class PhotoAuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };

// Shows the person the prompt for one access level and reports the answer
// (authorized, limited or denied) by running `answer` at most once, from any
// thread: the prompter owns it until then.
class PhotoAuthorizationPrompter {
 public:
  using Answer = OnceCallback<void(PhotoAuthorizationStatus)>;
  virtual ~PhotoAuthorizationPrompter() = default;
  virtual void presentAuthorizationPrompt(PhotoAccessLevel level, Answer answer) = 0;
};

class PhotoLibrary : public std::enable_shared_from_this<PhotoLibrary> {
 public:
  using AuthorizationHandler = OnceCallback<void(PhotoAuthorizationStatus)>;
  using ChangeBlock = OnceCallback<void(PhotoLibraryChanges&)>;
  using ChangeCompletion = OnceCallback<void(bool success, std::optional<PlatformError> error)>;

  // Opens the library in `folder`, creating it when missing; migrates an
  // older catalogue and sweeps away what an interrupted change left behind.
  static Result<std::shared_ptr<PhotoLibrary>> open(const std::string& folder);

  // The library the host opened; nullptr before.
  static std::shared_ptr<PhotoLibrary> shared();
  static void setShared(std::shared_ptr<PhotoLibrary> library);

  ~PhotoLibrary();
  PhotoLibrary(const PhotoLibrary&) = delete;
  PhotoLibrary& operator=(const PhotoLibrary&) = delete;

  const std::string& folder() const;

  // Authorization.
  PhotoAuthorizationStatus authorizationStatus(PhotoAccessLevel level) const;
  void requestAuthorization(PhotoAccessLevel level, AuthorizationHandler handler);
  // As a person would in the system settings.
  Status<> setAuthorizationStatus(PhotoAccessLevel level, PhotoAuthorizationStatus status);
  // Without a prompter, a request while not determined is answered denied.
  void setAuthorizationPrompter(std::shared_ptr<PhotoAuthorizationPrompter> prompter);

  // Collections, in the library's order (smart albums in a fixed order,
  // then the others by creation, oldest first).
  std::vector<Collection> fetchAssetCollections(AssetCollectionType type, AssetCollectionSubtype subtype) const;
  // The collections named; an identifier that names none gives nothing.
  std::vector<Collection> fetchAssetCollections(const std::vector<std::string>& localIdentifiers) const;
  // Albums and folders that no folder holds.
  std::vector<Collection> fetchTopLevelUserCollections() const;

  // Assets of the whole library, or of one collection (a smart album's
  // contents follow from the assets).
  std::vector<Asset> fetchAssets(const PhotoFetchOptions& options) const;
  std::vector<Asset> fetchAssets(const Collection& collection, const PhotoFetchOptions& options) const;
  std::vector<Asset> fetchAssets(const std::vector<std::string>& localIdentifiers) const;

  void performChanges(ChangeBlock block, ChangeCompletion completion);

  // Marks an asset as a favourite or not, as a person would in the photos
  // application (the Favorites smart album follows).
  Status<> setFavorite(const std::string& localIdentifier, bool favorite);

  // What a person does from outside the application (the host's photos
  // command and "importMedia"): copy a photo or video in, refusing a file
  // that is neither with its name and the reason (any thread; imports on
  // several threads decode at once); create a collection
  // (an album, shared album or folder; without a title when `title` is
  // nothing), inside the folder `parentIdentifier` names when given.
  Result<std::string> importFile(const std::string& path, const std::optional<std::string>& albumIdentifier);
  Result<Collection> createCollection(const std::optional<std::string>& title, CollectionKind kind,
                                      const std::optional<std::string>& parentIdentifier = std::nullopt);

  // For the image manager: the asset's original file, and the smallest
  // rendition whose sides both reach the given size (nothing when none
  // does, or when the asset has none).
  std::optional<URL> originalFileURL(const std::string& localIdentifier) const;
  std::optional<URL> renditionFileURL(const std::string& localIdentifier, std::int64_t minimumWidth,
                                      std::int64_t minimumHeight) const;

  // Tests and benchmarks: PRAGMA integrity_check's answer ("ok"), and a
  // quick fill of `count` small photo assets (one tiny JPEG file each, rows
  // written in large transactions, no renditions) with creation dates one
  // second apart from `firstCreation`; their identifiers.
  std::string integrityCheckForTesting() const;
  Result<std::vector<std::string>> addSyntheticPhotosForTesting(std::int64_t count, SystemTime firstCreation);

  // Tests: fault injection into the next change (performChanges' applying,
  // importFile, createCollection or setFavorite), on whichever thread runs
  // it. Each file system call of the change (staged writes, copies, syncs,
  // renames into place) and each catalogue statement of its transaction is
  // one fault point; the n-th (1-based) fails as a disk error would (EIO,
  // SQLITE_IOERR), so the change fails with its reason and leaves nothing
  // behind. The plan is used up by that change; 0 disarms. The fault points
  // the last change passed are counted whether armed or not: a change that
  // passed fewer than n never met its fault. The count and plan are the
  // change's own (the FileManager's fault plan of the thread is untouched).
  void failNthStepForTesting(std::uint64_t n);
  std::uint64_t stepsOfLastChangeForTesting() const;

  struct Impl;

 private:
  explicit PhotoLibrary(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
