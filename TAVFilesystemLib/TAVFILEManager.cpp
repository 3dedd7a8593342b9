#include "TAVFilesystemLib/TAVFILEManager.h"

#include "TAVFilesystemLib/TAVFILEURLPath.h"
#include "platform/Data.h"
#include "platform/FileHandle.h"
#include "platform/RegularExpression.h"
#include "platform/StringEncoding.h"

using platform::URL;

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

// Runs of two or more slashes not right after a colon and not followed by
// another slash.
const platform::RegularExpression& repeatedSlashes() {
  static const platform::RegularExpression expression =
      std::move(platform::RegularExpression::make("(?<!:)/{2,}(?!/)")).value();
  return expression;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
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

TAVFILEStatus TAVFILEManager::createDirectory(const URL& atURL, bool includeIntermediateDirectories) const {
  return withScopedAccess(*fileManager_, atURL,
                          [&] { return createDirectoryBody(atURL, includeIntermediateDirectories); });
}

TAVFILEStatus TAVFILEManager::removeDirectory(const URL& atURL, bool includeIntermediateDirectories) const {
  return withScopedAccess(*fileManager_, atURL, [&]() -> TAVFILEStatus {
    if (!exists(atURL)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(atURL)));
    if (!includeIntermediateDirectories) {
      auto entries = listDirectory(atURL);
      GW_TRY(entries);
      if (!entries->empty()) return platform::fail(TAVFILEDirectoryManagerError::notEmpty());
    }
    GW_TRY(fileManager_->removeItem(atURL));
    return platform::ok();
  });
}

TAVFILEResult<std::vector<URL>> TAVFILEManager::listDirectory(const URL& atURL) const {
  return withScopedAccess(*fileManager_, atURL, [&]() -> TAVFILEResult<std::vector<URL>> {
    if (!exists(atURL)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(atURL)));
    auto entries = fileManager_->contentsOfDirectory(atURL);
    GW_TRY(entries);
    return std::move(entries).value();
  });
}

TAVFILEResult<std::vector<std::pair<URL, TAVFILEItemAttributeModel>>> TAVFILEManager::listDirectoryWithAttributes(
    const URL& atURL) const {
  using Listing = std::vector<std::pair<URL, TAVFILEItemAttributeModel>>;
  return withScopedAccess(*fileManager_, atURL, [&]() -> TAVFILEResult<Listing> {
    if (!exists(atURL)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(atURL)));
    auto entries = fileManager_->contentsOfDirectoryWithStatus(atURL);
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

TAVFILEResult<TAVFILEEncodingValueMapper> TAVFILEManager::readEntireFile(const URL& atURL,
                                                                         const TAVFILEEncoding& withEncoding) const {
  return readEntireFile(atURL, withEncoding, 0, -1);
}

TAVFILEResult<TAVFILEEncodingValueMapper> TAVFILEManager::readEntireFile(const URL& atURL,
                                                                         const TAVFILEEncoding& withEncoding,
                                                                         std::int64_t andOffset,
                                                                         std::int64_t andLength) const {
  return withScopedAccess(*fileManager_, atURL, [&]() -> TAVFILEResult<TAVFILEEncodingValueMapper> {
    if (!exists(atURL)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(atURL)));
    if (andOffset > 0 || andLength > 0) return readPartialFile(withEncoding, atURL, andOffset, andLength);
    auto handle = fileManager_->fileHandleForReading(atURL);
    GW_TRY(handle);
    auto bytes = handle->readToEnd();
    GW_TRY(bytes);
    if (auto textEncoding = withEncoding.stringEncoding()) {
      // Text that does not decode fails here with the platform's error.
      auto text = platform::decodeFileString(*bytes, atURL, platformEncoding(*textEncoding));
      GW_TRY(text);
      return TAVFILEEncodingValueMapper::string(*textEncoding, std::move(text).value());
    }
    return TAVFILEEncodingValueMapper::byteBuffer(std::move(bytes).value());
  });
}

TAVFILEStatus TAVFILEManager::readEntireFileInBlocks(const URL& atURL, std::int64_t andOffset, std::int64_t andLength,
                                                     const std::function<void(std::uint64_t)>& expect,
                                                     const platform::FileHandle::BlockConsumer& consume) const {
  return withScopedAccess(*fileManager_, atURL, [&]() -> TAVFILEStatus {
    if (!exists(atURL)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(atURL)));
    // As readEntireFile: from the offset when there is one, to the length
    // when there is one, else to the end.
    auto handle = fileManager_->fileHandleForReading(atURL);
    GW_TRY(handle);
    if (andOffset > 0) GW_TRY(handle->seek(static_cast<std::uint64_t>(andOffset)));
    std::uint64_t count = andLength > 0 ? static_cast<std::uint64_t>(andLength) : UINT64_MAX;
    GW_TRY(handle->readBlocks(count, expect, consume));
    return platform::ok();
  });
}

