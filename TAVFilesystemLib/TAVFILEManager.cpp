#include "TAVFilesystemLib/TAVFILEManager.h"

#include "TAVFilesystemLib/TAVFILEURLPath.h"
#include "platform/Data.h"
#include "platform/FileHandle.h"
#include "platform/StringEncoding.h"

using platform::URL;
using TAVFilesystemLib::fetchURL;
using TAVFilesystemLib::platformEncoding;
using TAVFilesystemLib::urlPath;

namespace {

// Runs `body` inside security-scoped access to `url`, released afterwards
// whatever the body's outcome, if and only if it was granted.
template <class Body>
auto withScopedAccess(const platform::FileManager& fileManager, const URL& url, Body&& body) {
  bool granted = fileManager.startAccessingSecurityScopedResource(url);
  auto result = body();
  if (granted) fileManager.stopAccessingSecurityScopedResource(url);
  return result;
}

URL parentOf(const URL& url) { return url.deletingLastPathComponent(); }

// The URL with the empty components of its path dropped: every run of
// slashes in the path becomes one, leading and trailing slash kept. Scheme,
// authority, query and fragment stay as they are.
URL withoutEmptyPathComponents(const URL& url) {
  std::string path = url.percentEncodedPath();
  if (path.find("//") == std::string::npos) return url;
  std::string kept;
  kept.reserve(path.size());
  for (char c : path)
    if (c != '/' || kept.empty() || kept.back() != '/') kept += c;
  return url.withEncodedPath(kept);
}

TAVFILEResult<TAVFILEEncodingValueMapper> decoded(const TAVFILEEncoding& encoding, platform::Data bytes) {
  auto textEncoding = encoding.stringEncoding();
  if (!textEncoding) return TAVFILEEncodingValueMapper::byteBuffer(std::move(bytes));
  auto text = platform::decodeString(bytes, platformEncoding(*textEncoding));
  if (!text) return platform::fail(TAVFILEFileManagerError::cantDecodeData(*textEncoding));
  return TAVFILEEncodingValueMapper::string(*textEncoding, std::move(*text));
}

}  // namespace

TAVFILEManager::TAVFILEManager() : fileManager_(platform::FileManager::defaultManager()) {}

TAVFILEManager::TAVFILEManager(std::shared_ptr<const platform::FileManager> fileManager)
    : fileManager_(std::move(fileManager)) {}

// Only file URLs name items: the path of a URL of another scheme says
// nothing about this file system.
bool TAVFILEManager::exists(const URL& url) const {
  return url.isFileURL() && fileManager_->fileExists(urlPath(url));
}

// MARK: directories

TAVFILEStatus TAVFILEManager::createDirectoryBody(const URL& url, bool recursive) const {
  if (!exists(parentOf(url)) && !recursive) return platform::fail(TAVFILEFileManagerError::missingParentFolder());
  if (exists(url)) return platform::fail(TAVFILEDirectoryManagerError::alreadyExists());
  GW_TRY(fileManager_->createDirectory(url, recursive));
  return platform::ok();
}

TAVFILEStatus TAVFILEManager::createDirectory(const URL& url, bool recursive) const {
  return withScopedAccess(*fileManager_, url,
                          [&] { return createDirectoryBody(url, recursive); });
}

TAVFILEStatus TAVFILEManager::removeDirectory(const URL& url, bool recursive) const {
  return withScopedAccess(*fileManager_, url, [&]() -> TAVFILEStatus {
    if (!exists(url)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(url)));
    if (!recursive) {
      auto entries = listDirectory(url);
      GW_TRY(entries);
      if (!entries->empty()) return platform::fail(TAVFILEDirectoryManagerError::notEmpty());
    }
    GW_TRY(fileManager_->removeItem(url));
    return platform::ok();
  });
}

TAVFILEResult<std::vector<URL>> TAVFILEManager::listDirectory(const URL& url) const {
  return withScopedAccess(*fileManager_, url, [&]() -> TAVFILEResult<std::vector<URL>> {
    if (!exists(url)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(url)));
    auto entries = fileManager_->contentsOfDirectory(url);
    GW_TRY(entries);
    return std::move(entries).value();
  });
}

