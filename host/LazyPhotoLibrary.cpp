/*
 * Delays opening a photo library until something asks for it, then gives later callers the same
 * library or the same error.
 */
#include "host/LazyPhotoLibrary.h"

#include <cstdio>

namespace host {

LazyPhotoLibrary::LazyPhotoLibrary(std::string folder, Prepare prepare)
    : folder_(std::move(folder)), prepare_(std::move(prepare)) {}

platform::Result<std::shared_ptr<platform::PhotoLibrary>, std::string> LazyPhotoLibrary::open() {
  std::call_once(once_, [this] {
    auto opened = platform::PhotoLibrary::open(folder_);
    if (!opened) {
      error_ = "unusable photo library: " + opened.error().description;
      std::fprintf(stderr, "gangway-host: %s\n", error_.c_str());
      // Returning normally marks once_ as done, so a failed open is not tried again.
      return;
    }
    // prepare_ must not call open() on this object, which would re-enter the running call_once.
    if (prepare_) prepare_(**opened);
    library_ = std::move(*opened);
  });
  if (!library_) return platform::fail(error_);
  return library_;
}

std::shared_ptr<platform::PhotoLibrary> LazyPhotoLibrary::library() {
  auto opened = open();
  return opened ? *opened : nullptr;
}

}  // namespace host
