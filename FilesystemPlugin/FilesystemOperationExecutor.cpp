#include "FilesystemPlugin/FilesystemOperationExecutor.h"
#include "platform/Overloaded.h"

#include <limits>

#include "FilesystemPlugin/TAVFILEItemAttributeModelJSResult.h"
#include "bridge/Base64.h"
#include "bridge/Base64Encoder.h"
#include "bridge/PieceBufferPool.h"

using platform::Overloaded;
using filesystem::toJSResult;

namespace {

// { "data": text }, moving the text (it may be hundreds of megabytes).
bridge::BridgeObject dataObject(std::string text) {
  bridge::BridgeObject object;
  object.set("data", bridge::BridgeValue(std::move(text)));
  return object;
}

bridge::BridgeObject uriObject(const platform::URL& url) {
  bridge::BridgeObject object;
  object.set("uri", url.absoluteString());
  return object;
}

// The text of read content: the text itself, or the Base64 of the bytes.
std::string contentText(TAVFILEEncodingValueMapper content) {
  return std::visit(Overloaded{
                        [](TAVFILEEncodingValueMapper::ByteBuffer&& bytes) {
                          return bridge::Base64::encode(bytes.value.data(), bytes.value.size());
                        },
                        [](TAVFILEEncodingValueMapper::String&& text) { return std::move(text.value); },
                        [](TAVFILEEncodingValueMapper::ByteBufferInText&& bytes) {
                          return bridge::Base64::encode(bytes.data, bytes.size);
                        },
                    },
                    std::move(content).value());
}

// Answers a chunked read's call: one resolve per chunk (keep-alive set), then
// the completion. Once the call is cancelled it cancels its subscription
// from the reading thread, between two chunks, so that reading stops there;
// it then lets go of its completion (and the executor it holds).
class ChunkAnswerer final : public TAVFILEChunkSubscriber, public platform::Cancellable {
 public:
  using CompletionHandler = platform::OnceCallback<void(platform::Completion<TAVFILEFailure>)>;

  ChunkAnswerer(bridge::BridgeCallPtr call, CompletionHandler onCompletion)
      : call_(std::move(call)), onCompletion_(std::move(onCompletion)) {}

  void receive(std::shared_ptr<platform::Subscription> subscription) override {
    if (subscription_ || stopped_) {
      subscription->cancel();
      return;
    }
    subscription_ = subscription;
    // The subscription may complete, and be let go, inside request.
    subscription->request(platform::Demand::unlimited());
  }
  platform::Demand receive(TAVFILEEncodingValueMapper chunk) override {
    if (!stopped_ && call_->isCancelled()) stop();
    if (stopped_) return platform::Demand::none();
    std::string text;
    if (chunk.byteBufferCase()) {
      platform::Data bytes = std::get<TAVFILEEncodingValueMapper::ByteBuffer>(std::move(chunk).value()).value;
      // The library reads the next chunk only when this returns. Waiting
      // before encoding, until the connection holds less than one more
      // chunk, keeps one chunk being written while the next is encoded: the
      // read goes as fast as the connection drains, and the text of the
      // chunk before has gone back to the pool by the time it is needed.
      std::size_t length = bridge::Base64::encodedLength(bytes.size());
      if (!call_->waitForRoom(length + 1024)) stop();
      if (!stopped_ && call_->isCancelled()) stop();
      if (stopped_) return platform::Demand::none();
      text = texts_.take(length);
      bridge::Base64::encodeInto(bytes.data(), bytes.size(), text.data());
    } else {
      text = contentText(std::move(chunk));
      // Text is made by the library: waiting until the connection holds
      // less than two chunks keeps the read a couple of chunks ahead of it.
      // A connection that has ended stops the read as a cancel does.
      if (!call_->waitForRoom(2 * text.size() + 1024)) stop();
      if (!stopped_ && call_->isCancelled()) stop();
      if (stopped_) return platform::Demand::none();
    }
    call_->setKeepAlive(true);
    call_->resolve(dataObject(std::move(text)));
    return platform::Demand::none();
  }
  void receive(platform::Completion<TAVFILEFailure> completion) override {
    if (stopped_) return;
    stopped_ = true;
    subscription_.reset();
    if (auto handler = std::move(onCompletion_)) std::move(handler).run(std::move(completion));
  }
  void cancel() override { stop(); }

