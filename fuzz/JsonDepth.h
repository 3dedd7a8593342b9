// JSON nesting depth as a reference parser (nlohmann/json's SAX reader,
// which does not recurse) counts it, for oracles that allow the bridge's
// reader to refuse valid JSON only beyond its depth limit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fuzzjson {

// Any depth limit of the reader stays above this: messages of the protocol
// nest a handful of levels, plugin options a few more.
constexpr std::size_t depthAlwaysAccepted = 64;

// Nesting depth of a JSON text as the reference parser reads it.
struct DepthCounter : nlohmann::json_sax<nlohmann::json> {
  std::size_t depth = 0, deepest = 0;
  bool open() {
    deepest = std::max(deepest, ++depth);
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

inline std::size_t depthOf(std::string_view text) {
  DepthCounter counter;
  (void)nlohmann::json::sax_parse(text, &counter);
  return counter.deepest;
}

}  // namespace fuzzjson
