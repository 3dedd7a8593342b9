/*
 * Converts between UTF-8 strings in memory and bytes in ASCII, UTF-8 or UTF-16. decodeString() and
 * encodeString() return nothing when the input does not fit the encoding; the file variants turn
 * that into an error naming the file, and readString() and writeString() add the file access.
 * Writing encodes the whole text first, so text that cannot be encoded never reaches the file.
 * wholeCharactersLength() helps with input that comes in pieces by telling how much of a buffer
 * ends on a character boundary.
 */
#include "platform/StringEncoding.h"

namespace platform {
namespace {

// Decodes one UTF-8 sequence at bytes[i]; false when it is not valid
// (overlong forms, surrogates and values past U+10FFFF included).
bool nextUtf8(const std::uint8_t* bytes, std::size_t size, std::size_t& i, char32_t& codePoint) {
  // The caller must ensure i < size. On success i moves past the sequence; on failure it stays
  // where it was.
  std::uint8_t lead = bytes[i];
  std::size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    // `minimum` is the smallest code point that needs this length; a lower result is an overlong
    // form. C0 80, for example, decodes to 0, below 0x80.
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    // A continuation byte without a lead, or a lead of F8 and above.
    return false;
  }
  // Subtracting from size cannot overflow, as i is below it; the sequence must fit in what
  // remains.
  if (size - i < length) return false;
  for (std::size_t k = 1; k < length; ++k) {
    std::uint8_t next = bytes[i + k];
    if ((next & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC.
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
  i += length;
  return true;
}

// Does not check its input, so callers must pass a valid code point. U+00E9 becomes C3 A9: 0xE9 >>
// 6 is 3, and the low six bits are 0x29.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::string> decodeUtf16(const std::uint8_t* bytes, std::size_t size) {
  if (size % 2 != 0) return std::nullopt;
  // Little-endian is assumed when there is no byte order mark. A mark sets the order and is left
  // out of the text.
  bool littleEndian = true;
  std::size_t i = 0;
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    i = 2;
  } else if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    littleEndian = false;
    i = 2;
  }
  // Reads two bytes; size and i are both even, so any i below size has its second byte.
  auto unitAt = [&](std::size_t at) -> char16_t {
    return littleEndian ? static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8))
                        : static_cast<char16_t>((bytes[at] << 8) | bytes[at + 1]);
  };
  std::string out;
  out.reserve(size / 2);
  while (i < size) {
    char16_t unit = unitAt(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Text that ends after a leading surrogate is incomplete and therefore invalid.
      if (i >= size) return std::nullopt;
      char16_t low = unitAt(i);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      i += 2;
      // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A trailing surrogate with no leading one before it.
      return std::nullopt;
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

bool isValidUtf8(const std::uint8_t* bytes, std::size_t size) {
  std::size_t i = 0;
  char32_t c;
  while (i < size) {
    // A shortcut for ASCII; nextUtf8() would accept the same byte.
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    if (!nextUtf8(bytes, size, i, c)) return false;
  }
  return true;
}

std::string fileName(const URL& url) { return url.lastPathComponent(); }

}  // namespace

const char* encodingName(StringEncoding encoding) {
  switch (encoding) {
    case StringEncoding::ascii:
      return "ASCII";
    case StringEncoding::utf8:
      return "UTF-8";
    case StringEncoding::utf16:
      return "UTF-16";
  }
  return "";
}

// ASCII and UTF-8 bytes are checked and then copied unchanged, so a byte order mark in UTF-8 stays
// in the text, while one in UTF-16 is dropped.
std::optional<std::string> decodeString(const std::uint8_t* bytes, std::size_t size, StringEncoding encoding) {
  switch (encoding) {
    case StringEncoding::ascii:
      for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] >= 0x80) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(bytes), size);
    case StringEncoding::utf8:
      if (!isValidUtf8(bytes, size)) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(bytes), size);
    case StringEncoding::utf16:
      return decodeUtf16(bytes, size);
  }
  return std::nullopt;
}

std::optional<std::string> decodeString(const Data& bytes, StringEncoding encoding) {
  return decodeString(bytes.data(), bytes.size(), encoding);
}

