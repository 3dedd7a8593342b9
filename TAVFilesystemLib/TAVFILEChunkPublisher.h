// TAVFILEChunkPublisher: a file, or a byte range of it, as a stream of
// TAVFILEEncodingValueMapper chunks followed by one completion.
//
// Each subscriber that attaches gets its own subscription, which opens the
// file at once and reads only when asked. A request with any positive demand
// reads and delivers every chunk and the completion before it returns, on
// the requesting thread; a request with no demand delivers nothing. Chunk
// boundaries fall every chunkSize bytes from the start offset. A text chunk
// ends at its last whole character: the bytes of a character cut by the
// boundary go on into the next chunk, so text chunks may be a few bytes
// shorter or longer than chunkSize; bytes invalid in themselves (or a
// character the range cuts off at its end) fail the stream with
// cantEncodeData. One chunk is held at a time, read into one buffer. A request after the
// completion, or when the file could not be opened, fails with
// notAbleToReadFile; a request after cancel delivers nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "TAVFilesystemLib/TAVFILEEncoding.h"
#include "TAVFilesystemLib/TAVFILEEncodingValueMapper.h"
#include "TAVFilesystemLib/TAVFILEFailure.h"
#include "platform/FileManager.h"
#include "platform/Publisher.h"
#include "platform/URL.h"

using TAVFILEChunkSubscriber = platform::Subscriber<TAVFILEEncodingValueMapper, TAVFILEFailure>;

class TAVFILEChunkPublisher final : public platform::Publisher<TAVFILEEncodingValueMapper, TAVFILEFailure> {
 public:
  // The file is opened through `fileManager` (the process-wide one when
  // none is given).
  TAVFILEChunkPublisher(platform::URL url, std::int64_t chunkSize, TAVFILEEncoding encoding, std::int64_t offset,
                        std::int64_t length, std::shared_ptr<const platform::FileManager> fileManager = nullptr)
      : url_(std::move(url)),
        chunkSize_(chunkSize),
        encoding_(encoding),
        offset_(offset),
        length_(length),
        fileManager_(fileManager ? std::move(fileManager) : platform::FileManager::defaultManager()) {}

  void receive(std::shared_ptr<TAVFILEChunkSubscriber> subscriber) override;

  const platform::URL& url() const { return url_; }
  std::int64_t chunkSize() const { return chunkSize_; }
  const TAVFILEEncoding& encoding() const { return encoding_; }
  std::int64_t offset() const { return offset_; }
  std::int64_t length() const { return length_; }

 private:
  platform::URL url_;
  std::int64_t chunkSize_;
  TAVFILEEncoding encoding_;
  std::int64_t offset_;
  std::int64_t length_;
  std::shared_ptr<const platform::FileManager> fileManager_;
};
