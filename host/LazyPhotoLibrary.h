// LazyPhotoLibrary: gangway-host's photo library, opened on the first call
// that needs it.
//
// Opening makes the folder, takes its lock, opens the catalogue and sweeps
// away what an interrupted change left: a session that never touches photos
// should not pay for that at start, nor fail to start over an unusable
// folder. So the host names the folder at start and open() opens it the
// first time it is asked (a Media call through PhotoLibrary::shared(), or a
// photo system action).
//
// open() tries once for the process's life, whichever thread asks first;
// callers that ask meanwhile wait for that attempt and share its outcome.
// After a successful open, `prepare` has run on the library (the host's
// authorization prompter) before any caller sees it. When the folder cannot
// be used, the reason is printed once on standard error,
//   gangway-host: unusable photo library: REASON
// and every caller gets "unusable photo library: REASON" (the Media plugin,
// given no library, answers "accessDenied").
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/PhotoLibrary.h"
#include "platform/Result.h"

namespace host {

class LazyPhotoLibrary {
 public:
  using Prepare = std::function<void(platform::PhotoLibrary&)>;
  LazyPhotoLibrary(std::string folder, Prepare prepare);

  platform::Result<std::shared_ptr<platform::PhotoLibrary>, std::string> open();
  // The library when open() gives one, else nullptr: PhotoLibrary's provider.
  std::shared_ptr<platform::PhotoLibrary> library();

 private:
  std::string folder_;
  Prepare prepare_;
  std::once_flag once_;
  std::shared_ptr<platform::PhotoLibrary> library_;
  std::string error_;
};

}  // namespace host
