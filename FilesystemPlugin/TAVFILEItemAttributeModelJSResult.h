// The item object of "stat" and of each "readdir" entry, built from the
// library's attributes and the item's URL: "name" (last path component),
// "type" ("file" or "directory"), "size", "ctime" and "mtime" (milliseconds,
// rounded half away from zero; a time before 1970 or beyond the unsigned
// range is 0) and "uri" (the URL's text).
#pragma once

#include <cstdint>

#include "TAVFilesystemLib/TAVFILEItemAttributeModel.h"
#include "bridge/BridgeValue.h"
#include "platform/URL.h"

namespace filesystem {

bridge::BridgeObject toJSResult(const TAVFILEItemAttributeModel& model, const platform::URL& url);

// A timestamp in milliseconds as the unsigned whole number the web layer gets.
std::uint64_t roundedTimestamp(double milliseconds);

}  // namespace filesystem
