/*
 * Turns a path string into a video the photo library can take, then asks the library to create an
 * asset from it. saveVideoFrom leads the way: prepareVideoFile picks one of three preparations by
 * prefix, and its result is either sent back as a rejection or handed on to saveVideoFile. A
 * preparation with all its fields empty stands for an unusable path, which saveVideoFrom turns
 * into the invalid-path rejection. Preparing runs on the calling thread; the library's completion
 * answers the call later.
 */
#include "MediaPlugin/VideoSaver.h"

#include <vector>

#include "bridge/Base64.h"
#include "platform/Data.h"
#include "platform/DispatchQueue.h"
#include "platform/FileHandle.h"
#include "platform/FileManager.h"
#include "platform/Sandbox.h"
#include "platform/URLSession.h"
#include "platform/UUID.h"
#include "platform/UniformType.h"

using bridge::BridgeCallPtr;
using bridge::BridgeObject;
using platform::URL;

namespace media {

namespace {

// compare() cuts the count to the text's length, so a text shorter than the prefix is simply
// unequal.
bool startsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Empty pieces are kept and there is at least one piece: "a,,b" gives "a", "" and "b", and a text
// without commas gives itself.
std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return pieces;
    // After a trailing comma start equals the text's size, which substr still accepts; the last
    // piece is then empty.
    start = comma + 1;
  }
}

std::optional<std::string> extensionOfMIMEType(std::string_view mimeType) {
  auto type = platform::UniformType::fromMIMEType(mimeType, platform::UniformType::data());
  if (!type) return std::nullopt;
  return type->preferredFilenameExtension();
}

// The dot is added here, so the extension comes without one: "mp4" gives <UUID>.mp4. A new UUID
// for each call keeps preparations that run side by side from writing to the same file.
URL preparedFileURL(const VideoFolders& folders, const std::string& extension) {
  return URL::fileURL(folders.temporary, true).appendingPathComponent(platform::makeUUIDString() + "." + extension,
                                                                       platform::PathKind::notDirectory);
}

VideoPreparation prepareFromFileURL(const std::string& path, const VideoFolders& folders) {
  auto url = URL::parse(path);
  // With no container root there is nothing to check the path against, so the path is refused just
  // like one that does not parse.
  if (!url || !folders.container) return {};
  const auto& files = platform::FileManager::defaultManager();
  // The container's guard: where the path leads once links are followed
  // (escaped "%2E%2E" counting as the ".." it names) must lie below the root.
  if (files->escapeFrom(*url, URL::fileURL(*folders.container, true), platform::PathGuard::BaseItself::outside))
    return {};
  // Opened beneath the container's descriptor, so that a link swapped in
  // since the check cannot lead outside; the library copies from this
  // descriptor and never opens the path again.
  auto opened = files->fileHandleForReading(*url);
  if (!opened) {
    // The path can come to lead outside between the check and the opening. That gets the same
    // empty result as a failed check, not a filesystem error.
    if (platform::PlatformError::isOutsideTheContainer(opened.error())) return {};
    // What the library would answer of a file it cannot read.
    return {PluginError{media::filesystemError, media::unableToSaveVideoPrefix + opened.error().description},
            std::nullopt, nullptr};
  }
  // The shared handle travels inside the preparation into the library's change block and keeps the
  // file open for as long as that block lives.
  return {std::nullopt, std::nullopt, std::make_shared<const platform::FileHandle>(std::move(opened).value())};
}

// For "data:video/mp4;base64,AAAA" the pieces are "data:video/mp4;base64" and "AAAA", and the
// header shrinks to "video/mp4". The type is settled before the payload is decoded, so an unknown
// type is reported even when the Base64 is bad too; bad Base64 alone gives the empty preparation.
VideoPreparation prepareFromDataURI(const std::string& path, const VideoFolders& folders) {
  auto pieces = splitAtCommas(path);
  if (pieces.size() < 2)
    return {PluginError{media::argumentError, media::malformedDataURIMessage}, std::nullopt, nullptr};
  std::string header = pieces[0];
  // The search starts over after each removal, so a "data:" that forms when the text closes up
  // goes too: "dadata:ta:" becomes "data:" and then "". Each pass shortens the header, so the loop
  // ends.
  for (auto at = header.find("data:"); at != std::string::npos; at = header.find("data:"))
    header.erase(at, 5);
  // Without a ";" find gives npos and the whole header is taken as the MIME type.
  std::string mimeType = header.substr(0, header.find(';'));
  auto extension = extensionOfMIMEType(mimeType);
  if (!extension)
    return {PluginError{media::argumentError, media::unknownDataURITypePrefix + mimeType}, std::nullopt, nullptr};
  URL file = preparedFileURL(folders, *extension);
  auto bytes = bridge::Base64::decode(pieces[1]);
  if (!bytes) return {};
  // A failed write shows up as the library's refusal of the file.
  (void)platform::writeData(*bytes, file, platform::WriteOptions::none);
  return {std::nullopt, file, nullptr};
}

