/*
 * Converts between file operations and their web-facing names. The switch in rawValue is the
 * single table of names; the reverse lookup compares its results with the given text, so the two
 * directions cannot disagree.
 */
#include "FilesystemPlugin/TAVFileMethod.h"

#include <array>

#include "bridge/BridgeCall.h"

namespace filesystem {

std::string_view rawValue(TAVFileMethod method) {
  switch (method) {
    case TAVFileMethod::readFile: return "readFile";
    case TAVFileMethod::readFileInChunks: return "readFileInChunks";
    case TAVFileMethod::writeFile: return "writeFile";
    case TAVFileMethod::appendFile: return "appendFile";
    case TAVFileMethod::deleteFile: return "deleteFile";
    case TAVFileMethod::mkdir: return "mkdir";
    case TAVFileMethod::rmdir: return "rmdir";
    case TAVFileMethod::readdir: return "readdir";
    case TAVFileMethod::stat: return "stat";
    case TAVFileMethod::getUri: return "getUri";
    case TAVFileMethod::rename: return "rename";
    case TAVFileMethod::copy: return "copy";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "getUri";
}

std::optional<TAVFileMethod> TAVFileMethodFromRawValue(std::string_view text) {
  // A new enumerator belongs here as well as in rawValue; if it were missing from this list, its
  // name would find no match and TAVFileMethodOfCall would report getUri.
  constexpr std::array all = {
      TAVFileMethod::readFile, TAVFileMethod::readFileInChunks, TAVFileMethod::writeFile, TAVFileMethod::appendFile,
      TAVFileMethod::deleteFile, TAVFileMethod::mkdir, TAVFileMethod::rmdir, TAVFileMethod::readdir,
      TAVFileMethod::stat, TAVFileMethod::getUri, TAVFileMethod::rename, TAVFileMethod::copy,
  };
  for (auto method : all)
    if (rawValue(method) == text) return method;
  return std::nullopt;
}

TAVFileMethod TAVFileMethodOfCall(const bridge::BridgeCall& call) {
  return TAVFileMethodFromRawValue(call.methodName()).value_or(TAVFileMethod::getUri);
}

}  // namespace filesystem