TAVFILEResult<std::vector<std::pair<URL, TAVFILEItemAttributeModel>>> TAVFILEManager::listDirectoryWithAttributes(
    const URL& url) const {
  using Listing = std::vector<std::pair<URL, TAVFILEItemAttributeModel>>;
  return withScopedAccess(*fileManager_, url, [&]() -> TAVFILEResult<Listing> {
    if (!exists(url)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(url)));
    auto entries = fileManager_->contentsOfDirectoryWithStatus(url);
    GW_TRY(entries);
    Listing listing;
    listing.reserve(entries->size());
    for (auto& entry : *entries) {
      // The checks of getItemAttributes, on the status read with the listing.
      if (!entry.status.ok() ||
          (std::string_view(entry.status->type) == platform::fileTypeSymbolicLink && !exists(entry.url)))
        return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(entry.url)));
      auto attributes = TAVFILEItemAttributeModel::create(*entry.status);
      listing.emplace_back(std::move(entry.url), attributes);
    }
    return listing;
  });
}

// MARK: reading

TAVFILEResult<TAVFILEEncodingValueMapper> TAVFILEManager::readEntireFile(const URL& url,
                                                                         const TAVFILEEncoding& encoding) const {
  return readEntireFile(url, encoding, 0, -1);
}

TAVFILEResult<TAVFILEEncodingValueMapper> TAVFILEManager::readEntireFile(const URL& url,
                                                                         const TAVFILEEncoding& encoding,
                                                                         std::int64_t offset,
                                                                         std::int64_t length) const {
  return withScopedAccess(*fileManager_, url, [&]() -> TAVFILEResult<TAVFILEEncodingValueMapper> {
    auto handle = openForReading(url);
    GW_TRY(handle);
    if (offset > 0 || length > 0) return readPartialFile(encoding, *handle, offset, length);
    auto bytes = handle->readToEnd();
    GW_TRY(bytes);
    if (auto textEncoding = encoding.stringEncoding()) {
      // Text that does not decode fails here with the platform's error.
      auto text = platform::decodeFileString(*bytes, url, platformEncoding(*textEncoding));
      GW_TRY(text);
      return TAVFILEEncodingValueMapper::string(*textEncoding, std::move(text).value());
    }
    return TAVFILEEncodingValueMapper::byteBuffer(std::move(bytes).value());
  });
}

TAVFILEStatus TAVFILEManager::readEntireFileInBlocks(const URL& url, std::int64_t offset, std::int64_t length,
                                                     const std::function<void(std::uint64_t)>& expect,
                                                     const platform::FileHandle::BlockConsumer& consume) const {
  return withScopedAccess(*fileManager_, url, [&]() -> TAVFILEStatus {
    // As readEntireFile: from the offset when there is one, to the length
    // when there is one, else to the end.
    auto handle = openForReading(url);
    GW_TRY(handle);
    if (offset > 0) GW_TRY(handle->seek(static_cast<std::uint64_t>(offset)));
    std::uint64_t count = length > 0 ? static_cast<std::uint64_t>(length) : UINT64_MAX;
    GW_TRY(handle->readBlocks(count, expect, consume));
    return platform::ok();
  });
}

TAVFILEResult<platform::FileHandle> TAVFILEManager::openForReading(const URL& url) const {
  if (!url.isFileURL()) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(url)));
  // The open answers the existence check: an item is looked at only when
  // the open fails, to tell a missing one from one that cannot be read.
  auto handle = fileManager_->fileHandleForReading(url);
  if (!handle.ok() && !exists(url)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(url)));
  GW_TRY(handle);
  return std::move(handle).value();
}

TAVFILEResult<TAVFILEEncodingValueMapper> TAVFILEManager::readPartialFile(const TAVFILEEncoding& encoding,
                                                                          platform::FileHandle& handle,
                                                                          std::int64_t offset,
                                                                          std::int64_t length) const {
  if (offset > 0) GW_TRY(handle.seek(static_cast<std::uint64_t>(offset)));
  auto bytes = length < 1 ? handle.readToEnd() : handle.read(static_cast<std::uint64_t>(length));
  GW_TRY(bytes);
  return decoded(encoding, std::move(bytes).value());
}

TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> TAVFILEManager::readFileInChunks(
    const URL& url, const TAVFILEEncoding& encoding, std::int64_t chunkSize) const {
  return readFileInChunks(url, encoding, chunkSize, 0, -1);
}

TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> TAVFILEManager::readFileInChunks(
    const URL& url, const TAVFILEEncoding& encoding, std::int64_t chunkSize, std::int64_t offset,
    std::int64_t length) const {
  return withScopedAccess(*fileManager_, url, [&]() -> TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> {
    if (!exists(url)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(url)));
    return std::make_shared<TAVFILEChunkPublisher>(url, chunkSize, encoding, offset, length,
                                                   fileManager_);
  });
}