// Parameters and surrounding blanks are cut off: "video/mp4 ; x=1" gives "video/mp4".
std::optional<std::string> declaredMIMEType(const platform::URLResponse& response) {
  auto value = response.value("Content-Type");
  if (!value) return std::nullopt;
  std::string type = value->substr(0, value->find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
  // A value of nothing but blanks or parameters counts as no declared type.
  if (type.empty()) return std::nullopt;
  return type;
}

// Blocks until the download's completion has run, so it must not be called on a thread that the
// completion itself needs. Only a URL that does not parse gives the empty preparation; later
// failures that are noticed here set pendingError.
VideoPreparation prepareFromRemoteURL(const std::string& path, const VideoFolders& folders) {
  auto url = URL::parse(path);
  if (!url) return {};
  // Written by the completion before it signals, read after the wait.
  auto preparation = std::make_shared<VideoPreparation>();
  // Starting at zero makes the wait last until the completion signals; a signal that comes before
  // the wait is kept and not lost.
  auto done = std::make_shared<platform::Semaphore>(0);
  auto task = platform::URLSession::shared()->downloadTask(
      platform::URLRequest(url->absoluteString()),
      [preparation, done, requested = *url, folders](const std::optional<URL>& location,
                                                     const std::optional<platform::URLResponse>& response,
                                                     const std::optional<platform::PlatformError>& error) {
        if (error) {
          preparation->pendingError = PluginError{media::downloadError, error->description};
        } else if (!location || !response || !response->isHTTP()) {
          preparation->pendingError = PluginError{media::downloadError, media::invalidServerResponseMessage};
        } else {
          // A path ending in "clip.mov" stays "mov" even when the response declares video/mp4;
          // Content-Type is consulted only when the path has no extension.
          std::optional<std::string> extension;
          if (auto fromPath = requested.pathExtension(); !fromPath.empty())
            extension = fromPath;
          else if (auto mimeType = declaredMIMEType(*response))
            extension = extensionOfMIMEType(*mimeType);
          if (!extension) {
            preparation->pendingError = PluginError{media::argumentError, media::noExtensionMessage};
          } else {
            // The move is done before the signal, so it has ended by the time the waiting thread
            // hands the destination to the library.
            URL destination = preparedFileURL(folders, *extension);
            // A failed move shows up as the library's refusal of the file.
            (void)platform::FileManager::defaultManager()->moveItem(*location, destination);
            preparation->videoFile = destination;
          }
        }
        // Each branch above must come down to this signal; an early return would leave the
        // preparing thread waiting forever.
        done->signal();
      });
  // A task does nothing until it is resumed, so this has to come before the wait.
  task->resume();
  done->wait();
  return std::move(*preparation);
}

// Needs a preparation that holds openFile or videoFile: the change block dereferences videoFile
// whenever openFile is null. saveVideoFrom checks this first.
void saveVideoFile(const BridgeCallPtr& call, platform::PhotoLibrary& library, VideoPreparation prepared,
                   std::optional<platform::Collection> album) {
  // Shared by the two blocks below: the change block writes the identifier and the completion
  // reads it.
  auto identifier = std::make_shared<std::string>();
  library.performChanges(
      [prepared = std::move(prepared), album = std::move(album), identifier](platform::PhotoLibraryChanges& changes) {
        auto* request = prepared.openFile ? changes.creationRequestForAssetFromVideo(prepared.openFile)
                                          : changes.creationRequestForAssetFromVideo(*prepared.videoFile);
        if (!request) return;
        *identifier = request->placeholderForCreatedAsset().localIdentifier;
        // The placeholder stands in for the asset, which does not exist until the changes are
        // committed. An album that yields no change request is passed over, and the creation
        // request stands.
        if (album)
          if (auto* albumChange = changes.changeRequestForAssetCollection(*album))
            albumChange->addAssets(std::vector<platform::ObjectPlaceholder>{request->placeholderForCreatedAsset()});
      },
      [call, identifier](bool success, std::optional<platform::PlatformError> error) {
        if (success)
          call->resolve(BridgeObject{{"identifier", *identifier}});
        else
          PluginError{media::filesystemError,
                      media::unableToSaveVideoPrefix + (error ? error->description : media::unknownErrorText)}
              .send(*call);
      });
}

}  // namespace

VideoFolders currentVideoFolders() {
  VideoFolders folders;
  folders.temporary = platform::FileManager::defaultManager()->temporaryDirectory().path();
  if (auto sandbox = platform::Sandbox::current()) folders.container = sandbox->root();
  return folders;
}

VideoPreparation prepareVideoFile(const std::string& path, const VideoFolders& folders) {
  if (startsWith(path, "file://")) return prepareFromFileURL(path, folders);
  if (startsWith(path, "data:")) return prepareFromDataURI(path, folders);
  return prepareFromRemoteURL(path, folders);
}

void saveVideoFrom(const BridgeCallPtr& call, std::shared_ptr<platform::PhotoLibrary> library,
                   const std::string& path, std::optional<platform::Collection> album) {
  auto preparation = prepareVideoFile(path, currentVideoFolders());
  // Has to come before the check for a missing file: a preparation with an error carries no file
  // either, and its own message would be replaced by the invalid-path one.
  if (preparation.pendingError) {
    preparation.pendingError->send(*call);
    return;
  }
  if (!preparation.videoFile && !preparation.openFile) {
    PluginError{media::argumentError, media::invalidVideoPathMessage}.send(*call);
    return;
  }
  saveVideoFile(call, *library, std::move(preparation), std::move(album));
}

}  // namespace media
