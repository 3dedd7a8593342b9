#include "FilesystemPlugin/TAVFILEItemAttributeModelJSResult.h"

#include <cmath>
#include <string_view>

#include "bridge/BridgeJson.h"

namespace filesystem {

namespace {

const char* typeName(TAVFILEItemType type) {
  switch (type) {
    case TAVFILEItemType::directory: return "directory";
    case TAVFILEItemType::file: return "file";
  }
  return "file";
}

std::size_t decimalDigits(std::uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// The encoded last path component of the URL text: what the name is decoded
// from, never shorter than the name unless escapes expand it.
std::size_t encodedNameLength(std::string_view text) {
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text.size() : text.size() - slash - 1;
}

}  // namespace

std::uint64_t roundedTimestamp(double milliseconds) {
  double rounded = std::round(milliseconds);  // halves away from zero
  // NaN, negative times and times past the unsigned range have no value of
  // their own; 0 marks them as unknown.
  if (!(rounded >= 0) || rounded >= 18446744073709551616.0) return 0;
  return static_cast<std::uint64_t>(rounded);
}

bridge::BridgeObject toJSResult(const TAVFILEItemAttributeModel& model, const platform::URL& url) {
  // Built entry by entry so that the texts are moved in, not copied twice.
  bridge::BridgeObject object;
  object.set("name", bridge::BridgeValue(url.lastPathComponent()));
  object.set("type", bridge::BridgeValue(typeName(model.type)));
  object.set("size", bridge::BridgeValue(static_cast<unsigned long long>(model.size)));
  object.set("ctime", bridge::BridgeValue(static_cast<unsigned long long>(roundedTimestamp(model.creationDateTimestamp))));
  object.set("mtime",
             bridge::BridgeValue(static_cast<unsigned long long>(roundedTimestamp(model.modificationDateTimestamp))));
  object.set("uri", bridge::BridgeValue(url.absoluteString()));
  return object;
}

void appendJSResult(std::string& out, const TAVFILEItemAttributeModel& model, const platform::URL& url) {
  // The keys in the order a BridgeObject keeps them (sorted).
  out += "{\"ctime\":";
  bridge::appendJsonInteger(out, roundedTimestamp(model.creationDateTimestamp));
  out += ",\"mtime\":";
  bridge::appendJsonInteger(out, roundedTimestamp(model.modificationDateTimestamp));
  out += ",\"name\":";
  bridge::appendJsonString(out, url.lastPathComponent());
  out += ",\"size\":";
  bridge::appendJsonInteger(out, model.size);
  out += ",\"type\":\"";
  out += typeName(model.type);
  out += "\",\"uri\":";
  bridge::appendJsonString(out, url.absoluteString());
  out += '}';
}

std::size_t estimatedJSResultLength(const TAVFILEItemAttributeModel& model, const platform::URL& url) {
  constexpr std::size_t punctuation = std::string_view("{\"ctime\":,\"mtime\":,\"name\":\"\",\"size\":,\"type\":\"\",\"uri\":\"\"}").size();
  const std::string& text = url.absoluteString();
  return punctuation + decimalDigits(roundedTimestamp(model.creationDateTimestamp)) +
         decimalDigits(roundedTimestamp(model.modificationDateTimestamp)) + decimalDigits(model.size) +
         std::string_view(typeName(model.type)).size() + encodedNameLength(text) + text.size();
}

}  // namespace filesystem
