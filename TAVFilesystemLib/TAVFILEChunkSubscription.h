// TAVFILEChunkSubscription: one subscriber's reading of a TAVFILEChunkPublisher
// (see there). Owns the file handle (closed on cancel or destruction) and
// the subscriber. Not guarded against concurrent requests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "TAVFilesystemLib/TAVFILEChunkPublisher.h"
#include "platform/FileHandle.h"

class TAVFILEChunkSubscription final : public platform::Subscription,
                                       public std::enable_shared_from_this<TAVFILEChunkSubscription> {
 public:
  TAVFILEChunkSubscription(const platform::URL& url, std::int64_t chunkSize, TAVFILEEncoding encoding,
                           std::int64_t offset, std::int64_t length, std::shared_ptr<TAVFILEChunkSubscriber> subscriber);

  void request(platform::Demand demand) override;
  void cancel() override;

 private:
  void complete(platform::Completion<TAVFILEFailure> withValue);

  std::optional<platform::FileHandle> fileHandle_;
  std::int64_t chunkSize_;
  TAVFILEEncoding encoding_;
  std::int64_t offset_;
  std::int64_t length_;
  std::shared_ptr<TAVFILEChunkSubscriber> subscriber_;
  bool isCompleted_ = false;
};
