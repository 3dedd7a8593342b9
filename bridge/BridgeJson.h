// JSON text for bridge values: the wire format of every message.
//
// parseJson reads one JSON text straight into a BridgeValue (no intermediate
// document, so a large Base64 string is built once). toJson writes compact
// JSON; dates become ISO 8601 strings. Both are pure functions, safe on any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "bridge/BridgeValue.h"
#include "platform/Result.h"

namespace bridge {

struct JsonError {
  std::string message;
};

platform::Result<BridgeValue, JsonError> parseJson(std::string_view text);

std::string toJson(const BridgeValue& value);
void appendJson(std::string& out, const BridgeValue& value);
// Appends an object, member by member, so that a large string is appended
// once, straight into `out`.
void appendJson(std::string& out, const BridgeObject& object);
// Appends `text` as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace bridge
