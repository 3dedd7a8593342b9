// FilesystemOperation: one file operation of the plugin with its parameters,
// URLs already resolved. A value that owns its URLs, texts and bytes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "FilesystemPlugin/TAVFileMethod.h"
#include "TAVFilesystemLib/TAVFILEEncoding.h"
#include "TAVFilesystemLib/TAVFILEEncodingValueMapper.h"
#include "platform/URL.h"

class FilesystemOperation {
 public:
  struct ReadFile {
    platform::URL url;
    TAVFILEEncoding encoding;
    std::int64_t offset;
    std::int64_t length;
  };
  struct ReadFileInChunks {
    platform::URL url;
    TAVFILEEncoding encoding;
    std::int64_t chunkSize;
    std::int64_t offset;
    std::int64_t length;
  };
  struct Readdir {
    platform::URL url;
  };
  struct Stat {
    platform::URL url;
  };
  struct GetUri {
    platform::URL url;
  };
  struct Write {
    platform::URL url;
    TAVFILEEncodingValueMapper encodingMapper;
    bool recursive;
  };
  struct Append {
    platform::URL url;
    TAVFILEEncodingValueMapper encodingMapper;
    bool recursive;
  };
  struct Mkdir {
    platform::URL url;
    bool recursive;
  };
  struct Rmdir {
    platform::URL url;
    bool recursive;
  };
  struct Delete {
    platform::URL url;
  };
  struct Rename {
    platform::URL source;
    platform::URL destination;
  };
  struct Copy {
    platform::URL source;
    platform::URL destination;
  };

  using Case = std::variant<ReadFile, ReadFileInChunks, Readdir, Stat, GetUri, Write, Append, Mkdir, Rmdir, Delete,
                            Rename, Copy>;

  template <class C>
    requires std::is_constructible_v<Case, C&&>
  FilesystemOperation(C&& operation) : value_(std::forward<C>(operation)) {}

  const Case& value() const& { return value_; }
  Case& value() & { return value_; }

  // The method a failure of this operation names, and the path it names
  // (the URL text; for rename and copy the source's).
  TAVFileMethod method() const;
  std::string path() const;

 private:
  Case value_;
};
