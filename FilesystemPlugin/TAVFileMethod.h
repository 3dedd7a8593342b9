// TAVFileMethod: the file operations of the Filesystem plugin, by the name of
// the web-facing method each stands for. The raw value is that name.
#pragma once

#include <optional>
#include <string_view>

namespace bridge {
class BridgeCall;
}

enum class TAVFileMethod {
  readFile,
  readFileInChunks,
  writeFile,
  appendFile,
  deleteFile,
  mkdir,
  rmdir,
  readdir,
  stat,
  getUri,
  rename,
  copy,
};

namespace filesystem {

// "readFile", "readFileInChunks", ... (the case name).
std::string_view rawValue(TAVFileMethod method);
// The case whose raw value is exactly `rawValue` (case-sensitive), if any.
std::optional<TAVFileMethod> TAVFileMethodFromRawValue(std::string_view rawValue);
// The method a call names, for messages made before any operation exists;
// getUri when the call's method name is none of the twelve.
TAVFileMethod TAVFileMethodOfCall(const bridge::BridgeCall& call);

}  // namespace filesystem
