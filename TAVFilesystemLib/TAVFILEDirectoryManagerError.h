// TAVFILEDirectoryManagerError: failures of directory creation and removal.
#pragma once

#include <string>

#include "TAVFilesystemLib/TAVFILEError.h"

class TAVFILEDirectoryManagerError {
 public:
  enum class Case {
    notEmpty,       // "Directory is not empty."
    alreadyExists,  // "The directory you are trying to create already exists."
  };

  static TAVFILEDirectoryManagerError notEmpty() { return TAVFILEDirectoryManagerError(Case::notEmpty); }
  static TAVFILEDirectoryManagerError alreadyExists() { return TAVFILEDirectoryManagerError(Case::alreadyExists); }

  Case value() const { return case_; }
  std::string localizedDescription() const;
  bool operator==(const TAVFILEDirectoryManagerError&) const = default;

 private:
  explicit TAVFILEDirectoryManagerError(Case value) : case_(value) {}
  Case case_;
};

static_assert(TAVFILEError<TAVFILEDirectoryManagerError>);
