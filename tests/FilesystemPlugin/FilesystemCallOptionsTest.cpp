/*
 * Pins down how the file plugin reads its call options: encodings, directory names, search paths
 * and the content to write. The tests are tables of option values, each put into a recorded call
 * and passed to the reader under test. The cases separate an option that is absent or of the wrong
 * type from a string that is not recognised, because the two fall back differently. The last test
 * looks at buffer addresses, to show that large content is not copied.
 */
#include "FilesystemPlugin/FilesystemCallOptions.h"

#include <gtest/gtest.h>

#include "FilesystemPlugin/TAVFILEDirectoryTypeCreate.h"
#include "bridge/Base64.h"
#include "tests/support/RecordingCall.h"

using bridge::BridgeObject;
using bridge::BridgeValue;
using D = TAVFILEDirectoryType;
using S = TAVFILEStringEncoding;
using filesystem::getEncodingMapper;
using filesystem::getSearchPath;
using filesystem::TAVFILEDirectoryTypeCreate;
using filesystem::getEncoding;

namespace {

// `nullopt` leaves the key out altogether, whereas a null BridgeValue is stored under it. The
// tables use both.
BridgeObject withOption(const char* key, std::optional<BridgeValue> value) {
  BridgeObject options;
  if (value) options.set(key, *value);
  return options;
}

}  // namespace

// Without a string the content is treated as bytes. A string that is not recognised, even an empty
// one, means utf8. Names are case-sensitive: "utf16" selects utf16, but "UTF16" falls back to
// utf8.
TEST(FilesystemCallOptions, GetEncoding) {
  struct Case {
    std::optional<BridgeValue> option;
    TAVFILEEncoding expected;
  } cases[] = {
      {std::nullopt, TAVFILEEncoding::byteBuffer()},
      {BridgeValue(42), TAVFILEEncoding::byteBuffer()},  // not a string: absent
      {BridgeValue(nullptr), TAVFILEEncoding::byteBuffer()},
      {BridgeValue("utf8"), TAVFILEEncoding::string(S::utf8)},
      {BridgeValue("ascii"), TAVFILEEncoding::string(S::ascii)},
      {BridgeValue("utf16"), TAVFILEEncoding::string(S::utf16)},
      {BridgeValue("utf-8"), TAVFILEEncoding::string(S::utf8)},
      {BridgeValue("UTF16"), TAVFILEEncoding::string(S::utf8)},
      {BridgeValue("ASCII"), TAVFILEEncoding::string(S::utf8)},
      {BridgeValue(""), TAVFILEEncoding::string(S::utf8)},
      {BridgeValue("base64"), TAVFILEEncoding::string(S::utf8)},
  };
  for (const auto& c : cases) {
    testsupport::RecordingCall call("Filesystem", "readFile", withOption("encoding", c.option));
    EXPECT_EQ(getEncoding(*call.call, "encoding"), c.expected)
        << (c.option && c.option->asString() ? *c.option->asString() : "<not a string>");
  }
}

