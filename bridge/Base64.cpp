#include "bridge/Base64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define GANGWAY_BASE64_AVX2 1
#endif

#include "platform/MemoryAdvice.h"
#include "platform/URL.h"

namespace bridge {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
constexpr bool littleEndian = std::endian::native == std::endian::little;

// Two output characters for every 12-bit value, laid out so that one 16-bit
// store writes them in order.
constexpr std::array<std::uint16_t, 4096> makePairTable() {
  std::array<std::uint16_t, 4096> table{};
  for (unsigned i = 0; i < 4096; ++i) {
    auto first = static_cast<std::uint16_t>(static_cast<unsigned char>(alphabet[i >> 6]));
    auto second = static_cast<std::uint16_t>(static_cast<unsigned char>(alphabet[i & 63]));
    table[i] = littleEndian ? static_cast<std::uint16_t>(first | second << 8)
                            : static_cast<std::uint16_t>(first << 8 | second);
  }
  return table;
}
constexpr auto pairTable = makePairTable();

// Decoding: one table per position of a character in its group of four. The
// entries hold the character's six bits already placed where they land in
// the three output bytes (as a little-endian 32-bit word: byte 0 first), so
// a group decodes with four lookups and three ORs. Characters outside the
// alphabet map to `invalid`, whose bit 24 and above survive any OR.
constexpr std::uint32_t invalid = 0x01FFFFFF;

constexpr int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr std::uint32_t place(std::uint32_t b0, std::uint32_t b1, std::uint32_t b2) {
  return littleEndian ? (b0 | b1 << 8 | b2 << 16) : (b0 << 24 | b1 << 16 | b2 << 8);
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> makeDecodeTables() {
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  for (unsigned c = 0; c < 256; ++c) {
    int v = sextet(static_cast<unsigned char>(c));
    if (v < 0) {
      for (auto& table : tables) table[c] = invalid;
      continue;
    }
    auto u = static_cast<std::uint32_t>(v);
    tables[0][c] = place(u << 2, 0, 0);
    tables[1][c] = place(u >> 4, (u & 0x0F) << 4, 0);
    tables[2][c] = place(0, u >> 2, (u & 0x03) << 6);
    tables[3][c] = place(0, 0, u);
  }
  return tables;
}
constexpr auto decodeTables = makeDecodeTables();

inline std::uint64_t loadBigEndian64(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (littleEndian) x = __builtin_bswap64(x);
  return x;
}

// Six input bytes (the top 48 bits of x) to eight characters.
inline void encodeSix(std::uint64_t x, char* out) {
  std::uint64_t chars;
  if constexpr (littleEndian) {
    chars = std::uint64_t{pairTable[x >> 52]} | std::uint64_t{pairTable[(x >> 40) & 0xFFF]} << 16 |
            std::uint64_t{pairTable[(x >> 28) & 0xFFF]} << 32 | std::uint64_t{pairTable[(x >> 16) & 0xFFF]} << 48;
  } else {
    chars = std::uint64_t{pairTable[x >> 52]} << 48 | std::uint64_t{pairTable[(x >> 40) & 0xFFF]} << 32 |
            std::uint64_t{pairTable[(x >> 28) & 0xFFF]} << 16 | std::uint64_t{pairTable[(x >> 16) & 0xFFF]};
  }
  std::memcpy(out, &chars, 8);
}

inline std::uint32_t decodeGroup(const unsigned char* p) {
  return decodeTables[0][p[0]] | decodeTables[1][p[1]] | decodeTables[2][p[2]] | decodeTables[3][p[3]];
}

inline void storeThree(std::uint32_t word, std::uint8_t* out) {
  if constexpr (littleEndian) {
    out[0] = static_cast<std::uint8_t>(word);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word >> 16);
  } else {
    out[0] = static_cast<std::uint8_t>(word >> 24);
    out[1] = static_cast<std::uint8_t>(word >> 16);
    out[2] = static_cast<std::uint8_t>(word >> 8);
  }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

#if GANGWAY_BASE64_AVX2
// 24 input bytes to 32 characters per step in 256-bit registers: each
// 128-bit lane takes 12 bytes, spreads every 3 bytes over a 32-bit word,
// cuts the four 6-bit values out with two multiplies and maps them to the
// alphabet with one byte shuffle (an offset per range of values). Needs 28
// readable bytes per step. Returns how many input bytes it consumed.
__attribute__((target("avx2"))) std::size_t encodeWide(const unsigned char* in, std::size_t size, char* out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i maskHigh = _mm256_set1_epi32(0x0FC0FC00);
  const __m256i shiftHigh = _mm256_set1_epi32(0x04000040);
  const __m256i maskLow = _mm256_set1_epi32(0x003F03F0);
  const __m256i shiftLow = _mm256_set1_epi32(0x01000010);
  // Offset from a 6-bit value to its character, chosen by range:
  // index 0..10 for 52..61 digits ('0'), 11 for '+', 12 for '/', 13 for
  // capitals; lower case letters reduce to index 0.
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '+' - 62, '/' - 63, 'A', 0, 0,  //
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '+' - 62, '/' - 63, 'A', 0, 0);
  const __m256i fiftyOne = _mm256_set1_epi8(51);
  const __m256i twentySix = _mm256_set1_epi8(26);
  const __m256i thirteen = _mm256_set1_epi8(13);

  std::size_t done = 0;
  while (size - done >= 28) {
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    v = _mm256_shuffle_epi8(v, spread);
    __m256i t0 = _mm256_mulhi_epu16(_mm256_and_si256(v, maskHigh), shiftHigh);
    __m256i t1 = _mm256_mullo_epi16(_mm256_and_si256(v, maskLow), shiftLow);
    __m256i values = _mm256_or_si256(t0, t1);
    __m256i range = _mm256_subs_epu8(values, fiftyOne);
    __m256i capitals = _mm256_cmpgt_epi8(twentySix, values);
    range = _mm256_or_si256(range, _mm256_and_si256(capitals, thirteen));
    __m256i chars = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
    done += 24;
    out += 32;
  }
  return done;
}

// 32 characters to 24 bytes per step. Each character's range is told by
// its two nibbles: one table per nibble gives the bits of the ranges it
// rules out, and a character outside the alphabet (padding included) is
// one whose two entries share a bit; a third table, by the high nibble ('/' apart),
// gives what to add to reach its 6-bit value. Two multiply-adds then pack
// four 6-bit values into three bytes, and a shuffle and a permute gather
// the 24 bytes at the bottom. Each step stores 32 bytes, so it stops while
// at least three groups' output (9 bytes) follows. Returns the number of
// groups decoded; `invalid` is set at a step holding any other character.
__attribute__((target("avx2"))) std::size_t decodeWide(const unsigned char* in, std::size_t groups, std::uint8_t* out,
                                                      bool& invalid) {
  const __m256i lowNibbleRanges = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,  //
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highNibbleRanges = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,  //
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  // Also the slash: the one character whose offset its high nibble does not give.
  const __m256i nibbleMask = _mm256_set1_epi8(0x2F);
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);

