// AudiovisualAsset: a video or sound the image manager hands out. A
// URLAsset is backed by a file; other kinds (a composition of pieces) are
// not, and have no file to copy.
#pragma once

#include "platform/URL.h"

namespace platform {

class AudiovisualAsset {
 public:
  virtual ~AudiovisualAsset() = default;
  // Seconds.
  virtual double duration() const = 0;
};

class URLAsset : public AudiovisualAsset {
 public:
  URLAsset(URL url, double duration) : url_(std::move(url)), duration_(duration) {}
  const URL& url() const { return url_; }
  double duration() const override { return duration_; }

 private:
  URL url_;
  double duration_;
};

}  // namespace platform