// Names must match exactly, including case and spaces, so "CACHE " with its trailing space gives
// nothing. DATA, DOCUMENTS and the three EXTERNAL names lead to the same document folder.
TEST(FilesystemCallOptions, DirectoryNames) {
  struct Case {
    const char* name;
    std::optional<D> expected;
  } cases[] = {
      {"CACHE", D::cache},          {"DATA", D::document},
      {"DOCUMENTS", D::document},   {"EXTERNAL", D::document},
      {"EXTERNAL_CACHE", D::document}, {"EXTERNAL_STORAGE", D::document},
      {"LIBRARY", D::library},      {"LIBRARY_NO_CLOUD", D::notSyncedLibrary},
      {"TEMPORARY", D::temporary},  {"Documents", std::nullopt},
      {"documents", std::nullopt},  {"", std::nullopt},
      {"CACHE ", std::nullopt},     {"TMP", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TAVFILEDirectoryTypeCreate(c.name), c.expected) << c.name;
}

// The default replaces two different fallbacks. Without it, an absent, empty or non-string option
// gives the raw path, and an unknown name gives the document folder; with it, both give the
// default. A known name wins in either form.
TEST(FilesystemCallOptions, GetSearchPathWithAndWithoutDefault) {
  const auto raw = TAVFILESearchPath::raw();
  const auto cache = TAVFILESearchPath::directory(D::cache);
  auto in = [](D type) { return TAVFILESearchPath::directory(type); };
  struct Case {
    std::optional<BridgeValue> option;
    TAVFILESearchPath plain;        // getSearchPath(key)
    TAVFILESearchPath withDefault;  // getSearchPath(key, cache)
  } cases[] = {
      {std::nullopt, raw, cache},
      {BridgeValue(""), raw, cache},
      {BridgeValue(true), raw, cache},  // not a string: absent
      {BridgeValue("TEMPORARY"), in(D::temporary), in(D::temporary)},
      {BridgeValue("EXTERNAL_STORAGE"), in(D::document), in(D::document)},
      {BridgeValue("LIBRARY_NO_CLOUD"), in(D::notSyncedLibrary), in(D::notSyncedLibrary)},
      {BridgeValue("Documents"), in(D::document), cache},  // unknown name
      {BridgeValue("nowhere"), in(D::document), cache},
  };
  for (const auto& c : cases) {
    testsupport::RecordingCall call("Filesystem", "rename", withOption("toDirectory", c.option));
    // The text is used only in failure messages and must not dereference a missing or non-string
    // option.
    std::string label = c.option && c.option->asString() ? *c.option->asString() : "<absent or not a string>";
    EXPECT_EQ(getSearchPath(*call.call, "toDirectory"), c.plain) << label;
    EXPECT_EQ(getSearchPath(*call.call, "toDirectory", cache), c.withDefault) << label;
  }
}

// With an encoding the data is kept as text and not decoded; without one it must be Base64, plain
// or in a data URL. No mapper results when the data is missing, is not a string or cannot be
// decoded.
TEST(FilesystemCallOptions, GetEncodingMapper) {
  struct Case {
    BridgeObject options;
    const char* kind;  // "bytes", "text" or "none"
    // A std::string, not a C string, because the first row's content starts with a zero byte and
    // needs its explicit length of 5.
    std::string content;
    std::optional<S> encoding;
    const char* reason;
  } cases[] = {
      {{{"data", "AAECAwQ="}}, "bytes", std::string("\x00\x01\x02\x03\x04", 5), std::nullopt, "Base64 of five bytes"},
      {{{"data", "data:application/octet-stream;base64,aGk="}}, "bytes", "hi", std::nullopt, "data URL"},
      {{{"data", ""}}, "bytes", "", std::nullopt, "empty Base64 is zero bytes"},
      {{{"data", "hello"}, {"encoding", "utf8"}}, "text", "hello", S::utf8, "text kept as it is"},
      {{{"data", "%%%%"}, {"encoding", "ascii"}}, "text", "%%%%", S::ascii, "text is never decoded"},
      {{{"data", "hi"}, {"encoding", "UTF16"}}, "text", "hi", S::utf8, "unknown encoding is utf8"},
      {{{"data", "%%%%"}}, "none", "", std::nullopt, "percent signs are not Base64"},
      {{{"data", "hello world"}}, "none", "", std::nullopt, "plain text without encoding"},
      {{{"encoding", "utf8"}}, "none", "", std::nullopt, "no data"},
      {{{"data", 12}, {"encoding", "utf8"}}, "none", "", std::nullopt, "data not a string"},
  };
  for (auto& c : cases) {
    // A new call for each row, because the mapper may take the data out of the call's options, as
    // the next test shows.
    testsupport::RecordingCall call("Filesystem", "writeFile", c.options);
    auto mapper = getEncodingMapper(*call.call);
    // Converted to std::string so that the text is compared and not the pointers.
    if (std::string(c.kind) == "none") {
      EXPECT_FALSE(mapper) << c.reason;
      continue;
    }
    ASSERT_TRUE(mapper) << c.reason;
    if (std::string(c.kind) == "bytes") {
      auto bytes = mapper->bytes();
      ASSERT_TRUE(bytes) << c.reason;
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.content) << c.reason;
    } else {
      ASSERT_TRUE(mapper->stringCase()) << c.reason;
      EXPECT_EQ(mapper->stringCase()->value, c.content) << c.reason;
      // The expected encoding is set in the three text rows, so it can be dereferenced here.
      EXPECT_EQ(mapper->stringCase()->encoding, *c.encoding) << c.reason;
    }
  }
}

// Large content is never copied on its way from the call's options: the
// mapper's bytes (decoded from Base64, plain or in a data URL) and its text
// sit in the very buffer that held the "data" option.
TEST(FilesystemCallOptions, GetEncodingMapperKeepsTheOptionsBuffer) {
  // Long enough to live on the heap. A short std::string may be stored inside the object itself,
  // and its address would then change on a move even though nothing was done wrong. As Base64,
  // these 3000 bytes take 4000 characters, so the decoded result fits in the same buffer.
  const std::string bytes(3000, '\x7f');
  struct Case {
    BridgeObject options;
    std::string content;
    const char* reason;
  } cases[] = {
      {{{"data", bridge::Base64::encode(bytes)}}, bytes, "Base64 decoded in place"},
      {{{"data", "data:;base64," + bridge::Base64::encode(bytes)}}, bytes, "data URL decoded in place"},
      {{{"data", std::string(3000, 't')}, {"encoding", "utf8"}}, std::string(3000, 't'), "text moved"},
  };
  for (auto& c : cases) {
    testsupport::RecordingCall call("Filesystem", "writeFile", c.options);
    // Noted before the mapper is made, as the data may leave the options then. Afterwards the
    // pointer is compared but not read through.
    const char* optionBuffer = call.call->getValue("data")->asString()->data();
    auto mapper = getEncodingMapper(*call.call);
    ASSERT_TRUE(mapper) << c.reason;
    const char* contentBuffer;
    std::string content;
    // A mapper holding text gives no bytes, which leads to the other branch.
    if (auto view = mapper->bytes()) {
      contentBuffer = reinterpret_cast<const char*>(view->data());
      content.assign(view->begin(), view->end());
    } else {
      contentBuffer = mapper->stringCase()->value.data();
      content = mapper->stringCase()->value;
    }
    // The address must be that of the buffer's first character. For the data URL this means that
    // the decoded bytes were written over the "data:;base64," prefix, not left behind it.
    EXPECT_EQ(contentBuffer, optionBuffer) << c.reason;
    // The same address alone would not show that decoding in place gave the right bytes.
    EXPECT_EQ(content, c.content) << c.reason;
  }
}