  std::size_t done = 0;
  while (groups - done >= 8 + 3) {
    __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done * 4));
    __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibbleMask);
    __m256i low = _mm256_and_si256(chars, nibbleMask);
    __m256i ranges = _mm256_and_si256(_mm256_shuffle_epi8(lowNibbleRanges, low),
                                      _mm256_shuffle_epi8(highNibbleRanges, high));
    if (!_mm256_testz_si256(ranges, ranges)) {
      invalid = true;
      return done;
    }
    __m256i slash = _mm256_cmpeq_epi8(chars, nibbleMask);
    __m256i values = _mm256_add_epi8(chars, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(slash, high)));
    __m256i packed = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
    packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, gather), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done * 3), packed);
    done += 8;
  }
  return done;
}

const bool hasAVX2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void Base64::encodeInto(const void* data, std::size_t size, char* out) {
  auto* in = static_cast<const unsigned char*>(data);
#if GANGWAY_BASE64_AVX2
  if (hasAVX2 && size >= 28) {
    std::size_t done = encodeWide(in, size, out);
    in += done;
    size -= done;
    out += done / 3 * 4;
  }
#endif
  // Main loop: 24 input bytes per step, read as four 8-byte words of which
  // six bytes each are used (so it needs two bytes of slack after them).
  while (size >= 26) {
    encodeSix(loadBigEndian64(in), out);
    encodeSix(loadBigEndian64(in + 6), out + 8);
    encodeSix(loadBigEndian64(in + 12), out + 16);
    encodeSix(loadBigEndian64(in + 18), out + 24);
    in += 24;
    out += 32;
    size -= 24;
  }
  while (size >= 3) {
    std::uint32_t x = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::uint16_t first = pairTable[x >> 12], second = pairTable[x & 0xFFF];
    std::memcpy(out, &first, 2);
    std::memcpy(out + 2, &second, 2);
    in += 3;
    out += 4;
    size -= 3;
  }
  if (size == 1) {
    out[0] = alphabet[in[0] >> 2];
    out[1] = alphabet[(in[0] & 0x03) << 4];
    out[2] = '=';
    out[3] = '=';
  } else if (size == 2) {
    out[0] = alphabet[in[0] >> 2];
    out[1] = alphabet[(in[0] & 0x03) << 4 | in[1] >> 4];
    out[2] = alphabet[(in[1] & 0x0F) << 2];
    out[3] = '=';
  }
}

