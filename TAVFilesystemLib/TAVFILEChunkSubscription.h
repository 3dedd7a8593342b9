// TAVFILEChunkSubscription: one subscriber's reading of a TAVFILEChunkPublisher
// (see there). Owns the file handle (closed on cancel or destruction) and
// the subscriber. Not guarded against concurrent requests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "TAVFilesystemLib/TAVFILEChunkPublisher.h"
#include "platform/FileHandle.h"
#include "platform/FileManager.h"

class TAVFILEChunkSubscription final : public platform::Subscription,
                                       public std::enable_shared_from_this<TAVFILEChunkSubscription> {
 public:
  TAVFILEChunkSubscription(const platform::URL& url, std::int64_t chunkSize, TAVFILEEncoding encoding,
                           std::int64_t offset, std::int64_t length, std::shared_ptr<TAVFILEChunkSubscriber> subscriber,
                           const platform::FileManager& fileManager);

  void request(platform::Demand demand) override;
  void cancel() override;

 private:
  void complete(platform::Completion<TAVFILEFailure> withValue);
  // The value of the `size` bytes at the start of buffer_; the bytes of a
  // character cut at the end stay there for the next chunk (carry_).
  std::optional<TAVFILEEncodingValueMapper> chunkValue(std::size_t size, bool atEnd, bool& failed);

  std::optional<platform::FileHandle> fileHandle_;
  std::int64_t chunkSize_;
  TAVFILEEncoding encoding_;
  std::int64_t offset_;
  std::int64_t length_;
  std::shared_ptr<TAVFILEChunkSubscriber> subscriber_;
  bool isCompleted_ = false;
  platform::Data buffer_;     // the chunk being read (text chunks reuse its storage)
  std::size_t carry_ = 0;     // bytes at the start of buffer_ left from the previous text chunk
  bool bigEndianUTF16_ = false;
  bool atStart_ = true;
};
