// TAVFILEFileManager: reading, chunked reading, path resolution, deleting,
// writing, appending, attributes, renaming and copying.
//
// Synchronous; runs on the calling thread. Failures are the library's error
// kinds, or the platform's error unchanged. Offsets and lengths count bytes;
// an offset of 0 or less reads from the start, a length of 0 or less reads
// to the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "TAVFilesystemLib/TAVFILEChunkPublisher.h"
#include "TAVFilesystemLib/TAVFILEEncoding.h"
#include "TAVFilesystemLib/TAVFILEEncodingValueMapper.h"
#include "TAVFilesystemLib/TAVFILEFailure.h"
#include "TAVFilesystemLib/TAVFILEItemAttributeModel.h"
#include "TAVFilesystemLib/TAVFILESearchPath.h"
#include "platform/FileHandle.h"
#include "platform/URL.h"

class TAVFILEFileManager {
 public:
  virtual ~TAVFILEFileManager() = default;

  // The whole file (offset 0, length -1).
  virtual TAVFILEResult<TAVFILEEncodingValueMapper> readEntireFile(const platform::URL& url,
                                                                   const TAVFILEEncoding& encoding) const = 0;
  virtual TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> readFileInChunks(
      const platform::URL& url, const TAVFILEEncoding& encoding, std::int64_t chunkSize) const = 0;
  // fileNotFound; with offset > 0 or length > 0 a partial read (text that
  // does not decode fails with cantDecodeData), else the whole file (text
  // that does not decode fails with the platform's error).
  virtual TAVFILEResult<TAVFILEEncodingValueMapper> readEntireFile(const platform::URL& url,
                                                                   const TAVFILEEncoding& encoding,
                                                                   std::int64_t offset,
                                                                   std::int64_t length) const = 0;
  // The bytes readEntireFile gives without a text encoding, with the same
  // checks and failures, handed to `consume` block by block instead of held
  // whole. `expect` first receives how many bytes are to come as far as the
  // file's size tells (0 when it does not).
  virtual TAVFILEStatus readEntireFileInBlocks(const platform::URL& url, std::int64_t offset,
                                               std::int64_t length,
                                               const std::function<void(std::uint64_t)>& expect,
                                               const platform::FileHandle::BlockConsumer& consume) const = 0;
  // fileNotFound, then a publisher; nothing is opened until a subscriber
  // attaches.
  virtual TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> readFileInChunks(
      const platform::URL& url, const TAVFILEEncoding& encoding, std::int64_t chunkSize,
      std::int64_t offset, std::int64_t length) const = 0;
  // The URL of a path under a search path. For a directory search path the
  // result never lies outside the directory (pathEscapesDirectory);
  // directoryNotFound when the directory has no URL; cantCreateURL for an
  // empty raw path. A raw file URL must lie inside the file manager's
  // container when it has one (pathEscapesDirectory); other schemes pass.
  virtual TAVFILEResult<platform::URL> getFileURL(const std::string& path,
                                                  const TAVFILESearchPath& searchPath) const = 0;
  // fileNotFound, then removal (a directory with its contents).
  virtual TAVFILEStatus deleteFile(const platform::URL& url) const = 0;
  // missingParentFolder (parent missing, not recursive), then the write,
  // which replaces any content in one step (the old content or the new is
  // there at any moment; the file keeps its permissions).
  virtual TAVFILEStatus saveFile(const platform::URL& url, const TAVFILEEncodingValueMapper& content,
                                 bool recursive) const = 0;
  // saveFile when the file is missing (as a new file: one that is there
  // after all is appended to, never replaced); else cantDecodeData for text
  // the encoding cannot hold, then the bytes appended at the end (UTF-16
  // text without its byte-order mark when the file holds something).
  virtual TAVFILEStatus appendData(const TAVFILEEncodingValueMapper& value, const platform::URL& url,
                                   bool recursive) const = 0;
  // fileNotFound, then the item's attributes.
  virtual TAVFILEResult<TAVFILEItemAttributeModel> getItemAttributes(const platform::URL& url) const = 0;
  // fileNotFound (source); nothing when the URLs are equal; a file at the
  // destination is replaced in one step; a directory there fails.
  virtual TAVFILEStatus renameItem(const platform::URL& source, const platform::URL& destination) const = 0;
  virtual TAVFILEStatus copyItem(const platform::URL& source, const platform::URL& destination) const = 0;
};