TAVFILEResult<TAVFILEEncodingValueMapper> TAVFILEManager::readPartialFile(const TAVFILEEncoding& encoding,
                                                                          const URL& url, std::int64_t offset,
                                                                          std::int64_t length) const {
  // The handle closes when it goes, on every path.
  auto handle = fileManager_->fileHandleForReading(url);
  GW_TRY(handle);
  if (offset > 0) GW_TRY(handle->seek(static_cast<std::uint64_t>(offset)));
  auto bytes = length < 1 ? handle->readToEnd() : handle->read(static_cast<std::uint64_t>(length));
  GW_TRY(bytes);
  return decoded(encoding, std::move(bytes).value());
}

TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> TAVFILEManager::readFileInChunks(
    const URL& atURL, const TAVFILEEncoding& withEncoding, std::int64_t andChunkSize) const {
  return readFileInChunks(atURL, withEncoding, andChunkSize, 0, -1);
}

TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> TAVFILEManager::readFileInChunks(
    const URL& atURL, const TAVFILEEncoding& withEncoding, std::int64_t andChunkSize, std::int64_t andOffset,
    std::int64_t andLength) const {
  return withScopedAccess(*fileManager_, atURL, [&]() -> TAVFILEResult<std::shared_ptr<TAVFILEChunkPublisher>> {
    if (!exists(atURL)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(atURL)));
    return std::make_shared<TAVFILEChunkPublisher>(atURL, andChunkSize, withEncoding, andOffset, andLength,
                                                   fileManager_);
  });
}

// MARK: changes

TAVFILEStatus TAVFILEManager::deleteFile(const URL& atURL) const {
  return withScopedAccess(*fileManager_, atURL, [&]() -> TAVFILEStatus {
    if (!exists(atURL)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(atURL)));
    GW_TRY(fileManager_->removeItem(atURL));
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
    GW_TRY(fileManager_->writeContents(value.byteBufferCase()->value, url, existing));
  }
  return platform::ok();
}

TAVFILEStatus TAVFILEManager::saveFile(const URL& atURL, const TAVFILEEncodingValueMapper& withEncodingAndData,
                                       bool includeIntermediateDirectories) const {
  return withScopedAccess(*fileManager_, atURL, [&] {
    return saveFileBody(atURL, withEncodingAndData, includeIntermediateDirectories,
                        platform::ExistingDestination::replaceFile);
  });
}

TAVFILEStatus TAVFILEManager::appendData(const TAVFILEEncodingValueMapper& value, const URL& atURL,
                                         bool includeIntermediateDirectories) const {
  return withScopedAccess(*fileManager_, atURL, [&]() -> TAVFILEStatus {
    if (!exists(atURL)) {
      // Written as a new file only: an existing one that the test missed (it
      // could not be looked at) is appended to below, never replaced.
      auto saved = withScopedAccess(*fileManager_, atURL, [&] {
        return saveFileBody(atURL, value, includeIntermediateDirectories, platform::ExistingDestination::fail);
      });
      const auto* error = saved.ok() ? nullptr : saved.error().get<platform::PlatformError>();
      if (!error || !platform::PlatformError::isAlreadyThere(*error)) return saved;
    }
    platform::Data converted;
    const platform::Data* bytes = nullptr;
    if (const auto* text = value.stringCase()) {
      auto encoded = platform::encodeString(text->value, platformEncoding(text->encoding));
      if (!encoded) return platform::fail(TAVFILEFileManagerError::cantDecodeData(text->encoding));
      converted = std::move(*encoded);
      bytes = &converted;
    } else {
      bytes = &value.byteBufferCase()->value;
    }
    auto handle = fileManager_->fileHandleForWriting(atURL);
    GW_TRY(handle);
    auto end = handle->seekToEnd();
    GW_TRY(end);
    // A byte-order mark belongs at the start of a file only.
    std::size_t skip = 0;
    if (const auto* text = value.stringCase(); text && *end > 0 && text->encoding == TAVFILEStringEncoding::utf16 &&
                                                 bytes->size() >= 2 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xFE)
      skip = 2;
    GW_TRY(handle->write(bytes->data() + skip, bytes->size() - skip));
    GW_TRY(handle->close());
    return platform::ok();
  });
}

