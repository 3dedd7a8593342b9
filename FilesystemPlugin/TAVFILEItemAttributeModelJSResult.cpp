#include "FilesystemPlugin/TAVFILEItemAttributeModelJSResult.h"

#include <cmath>

namespace filesystem {

std::uint64_t roundedTimestamp(double milliseconds) {
  double rounded = std::round(milliseconds);  // halves away from zero
  // NaN, negative times and times past the unsigned range have no value of
  // their own; 0 marks them as unknown.
  if (!(rounded >= 0) || rounded >= 18446744073709551616.0) return 0;
  return static_cast<std::uint64_t>(rounded);
}

bridge::BridgeObject toJSResult(const TAVFILEItemAttributeModel& model, const platform::URL& url) {
  const char* type = "file";
  switch (model.type) {
    case TAVFILEItemType::directory: type = "directory"; break;
    case TAVFILEItemType::file: type = "file"; break;
  }
  // Built entry by entry so that the texts are moved in, not copied twice
  // (readdir builds one object per entry).
  bridge::BridgeObject object;
  object.set("name", bridge::BridgeValue(url.lastPathComponent()));
  object.set("type", bridge::BridgeValue(type));
  object.set("size", bridge::BridgeValue(static_cast<unsigned long long>(model.size)));
  object.set("ctime", bridge::BridgeValue(static_cast<unsigned long long>(roundedTimestamp(model.creationDateTimestamp))));
  object.set("mtime",
             bridge::BridgeValue(static_cast<unsigned long long>(roundedTimestamp(model.modificationDateTimestamp))));
  object.set("uri", bridge::BridgeValue(url.absoluteString()));
  return object;
}

}  // namespace filesystem
