// checkAuthorization: the check every photo-library method of the Media
// plugin runs first.
//
// Runs exactly one of `allowed` and `notAllowed` (OnceCallbacks), exactly
// once; the other is destroyed unrun. Only full authorization counts:
// limited access is refused. When the status is
// already authorized, `allowed` runs at once on the calling thread;
// otherwise authorization is requested for the same level (also when the
// status is denied or restricted: the library then answers at once without a
// prompt) and the action runs on the thread of the library's handler.
// Without a library (none was opened) the answer is `notAllowed`.
#pragma once

#include <memory>

#include "MediaPlugin/AccessLevel.h"
#include "bridge/BridgeCall.h"
#include "platform/OnceCallback.h"
#include "platform/PhotoLibrary.h"

using AuthorizationAction = platform::OnceCallback<void()>;

namespace media {

void checkAuthorization(const std::shared_ptr<platform::PhotoLibrary>& library, AccessLevel permission,
                        AuthorizationAction allowed, AuthorizationAction notAllowed);

// The not-allowed action of every method: "accessDenied".
AuthorizationAction rejectAccessDenied(const bridge::BridgeCallPtr& call);

}  // namespace media
