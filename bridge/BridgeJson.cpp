#include "bridge/BridgeJson.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace bridge {
namespace {

const char hex[] = "0123456789abcdef";

// True for bytes that a JSON string can carry as they are. Bytes from 0x80
// on are looked at as UTF-8 sequences (utf8SequenceLength).
constexpr bool plainTable(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The index (0 to 7) of the first of the eight bytes at `p` that is not
// plain ASCII (a control, '"', '\\' or a byte from 0x80 on); 8 when all are,
// so that runs of plain text are skipped a word at a time. A borrow only
// carries upwards, so the lowest flagged byte is always a real one.
unsigned firstSpecial(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto hasLess = [](std::uint64_t v, std::uint64_t n) { return (v - ones * n) & ~v & highs; };
  std::uint64_t mask = (w & highs) | hasLess(w, 0x20) | hasLess(w ^ (ones * '"'), 1) | hasLess(w ^ (ones * '\\'), 1);
  if (mask == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) return static_cast<unsigned>(std::countr_zero(mask)) / 8;
  for (unsigned k = 0; k < 8; ++k)
    if (!plainTable(static_cast<unsigned char>(p[k]))) return k;
  return 8;
}

// How many bytes from `p` on are plain ASCII (see firstSpecial), scanning
// 16 bytes per step where the processor can; stops at the first byte that
// is not, or when fewer than eight bytes are left (for the caller's
// byte-at-a-time loop). Large strings (Base64 content) spend their parsing here.
std::size_t plainPrefix(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes from 0x80 on are below 0x20 too.
    __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return static_cast<std::size_t>(p - start) + static_cast<unsigned>(std::countr_zero(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    unsigned plainBytes = firstSpecial(p);
    p += plainBytes;
    if (plainBytes < 8) break;
  }
  return static_cast<std::size_t>(p - start);
}

// The length of the well-formed UTF-8 sequence (RFC 3629) at the start of
// `text`, whose first byte is 0x80 or above; 0 when there is none.
std::size_t utf8SequenceLength(const unsigned char* text, std::size_t size) {
  auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < size && text[i] >= low && text[i] <= high;
  };
  unsigned char c = text[0];
  if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

struct PlainBytes {
  bool table[256];
  constexpr PlainBytes() : table() {
    for (int i = 0; i < 256; ++i) table[i] = plainTable(static_cast<unsigned char>(i));
  }
};
constexpr PlainBytes plain;

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

template <class Integer>
void appendInteger(std::string& out, Integer value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

// The reader: a loop over an explicit stack of open arrays and objects.
class Reader {
 public:
  explicit Reader(std::string_view text) : at_(text.data()), begin_(text.data()), end_(text.data() + text.size()) {}
  // Strings are unescaped inside `text`, which `owner` keeps alive; those
  // of at least sliceBytes stay there.
  Reader(std::shared_ptr<char> owner, char* text, std::size_t size, std::size_t sliceBytes)
      : at_(text), begin_(text), end_(text + size), writable_(text), owner_(std::move(owner)), sliceBytes_(sliceBytes) {}

  platform::Result<BridgeValue, JsonError> read() {
    BridgeValue value;
    for (;;) {
      skipSpace();
      // A value starts here.
      if (at_ == end_) return fail("unexpected end of text");
      char c = *at_;
      if (c == '{' || c == '[') {
        if (stack_.size() >= maxJsonDepth)
          return failDeep();
        ++at_;
        stack_.push_back(Frame{c == '{' ? BridgeValue(BridgeObject{}) : BridgeValue(BridgeArray{}), {}});
        skipSpace();
        if (at_ < end_ && *at_ == (c == '{' ? '}' : ']')) {
          ++at_;
          value = std::move(stack_.back().value);
          stack_.pop_back();
        } else if (c == '{') {
          if (!readKey()) return fail(error_);
          continue;
        } else {
          continue;
        }
      } else if (!readScalar(value)) {
        return fail(error_);
      }
      // A value has ended: it goes into its container, and containers that
      // end with it go into theirs.
      for (;;) {
        if (stack_.empty()) {
          skipSpace();
          if (at_ != end_) return fail("unexpected text after the value");
          return value;
        }
        Frame& top = stack_.back();
        if (auto* array = top.value.asArray())
          array->push_back(std::move(value));
        else
          top.value.asObject()->set(std::move(top.key), std::move(value));
        skipSpace();
        if (at_ == end_) return fail("unexpected end of text");
        bool isObject = top.value.isObject();
        if (*at_ == ',') {
          ++at_;
          if (isObject && !readKey()) return fail(error_);
          break;  // the next value
        }
        if (*at_ != (isObject ? '}' : ']')) return fail(isObject ? "expected ',' or '}'" : "expected ',' or ']'");
        ++at_;
        value = std::move(top.value);
        stack_.pop_back();
      }
    }
  }

 private:
  struct Frame {
    BridgeValue value;
    std::string key;
  };

  platform::Result<BridgeValue, JsonError> fail(const std::string& what) {
    return platform::fail(JsonError{what + " at byte " + std::to_string(at_ - begin_), JsonError::Kind::syntax});
  }
  platform::Result<BridgeValue, JsonError> failDeep() {
    return platform::fail(JsonError{"nested deeper than " + std::to_string(maxJsonDepth) + " levels at byte " +
                                        std::to_string(at_ - begin_),
                                    JsonError::Kind::tooDeep});
  }
  bool error(const char* what) {
    error_ = what;
    return false;
  }

  void skipSpace() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // After '{' or ',' in an object: the key and its ':'.
  bool readKey() {
    skipSpace();
    if (at_ == end_ || *at_ != '"') return error("expected a key");
    if (!readString(stack_.back().key)) return false;
    skipSpace();
    if (at_ == end_ || *at_ != ':') return error("expected ':'");
    ++at_;
    return true;
  }

  bool readScalar(BridgeValue& value) {
    char c = *at_;
    if (c == '"') {
      if (writable_) return readStringInPlace(value);
      std::string text;
      if (!readString(text)) return false;
      value = BridgeValue(std::move(text));
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return readNumber(value);
    for (auto [word, literal] : {std::pair{std::string_view("true"), BridgeValue(true)},
                                 std::pair{std::string_view("false"), BridgeValue(false)},
                                 std::pair{std::string_view("null"), BridgeValue()}}) {
      if (static_cast<std::size_t>(end_ - at_) >= word.size() && std::string_view(at_, word.size()) == word) {
        at_ += word.size();
        value = std::move(literal);
        return true;
      }
    }
    return error("unexpected character");
  }

  // Where a string's text goes: appended to a std::string, or written over
  // the literal itself (never ahead of the reading: text only shrinks as
  // it is unescaped).
  struct StringOut {
    std::string& text;
    void append(const char* from, std::size_t length) { text.append(from, length); }
    void put(char c) { text += c; }
  };
  struct InPlaceOut {
    char* start;
    char* next;
    void append(const char* from, std::size_t length) {
      if (from != next) std::memmove(next, from, length);
      next += length;
    }
    void put(char c) { *next++ = c; }
    std::size_t size() const { return static_cast<std::size_t>(next - start); }
  };

  bool readString(std::string& text) {
    text.clear();
    StringOut out{text};
    return readString(out);
  }

  // A string unescaped where it stands: a slice of the text when large, a
  // std::string of its own otherwise.
  bool readStringInPlace(BridgeValue& value) {
    char* start = writable_ + (at_ + 1 - begin_);
    InPlaceOut out{start, start};
    if (!readString(out)) return false;
    if (out.size() >= sliceBytes_)
      value = BridgeValue(BridgeTextSlice(owner_, start, out.size()));
    else
      value = BridgeValue(std::string(start, out.size()));
    return true;
  }

  // A string literal at `at_` (on its opening quote). Plain runs are found a
  // word at a time and appended in one piece; a string without escapes is
  // copied exactly once, into a buffer of its own size (in place: not at all).
  template <class Out>
  bool readString(Out& out) {
    ++at_;
    const char* run = at_;
    for (;;) {
      at_ += plainPrefix(at_, end_);
      if (at_ == end_) return error("unterminated string");
      auto c = static_cast<unsigned char>(*at_);
      if (plain.table[c]) {
        ++at_;
        continue;
      }
      if (c == '"') {
        out.append(run, static_cast<std::size_t>(at_ - run));
        ++at_;
        return true;
      }
      if (c >= 0x80) {
        std::size_t length =
            utf8SequenceLength(reinterpret_cast<const unsigned char*>(at_), static_cast<std::size_t>(end_ - at_));
        if (length == 0) return error("invalid UTF-8 in a string");
        at_ += length;
        continue;
      }
      if (c < 0x20) return error("control character in a string");
      // A backslash.
      out.append(run, static_cast<std::size_t>(at_ - run));
      if (!readEscape(out)) return false;
      run = at_;
    }
  }

  template <class Out>
  bool readEscape(Out& out) {
    ++at_;
    if (at_ == end_) return error("unterminated string");
    char c = *at_++;
    switch (c) {
      case '"': out.put('"'); return true;
      case '\\': out.put('\\'); return true;
      case '/': out.put('/'); return true;
      case 'b': out.put('\b'); return true;
      case 'f': out.put('\f'); return true;
      case 'n': out.put('\n'); return true;
      case 'r': out.put('\r'); return true;
      case 't': out.put('\t'); return true;
      case 'u': break;
      default: return error("invalid escape in a string");
    }
    std::uint32_t unit = 0;
    if (!readHex(unit)) return false;
    std::uint32_t code = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return error("unpaired surrogate in a string");
      at_ += 2;
      if (!readHex(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return error("unpaired surrogate in a string");
      code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return error("unpaired surrogate in a string");
    }
    appendUtf8(out, code);
    return true;
  }

  bool readHex(std::uint32_t& unit) {
    if (end_ - at_ < 4) return error("short \\u escape");
    for (int i = 0; i < 4; ++i) {
      char h = *at_++;
      unit <<= 4;
      if (h >= '0' && h <= '9')
        unit |= static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f')
        unit |= static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        unit |= static_cast<std::uint32_t>(h - 'A' + 10);
      else
        return error("invalid \\u escape");
    }
    return true;
  }

  template <class Out>
  static void appendUtf8(Out& out, std::uint32_t code) {
    if (code < 0x80) {
      out.put(static_cast<char>(code));
    } else if (code < 0x800) {
      out.put(static_cast<char>(0xC0 | (code >> 6)));
      out.put(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.put(static_cast<char>(0xE0 | (code >> 12)));
      out.put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.put(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.put(static_cast<char>(0xF0 | (code >> 18)));
      out.put(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.put(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool readNumber(BridgeValue& value) {
    const char* start = at_;
    auto digits = [&] {
      const char* from = at_;
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      return at_ > from;
    };
    if (*at_ == '-') ++at_;
    if (at_ < end_ && *at_ == '0')
      ++at_;
    else if (!digits())
      return error("invalid number");
    bool integral = true;
    if (at_ < end_ && *at_ == '.') {
      ++at_;
      integral = false;
      if (!digits()) return error("invalid number");
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      integral = false;
      if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!digits()) return error("invalid number");
    }
    if (integral) {
      std::int64_t signedValue = 0;
      if (auto [end, ec] = std::from_chars(start, at_, signedValue); ec == std::errc() && end == at_) {
        value = BridgeValue(static_cast<long long>(signedValue));
        return true;
      }
      std::uint64_t unsignedValue = 0;
      if (auto [end, ec] = std::from_chars(start, at_, unsignedValue); ec == std::errc() && end == at_) {
        value = BridgeValue(static_cast<unsigned long long>(unsignedValue));
        return true;
      }
    }
    // strtod, as the text is short and its grammar is already checked. Too
    // large for a double is refused; too small becomes zero, as in C.
    std::string token(start, at_);
    double number = std::strtod(token.c_str(), nullptr);
    if (!std::isfinite(number)) return error("number out of range");
    // A number written with a fraction or exponent that is integral and fits
    // counts as an integer, as the wire protocol says.
    if (std::isfinite(number) && number == std::trunc(number) && number >= -9.2233720368547758e18 &&
        number < 9.2233720368547758e18)
      value = BridgeValue(static_cast<long long>(number));
    else if (std::isfinite(number) && number == std::trunc(number) && number >= 0 && number < 1.8446744073709552e19)
      value = BridgeValue(static_cast<unsigned long long>(number));
    else
      value = BridgeValue(number);
    return true;
  }

  const char* at_;
  const char* begin_;
  const char* end_;
  char* writable_ = nullptr;  // the text itself, when strings are unescaped in place
  std::shared_ptr<char> owner_;
  std::size_t sliceBytes_ = 0;
  std::vector<Frame> stack_;
  std::string error_;
};

}  // namespace

platform::Result<BridgeValue, JsonError> parseJson(std::string_view text) { return Reader(text).read(); }

platform::Result<BridgeValue, JsonError> parseJsonInPlace(std::shared_ptr<char> owner, char* text, std::size_t size,
                                                          std::size_t sliceBytes) {
  return Reader(std::move(owner), text, size, sliceBytes).read();
}

bool isPlainJsonText(std::string_view text) {
  std::size_t n = text.size();
  std::size_t i = plainPrefix(text.data(), text.data() + n);
  if (n - i >= 8) return false;  // stopped at a byte that is not plain
  for (; i < n; ++i)
    if (!plain.table[static_cast<unsigned char>(text[i])]) return false;
  return true;
}

void appendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const char* data = text.data();
  std::size_t n = text.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    while (i + 8 <= n) {
      unsigned plainBytes = firstSpecial(data + i);
      i += plainBytes;
      if (plainBytes < 8) break;
    }
    if (i >= n) break;
    auto c = static_cast<unsigned char>(data[i]);
    if (plain.table[c]) continue;
    if (c >= 0x80) {
      // Text from the file system may hold any bytes; the message stays
      // UTF-8, with U+FFFD for each byte that starts no valid sequence.
      std::size_t length = utf8SequenceLength(reinterpret_cast<const unsigned char*>(data + i), n - i);
      if (length > 0) {
        i += length - 1;
        continue;
      }
      out.append(data + start, i - start);
      out += "\xEF\xBF\xBD";
      start = i + 1;
      continue;
    }
    out.append(data + start, i - start);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    start = i + 1;
  }
  out.append(data + start, n - start);
  out += '"';
}

namespace {
template <class>
[[maybe_unused]] constexpr bool noWriterFor = false;  // read only by a static_assert that must not fire
}  // namespace

void appendJson(std::string& out, const BridgeObject& object) {
  out += '{';
  bool first = true;
  for (const auto& [key, element] : object) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, key);
    out += ':';
    appendJson(out, element);
  }
  out += '}';
}

void appendJson(std::string& out, const BridgeValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, BridgeValue::Null>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          appendInteger(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          appendNumber(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          appendJsonString(out, v);
        } else if constexpr (std::is_same_v<T, BridgeArray>) {
          out += '[';
          bool first = true;
          for (const auto& element : v) {
            if (!first) out += ',';
            first = false;
            appendJson(out, element);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, BridgeObject>) {
          appendJson(out, v);
        } else if constexpr (std::is_same_v<T, BridgeDate>) {
          appendJsonString(out, formatISO8601(v));
        } else if constexpr (std::is_same_v<T, BridgeJsonText>) {
          out += v.text;
        } else if constexpr (std::is_same_v<T, BridgeTextSlice>) {
          appendJsonString(out, v.view());
        } else {
          // A new kind of value must say how it is written.
          static_assert(noWriterFor<T>, "appendJson has no writer for this kind of BridgeValue");
        }
      },
      value.storage());
}

void appendJsonInteger(std::string& out, std::uint64_t value) { appendInteger(out, value); }

std::string toJson(const BridgeValue& value) {
  std::string out;
  appendJson(out, value);
  return out;
}

}  // namespace bridge
