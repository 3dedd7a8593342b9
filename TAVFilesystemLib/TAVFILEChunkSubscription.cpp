#include "TAVFilesystemLib/TAVFILEChunkSubscription.h"

#include <algorithm>
#include <limits>

#include "TAVFilesystemLib/TAVFILEChunkPublisherError.h"
#include "platform/StringEncoding.h"

using Completion = platform::Completion<TAVFILEFailure>;

TAVFILEChunkSubscription::TAVFILEChunkSubscription(const platform::URL& url, std::int64_t chunkSize,
                                                   TAVFILEEncoding encoding, std::int64_t offset, std::int64_t length,
                                                   std::shared_ptr<TAVFILEChunkSubscriber> subscriber)
    : chunkSize_(chunkSize), encoding_(encoding), offset_(offset), length_(length), subscriber_(std::move(subscriber)) {
  // A failure to open shows at the first request, as notAbleToReadFile.
  if (auto handle = platform::FileHandle::forReadingFrom(url); handle.ok()) fileHandle_.emplace(std::move(handle).value());
}

void TAVFILEChunkSubscription::complete(Completion withValue) {
  isCompleted_ = true;
  subscriber_->receive(std::move(withValue));
}

void TAVFILEChunkSubscription::request(platform::Demand demand) {
  // The subscriber may let go of this subscription while it is served.
  auto keepAlive = shared_from_this();
  if (!fileHandle_ || isCompleted_) {
    subscriber_->receive(Completion::failure(TAVFILEChunkPublisherError::notAbleToReadFile()));
    return;
  }
  // Cancelled: the handle is closed and nothing more is read or sent.
  if (!fileHandle_->isOpen()) return;
  if (offset_ > 0) {
    if (auto sought = fileHandle_->seek(static_cast<std::uint64_t>(offset_)); !sought.ok()) {
      complete(Completion::failure(std::move(sought).error()));
      return;
    }
  }
  std::int64_t remaining = length_ > 0 ? length_ : std::numeric_limits<std::int64_t>::max();
  // Any positive demand delivers the whole stream; the demand returned for
  // each value is not counted.
  if (demand.isNone()) return;
  for (;;) {
    if (!fileHandle_->isOpen()) return;  // cancelled while a value was delivered
    std::int64_t size = length_ > 0 ? std::min(remaining, chunkSize_) : chunkSize_;
    if (size < 1) break;
    auto bytes = fileHandle_->read(static_cast<std::uint64_t>(size));
    if (!bytes.ok()) {
      complete(Completion::failure(std::move(bytes).error()));
      return;
    }
    if (bytes->empty()) break;
    remaining -= static_cast<std::int64_t>(bytes->size());
    std::optional<TAVFILEEncodingValueMapper> value;
    if (auto textEncoding = encoding_.stringEncoding()) {
      auto text = platform::decodeString(*bytes, platformEncoding(*textEncoding));
      if (!text) {
        complete(Completion::failure(TAVFILEChunkPublisherError::cantEncodeData(*textEncoding)));
        return;
      }
      value = TAVFILEEncodingValueMapper::string(*textEncoding, std::move(*text));
    } else {
      value = TAVFILEEncodingValueMapper::byteBuffer(std::move(bytes).value());
    }
    (void)subscriber_->receive(std::move(*value));
  }
  complete(Completion::finished());
}

void TAVFILEChunkSubscription::cancel() {
  if (fileHandle_ && fileHandle_->isOpen()) (void)fileHandle_->close();
}
