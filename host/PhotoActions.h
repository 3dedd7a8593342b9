// PhotoActions: gangway-host's side of the photo library.
//
//  - The library: --photo-library, else one per user under the user's data
//    directory ($XDG_DATA_HOME/gangway/photos), opened at start and
//    installed as PhotoLibrary::shared().
//  - The authorization prompt: a PhotoAuthorizationPrompter that broadcasts
//      {"type":"ui","kind":"authorizationPrompt","promptId":N,
//       "accessLevel":"addOnly"|"readWrite"}
//    and completes on the system action "authorizationResult"
//    {promptId, status: "authorized"|"limited"|"denied"}. A prompt stays
//    open until answered: a connection that opens later (a reloaded page)
//    is sent every open prompt right after "ready". A request for an access
//    level whose prompt is open waits for that prompt's answer instead of
//    opening another.
//  - The system actions "setAuthorization" {accessLevel, status} and
//    "importMedia" {files: [paths], albumIdentifier?}, which resolves with
//    {"identifiers": [...]} in the order given, or is rejected with every
//    refused file's name and reason (the files before and after a refused
//    one are still imported, as when a person drags several in).
#pragma once

#include <memory>
#include <string>

#include "bridge/BridgeRouter.h"
#include "platform/PhotoLibrary.h"

namespace host {

void installPhotoActions(bridge::BridgeRouter& router, std::shared_ptr<platform::PhotoLibrary> library);

}  // namespace host