// MARK: changes

TAVFILEStatus TAVFILEManager::deleteFile(const URL& url) const {
  return withScopedAccess(*fileManager_, url, [&]() -> TAVFILEStatus {
    if (!exists(url)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(url)));
    GW_TRY(fileManager_->removeItem(url));
    return platform::ok();
  });
}

TAVFILEStatus TAVFILEManager::saveFileBody(const URL& url, const TAVFILEEncodingValueMapper& value, bool recursive,
                                           platform::ExistingDestination existing) const {
  URL parent = parentOf(url);
  if (!exists(parent)) {
    if (!recursive) return platform::fail(TAVFILEFileManagerError::missingParentFolder());
    GW_TRY(withScopedAccess(*fileManager_, parent, [&] { return createDirectoryBody(parent, true); }));
  }
  // The new content replaces the old in one step (written beside it, then
  // renamed over it): a host killed meanwhile leaves the old file or the new.
  if (const auto* text = value.stringCase()) {
    auto bytes = platform::encodeFileString(text->value, url, platformEncoding(text->encoding));
    GW_TRY(bytes);
    GW_TRY(fileManager_->writeContents(*bytes, url, existing));
  } else {
    GW_TRY(fileManager_->writeContents(*value.bytes(), url, existing));
  }
  return platform::ok();
}

TAVFILEStatus TAVFILEManager::saveFile(const URL& url, const TAVFILEEncodingValueMapper& content,
                                       bool recursive) const {
  return withScopedAccess(*fileManager_, url, [&] {
    return saveFileBody(url, content, recursive,
                        platform::ExistingDestination::replaceFile);
  });
}

TAVFILEStatus TAVFILEManager::appendData(const TAVFILEEncodingValueMapper& value, const URL& url,
                                         bool recursive) const {
  return withScopedAccess(*fileManager_, url, [&]() -> TAVFILEStatus {
    if (!exists(url)) {
      // Written as a new file only: an existing one that the test missed (it
      // could not be looked at) is appended to below, never replaced.
      auto saved = withScopedAccess(*fileManager_, url, [&] {
        return saveFileBody(url, value, recursive, platform::ExistingDestination::fail);
      });
      const auto* error = saved.ok() ? nullptr : saved.error().get<platform::PlatformError>();
      if (!error || !platform::PlatformError::isAlreadyThere(*error)) return saved;
    }
    platform::Data converted;
    platform::ByteView bytes;
    if (const auto* text = value.stringCase()) {
      auto encoded = platform::encodeString(text->value, platformEncoding(text->encoding));
      if (!encoded) return platform::fail(TAVFILEFileManagerError::cantDecodeData(text->encoding));
      converted = std::move(*encoded);
      bytes = converted;
    } else {
      bytes = *value.bytes();
    }
    auto handle = fileManager_->fileHandleForWriting(url);
    GW_TRY(handle);
    auto end = handle->seekToEnd();
    GW_TRY(end);
    // A byte-order mark belongs at the start of a file only.
    std::size_t skip = 0;
    if (const auto* text = value.stringCase(); text && *end > 0 && text->encoding == TAVFILEStringEncoding::utf16 &&
                                                 bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
      skip = 2;
    GW_TRY(handle->write(bytes.data() + skip, bytes.size() - skip));
    GW_TRY(handle->close());
    return platform::ok();
  });
}

TAVFILEResult<TAVFILEItemAttributeModel> TAVFILEManager::getItemAttributes(const URL& url) const {
  return withScopedAccess(*fileManager_, url, [&]() -> TAVFILEResult<TAVFILEItemAttributeModel> {
    // One status query answers the existence check too: an item whose own
    // status cannot be read does not exist for the check either, and only a
    // symbolic link (whose target may be missing) needs the check itself.
    const std::string path = urlPath(url);
    if (!url.isFileURL()) return platform::fail(TAVFILEFileManagerError::fileNotFound(path));
    auto status = fileManager_->statusOfItem(path);
    if (!status.ok()) return platform::fail(TAVFILEFileManagerError::fileNotFound(path));
    if (std::string_view(status->type) == platform::fileTypeSymbolicLink && !exists(url))
      return platform::fail(TAVFILEFileManagerError::fileNotFound(path));
    return TAVFILEItemAttributeModel::create(*status);
  });
}

// MARK: rename and copy

TAVFILEResult<TAVFILEManager::DualPathDecision> TAVFILEManager::shouldPerformDualPathOperation(
    const URL& source, const URL& destination) const {
  if (source == destination) return DualPathDecision::skip;
  bool isDirectory = false;
  if (fileManager_->fileExists(urlPath(destination), isDirectory) && !isDirectory) {
    // The file there is replaced by the finished move or copy in one step,
    // so that a failure leaves it as it was.
    return DualPathDecision::replaceFile;
  }
  return DualPathDecision::act;
}

TAVFILEStatus TAVFILEManager::performDualPathOperation(DualPathAction action, const URL& source,
                                                       const URL& destination) const {
  return withScopedAccess(*fileManager_, source, [&]() -> TAVFILEStatus {
    if (!exists(source)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(source)));
    return withScopedAccess(*fileManager_, destination, [&]() -> TAVFILEStatus {
      auto decision = shouldPerformDualPathOperation(source, destination);
      GW_TRY(decision);
      platform::ExistingDestination existing = platform::ExistingDestination::fail;
      switch (*decision) {
        case DualPathDecision::skip:
          return platform::ok();
        case DualPathDecision::replaceFile:
          existing = platform::ExistingDestination::replaceFile;
          break;
        case DualPathDecision::act:
          break;
      }
      switch (action) {
        case DualPathAction::move:
          GW_TRY(fileManager_->moveItem(source, destination, existing));
          break;
        case DualPathAction::copy:
          GW_TRY(fileManager_->copyItem(source, destination, existing));
          break;
      }
      return platform::ok();
    });
  });
}

