#include "TAVFilesystemLib/TAVFILEChunkSubscription.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "TAVFilesystemLib/TAVFILEChunkPublisherError.h"
#include "platform/MemoryAdvice.h"
#include "platform/StringEncoding.h"

using Completion = platform::Completion<TAVFILEFailure>;

namespace {
// The most bytes a character cut by a chunk boundary leaves over.
constexpr std::size_t largestCarry = 4;
}  // namespace

TAVFILEChunkSubscription::TAVFILEChunkSubscription(const platform::URL& url, std::int64_t chunkSize,
                                                   TAVFILEEncoding encoding, std::int64_t offset, std::int64_t length,
                                                   std::shared_ptr<TAVFILEChunkSubscriber> subscriber,
                                                   const platform::FileManager& fileManager)
    : chunkSize_(chunkSize), encoding_(encoding), offset_(offset), length_(length), subscriber_(std::move(subscriber)) {
  // A failure to open shows at the first request, as notAbleToReadFile.
  if (auto handle = fileManager.fileHandleForReading(url); handle.ok()) fileHandle_.emplace(std::move(handle).value());
  // Each chunk (and the texts made of it) is a buffer of about this size,
  // made and dropped once per chunk.
  if (chunkSize_ > 0) platform::MemoryAdvice::willReuseBuffersOf(static_cast<std::size_t>(chunkSize_));
}

void TAVFILEChunkSubscription::complete(Completion withValue) {
  isCompleted_ = true;
  subscriber_->receive(std::move(withValue));
}

std::optional<TAVFILEEncodingValueMapper> TAVFILEChunkSubscription::chunkValue(std::size_t size, bool atEnd,
                                                                               bool& failed) {
  failed = false;
  auto textEncoding = encoding_.stringEncoding();
  if (!textEncoding) {
    // The bytes go on as they are: the buffer itself becomes the value, and
    // the next chunk takes a new one of the same size, which the allocator
    // hands back from the one just dropped (willReuseBuffersOf).
    carry_ = 0;
    platform::Data bytes = std::move(buffer_);
    buffer_ = platform::Data();
    bytes.resize(size);
    return TAVFILEEncodingValueMapper::byteBuffer(std::move(bytes));
  }
  auto encoding = TAVFilesystemLib::platformEncoding(*textEncoding);
  const std::uint8_t* bytes = buffer_.data();
  if (atStart_ && encoding == platform::StringEncoding::utf16 && size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
    bigEndianUTF16_ = true;
  std::size_t whole = atEnd ? size : platform::wholeCharactersLength(bytes, size, encoding, bigEndianUTF16_);
  std::optional<std::string> text;
  if (whole > 0 && bigEndianUTF16_ && !atStart_) {
    // Pieces after the first carry no mark of their own.
    platform::Data marked(whole + 2);
    marked[0] = 0xFE;
    marked[1] = 0xFF;
    std::memcpy(marked.data() + 2, bytes, whole);
    text = platform::decodeString(marked, encoding);
  } else {
    text = platform::decodeString(bytes, whole, encoding);
  }
  if (!text) {
    failed = true;
    return std::nullopt;
  }
  if (whole >= 2 || atEnd) atStart_ = false;
  carry_ = size - whole;
  if (carry_ > 0) std::memmove(buffer_.data(), buffer_.data() + whole, carry_);
  if (text->empty()) return std::nullopt;  // nothing whole yet (or only a mark): nothing to send
  return TAVFILEEncodingValueMapper::string(*textEncoding, std::move(*text));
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
    std::size_t got = 0;
    if (size >= 1) {
      auto want = static_cast<std::size_t>(size);
      // One buffer for every chunk: sized once, for a chunk and a carry.
      if (buffer_.size() < carry_ + want) buffer_.resize(std::max(carry_ + want, want + largestCarry));
      auto read = fileHandle_->read(buffer_.data() + carry_, want);
      if (!read.ok()) {
        complete(Completion::failure(std::move(read).error()));
        return;
      }
      got = *read;
      remaining -= static_cast<std::int64_t>(got);
    }
    bool atEnd = got == 0 || (length_ > 0 && remaining <= 0);
    std::size_t total = carry_ + got;
    if (total == 0) break;
    bool failed = false;
    auto value = chunkValue(total, atEnd, failed);
    if (failed) {
      complete(Completion::failure(TAVFILEChunkPublisherError::cantEncodeData(*encoding_.stringEncoding())));
      return;
    }
    if (value) (void)subscriber_->receive(std::move(*value));
    if (atEnd) break;
  }
  complete(Completion::finished());
}

void TAVFILEChunkSubscription::cancel() {
  if (fileHandle_ && fileHandle_->isOpen()) (void)fileHandle_->close();
}