std::string Base64::encode(const void* data, std::size_t size) {
  std::string out;
  append(out, data, size);
  return out;
}

void Base64::append(std::string& out, const void* data, std::size_t size) {
  std::size_t start = out.size();
  std::size_t length = start + encodedLength(size);
  if (length > out.capacity()) {
    out.reserve(length);
    platform::MemoryAdvice::willFillLargeBuffer(out.data() + start, length - start);
  }
  // resize_and_overwrite is C++23; the zero fill costs little next to the
  // page faults of a fresh buffer.
  out.resize(length);
  encodeInto(data, size, out.data() + start);
}

namespace {

// Where the groups of a text of `n` characters are: full groups of four
// plain characters, then a final group of two or three significant
// characters (padded or not). nullopt for a length no Base64 text has.
struct Groups {
  std::size_t full;
  std::size_t tailChars;
  std::size_t bytes() const { return full * 3 + (tailChars == 0 ? 0 : tailChars - 1); }
};

std::optional<Groups> groupsOf(const unsigned char* in, std::size_t n) {
  if (n % 4 == 1) return std::nullopt;
  Groups groups{n / 4, n % 4};
  if (groups.tailChars == 0 && n > 0 && in[n - 1] == '=') {
    groups.tailChars = in[n - 2] == '=' ? 2 : 3;
    groups.full -= 1;
  }
  return groups;
}

// Decodes the `n` characters at `in` laid out as `groups` to `out`, which
// may be `in` itself: every step reads its characters before it stores,
// and stores no further than the characters already read (4 characters
// give 3 bytes; a wide step's 32-byte store ends where its 32 characters
// did), so decoding in place never overwrites a character still to be
// read. False when the text is not Base64; `out` then holds partial bytes.
bool decodeGroups(const unsigned char* in, std::size_t n, Groups groups, std::uint8_t* out) {
  const std::size_t fullGroups = groups.full;
  const std::size_t tailChars = groups.tailChars;
  std::uint8_t* dst = out;
  std::uint32_t seen = 0;
  std::size_t group = 0;
#if GANGWAY_BASE64_AVX2
  if (hasAVX2) {
    bool invalid = false;
    group = decodeWide(in, fullGroups, dst, invalid);
    if (invalid) return false;
    dst += group * 3;
  }
#endif
  // Four-byte stores are safe while another group's output follows.
  if (fullGroups > 0) {
    for (; group + 4 < fullGroups; group += 4) {
      const unsigned char* p = in + group * 4;
      std::uint32_t w0 = decodeGroup(p), w1 = decodeGroup(p + 4), w2 = decodeGroup(p + 8), w3 = decodeGroup(p + 12);
      seen |= w0 | w1 | w2 | w3;
      std::memcpy(dst, &w0, 4);
      std::memcpy(dst + 3, &w1, 4);
      std::memcpy(dst + 6, &w2, 4);
      std::memcpy(dst + 9, &w3, 4);
      dst += 12;
    }
    for (; group < fullGroups; ++group) {
      std::uint32_t w = decodeGroup(in + group * 4);
      seen |= w;
      storeThree(w, dst);
      dst += 3;
    }
  }
  if (seen & 0xFF000000u) return false;

  if (tailChars != 0) {
    const unsigned char* p = in + fullGroups * 4;
    std::uint32_t w = decodeTables[0][p[0]] | decodeTables[1][p[1]];
    if (tailChars == 3) w |= decodeTables[2][p[2]];
    if (w & 0xFF000000u) return false;
    // After the significant characters only padding may follow, and only
    // up to the end of the group.
    for (std::size_t i = tailChars; fullGroups * 4 + i < n; ++i)
      if (p[i] != '=') return false;
    std::uint8_t bytes[3];
    storeThree(w, bytes);
    for (std::size_t i = 0; i + 1 < tailChars; ++i) dst[i] = bytes[i];
  }
  return true;
}

// Decodes the `n` characters at `in` to the start of `text`'s storage, which
// holds them at or after its start, and shortens `text` to the bytes.
bool decodeIntoStart(std::string& text, const unsigned char* in, std::size_t n) {
  auto groups = groupsOf(in, n);
  if (!groups || !decodeGroups(in, n, *groups, reinterpret_cast<std::uint8_t*>(text.data()))) return false;
  text.resize(groups->bytes());
  return true;
}

// Decodes the `n` characters at `in` to `out`, at or before `in`; the count
// of bytes.
std::optional<std::size_t> decodeInto(char* out, const unsigned char* in, std::size_t n) {
  auto groups = groupsOf(in, n);
  if (!groups || !decodeGroups(in, n, *groups, reinterpret_cast<std::uint8_t*>(out))) return std::nullopt;
  return groups->bytes();
}

// Where the Base64 payload of a data URL starts; nullopt when `text` is a
// data URL without one. `text` must start with "data:".
std::optional<std::size_t> dataURLPayload(std::string_view text) {
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(5, comma - 5);
  constexpr std::string_view marker = ";base64";
  if (header.size() < marker.size() || !startsWithNoCase(header.substr(header.size() - marker.size()), marker))
    return std::nullopt;
  return comma + 1;
}

}  // namespace

