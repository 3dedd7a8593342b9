// AssetExporter: the export behind "getMediaByIdentifier": the full data of
// one photo or video copied into a new file directly in the caches
// directory, answered with that file's file:// URL.
//
// Names are "image-N.<ext>" (the extension of the image data's type, "png"
// when the library names none or the type has none) and "video-N.<ext>"
// (the extension of the library's file, possibly empty), N drawn from 0 to
// 100000. A name already taken is never replaced: the file is created only
// where nothing is, and N is drawn again, so a path the web layer already
// holds keeps naming the asset it was made for. Image data is written as
// the library delivers it; a video is copied in bounded pieces, never held
// whole in memory. Exported files are left for the system to clear.
//
// The image manager's handlers run on its own thread and answer from there.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "MediaPlugin/PluginError.h"
#include "bridge/BridgeCall.h"
#include "platform/ImageManager.h"
#include "platform/PhotoLibrary.h"
#include "platform/Result.h"
#include "platform/URL.h"

// How many names are tried before an export gives up as a failed write.
inline constexpr int exportNameAttempts = 100;

namespace media {

void exportAsset(const bridge::BridgeCallPtr& call, platform::PhotoLibrary& library,
                 const std::shared_ptr<platform::ImageManager>& imageManager);

// The extension of image data of the uniform type `dataUTI`.
std::string imageExportExtension(const std::optional<std::string>& dataUTI);

// Makes a new file named prefix + N + "." + extension in `folder` with
// `create` (which must fail with PlatformError::fileExists when the name is taken), drawing N
// again while it is; the file's URL, or the failure that ended it.
platform::Result<platform::URL> createExportFile(
    const platform::URL& folder, const std::string& prefix, const std::string& extension,
    const std::function<platform::Status<>(const platform::URL&)>& create);

}  // namespace media
