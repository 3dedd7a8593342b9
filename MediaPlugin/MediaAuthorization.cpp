#include "MediaPlugin/MediaAuthorization.h"

#include "MediaPlugin/PluginError.h"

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
        if (status == PhotoAuthorizationStatus::authorized)
          std::move(allowed).run();
        else
          std::move(notAllowed).run();
      });
}

AuthorizationAction rejectAccessDenied(const bridge::BridgeCallPtr& call) {
  return [call] { PluginError{media::accessDenied, media::accessDeniedMessage}.send(*call); };
}

}  // namespace media
