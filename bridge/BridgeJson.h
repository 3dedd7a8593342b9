// JSON text for bridge values: the wire format of every message.
//
// parseJson reads one JSON text (RFC 8259, UTF-8) straight into a
// BridgeValue: no intermediate document, no recursion, and each string is
// found with a word-at-a-time scan and copied once, so a large Base64 string
// costs one allocation of its own size (none with parseJsonInPlace). Arrays and objects nest at most
// maxJsonDepth levels; deeper text is refused (JsonError::Kind::tooDeep) as
// soon as the reader gets there, which is what keeps every value from the
// wire shallow (see BridgeValue.h). toJson writes compact JSON; dates
// become ISO 8601 strings, JSON text (BridgeJsonText) is written as it is. Both are pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/BridgeValue.h"
#include "platform/Result.h"

namespace bridge {

inline constexpr std::size_t maxJsonDepth = 256;

struct JsonError {
  enum class Kind { syntax, tooDeep };
  std::string message;
  Kind kind = Kind::syntax;
};

platform::Result<BridgeValue, JsonError> parseJson(std::string_view text);

// Strings at least this long stay inside the text parseJsonInPlace reads.
inline constexpr std::size_t inPlaceStringBytes = std::size_t(64) << 10;

// As parseJson (the same values, the same errors), for text in a block the
// caller hands over (`owner` keeps it alive): each string is unescaped
// inside the text itself, and one of at least sliceBytes stays there as a
// BridgeTextSlice sharing the block, so that a large string is never
// copied. The text is rewritten whether it parses or not.
platform::Result<BridgeValue, JsonError> parseJsonInPlace(std::shared_ptr<char> owner, char* text, std::size_t size,
                                                          std::size_t sliceBytes = inPlaceStringBytes);

std::string toJson(const BridgeValue& value);
void appendJson(std::string& out, const BridgeValue& value);
// Appends an object, member by member, so that a large string is appended
// once, straight into `out`.
void appendJson(std::string& out, const BridgeObject& object);
// Appends `text` as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view text);
// True when `text` is its own JSON string literal body (printable ASCII, no
// quote or backslash), so that it can be written as it is, between quotes.
bool isPlainJsonText(std::string_view text);
// Appends an unsigned integer in decimal, as appendJson writes one.
void appendJsonInteger(std::string& out, std::uint64_t value);

}  // namespace bridge
