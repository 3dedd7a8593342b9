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
  explicit TAVFILEManager(std::shared_ptr<const platform::FileManager> fileManager);

  const platform::FileManager& fileManager() const { return *fileManager_; }

  TAVFILEStatus createDirectory(const platform::URL& atURL, bool includeIntermediateDirectories) const override;
  TAVFILEStatus removeDirectory(const platform::URL& atURL, bool includeIntermediateDirectories) const override;
  TAVFILEResult<std::vector<platform::URL>> listDirectory(const platform::URL& atURL) const override;
  TAVFILEResult<std::vector<std::pair<platform::URL, TAVFILEItemAttributeModel>>> listDirectoryWithAttributes(
      const platform::URL& atURL) const override;

  TAVFILEResult<TAVFILEEncodingValueMapper> readEntireFile(const platform::URL& atURL,
                                                           const TAVFILEEncoding& withEncoding) const override;
  TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> readFileInChunks(const platform::URL& atURL,
                                                                         const TAVFILEEncoding& withEncoding,
                                                                         std::int64_t andChunkSize) const override;
  TAVFILEStatus readEntireFileInBlocks(const platform::URL& atURL, std::int64_t andOffset, std::int64_t andLength,
                                       const std::function<void(std::uint64_t)>& expect,
                                       const platform::FileHandle::BlockConsumer& consume) const override;
  TAVFILEResult<TAVFILEEncodingValueMapper> readEntireFile(const platform::URL& atURL,
                                                           const TAVFILEEncoding& withEncoding,
                                                           std::int64_t andOffset,
                                                           std::int64_t andLength) const override;
  TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> readFileInChunks(const platform::URL& atURL,
                                                                         const TAVFILEEncoding& withEncoding,
                                                                         std::int64_t andChunkSize,
                                                                         std::int64_t andOffset,
                                                                         std::int64_t andLength) const override;
  TAVFILEResult<platform::URL> getFileURL(const std::string& atPath,
                                          const TAVFILESearchPath& withSearchPath) const override;
  TAVFILEStatus deleteFile(const platform::URL& atURL) const override;
  TAVFILEStatus saveFile(const platform::URL& atURL, const TAVFILEEncodingValueMapper& withEncodingAndData,
                         bool includeIntermediateDirectories) const override;
  TAVFILEStatus appendData(const TAVFILEEncodingValueMapper& value, const platform::URL& atURL,
                           bool includeIntermediateDirectories) const override;
  TAVFILEResult<TAVFILEItemAttributeModel> getItemAttributes(const platform::URL& atURL) const override;
  TAVFILEStatus renameItem(const platform::URL& fromURL, const platform::URL& toURL) const override;
  TAVFILEStatus copyItem(const platform::URL& fromURL, const platform::URL& toURL) const override;

 private:
  enum class DualPathAction { move, copy };
  enum class DualPathDecision { skip, act, replaceFile };

  bool exists(const platform::URL& url) const;
  TAVFILEResult<platform::URL> resolveDirectoryURL(TAVFILEDirectoryType forType, const std::string& with) const;
  TAVFILEResult<platform::URL> resolveRawURL(const std::string& from) const;
  platform::URL fixPathComponentsIfNeeded(const platform::URL& url) const;
  TAVFILEStatus assertContained(const platform::URL& url, const platform::URL& within) const;
  TAVFILEResult<TAVFILEEncodingValueMapper> readPartialFile(const TAVFILEEncoding& encoding, const platform::URL& url,
                                                            std::int64_t offset, std::int64_t length) const;
  TAVFILEResult<DualPathDecision> shouldPerformDualPathOperation(const platform::URL& fromURL, const platform::URL& toURL) const;
  TAVFILEStatus performDualPathOperation(DualPathAction action, const platform::URL& fromURL,
                                         const platform::URL& toURL) const;
  TAVFILEStatus createDirectoryBody(const platform::URL& url, bool recursive) const;
  TAVFILEStatus saveFileBody(const platform::URL& url, const TAVFILEEncodingValueMapper& value, bool recursive,
                             platform::ExistingDestination existing) const;

  std::shared_ptr<const platform::FileManager> fileManager_;
};
