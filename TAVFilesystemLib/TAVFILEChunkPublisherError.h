// TAVFILEChunkPublisherError: failures of the chunked reader.
#pragma once

#include <string>
#include <variant>

#include "TAVFilesystemLib/TAVFILEError.h"
#include "TAVFilesystemLib/TAVFILEStringEncoding.h"

// Holds one case at a time, so an encoding exists only for the failure that carries one.
class TAVFILEChunkPublisherError {
 public:
  // "Can't encode data using encoding .<usingEncoding>."
  struct CantEncodeData {
    TAVFILEStringEncoding usingEncoding;
    // The variant's equality, and through it the class's own, needs this; two failures with
    // different encodings are unequal.
    bool operator==(const CantEncodeData&) const = default;
  };
  // "Can't read file."
  struct NotAbleToReadFile {
    bool operator==(const NotAbleToReadFile&) const = default;
  };
  using Case = std::variant<CantEncodeData, NotAbleToReadFile>;

  static TAVFILEChunkPublisherError cantEncodeData(TAVFILEStringEncoding usingEncoding) { return {CantEncodeData{usingEncoding}}; }
  static TAVFILEChunkPublisherError notAbleToReadFile() { return {NotAbleToReadFile{}}; }

  // Left implicit because the factories return braced cases, which an explicit constructor would
  // reject.
  TAVFILEChunkPublisherError(Case value) : value_(value) {}
  const Case& value() const { return value_; }
  // Null when another case is held; otherwise the pointer refers into this object and dies with
  // it.
  template <class C>
  const C* get() const { return std::get_if<C>(&value_); }
  std::string localizedDescription() const;
  bool operator==(const TAVFILEChunkPublisherError&) const = default;

 private:
  Case value_;
};

static_assert(TAVFILEError<TAVFILEChunkPublisherError>);
