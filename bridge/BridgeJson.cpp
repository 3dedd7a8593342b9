#include "bridge/BridgeJson.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

namespace bridge {
namespace {

// Builds a BridgeValue from nlohmann's SAX events.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  BridgeValue result;
  std::string errorMessage;

  bool null() override { return put(BridgeValue()); }
  bool boolean(bool value) override { return put(BridgeValue(value)); }
  bool number_integer(number_integer_t value) override { return put(BridgeValue(static_cast<long long>(value))); }
  bool number_unsigned(number_unsigned_t value) override {
    return put(BridgeValue(static_cast<unsigned long long>(value)));
  }
  bool number_float(number_float_t value, const string_t&) override {
    // A number written with a fraction or exponent that is integral and fits
    // counts as an integer, as the wire protocol says.
    if (std::isfinite(value) && value == std::trunc(value) && value >= -9.2233720368547758e18 &&
        value < 9.2233720368547758e18)
      return put(BridgeValue(static_cast<long long>(value)));
    if (std::isfinite(value) && value == std::trunc(value) && value >= 0 && value < 1.8446744073709552e19)
      return put(BridgeValue(static_cast<unsigned long long>(value)));
    return put(BridgeValue(static_cast<double>(value)));
  }
  bool string(string_t& value) override { return put(BridgeValue(std::move(value))); }
  bool binary(binary_t&) override { return put(BridgeValue()); }
  bool start_object(std::size_t) override {
    stack_.push_back(Frame{BridgeValue(BridgeObject{}), {}});
    return true;
  }
  bool key(string_t& value) override {
    stack_.back().key = std::move(value);
    return true;
  }
  bool end_object() override { return finish(); }
  bool start_array(std::size_t) override {
    stack_.push_back(Frame{BridgeValue(BridgeArray{}), {}});
    return true;
  }
  bool end_array() override { return finish(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    errorMessage = ex.what();
    (void)position;
    return false;
  }

 private:
  struct Frame {
    BridgeValue value;
    std::string key;
  };

  bool put(BridgeValue value) {
    if (stack_.empty()) {
      result = std::move(value);
      return true;
    }
    Frame& top = stack_.back();
    if (auto* array = top.value.asArray())
      array->push_back(std::move(value));
    else
      top.value.asObject()->set(std::move(top.key), std::move(value));
    return true;
  }
  bool finish() {
    BridgeValue done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  std::vector<Frame> stack_;
};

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

}  // namespace

platform::Result<BridgeValue, JsonError> parseJson(std::string_view text) {
  ValueBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& ex) {
    return platform::fail(JsonError{ex.what()});
  }
  if (!ok) return platform::fail(JsonError{builder.errorMessage.empty() ? "invalid JSON" : builder.errorMessage});
  return std::move(builder.result);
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
constexpr bool noWriterFor = false;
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
        } else {
          // A new kind of value must say how it is written.
          static_assert(noWriterFor<T>, "appendJson has no writer for this kind of BridgeValue");
        }
      },
      value.storage());
}

std::string toJson(const BridgeValue& value) {
  std::string out;
  appendJson(out, value);
  return out;
}

}  // namespace bridge
