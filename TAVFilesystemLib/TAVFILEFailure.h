// TAVFILEFailure: the error of a library operation: one of the library's own
// error kinds, or the platform's error passed through unchanged.
#pragma once

#include <string>
#include <variant>

#include "TAVFilesystemLib/TAVFILEChunkPublisherError.h"
#include "TAVFilesystemLib/TAVFILEDirectoryManagerError.h"
#include "TAVFilesystemLib/TAVFILEFileManagerError.h"
#include "platform/PlatformError.h"
#include "platform/Result.h"

class TAVFILEFailure {
 public:
  using Case = std::variant<TAVFILEDirectoryManagerError, TAVFILEFileManagerError, TAVFILEChunkPublisherError,
                            platform::PlatformError>;

  TAVFILEFailure(TAVFILEDirectoryManagerError error) : value_(std::move(error)) {}
  TAVFILEFailure(TAVFILEFileManagerError error) : value_(std::move(error)) {}
  TAVFILEFailure(TAVFILEChunkPublisherError error) : value_(std::move(error)) {}
  TAVFILEFailure(platform::PlatformError error) : value_(std::move(error)) {}

  const Case& value() const { return value_; }
  // The error of kind E, nullptr when it is of another kind.
  template <class E>
  const E* get() const { return std::get_if<E>(&value_); }
  // The library error's message, or the platform error's description.
  std::string localizedDescription() const;
  bool operator==(const TAVFILEFailure&) const = default;

 private:
  Case value_;
};

template <class T>
using TAVFILEResult = platform::Result<T, TAVFILEFailure>;
using TAVFILEStatus = platform::Result<platform::Unit, TAVFILEFailure>;
