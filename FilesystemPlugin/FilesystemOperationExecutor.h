// FilesystemOperationExecutor: performs one FilesystemOperation with the file
// service and answers its call: once for every operation but the chunked
// read, which answers once per chunk (keep-alive set), then once more with
// { "data": "" } (keep-alive cleared), or rejects. Each chunk waits until
// the call's connection has room (backpressure), so a slow reader holds a
// chunked read to its own pace. Every failure becomes a
// FilesystemError rejection (message and code only).
//
// Made for one operation (create() gives the shared handle the chunked
// read's completion keeps alive). execute() runs the file work synchronously
// on the calling thread; chunk answers come from whichever thread the
// library's publisher delivers on. A chunked read whose call is cancelled
// stops reading before its next chunk. No locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "FilesystemPlugin/FilesystemError.h"
#include "FilesystemPlugin/FilesystemOperation.h"
#include "FilesystemPlugin/FilesystemService.h"
#include "bridge/BridgeCall.h"
#include "platform/Publisher.h"
#include "platform/Result.h"

class FilesystemOperationExecutor : public std::enable_shared_from_this<FilesystemOperationExecutor> {
 public:
  static std::shared_ptr<FilesystemOperationExecutor> create(FilesystemService service);

  void execute(FilesystemOperation operation, const bridge::BridgeCallPtr& call);

  // Starts the chunked read: adjusts the chunk size, asks the library for
  // its publisher and subscribes. Fails when the read cannot start.
  platform::Status<FilesystemError> processFileInChunks(const platform::URL& url, const TAVFILEEncoding& encoding,
                                                        std::int64_t chunkSize, std::int64_t offset,
                                                        std::int64_t length, const FilesystemOperation& operation,
                                                        const bridge::BridgeCallPtr& call);

  // The chunk size handed to the library: for raw bytes rounded down to a
  // multiple of 3 and then 3 added (truncating remainder: 1 -> 3, 1024 ->
  // 1026, -1 -> 3, -4 -> 0), so that every chunk's Base64 text but the last
  // has no padding; text encodings keep it. nullopt when the result does
  // not fit 64 bits.
  static std::optional<std::int64_t> adjustedChunkSize(const TAVFILEEncoding& encoding, std::int64_t chunkSize);

  // A library failure of `operation`, with its method and URL text.
  static FilesystemError mapError(const TAVFILEFailure& error, const FilesystemOperation& operation);

  const FilesystemService& service() const { return service_; }
  std::size_t cancellableCountForTesting() const { return cancellables_.size(); }

 private:
  explicit FilesystemOperationExecutor(FilesystemService service) : service_(std::move(service)) {}

  // The answer of every operation but the chunked read; nullopt data means
  // a resolve without data.
  platform::Result<std::optional<bridge::BridgeObject>, TAVFILEFailure> perform(FilesystemOperation& operation);

  FilesystemService service_;
  std::set<platform::AnyCancellable> cancellables_;
};
