// The album work of the Media plugin: the listing behind "getAlbums", the
// creation behind "createAlbum", and the lookup of the album a save also
// puts its new asset into.
//
// All of it runs on the thread it is called on; creation answers from the
// library's change completion.
#pragma once

#include <memory>
#include <optional>

#include "MediaPlugin/PluginError.h"
#include "bridge/BridgeCall.h"
#include "platform/PhotoLibrary.h"
#include "platform/Result.h"

namespace media {

// Resolves `call` with { "albums": [...] }: every smart album, then (with
// "loadShared" true) the cloud-shared albums, then the user's top-level
// albums and folders, each in the library's order, neither sorted nor
// deduplicated. An album without a title has no "name".
void fetchAlbumsToJs(const bridge::BridgeCallPtr& call, platform::PhotoLibrary& library);

// Asks the library for a new album titled `name` (empty titles included);
// resolves without data, or rejects "Unable to create album: " + reason.
void createAlbumNamed(const bridge::BridgeCallPtr& call, platform::PhotoLibrary& library, const std::string& name);

// The call's "albumIdentifier": nothing when the option is absent, the album
// when it names one that takes new content, otherwise the rejection to send
// ("Unable to find that album", or the smart-album one).
platform::Result<std::optional<platform::Collection>, PluginError> lookUpTargetAlbum(
    const bridge::BridgeCall& call, const std::shared_ptr<platform::PhotoLibrary>& library);

}  // namespace media
