// The wire format's reader and writer: any text either parses into a bridge
// value or is refused with an error, never a crash; what parses prints back
// to JSON that parses to the same value and prints the same again; and the
// reader accepts exactly the JSON texts a reference parser accepts, apart
// from texts nested beyond the reader's depth limit, which it may refuse.
// Parsing inside the text itself reads the same values and refusals.
//
// Input is capped (kMaxInput) only to keep runs quick; texts far deeper than
// the depth limit fit in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/BridgeJson.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/JsonDepth.h"

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The reference parser takes a NUL byte for the end of the text (and so
  // accepts `1\0garbage`); the reader refuses any NUL outside a string, as
  // JSON does, so for such texts only the reader's refusals are checked.
  bool hasNul = text.find('\0') != std::string_view::npos;
  bool referenceAccepts = nlohmann::json::accept(text) && !hasNul;

  auto parsed = bridge::parseJson(text);
  // Parsing inside the text itself (every string left there as a slice)
  // gives the same value or the same refusal.
  {
    auto* block = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size) std::memcpy(block, data, size);
    auto inPlace = bridge::parseJsonInPlace(std::shared_ptr<char>(block, &std::free), block, size, 0);
    FUZZ_CHECK(inPlace.ok() == parsed.ok(), "parsing in place decided otherwise: " + fuzzcheck::show(text));
    if (parsed)
      FUZZ_CHECK(*inPlace == *parsed, "parsing in place read another value: " + fuzzcheck::show(text));
    else
      FUZZ_CHECK(inPlace.error().message == parsed.error().message,
                 "parsing in place refused otherwise: " + fuzzcheck::show(text));
  }
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().message.empty(), "a refusal names its reason: " + fuzzcheck::show(text));
    FUZZ_CHECK(!referenceAccepts || fuzzjson::depthOf(text) > bridge::maxJsonDepth,
               "valid JSON refused (" + parsed.error().message + "): " + fuzzcheck::show(text));
    return 0;
  }
  FUZZ_CHECK(referenceAccepts, "invalid JSON accepted: " + fuzzcheck::show(text));

  std::string printed = bridge::toJson(*parsed);
  FUZZ_CHECK(nlohmann::json::accept(printed), "printed text is not JSON: " + fuzzcheck::show(printed));
  auto again = bridge::parseJson(printed);
  FUZZ_CHECK(again.ok(), "printed text does not parse: " + fuzzcheck::show(printed));
  FUZZ_CHECK(*again == *parsed, "parse, print, parse changed the value: " + fuzzcheck::show(text) + " -> " +
                                    fuzzcheck::show(printed) + " -> " + fuzzcheck::show(bridge::toJson(*again)));
  FUZZ_CHECK(bridge::toJson(*again) == printed, "printing is not stable: " + fuzzcheck::show(printed));
  return 0;
}