 private:
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    auto completion = std::move(onCompletion_);  // released when this returns, not while it runs
    if (auto subscription = std::move(subscription_)) subscription->cancel();
  }

  bridge::BridgeCallPtr call_;
  CompletionHandler onCompletion_;
  std::shared_ptr<platform::Subscription> subscription_;
  bool stopped_ = false;
  // The Base64 texts of the chunks, used over and over (see PieceBufferPool).
  bridge::PieceBufferPool texts_;
};

}  // namespace

std::shared_ptr<FilesystemOperationExecutor> FilesystemOperationExecutor::create(FilesystemService service) {
  return std::shared_ptr<FilesystemOperationExecutor>(new FilesystemOperationExecutor(std::move(service)));
}

std::optional<std::int64_t> FilesystemOperationExecutor::adjustedChunkSize(const TAVFILEEncoding& encoding,
                                                                           std::int64_t chunkSize) {
  if (encoding.stringEncoding()) return chunkSize;
  std::int64_t whole = chunkSize - chunkSize % 3;
  if (whole > std::numeric_limits<std::int64_t>::max() - 3) return std::nullopt;
  return whole + 3;
}

FilesystemError FilesystemOperationExecutor::mapError(const TAVFILEFailure& error,
                                                      const FilesystemOperation& operation) {
  return filesystem::mapError(error, operation.path(), operation.method());
}

void FilesystemOperationExecutor::execute(FilesystemOperation operation, const bridge::BridgeCallPtr& call) {
  if (auto* chunked = std::get_if<FilesystemOperation::ReadFileInChunks>(&operation.value())) {
    auto started = processFileInChunks(chunked->url, chunked->encoding, chunked->chunkSize, chunked->offset,
                                       chunked->length, operation, call);
    if (!started.ok()) started.error().rejectCall(*call);
    return;
  }
  auto answer = perform(operation);
  if (!answer.ok()) {
    mapError(answer.error(), operation).rejectCall(*call);
    return;
  }
  call->setKeepAlive(false);
  if (answer.value())
    call->resolve(std::move(*answer.value()));
  else
    call->resolve();
}