std::optional<Base64::Bytes> Base64::decode(std::string_view text) {
  auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto groups = groupsOf(in, text.size());
  if (!groups) return std::nullopt;
  // Plain pages, not large ones: the bytes come from a message that has
  // just been read, usually while memory is busy, when asking for large
  // pages makes each fault wait for the kernel to assemble one.
  Bytes out(groups->bytes());
  if (!decodeGroups(in, text.size(), *groups, out.data())) return std::nullopt;
  return out;
}

std::optional<Base64::Bytes> Base64::decodeTextOrDataURL(std::string_view text) {
  if (!startsWithNoCase(text, "data:")) return decode(text);
  auto start = dataURLPayload(text);
  if (!start) return std::nullopt;
  std::string_view payload = text.substr(*start);
  if (payload.find('%') == std::string_view::npos) return decode(payload);
  auto unescaped = platform::percentDecode(payload);
  if (!unescaped) return std::nullopt;
  return decode(*unescaped);
}

bool Base64::decodeInPlace(std::string& text) {
  return decodeIntoStart(text, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

bool Base64::decodeTextOrDataURLInPlace(std::string& text) {
  if (!startsWithNoCase(text, "data:")) return decodeInPlace(text);
  auto start = dataURLPayload(text);
  if (!start) return false;
  std::string_view payload = std::string_view(text).substr(*start);
  if (payload.find('%') == std::string_view::npos)
    return decodeIntoStart(text, reinterpret_cast<const unsigned char*>(text.data()) + *start, payload.size());
  auto unescaped = platform::percentDecode(payload);
  if (!unescaped || !decodeInPlace(*unescaped)) return false;
  text = std::move(*unescaped);
  return true;
}

std::optional<std::size_t> Base64::decodeInPlace(char* text, std::size_t size) {
  return decodeInto(text, reinterpret_cast<const unsigned char*>(text), size);
}

std::optional<std::size_t> Base64::decodeTextOrDataURLInPlace(char* text, std::size_t size) {
  std::string_view whole(text, size);
  if (!startsWithNoCase(whole, "data:")) return decodeInPlace(text, size);
  auto start = dataURLPayload(whole);
  if (!start) return std::nullopt;
  std::string_view payload = whole.substr(*start);
  if (payload.find('%') == std::string_view::npos)
    return decodeInto(text, reinterpret_cast<const unsigned char*>(text) + *start, payload.size());
  // Decoded in a buffer of its own, then moved back: never more bytes than
  // the text had.
  auto unescaped = platform::percentDecode(payload);
  if (!unescaped || !decodeInPlace(*unescaped)) return std::nullopt;
  std::memcpy(text, unescaped->data(), unescaped->size());
  return unescaped->size();
}

}  // namespace bridge
