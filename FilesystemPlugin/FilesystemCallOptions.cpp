/*
 * Turns the loosely typed options of a call into the library's encodings, search paths and
 * content. The encoding decides how "data" is read: as plain text, or as Base64 decoded within its
 * own storage to avoid a second buffer. getEncodingMapper() therefore changes the call, while the
 * other accessors only read it.
 */
#include "FilesystemPlugin/FilesystemCallOptions.h"

#include "FilesystemPlugin/TAVFILEDirectoryTypeCreate.h"
#include "bridge/Base64.h"
#include "bridge/BridgeCall.h"

namespace filesystem {

namespace {

// The option text under `key`, without copying it; nullptr when absent or
// not a string (the string getter's rule).
const std::string* optionText(const bridge::BridgeCall& call, std::string_view key) {
  const bridge::BridgeValue* value = call.getValue(key);
  return value ? value->asString() : nullptr;
}

}  // namespace

TAVFILEEncoding getEncoding(const bridge::BridgeCall& call, std::string_view key) {
  const std::string* text = optionText(call, key);
  // No encoding means binary content, which getEncodingMapper() takes as Base64.
  if (!text) return TAVFILEEncoding::byteBuffer();
  if (*text == "ascii") return TAVFILEEncoding::string(TAVFILEStringEncoding::ascii);
  if (*text == "utf16") return TAVFILEEncoding::string(TAVFILEStringEncoding::utf16);
  // The comparisons above are exact, so "UTF16" in capitals also ends here as utf8.
  return TAVFILEEncoding::string(TAVFILEStringEncoding::utf8);
}

TAVFILESearchPath getSearchPath(const bridge::BridgeCall& call, std::string_view key) {
  const std::string* text = optionText(call, key);
  if (!text || text->empty()) return TAVFILESearchPath::raw();
  return TAVFILESearchPath::directory(TAVFILEDirectoryTypeCreate(*text).value_or(TAVFILEDirectoryType::document));
}

TAVFILESearchPath getSearchPath(const bridge::BridgeCall& call, std::string_view key,
                                const TAVFILESearchPath& fallback) {
  const std::string* text = optionText(call, key);
  if (!text || text->empty()) return fallback;
  // Unlike the overload without a fallback, an unknown name does not lead to the documents
  // directory.
  if (auto type = TAVFILEDirectoryTypeCreate(*text)) return TAVFILESearchPath::directory(*type);
  return fallback;
}

// Call this once per call object: the text is moved out, so a second call would not find the same
// content.
std::optional<TAVFILEEncodingValueMapper> getEncodingMapper(bridge::BridgeCall& call) {
  TAVFILEEncoding encoding = getEncoding(call, "encoding");
  bridge::BridgeValue* value = call.mutableOptions().find("data");
  if (bridge::BridgeTextSlice* inMessage = value ? value->asTextSlice() : nullptr;
      inMessage && !encoding.stringEncoding()) {
    // Still inside the message it came in: decoded right there.
    bridge::BridgeTextSlice slice = std::move(*inMessage);
    *value = bridge::BridgeValue(std::string());
    // The decoded bytes overwrite the text from its start, and the result is their count: "aGk="
    // has 4 characters and gives 2 bytes. The option was replaced by an empty string first, so the
    // call no longer refers to the overwritten text.
    auto bytes = bridge::Base64::decodeTextOrDataURLInPlace(slice.data(), slice.size());
    if (!bytes) return std::nullopt;
    auto* data = reinterpret_cast<const std::uint8_t*>(slice.data());
    // data points into the message's storage, so the slice's owner is handed over with it.
    return TAVFILEEncodingValueMapper::byteBufferInText(slice.owner(), data, *bytes);
  }
  // This check is what lets the next line dereference find() and asString() without testing them.
  if (!optionText(call, "data")) return std::nullopt;
  std::string text = std::move(*call.mutableOptions().find("data")->asString());
  if (auto stringEncoding = encoding.stringEncoding())
    return TAVFILEEncodingValueMapper::string(*stringEncoding, std::move(text));
  // Decoded where the text is: the bytes need no buffer of their own.
  if (!bridge::Base64::decodeTextOrDataURLInPlace(text)) return std::nullopt;
  return TAVFILEEncodingValueMapper::byteBufferInText(std::move(text));
}

}  // namespace filesystem
