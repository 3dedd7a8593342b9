/*
 * Maps the stored case to its fixed message.
 */
#include "TAVFilesystemLib/TAVFILEDirectoryManagerError.h"

std::string TAVFILEDirectoryManagerError::localizedDescription() const {
  switch (case_) {
    case Case::notEmpty:
      return "Directory is not empty.";
    case Case::alreadyExists:
      return "The directory you are trying to create already exists.";
  }
  // Reached only when case_ matches no enumerator.
  return {};
}
