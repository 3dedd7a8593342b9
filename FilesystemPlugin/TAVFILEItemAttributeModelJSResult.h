// The item object of "stat" and of each "readdir" entry, built from the
// library's attributes and the item's URL: "name" (last path component),
// "type" ("file" or "directory"), "size", "ctime" and "mtime" (milliseconds,
// rounded half away from zero; a time before 1970 or beyond the unsigned
// range is 0) and "uri" (the URL's text).
//
// appendJSResult writes the same object straight as JSON text, byte for byte
// what toJson(toJSResult(...)) gives (members in key order), so that a
// listing of many entries needs no value per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TAVFilesystemLib/TAVFILEItemAttributeModel.h"
#include "bridge/BridgeValue.h"
#include "platform/URL.h"

namespace filesystem {

bridge::BridgeObject toJSResult(const TAVFILEItemAttributeModel& model, const platform::URL& url);
void appendJSResult(std::string& out, const TAVFILEItemAttributeModel& model, const platform::URL& url);
// The length appendJSResult writes for an item whose name and URL need no
// escaping; a close guess otherwise (for reserving the text of a listing).
std::size_t estimatedJSResultLength(const TAVFILEItemAttributeModel& model, const platform::URL& url);

// A timestamp in milliseconds as the unsigned whole number the web layer gets.
std::uint64_t roundedTimestamp(double milliseconds);

}  // namespace filesystem