std::optional<Data> encodeString(std::string_view text, StringEncoding encoding) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  switch (encoding) {
    case StringEncoding::ascii:
      for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      return Data(bytes, bytes + text.size());
    case StringEncoding::utf8:
      if (!isValidUtf8(bytes, text.size())) return std::nullopt;
      return Data(bytes, bytes + text.size());
    case StringEncoding::utf16: {
      // The output starts with the little-endian byte order mark, so even an empty text gives two
      // bytes and decodeUtf16() reads the order back from it.
      Data out{0xFF, 0xFE};
      // Enough for any text: a UTF-8 sequence of one to three bytes gives one unit, and one of
      // four bytes gives two.
      out.reserve(2 + text.size() * 2);
      auto push = [&](char16_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
      };
      std::size_t i = 0;
      while (i < text.size()) {
        char32_t c;
        if (!nextUtf8(bytes, text.size(), i, c)) return std::nullopt;
        if (c >= 0x10000) {
          // The reverse of the decoding: 0x1F600 leaves 0xF600, whose upper ten bits 0x3D give
          // D83D and whose lower ten bits 0x200 give DE00.
          c -= 0x10000;
          push(static_cast<char16_t>(0xD800 + (c >> 10)));
          push(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
          push(static_cast<char16_t>(c));
        }
      }
      return out;
    }
  }
  return std::nullopt;
}

// Returns the length of the leading part that does not end inside a character; the at most three
// bytes after it should be kept and put before the next piece. It looks only at the end and does
// not validate the rest.
std::size_t wholeCharactersLength(const std::uint8_t* bytes, std::size_t size, StringEncoding encoding,
                                  bool bigEndianUTF16) {
  switch (encoding) {
    case StringEncoding::ascii:
      return size;
    case StringEncoding::utf8: {
      // Look back over continuation bytes for the lead byte of the last character.
      std::size_t back = 0;
      while (back < 3 && back < size && (bytes[size - 1 - back] & 0xC0) == 0x80) ++back;
      if (back == size) return size;  // nothing but continuation bytes: invalid in themselves
      std::uint8_t lead = bytes[size - 1 - back];
      std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
      // Invalid bytes are not held back, since waiting would not mend them; decoding then refuses
      // them. For 41 E2 82 the lead E2 needs three bytes and two are there, so the result is 1.
      if (length == 0 || back + 1 >= length) return size;  // complete, or invalid as it stands
      return size - back - 1;
    }
    case StringEncoding::utf16: {
      // An odd last byte is half a unit and waits too. In little-endian order 41 00 3D D8 00 first
      // shrinks to 4, then to 2, because D83D is a leading surrogate.
      std::size_t whole = size - size % 2;
      if (whole >= 2) {
        std::uint16_t unit = bigEndianUTF16 ? static_cast<std::uint16_t>(bytes[whole - 2] << 8 | bytes[whole - 1])
                                            : static_cast<std::uint16_t>(bytes[whole - 1] << 8 | bytes[whole - 2]);
        if (unit >= 0xD800 && unit <= 0xDBFF) whole -= 2;  // a leading surrogate waits for its pair
      }
      return whole;
    }
  }
  return size;
}

// The URL serves only the error message, which shows its last path component.
Result<std::string> decodeFileString(const Data& bytes, const URL& url, StringEncoding encoding) {
  auto text = decodeString(bytes, encoding);
  if (!text) {
    return fail(PlatformError{stringEncodingErrorDomain, fileReadInapplicableStringEncodingError,
                              "The file \"" + fileName(url) + "\" couldn't be opened using text encoding " +
                                  encodingName(encoding) + "."});
  }
  return std::move(*text);
}

Result<Data> encodeFileString(std::string_view text, const URL& url, StringEncoding encoding) {
  auto data = encodeString(text, encoding);
  if (!data) {
    return fail(PlatformError{stringEncodingErrorDomain, fileWriteInapplicableStringEncodingError,
                              "The file \"" + fileName(url) + "\" couldn't be saved using text encoding " +
                                  encodingName(encoding) + "."});
  }
  return std::move(*data);
}

Result<std::string> readString(const URL& url, StringEncoding encoding) {
  auto data = readData(url);
  // A failure to read is passed on as it is; only bytes that were read can lead to an encoding
  // error.
  GW_TRY(data);
  return decodeFileString(*data, url, encoding);
}

Status<> writeString(std::string_view text, const URL& url, StringEncoding encoding, WriteOptions options) {
  auto data = encodeFileString(text, url, encoding);
  GW_TRY(data);
  return writeData(*data, url, options);
}

}  // namespace platform
