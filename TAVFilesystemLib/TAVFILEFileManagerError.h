// TAVFILEFileManagerError: failures of path resolution and file operations.
// Equal when the case and the payloads are equal.
#pragma once

#include <string>
#include <variant>

#include "TAVFilesystemLib/TAVFILEError.h"
#include "TAVFilesystemLib/TAVFILEStringEncoding.h"

class TAVFILEFileManagerError {
 public:
  // "Can't create URL for path '<forPath>'."
  struct CantCreateURL {
    std::string forPath;
    bool operator==(const CantCreateURL&) const = default;
  };
  // "Can't decode data using encoding .<usingEncoding>."
  struct CantDecodeData {
    TAVFILEStringEncoding usingEncoding;
    bool operator==(const CantDecodeData&) const = default;
  };
  // "Can't find directory at path '<atPath>'."
  struct DirectoryNotFound {
    std::string atPath;
    bool operator==(const DirectoryNotFound&) const = default;
  };
  // "Can't find file at path '<atPath>'."
  struct FileNotFound {
    std::string atPath;
    bool operator==(const FileNotFound&) const = default;
  };
  // "Resolved path '<path>' is outside of directory '<directory>'."
  struct PathEscapesDirectory {
    std::string path;
    std::string directory;
    bool operator==(const PathEscapesDirectory&) const = default;
  };
  // "Parent folder doesn't exist."
  struct MissingParentFolder {
    bool operator==(const MissingParentFolder&) const = default;
  };
  using Case = std::variant<CantCreateURL, CantDecodeData, DirectoryNotFound, FileNotFound,
                            PathEscapesDirectory, MissingParentFolder>;

  static TAVFILEFileManagerError cantCreateURL(std::string forPath) { return {CantCreateURL{std::move(forPath)}}; }
  static TAVFILEFileManagerError cantDecodeData(TAVFILEStringEncoding usingEncoding) { return {CantDecodeData{usingEncoding}}; }
  static TAVFILEFileManagerError directoryNotFound(std::string atPath) { return {DirectoryNotFound{std::move(atPath)}}; }
  static TAVFILEFileManagerError fileNotFound(std::string atPath) { return {FileNotFound{std::move(atPath)}}; }
  static TAVFILEFileManagerError pathEscapesDirectory(std::string path, std::string directory) {
    return {PathEscapesDirectory{std::move(path), std::move(directory)}};
  }
  static TAVFILEFileManagerError missingParentFolder() { return {MissingParentFolder{}}; }

  TAVFILEFileManagerError(Case value) : value_(std::move(value)) {}
  const Case& value() const { return value_; }
  template <class C>
  const C* get() const { return std::get_if<C>(&value_); }
  std::string localizedDescription() const;
  bool operator==(const TAVFILEFileManagerError&) const = default;

 private:
  Case value_;
};

static_assert(TAVFILEError<TAVFILEFileManagerError>);
