// Option accessors of the file methods: a call's options as the library's
// encodings, search paths and content. Malformed values are never errors
// here: an unknown encoding name is UTF-8, an unknown directory name is the
// documents directory (or the given default), and "data" that cannot be
// decoded yields no content, which the caller reports.
//
// Each reads its options with the call's strict string getter (only string
// values count; anything else is absent).
#pragma once

#include <optional>
#include <string_view>

#include "TAVFilesystemLib/TAVFILEEncoding.h"
#include "TAVFilesystemLib/TAVFILEEncodingValueMapper.h"
#include "TAVFilesystemLib/TAVFILESearchPath.h"

namespace bridge {
class BridgeCall;
}

namespace filesystem {

// Absent: byteBuffer. "ascii" and "utf16" are those string encodings; "utf8"
// and every other text are utf8.
TAVFILEEncoding getEncoding(const bridge::BridgeCall& call, std::string_view key);

// Absent or "": raw. A directory name: that directory; any other text: the
// documents directory.
TAVFILESearchPath getSearchPath(const bridge::BridgeCall& call, std::string_view key);
// As above, but an absent, empty or unknown name gives `fallback`.
TAVFILESearchPath getSearchPath(const bridge::BridgeCall& call, std::string_view key,
                                const TAVFILESearchPath& fallback);

// "data" with "encoding": for a string encoding the text as it is; without
// one the bytes of "data" read as Base64 text or a Base64 data URL. nullopt
// when "data" is absent or does not decode. A "data" text is always
// consumed (moved out of the call's options): used as it is, or with its
// bytes decoded inside its own storage (the ByteBufferInText case).
std::optional<TAVFILEEncodingValueMapper> getEncodingMapper(bridge::BridgeCall& call);

}  // namespace filesystem
