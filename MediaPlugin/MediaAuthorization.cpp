#include "MediaPlugin/MediaAuthorization.h"

#include "MediaPlugin/PluginError.h"

using platform::PhotoAuthorizationStatus;

namespace media {

void checkAuthorization(const std::shared_ptr<platform::PhotoLibrary>& library, AccessLevel permission,
                        AuthorizationAction allowed, AuthorizationAction notAllowed) {
  if (!library) {
    notAllowed();
    return;
  }
  auto level = photoAccessLevel(permission);
  if (library->authorizationStatus(level) == PhotoAuthorizationStatus::authorized) {
    allowed();
    return;
  }
  library->requestAuthorization(
      level, [allowed = std::move(allowed), notAllowed = std::move(notAllowed)](PhotoAuthorizationStatus status) {
        if (status == PhotoAuthorizationStatus::authorized)
          allowed();
        else
          notAllowed();
      });
}

AuthorizationAction rejectAccessDenied(const bridge::BridgeCallPtr& call) {
  return [call] { PluginError{media::accessDenied, media::accessDeniedMessage}.send(*call); };
}

}  // namespace media
