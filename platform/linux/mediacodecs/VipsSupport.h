// VipsSupport: the one start of libvips for the process, and an owning
// reference to a VipsImage.
//
// libvips keeps a cache of recent operations keyed by their arguments (file
// names among them); the library's files are replaced and removed under the
// same names' neighbours, so the cache is turned off and every request reads
// what is on disk. Loaders libvips marks untrusted are blocked: the library
// reads photos, not arbitrary documents.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <string>
#include <utility>

namespace platform::vipssupport {

// Starts libvips once (thread-safe); later calls return at once.
void ensureStarted();

// The first line of libvips' error text (shared by all threads), cleared after.
std::string takeError();

class VipsRef {
 public:
  VipsRef() = default;
  explicit VipsRef(VipsImage* image) : image_(image) {}
  ~VipsRef() { reset(); }
  VipsRef(VipsRef&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  VipsRef& operator=(VipsRef&& other) noexcept {
    if (this != &other) {
      reset();
      image_ = std::exchange(other.image_, nullptr);
    }
    return *this;
  }
  VipsRef(const VipsRef&) = delete;
  VipsRef& operator=(const VipsRef&) = delete;

  VipsImage* get() const { return image_; }
  VipsImage** out() {
    reset();
    return &image_;
  }
  VipsImage* release() { return std::exchange(image_, nullptr); }
  explicit operator bool() const { return image_ != nullptr; }
  void reset() {
    if (image_) g_object_unref(image_);
    image_ = nullptr;
  }

 private:
  VipsImage* image_ = nullptr;
};

// A source reading the file at `path` (nullptr when it cannot be opened,
// errno set). libvips reads "name[options]" in file names as load options;
// a source opened from a descriptor takes every path as it is.
struct SourceRelease {
  void operator()(VipsSource* source) const { g_object_unref(source); }
};
using SourceRef = std::unique_ptr<VipsSource, SourceRelease>;
SourceRef openSource(const std::string& path);

// The image as 8-bit sRGB without alpha (flattened onto white), as JPEG
// takes it; empty on failure (libvips' error set).
VipsRef opaqueSRGB(VipsImage* image);

}  // namespace platform::vipssupport
