// PhotoSaver: the save behind "savePhoto", once the call's "path" has been
// read, its album looked up and add-only access granted.
//
// The image is fetched by the shared image downloader, which fetches http
// and https only: a file:// URL (or anything else) ends without bytes, so
// the web layer cannot pull files from outside its sandbox into the library
// this way. The downloader also refuses an answer that is not an image or
// has an HTTP status of 400 or above; every such end is "Unable to download
// image from URL". The bytes that arrive are stored unchanged as the new
// photo's resource (a PNG stays a PNG), and the photo also goes into the
// target album when there is one; a refused change is "Unable to save image
// to album", whatever the library's reason.
//
// The call is answered from the library's change completion.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge/BridgeCall.h"
#include "platform/PhotoLibrary.h"

namespace media {

void savePhotoFrom(const bridge::BridgeCallPtr& call, std::shared_ptr<platform::PhotoLibrary> library,
                   const std::string& path, std::optional<platform::Collection> album);

}  // namespace media
