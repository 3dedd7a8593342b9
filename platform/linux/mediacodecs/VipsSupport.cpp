/*
 * Holds the libvips plumbing that the probes and codecs share: one-time start, error text, file
 * sources and conversion for JPEG. Opening a source starts the library by itself; code that begins
 * with another libvips call has to run ensureStarted first. Errors collect in libvips' own buffer
 * until takeError fetches and clears them.
 */
#include "platform/linux/mediacodecs/VipsSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform::vipssupport {

void ensureStarted() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A failed start is not tried again, because call_once counts this return as done.
    if (VIPS_INIT("gangway") != 0) return;
    // With no operation cache, libvips does not hold on to finished results.
    vips_cache_set_max(0);
    vips_block_untrusted_set(TRUE);
    // Decoder warnings become refusals or are ignored by the caller; they
    // are not printed on standard error.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

std::string takeError() {
  char* copy = vips_error_buffer_copy();
  std::string text = copy ? copy : "";
  g_free(copy);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Only the first line is kept, so "a\nb" becomes "a".
  if (auto newline = text.find('\n'); newline != std::string::npos) text.resize(newline);
  return text;
}

SourceRef openSource(const std::string& path) {
  ensureStarted();
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  // The source keeps a duplicate of the descriptor for as long as it lives.
  VipsSource* source = vips_source_new_from_descriptor(descriptor);
  // close() may overwrite errno, and callers read it when the source is null.
  int error = errno;
  ::close(descriptor);
  errno = error;
  return SourceRef(source);
}

VipsRef opaqueSRGB(VipsImage* image) {
  // VipsRef drops a reference when it goes, so the one added next keeps the caller's image alive.
  VipsRef current(image);
  g_object_ref(image);
  // Greyscale is left alone, since JPEG can store it directly.
  if (vips_image_get_interpretation(image) != VIPS_INTERPRETATION_sRGB &&
      vips_image_get_interpretation(image) != VIPS_INTERPRETATION_B_W) {
    VipsRef converted;
    if (vips_colourspace(current.get(), converted.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0) return {};
    current = std::move(converted);
  }
  // JPEG has no transparency, so see-through areas are blended onto white.
  if (vips_image_hasalpha(current.get())) {
    VipsRef flattened;
    double white[] = {255, 255, 255};
    VipsArrayDouble* background = vips_array_double_new(white, 3);
    int status = vips_flatten(current.get(), flattened.out(), "background", background, nullptr);
    vips_area_unref(VIPS_AREA(background));
    if (status != 0) return {};
    current = std::move(flattened);
  }
  if (vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
    VipsRef cast;
    if (vips_cast_uchar(current.get(), cast.out(), nullptr) != 0) return {};
    current = std::move(cast);
  }
  return current;
}

}  // namespace platform::vipssupport