platform::Result<std::optional<bridge::BridgeObject>, TAVFILEFailure> FilesystemOperationExecutor::perform(
    FilesystemOperation& operation) {
  using Answer = platform::Result<std::optional<bridge::BridgeObject>, TAVFILEFailure>;
  const TAVFILEFileManager& files = service_.files();
  const TAVFILEDirectoryManager& directories = service_.directories();
  auto noData = [](const TAVFILEStatus& status) -> Answer {
    if (!status.ok()) return platform::fail(status.error());
    return std::optional<bridge::BridgeObject>();
  };
  return std::visit(
      Overloaded{
          [&](FilesystemOperation::ReadFile& op) -> Answer {
            if (!op.encoding.stringEncoding()) {
              // Bytes are encoded as they are read: the answer's text is the
              // only buffer as large as the file.
              bridge::Base64Encoder encoder;
              auto read = files.readEntireFileInBlocks(
                  op.url, op.offset, op.length, [&](std::uint64_t size) { encoder.reserve(size); },
                  [&](const std::uint8_t* bytes, std::size_t size) { encoder.add(bytes, size); });
              if (!read.ok()) return platform::fail(std::move(read).error());
              return std::optional(dataObject(std::move(encoder).finish()));
            }
            auto content = files.readEntireFile(op.url, op.encoding, op.offset, op.length);
            if (!content.ok()) return platform::fail(std::move(content).error());
            return std::optional(dataObject(contentText(std::move(content).value())));
          },
          [&](FilesystemOperation::ReadFileInChunks&) -> Answer {
            // Answered by processFileInChunks; execute never comes here.
            return std::optional<bridge::BridgeObject>();
          },
          [&](FilesystemOperation::Readdir& op) -> Answer {
            auto entries = directories.listDirectoryWithAttributes(op.url);
            if (!entries.ok()) return platform::fail(std::move(entries).error());
            // Written straight as the JSON of the array, in one buffer sized
            // beforehand: no value per entry, and the text is moved, not
            // copied, into the answer's message.
            std::size_t length = 2;
            for (const auto& [entry, attributes] : entries.value())
              length += filesystem::estimatedJSResultLength(attributes, entry) + 1;
            bridge::BridgeJsonText files;
            files.text.reserve(length);
            files.text += '[';
            bool first = true;
            for (const auto& [entry, attributes] : entries.value()) {
              if (!first) files.text += ',';
              first = false;
              filesystem::appendJSResult(files.text, attributes, entry);
            }
            files.text += ']';
            bridge::BridgeObject object;
            object.set("files", bridge::BridgeValue(std::move(files)));
            return std::optional(std::move(object));
          },
          [&](FilesystemOperation::Stat& op) -> Answer {
            auto attributes = files.getItemAttributes(op.url);
            if (!attributes.ok()) return platform::fail(std::move(attributes).error());
            return std::optional(toJSResult(attributes.value(), op.url));
          },
          [&](FilesystemOperation::GetUri& op) -> Answer { return std::optional(uriObject(op.url)); },
          [&](FilesystemOperation::Write& op) -> Answer {
            auto saved = files.saveFile(op.url, op.encodingMapper, op.recursive);
            if (!saved.ok()) return platform::fail(std::move(saved).error());
            return std::optional(uriObject(op.url));
          },
          [&](FilesystemOperation::Append& op) -> Answer {
            return noData(files.appendData(op.encodingMapper, op.url, op.recursive));
          },
          [&](FilesystemOperation::Mkdir& op) -> Answer {
            return noData(directories.createDirectory(op.url, op.recursive));
          },
          [&](FilesystemOperation::Rmdir& op) -> Answer {
            return noData(directories.removeDirectory(op.url, op.recursive));
          },
          [&](FilesystemOperation::Delete& op) -> Answer { return noData(files.deleteFile(op.url)); },
          [&](FilesystemOperation::Rename& op) -> Answer { return noData(files.renameItem(op.source, op.destination)); },
          [&](FilesystemOperation::Copy& op) -> Answer {
            auto copied = files.copyItem(op.source, op.destination);
            if (!copied.ok()) return platform::fail(std::move(copied).error());
            return std::optional(uriObject(op.destination));
          },
      },
      operation.value());
}

platform::Status<FilesystemError> FilesystemOperationExecutor::processFileInChunks(
    const platform::URL& url, const TAVFILEEncoding& encoding, std::int64_t chunkSize, std::int64_t offset,
    std::int64_t length, const FilesystemOperation& operation, const bridge::BridgeCallPtr& call) {
  auto size = adjustedChunkSize(encoding, chunkSize);
  if (!size) return platform::fail(FilesystemError::invalidInput(TAVFileMethod::readFileInChunks));
  auto publisher = service_.files().readFileInChunks(url, encoding, *size, offset, length);
  if (!publisher.ok()) return platform::fail(mapError(publisher.error(), operation));

  auto onCompletion = [call, self = shared_from_this(),
                       operation](platform::Completion<TAVFILEFailure> completion) {
    if (const TAVFILEFailure* error = completion.error()) {
      mapError(*error, operation).rejectCall(*call);
      return;
    }
    call->setKeepAlive(false);
    call->resolve(dataObject(std::string()));
  };
  auto answerer = std::make_shared<ChunkAnswerer>(call, std::move(onCompletion));
  publisher.value()->receive(answerer);
  cancellables_.insert(platform::AnyCancellable(std::shared_ptr<platform::Cancellable>(answerer)));
  return platform::ok();
}
