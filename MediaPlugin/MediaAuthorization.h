// checkAuthorization: the check every photo-library method of the Media
// plugin runs first.
//
// Runs exactly one of `allowed` and `notAllowed` (OnceCallbacks), exactly
// once; the other is destroyed unrun. Only full authorization counts:
// limited access is refused. When the status is
// already authorized, `allowed` runs at once on the calling thread;
// otherwise authorization is requested for the same level (also when the
// status is denied or restricted: the library then answers at once without a
// prompt). `notAllowed` then runs on the thread of the library's handler;
// `allowed` is handed from there to a thread of its own, so that what it
// does (a download, an export) never holds the library's serial queue, on
// which the library answers every other change and authorization request.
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
