#include "MediaPlugin/MediaAuthorization.h"

#include "MediaPlugin/PluginError.h"
#include "platform/DispatchQueue.h"

using platform::PhotoAuthorizationStatus;

namespace media {

void checkAuthorization(const std::shared_ptr<platform::PhotoLibrary>& library, AccessLevel permission,
                        AuthorizationAction allowed, AuthorizationAction notAllowed) {
  if (!library) {
    std::move(notAllowed).run();
    return;
  }
  auto level = photoAccessLevel(permission);
  if (library->authorizationStatus(level) == PhotoAuthorizationStatus::authorized) {
    std::move(allowed).run();
    return;
  }
  library->requestAuthorization(
      level,
      [allowed = std::move(allowed), notAllowed = std::move(notAllowed)](PhotoAuthorizationStatus status) mutable {
        if (status != PhotoAuthorizationStatus::authorized) {
          std::move(notAllowed).run();
          return;
        }
        // The handler runs on the library's serial queue; an action that
        // waits for a download or copies a file there would hold up every
        // other change and answer of the library. A thread of its own, which
        // the queue's last owner, its one work item, lets go when it ends.
        auto worker = platform::DispatchQueue::makeSerial("media.allowed");
        worker->async([worker, allowed = std::move(allowed)]() mutable {
          std::move(allowed).run();
          worker.reset();
        });
      });
}

AuthorizationAction rejectAccessDenied(const bridge::BridgeCallPtr& call) {
  return [call] { PluginError{media::accessDenied, media::accessDeniedMessage}.send(*call); };
}

}  // namespace media
