// AccessLevel: the photo-library access a Media method asks for. Add-only
// suffices to create assets; reading assets and albums and creating albums
// need read-write. The values are those of the platform's access levels.
#pragma once

#include "platform/PhotoLibrary.h"

enum class AccessLevel { addOnly = 1, readWrite = 2 };

namespace media {

inline platform::PhotoAccessLevel photoAccessLevel(AccessLevel level) {
  switch (level) {
    case AccessLevel::addOnly:
      return platform::PhotoAccessLevel::addOnly;
    case AccessLevel::readWrite:
      return platform::PhotoAccessLevel::readWrite;
  }
  return platform::PhotoAccessLevel::readWrite;
}

}  // namespace media