TAVFILEResult<TAVFILEItemAttributeModel> TAVFILEManager::getItemAttributes(const URL& atURL) const {
  return withScopedAccess(*fileManager_, atURL, [&]() -> TAVFILEResult<TAVFILEItemAttributeModel> {
    // One status query answers the existence check too: an item whose own
    // status cannot be read does not exist for the check either, and only a
    // symbolic link (whose target may be missing) needs the check itself.
    const std::string path = urlPath(atURL);
    if (!atURL.isFileURL()) return platform::fail(TAVFILEFileManagerError::fileNotFound(path));
    auto status = fileManager_->statusOfItem(path);
    if (!status.ok()) return platform::fail(TAVFILEFileManagerError::fileNotFound(path));
    if (std::string_view(status->type) == platform::fileTypeSymbolicLink && !exists(atURL))
      return platform::fail(TAVFILEFileManagerError::fileNotFound(path));
    return TAVFILEItemAttributeModel::create(*status);
  });
}

// MARK: rename and copy

TAVFILEResult<TAVFILEManager::DualPathDecision> TAVFILEManager::shouldPerformDualPathOperation(
    const URL& fromURL, const URL& toURL) const {
  if (fromURL == toURL) return DualPathDecision::skip;
  bool isDirectory = false;
  if (fileManager_->fileExists(urlPath(toURL), isDirectory) && !isDirectory) {
    // The file there is replaced by the finished move or copy in one step,
    // so that a failure leaves it as it was.
    return DualPathDecision::replaceFile;
  }
  return DualPathDecision::act;
}

TAVFILEStatus TAVFILEManager::performDualPathOperation(DualPathAction action, const URL& fromURL,
                                                       const URL& toURL) const {
  return withScopedAccess(*fileManager_, fromURL, [&]() -> TAVFILEStatus {
    if (!exists(fromURL)) return platform::fail(TAVFILEFileManagerError::fileNotFound(urlPath(fromURL)));
    return withScopedAccess(*fileManager_, toURL, [&]() -> TAVFILEStatus {
      auto decision = shouldPerformDualPathOperation(fromURL, toURL);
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
          GW_TRY(fileManager_->moveItem(fromURL, toURL, existing));
          break;
        case DualPathAction::copy:
          GW_TRY(fileManager_->copyItem(fromURL, toURL, existing));
          break;
      }
      return platform::ok();
    });
  });
}

TAVFILEStatus TAVFILEManager::renameItem(const URL& fromURL, const URL& toURL) const {
  return performDualPathOperation(DualPathAction::move, fromURL, toURL);
}

TAVFILEStatus TAVFILEManager::copyItem(const URL& fromURL, const URL& toURL) const {
  return performDualPathOperation(DualPathAction::copy, fromURL, toURL);
}

// MARK: path resolution

TAVFILEResult<URL> TAVFILEManager::getFileURL(const std::string& atPath,
                                              const TAVFILESearchPath& withSearchPath) const {
  if (auto type = withSearchPath.directoryType()) return resolveDirectoryURL(*type, atPath);
  return resolveRawURL(atPath);
}

TAVFILEResult<URL> TAVFILEManager::resolveDirectoryURL(TAVFILEDirectoryType forType, const std::string& with) const {
  auto base = fetchURL(forType, *fileManager_);
  if (!base) return platform::fail(TAVFILEFileManagerError::directoryNotFound(with));
  // Appended below base even when it starts with "/"; the doubled slash goes
  // in fixPathComponentsIfNeeded.
  URL candidate = with.empty() ? *base : base->appendingPathComponent(with);
  URL fixed = fixPathComponentsIfNeeded(candidate);
  GW_TRY(assertContained(fixed, *base));
  return fixed;
}

TAVFILEResult<URL> TAVFILEManager::resolveRawURL(const std::string& from) const {
  if (from.empty()) return platform::fail(TAVFILEFileManagerError::cantCreateURL(from));
  auto parsed = URL::parse(from);
  URL url = parsed && !parsed->scheme().empty() ? *parsed : URL::fileURL(from);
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
  std::string before = result.absoluteString();
  std::string collapsed = repeatedSlashes().replacingMatches(before, "/");
  if (before.find(":///") != std::string::npos) replaceAll(collapsed, "://", ":///");
  if (auto parsed = URL::parse(collapsed)) result = *parsed;
  return result;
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
