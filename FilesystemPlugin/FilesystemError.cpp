/*
 * Turns a failure into the code and message the web layer receives. mapError() sorts a library
 * failure into one of the cases, description() and code() each visit the stored case, and
 * rejectCall() sends both texts. The numbers are tied to the cases by hand, not by their order in
 * the variant.
 */
#include "FilesystemPlugin/FilesystemError.h"
#include "platform/Overloaded.h"

#include <cstdio>

#include "bridge/BridgeCall.h"

using platform::Overloaded;

namespace {

// " at '<path>'" for a non-empty path, "" otherwise.
std::string atPath(const std::string& path) { return path.empty() ? std::string() : " at '" + path + "'"; }

}  // namespace

int FilesystemError::codeNumber() const {
  // There is no catch-all handler, so a case added to the variant does not compile until it has a
  // number here.
  return std::visit(Overloaded{
                        [](const InvalidInput&) { return 5; },
                        [](const InvalidPath&) { return 6; },
                        [](const FileNotFound&) { return 8; },
                        [](const DirectoryAlreadyExists&) { return 10; },
                        [](const OperationFailed&) { return 13; },
                        [](const BridgeNotInitialised&) { return 4; },
                        [](const ParentDirectoryMissing&) { return 11; },
                        [](const CannotDeleteChildren&) { return 12; },
                    },
                    value_);
}

std::string FilesystemError::code() const {
  char digits[16];
  // Pads with zeros to four digits: 5 becomes "0005" and the full code "KD-PLUG-FILE-0005"; 13
  // ends in "0013".
  std::snprintf(digits, sizeof digits, "%04d", codeNumber());
  return codePrefix + std::string(digits);
}

std::string FilesystemError::description() const {
  // All handlers must return the same type for std::visit, which is why the fixed messages are
  // wrapped in std::string.
  return std::visit(
      Overloaded{
          [](const InvalidInput& e) { return "The '" + std::string(filesystem::rawValue(e.method)) + "' input parameters aren't valid."; },
          [](const InvalidPath& e) {
            // Path and reason are both optional. Path "a/b" without a reason gives "Invalid 'a/b'
            // path."; an empty path with a reason gives "Invalid path: " and the reason's text.
            std::string text = "Invalid ";
            if (!e.path.empty()) text += "'" + e.path + "' ";
            text += "path";
            text += e.reason ? ": " + e.reason->localizedDescription() : std::string(".");
            return text;
          },
          [](const FileNotFound& e) {
            // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about
            // a chain of + starting from a literal.
            std::string text = "'";
            text += filesystem::rawValue(e.method);
            // atPath() brings its own leading space, so an empty path leaves "because file does
            // not exist." without a gap.
            text += "' failed because file" + atPath(e.path) + " does not exist.";
            return text;
          },
          [](const DirectoryAlreadyExists& e) {
            return "Directory" + atPath(e.path) + " already exists, cannot be overwritten.";
          },
          [](const OperationFailed& e) {
            std::string text = "'";
            text += filesystem::rawValue(e.method);
            text += "' failed with: " + e.error.localizedDescription();
            return text;
          },
          [](const BridgeNotInitialised&) { return std::string("Gangway bridge isn't initialized."); },
          [](const ParentDirectoryMissing&) {
            return std::string(
                "Missing parent directory - possibly recursive=false was passed or parent directory creation failed.");
          },
          [](const CannotDeleteChildren&) {
            return std::string(
                "Cannot delete directory with children; received recursive=false but directory has contents.");
          },
      },
      value_);
}

void FilesystemError::rejectCall(bridge::BridgeCall& call) const { call.reject(description(), code()); }

namespace filesystem {

// Tries the directory errors, then the file errors; whatever matches neither falls through to the
// last line.
FilesystemError mapError(const TAVFILEFailure& error, std::string path, TAVFileMethod method) {
  if (const auto* directoryError = error.get<TAVFILEDirectoryManagerError>()) {
    switch (directoryError->value()) {
      case TAVFILEDirectoryManagerError::Case::alreadyExists:
        return FilesystemError::directoryAlreadyExists(std::move(path));
      case TAVFILEDirectoryManagerError::Case::notEmpty:
        // This case has no payload, so path and method are dropped and the message names neither.
        return FilesystemError::cannotDeleteChildren();
    }
  }
  if (const auto* fileError = error.get<TAVFILEFileManagerError>()) {
    if (fileError->get<TAVFILEFileManagerError::FileNotFound>())
      return FilesystemError::fileNotFound(method, std::move(path));
    if (fileError->get<TAVFILEFileManagerError::MissingParentFolder>())
      return FilesystemError::parentDirectoryMissing();
  }
  // The whole library error is kept, because description() appends its localized text.
  return FilesystemError::operationFailed(method, error);
}

}  // namespace filesystem
