// TAVFILEManager: the library's service object, every directory and file
// operation over a platform file manager. A stateless value apart from that
// manager; copies behave alike; any thread may call it, synchronously.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TAVFilesystemLib/TAVFILEDirectoryManager.h"
#include "TAVFilesystemLib/TAVFILEFileManager.h"
#include "platform/FileManager.h"

class TAVFILEManager final : public TAVFILEDirectoryManager, public TAVFILEFileManager {
 public:
  // On the process-wide file manager.
  TAVFILEManager();
  // The manager must not be null: it is dereferenced without a check.
  explicit TAVFILEManager(std::shared_ptr<const platform::FileManager> fileManager);

  const platform::FileManager& fileManager() const { return *fileManager_; }

  // A missing parent is reported before an existing item; an item already there gives
  // alreadyExists even when recursive is true.
  TAVFILEStatus createDirectory(const platform::URL& url, bool recursive) const override;
  // Without recursive, the directory is listed first and any entry gives notEmpty; with it, the
  // listing is skipped.
  TAVFILEStatus removeDirectory(const platform::URL& url, bool recursive) const override;
  TAVFILEResult<std::vector<platform::URL>> listDirectory(const platform::URL& url) const override;
  // One entry whose status cannot be read, or one dangling link, fails the whole listing with
  // fileNotFound for that entry.
  TAVFILEResult<std::vector<std::pair<platform::URL, TAVFILEItemAttributeModel>>> listDirectoryWithAttributes(
      const platform::URL& url) const override;

  TAVFILEResult<TAVFILEEncodingValueMapper> readEntireFile(const platform::URL& url,
                                                           const TAVFILEEncoding& encoding) const override;
  TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> readFileInChunks(const platform::URL& url,
                                                                         const TAVFILEEncoding& encoding,
                                                                         std::int64_t chunkSize) const override;
  // Hands over raw bytes without decoding. A length of 0 or less becomes a count of UINT64_MAX, so
  // offset 10 with length 0 reads from byte 10 to the end.
  TAVFILEStatus readEntireFileInBlocks(const platform::URL& url, std::int64_t offset, std::int64_t length,
                                       const std::function<void(std::uint64_t)>& expect,
                                       const platform::FileHandle::BlockConsumer& consume) const override;
  // A positive offset or length takes the readPartialFile route, where undecodable text gives
  // cantDecodeData; otherwise the whole file is decoded and the platform's own error comes back.
  TAVFILEResult<TAVFILEEncodingValueMapper> readEntireFile(const platform::URL& url,
                                                           const TAVFILEEncoding& encoding,
                                                           std::int64_t offset,
                                                           std::int64_t length) const override;
  TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> readFileInChunks(const platform::URL& url,
                                                                         const TAVFILEEncoding& encoding,
                                                                         std::int64_t chunkSize,
                                                                         std::int64_t offset,
                                                                         std::int64_t length) const override;
  TAVFILEResult<platform::URL> getFileURL(const std::string& path,
                                          const TAVFILESearchPath& searchPath) const override;
  TAVFILEStatus deleteFile(const platform::URL& url) const override;
  // An existing file is replaced; a missing parent folder is created only when recursive is true.
  TAVFILEStatus saveFile(const platform::URL& url, const TAVFILEEncodingValueMapper& content,
                         bool recursive) const override;
  // A missing file is first saved as a new one. If that save reports that something is already
  // there, the bytes are appended instead; any other result is returned as it is.
  TAVFILEStatus appendData(const TAVFILEEncodingValueMapper& value, const platform::URL& url,
                           bool recursive) const override;
  TAVFILEResult<TAVFILEItemAttributeModel> getItemAttributes(const platform::URL& url) const override;
  TAVFILEStatus renameItem(const platform::URL& source, const platform::URL& destination) const override;
  TAVFILEStatus copyItem(const platform::URL& source, const platform::URL& destination) const override;

 private:
  enum class DualPathAction { move, copy };
  // act covers a free destination and one holding a directory; the operation then runs with
  // ExistingDestination::fail, so only a non-directory is ever marked for replacement.
  enum class DualPathDecision { skip, act, replaceFile };

  bool exists(const platform::URL& url) const;
  TAVFILEResult<platform::URL> resolveDirectoryURL(TAVFILEDirectoryType type, const std::string& path) const;
  // Text with a scheme is used as a URL, anything else as a file path. The container check applies
  // only to file URLs, and only when the manager has a container.
  TAVFILEResult<platform::URL> resolveRawURL(const std::string& path) const;
  // An item that does not exist counts as a directory if it has no extension: a missing
  // "/a//notes" becomes "/a/notes/", while "/a//notes.txt" becomes "/a/notes.txt".
  platform::URL fixPathComponentsIfNeeded(const platform::URL& url) const;
  TAVFILEStatus assertContained(const platform::URL& url, const platform::URL& within) const;
  // The file opened for reading; fileNotFound when nothing is there.
  TAVFILEResult<platform::FileHandle> openForReading(const platform::URL& url) const;
  // Seeks only for a positive offset, so the handle must come in freshly opened, at the start of
  // the file.
  TAVFILEResult<TAVFILEEncodingValueMapper> readPartialFile(const TAVFILEEncoding& encoding,
                                                            platform::FileHandle& handle, std::int64_t offset,
                                                            std::int64_t length) const;
  // Equal URLs are tested first; otherwise renaming a file to itself would count as replacing it.
  TAVFILEResult<DualPathDecision> shouldPerformDualPathOperation(const platform::URL& source, const platform::URL& destination) const;
  // Access to the destination is nested inside access to the source, and so is released first.
  TAVFILEStatus performDualPathOperation(DualPathAction action, const platform::URL& source,
                                         const platform::URL& destination) const;
  // Takes no scoped access itself; createDirectory and saveFileBody wrap the call in it.
  TAVFILEStatus createDirectoryBody(const platform::URL& url, bool recursive) const;
  TAVFILEStatus saveFileBody(const platform::URL& url, const TAVFILEEncodingValueMapper& value, bool recursive,
                             platform::ExistingDestination existing) const;

  std::shared_ptr<const platform::FileManager> fileManager_;
};
