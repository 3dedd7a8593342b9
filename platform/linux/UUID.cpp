/*
 * Draws sixteen random bytes, stamps the version and variant bits over them, and spells them as
 * upper-case hex in hyphenated groups.
 */
#include "platform/UUID.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace platform {

std::string makeUUIDString() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // May return fewer bytes than asked, so each pass continues at `filled`.
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No kernel source (very old kernel): the library's device instead.
      std::random_device device;
      for (; filled < bytes.size(); ++filled) bytes[filled] = static_cast<std::uint8_t>(device());
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // 0xFF becomes 0xBF: the byte's first digit is always 8, 9, A or B.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Groups of 8-4-4-4-12 digits: 32 plus 4 hyphens fill the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace platform
