// ImageDownloader: fetches an image over HTTP or HTTPS.
//
// shared() is the application's one downloader. downloadImage() runs its
// completion (a OnceCallback) exactly once, on a thread of the downloader's,
// with the decoded image, the raw bytes as they arrived, an error and a
// finished flag. An absent URL, a URL that is not http or https (so a
// file:// URL cannot pull a local file through it), a failed transfer, an
// HTTP status of 400 or above, or bytes that are not an image end without
// bytes, with an error and finished set. It keeps no response cache, so
// ignoreCachedResponse changes nothing and a not-modified answer never
// arises.
#pragma once

#include <memory>
#include <optional>

#include "platform/Data.h"
#include "platform/Image.h"
#include "platform/OnceCallback.h"
#include "platform/PlatformError.h"
#include "platform/URL.h"

namespace platform {

enum class ImageDownloaderOptions { none = 0, ignoreCachedResponse = 1 };

class ImageDownloader {
 public:
  using Completion = OnceCallback<void(std::shared_ptr<Image> image, std::optional<Data> data,
                                       std::optional<PlatformError> error, bool finished)>;

  static ImageDownloader& shared();

  void downloadImage(const std::optional<URL>& url, ImageDownloaderOptions options, Completion completion);
};

}  // namespace platform
