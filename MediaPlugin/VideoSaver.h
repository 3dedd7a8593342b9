// VideoSaver: the preparation and save behind "saveVideo", once the call's
// "path" has been read, its album looked up and add-only access granted.
//
// "path" takes three forms (prefixes compared exactly, "file://" first):
//   file://...  the video where it lies. Only a file inside the
//               application's container is taken, as on a phone, where an
//               application can read nothing else: the container's guard
//               (FileManager::escapeFrom) must find the path, its links and
//               ".." resolved, below the sandbox root, and the file is then
//               opened beneath the root's descriptor, so that a link swapped
//               in meanwhile cannot lead outside. Any other path is refused
//               with "Could not prepare video file (invalid path)" /
//               "argumentError"; a file inside that cannot be opened (none
//               there) answers as the library's refusal would, "Unable to
//               save video: " with the reason / "filesystemError". The
//               library copies from the open file, never by the name. The
//               file is neither moved nor deleted.
//   data:...    decoded (the text between the first and a second ",", always
//               as Base64) into tmp/<UUID>.<extension>, the extension that of
//               the header's MIME type.
//   otherwise   downloaded with the shared URL session (the preparing thread
//               waits) and moved to tmp/<UUID>.<extension>, the extension
//               that of the URL's path, else that of the response's MIME
//               type. The HTTP status is not examined: an error page is
//               offered to the library, which refuses it.
// Prepared files stay in tmp/. A rejection decided while preparing is sent
// once preparation ends; the save answers from the library's completion.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "MediaPlugin/PluginError.h"
#include "bridge/BridgeCall.h"
#include "platform/FileHandle.h"
#include "platform/PhotoLibrary.h"
#include "platform/URL.h"

// What preparing made: a rejection to send, or the video to save (a file
// URL for a prepared file in tmp/, an open file for a file:// path).
struct VideoPreparation {
  std::optional<PluginError> pendingError;
  std::optional<platform::URL> videoFile;
  std::shared_ptr<const platform::FileHandle> openFile;
};

// Where prepared files go and what a file:// URL may name.
struct VideoFolders {
  std::string temporary;
  std::optional<std::string> container;  // nothing: no file:// URL is taken
};

namespace media {

// The folders of the current sandbox.
VideoFolders currentVideoFolders();

VideoPreparation prepareVideoFile(const std::string& path, const VideoFolders& folders);

void saveVideoFrom(const bridge::BridgeCallPtr& call, std::shared_ptr<platform::PhotoLibrary> library,
                   const std::string& path, std::optional<platform::Collection> album);

}  // namespace media
