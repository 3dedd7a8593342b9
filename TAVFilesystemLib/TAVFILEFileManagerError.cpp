/*
 * Turns a stored error case into one English sentence by visiting its variant; a case added to
 * Case without a lambda here does not compile.
 */
#include "TAVFilesystemLib/TAVFILEFileManagerError.h"
#include "platform/Overloaded.h"

using platform::Overloaded;

std::string TAVFILEFileManagerError::localizedDescription() const {
  // std::visit needs one return type from every lambda, so the case without a payload wraps its
  // literal in std::string.
  return std::visit(
      Overloaded{
          [](const CantCreateURL& e) { return "Can't create URL for path '" + e.forPath + "'."; },
          [](const CantDecodeData& e) { return "Can't decode data using encoding ." + TAVFilesystemLib::rawValue(e.usingEncoding) + "."; },
          [](const DirectoryNotFound& e) { return "Can't find directory at path '" + e.atPath + "'."; },
          [](const FileNotFound& e) { return "Can't find file at path '" + e.atPath + "'."; },
          [](const PathEscapesDirectory& e) {
            return "Resolved path '" + e.path + "' is outside of directory '" + e.directory + "'.";
          },
          [](const MissingParentFolder&) { return std::string("Parent folder doesn't exist."); },
      },
      value_);
}