TAVFILEStatus TAVFILEManager::renameItem(const URL& source, const URL& destination) const {
  return performDualPathOperation(DualPathAction::move, source, destination);
}

TAVFILEStatus TAVFILEManager::copyItem(const URL& source, const URL& destination) const {
  return performDualPathOperation(DualPathAction::copy, source, destination);
}

// MARK: path resolution

TAVFILEResult<URL> TAVFILEManager::getFileURL(const std::string& path,
                                              const TAVFILESearchPath& searchPath) const {
  if (auto type = searchPath.directoryType()) return resolveDirectoryURL(*type, path);
  return resolveRawURL(path);
}

TAVFILEResult<URL> TAVFILEManager::resolveDirectoryURL(TAVFILEDirectoryType type, const std::string& path) const {
  auto base = fetchURL(type, *fileManager_);
  if (!base) return platform::fail(TAVFILEFileManagerError::directoryNotFound(path));
  // Appended below base even when it starts with "/"; the doubled slash goes,
  // and a directory gets its trailing slash, in fixPathComponentsIfNeeded
  // (which looks at the item once for both).
  URL candidate = path.empty() ? *base : base->appendingPathComponent(path, platform::PathKind::notDirectory);
  URL fixed = fixPathComponentsIfNeeded(candidate);
  GW_TRY(assertContained(fixed, *base));
  return fixed;
}

TAVFILEResult<URL> TAVFILEManager::resolveRawURL(const std::string& path) const {
  if (path.empty()) return platform::fail(TAVFILEFileManagerError::cantCreateURL(path));
  auto parsed = URL::parse(path);
  URL url = parsed && !parsed->scheme().empty() ? *parsed : URL::fileURL(path);
  URL fixed = fixPathComponentsIfNeeded(url);
  // Raw paths come from outside as well: a file URL must stay inside the
  // application's container, as the device's own sandbox would keep it.
  if (fixed.isFileURL()) {
    if (auto container = fileManager_->containerURL()) GW_TRY(assertContained(fixed, *container));
  }
  return fixed;
}

URL TAVFILEManager::fixPathComponentsIfNeeded(const URL& url) const {
  URL result = url;
  bool isDirectory = false;
  bool exists = fileManager_->fileExists(urlPath(url), isDirectory);
  const std::string& text = result.absoluteString();
  if ((text.empty() || text.back() != '/') && (isDirectory || (!exists && url.pathExtension().empty())))
    result = result.appendingPathComponent("", platform::PathKind::directory);
  return withoutEmptyPathComponents(result);
}

TAVFILEStatus TAVFILEManager::assertContained(const URL& url, const URL& within) const {
  // The container's guard answers (its base folders canonicalised once):
  // links are followed as the kernel follows them, ".." included; the part
  // of the path that does not exist yet stays as written; a dangling link
  // counts with its target, since creating the item would create the target.
  auto escape = fileManager_->escapeFrom(url, within, platform::PathGuard::BaseItself::inside);
  if (!escape) return platform::ok();
  return platform::fail(TAVFILEFileManagerError::pathEscapesDirectory(escape->path, escape->directory));
}
