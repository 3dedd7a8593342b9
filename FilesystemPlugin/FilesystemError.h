// FilesystemError: how a file method of the Filesystem plugin fails, as the
// web layer sees it: a message (description()) and a code "KD-PLUG-FILE-"
// followed by four digits (code()).
//
// A plain value that owns its payload (path texts, the underlying error).
// rejectCall() is the one way the file methods reject a call: message and
// code, no underlying error, no data, keep-alive flag untouched.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "FilesystemPlugin/TAVFileMethod.h"
#include "TAVFilesystemLib/TAVFILEFailure.h"

namespace bridge {
class BridgeCall;
}

class FilesystemError {
 public:
  // A required option is missing or malformed.
  struct InvalidInput {
    TAVFileMethod method;
  };
  // A path cannot be resolved to a URL.
  struct InvalidPath {
    std::string path;
    std::optional<TAVFILEFailure> reason;
  };
  // The item the operation works on does not exist.
  struct FileNotFound {
    TAVFileMethod method;
    std::string path;
  };
  // A directory to be created exists already.
  struct DirectoryAlreadyExists {
    std::string path;
  };
  // Any other failure of a library operation.
  struct OperationFailed {
    TAVFileMethod method;
    TAVFILEFailure error;
  };
  // The plugin has no file service.
  struct BridgeNotInitialised {};
  // The target's parent directory is missing and may not be created.
  struct ParentDirectoryMissing {};
  // A non-empty directory was to be removed without recursive.
  struct CannotDeleteChildren {};

  using Case = std::variant<InvalidInput, InvalidPath, FileNotFound, DirectoryAlreadyExists, OperationFailed,
                            BridgeNotInitialised, ParentDirectoryMissing, CannotDeleteChildren>;

  static constexpr const char* codePrefix = "KD-PLUG-FILE-";

  static FilesystemError invalidInput(TAVFileMethod method) { return FilesystemError(InvalidInput{method}); }
  static FilesystemError invalidPath(std::string path, std::optional<TAVFILEFailure> reason = std::nullopt) {
    return FilesystemError(InvalidPath{std::move(path), std::move(reason)});
  }
  static FilesystemError fileNotFound(TAVFileMethod method, std::string path) {
    return FilesystemError(FileNotFound{method, std::move(path)});
  }
  static FilesystemError directoryAlreadyExists(std::string path) {
    return FilesystemError(DirectoryAlreadyExists{std::move(path)});
  }
  static FilesystemError operationFailed(TAVFileMethod method, TAVFILEFailure error) {
    return FilesystemError(OperationFailed{method, std::move(error)});
  }
  static FilesystemError bridgeNotInitialised() { return FilesystemError(BridgeNotInitialised{}); }
  static FilesystemError parentDirectoryMissing() { return FilesystemError(ParentDirectoryMissing{}); }
  static FilesystemError cannotDeleteChildren() { return FilesystemError(CannotDeleteChildren{}); }

  const Case& value() const { return value_; }

  // 5, 6, 8, 10, 13, 4, 11 or 12, by case.
  int codeNumber() const;
  // "KD-PLUG-FILE-" and the code number in at least four digits.
  std::string code() const;
  // The message.
  std::string description() const;

  // Rejects `call` with description() and code().
  void rejectCall(bridge::BridgeCall& call) const;

 private:
  explicit FilesystemError(Case value) : value_(std::move(value)) {}
  Case value_;
};

namespace filesystem {

// A library failure as a FilesystemError of `method` on `path`:
// alreadyExists and notEmpty of directories, fileNotFound and
// missingParentFolder of files map to their own cases (fileNotFound with
// `path`, not the library's); everything else is operationFailed.
FilesystemError mapError(const TAVFILEFailure& error, std::string path, TAVFileMethod method);

}  // namespace filesystem
