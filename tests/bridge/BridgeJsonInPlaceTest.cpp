// parseJsonInPlace: strings unescaped inside the text itself, large ones
// left there as slices; every value and every refusal as parseJson gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bridge/BridgeJson.h"

using namespace bridge;

namespace {

// The text in a block of exactly its size (so that a read past its end is
// caught under the address sanitizer), as the stdio transport hands one over.
struct Block {
  std::shared_ptr<char> owner;
  char* text;
  std::size_t size;
};

Block blockOf(const std::string& text) {
  auto* memory = static_cast<char*>(std::malloc(text.size() == 0 ? 1 : text.size()));
  std::memcpy(memory, text.data(), text.size());
  return Block{std::shared_ptr<char>(memory, &std::free), memory, text.size()};
}

platform::Result<BridgeValue, JsonError> inPlace(const std::string& text, std::size_t sliceBytes) {
  Block block = blockOf(text);
  return parseJsonInPlace(block.owner, block.text, block.size, sliceBytes);
}

// Every string below the value, slices or not.
bool anySlice(const BridgeValue& value) {
  if (value.asTextSlice()) return true;
  if (auto* array = value.asArray())
    for (const auto& element : *array)
      if (anySlice(element)) return true;
  if (auto* object = value.asObject())
    for (const auto& [key, element] : *object)
      if (anySlice(element)) return true;
  return false;
}

const std::string big(100000, 'B');

}  // namespace

// Each text parses in place to the value parseJson reads from it, whether its
// strings stay in the text (slices of any length) or are copied out (only
// those of the default length stay).
TEST(BridgeJsonInPlace, ReadsEveryEscapeAsTheCopyingParserDoes) {
  struct Row {
    std::string text;
    const char* reason;
  };
  const Row rows[] = {
      {R"("")", "the empty string"},
      {R"("a")", "one character"},
      {R"("\"\\\/\b\f\n\r\t")", "every one-character escape, nothing else"},
      {R"("x\"y\\z\/w\bv\fu\nt\rs\tr")", "one-character escapes between plain text"},
      {R"("\u0000\u001f\u0041\u007f")", "\\u escapes to one byte, NUL included"},
      {R"("\u00e9\u07FF")", "\\u escapes to two bytes, either case of hex"},
      {R"("\u0800\u20ac\uffff")", "\\u escapes to three bytes"},
      {R"("\ud83d\ude00")", "a surrogate pair to four bytes"},
      {R"("a\ud800\udc00b\udbff\udfffc")", "the first and last surrogate pairs between text"},
      {R"("\\u0041")", "an escaped backslash before u: no \\u escape"},
      {R"("é€😀 plain UTF-8")", "multi-byte UTF-8 as it is"},
      {"\"" + big + "\\n\"", "an escape at the very end of a long string"},
      {"\"\\n" + big + "\"", "an escape at the very start of a long string"},
      {"\"" + big + "\\ud83d\\ude00" + big + "\"", "a surrogate pair in the middle of a long string"},
      {"[\"" + big + "\",\"s\\tmall\",\"" + big + "\\/\"]", "long and short strings side by side"},
      {R"({"k\ney":"v\u00e9","o":{"n":["\t",1,"x"]}})", "escapes in keys and in nested values"},
      {R"({"data":")" + big + R"(","path":"a\/b.bin"})", "a call's content with other options after it"},
      {"\"" + big + "\"", "a long string that ends where the text ends"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    auto expected = parseJson(row.text);
    ASSERT_TRUE(expected.ok()) << expected.error().message;
    for (std::size_t sliceBytes : {std::size_t(0), inPlaceStringBytes}) {
      auto parsed = inPlace(row.text, sliceBytes);
      ASSERT_TRUE(parsed.ok()) << parsed.error().message;
      EXPECT_EQ(*parsed, *expected) << "slices from " << sliceBytes << " bytes";
      EXPECT_EQ(toJson(*parsed), toJson(*expected)) << "written the same";
    }
    EXPECT_EQ(anySlice(*inPlace(row.text, 0)), row.text.find('"') != std::string::npos) << "every string a slice";
  }
}

// Refusals are those of parseJson, message and byte offset included, even
// when a string before the fault has been unescaped in place already.
TEST(BridgeJsonInPlace, RefusesWhatTheCopyingParserRefusesWithTheSameMessage) {
  struct Row {
    std::string text;
    const char* reason;
  };
  const Row rows[] = {
      {R"("\x")", "an unknown escape"},
      {R"("\)", "a backslash at the very end of the text"},
      {R"("abc)", "a string not closed at the end of the text"},
      {R"("\u12")", "a \\u escape cut short by the quote"},
      {R"("\u12)", "a \\u escape cut short by the end of the text"},
      {R"("\u12g4")", "a \\u escape with a letter that is not hex"},
      {R"("\ud800")", "a lone high surrogate"},
      {R"("\ud800x")", "a high surrogate before plain text"},
      {R"("\ud800\u0041")", "a high surrogate before a non-surrogate"},
      {R"("\ud800\)", "a high surrogate before a cut escape"},
      {R"("\udc00")", "a lone low surrogate"},
      {"\"a\x01\"", "a raw control character"},
      {"\"\xc3\"", "a cut UTF-8 sequence"},
      {"[\"a\\nb\\tc\",\"\\q\"]", "a bad escape after a string unescaped in place"},
      {"[\"" + big + "\\n\",\"" + big + "\\u00zz\"]", "a bad escape after a long string unescaped in place"},
      {"{\"a\":\"b\\n\"", "an object not closed after an unescaped string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    auto expected = parseJson(row.text);
    ASSERT_FALSE(expected.ok());
    for (std::size_t sliceBytes : {std::size_t(0), inPlaceStringBytes}) {
      auto parsed = inPlace(row.text, sliceBytes);
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().message, expected.error().message);
      EXPECT_EQ(parsed.error().kind, expected.error().kind);
    }
  }
}

// A long string stays where it was read: its bytes are those of the block,
// which the value keeps alive after the caller lets go of it.
TEST(BridgeJsonInPlace, LongStringsStayInsideTheBlock) {
  std::string content(inPlaceStringBytes + 3, 'Q');
  Block block = blockOf(R"({"small":"s\tx","data":")" + content + R"(\/"})");
  char* start = block.text;
  std::size_t size = block.size;
  auto parsed = parseJsonInPlace(std::move(block.owner), block.text, block.size);
  ASSERT_TRUE(parsed.ok());
  const BridgeValue* data = parsed->asObject()->find("data");
  ASSERT_TRUE(data && data->asTextSlice());
  const BridgeTextSlice& slice = *data->asTextSlice();
  EXPECT_GE(slice.view().data(), start);
  EXPECT_LE(slice.view().data() + slice.size(), start + size);
  EXPECT_EQ(slice.view(), content + "/");
  EXPECT_TRUE(data->isString());
  EXPECT_EQ(data->kind(), BridgeValue::Kind::string);
  // A short string is one of its own.
  const BridgeValue* small = parsed->asObject()->find("small");
  ASSERT_TRUE(small && small->asString());
  EXPECT_FALSE(small->asTextSlice());
  EXPECT_EQ(*small->asString(), "s\tx");
}

// A slice behaves as a string: equal to the same text, written the same,
// copied into memory of its own, and a std::string once asked for one.
TEST(BridgeJsonInPlace, ASliceIsAStringToEveryoneElse) {
  Block block = blockOf("\"slice \\\"text\\\"\"");
  auto parsed = parseJsonInPlace(block.owner, block.text, block.size, 0);
  ASSERT_TRUE(parsed.ok() && parsed->asTextSlice());
  EXPECT_EQ(*parsed, BridgeValue("slice \"text\""));
  EXPECT_EQ(BridgeValue("slice \"text\""), *parsed);
  EXPECT_NE(*parsed, BridgeValue("slice"));
  EXPECT_EQ(toJson(*parsed), "\"slice \\\"text\\\"\"");
  EXPECT_EQ(parsed->asStringView(), std::string_view("slice \"text\""));

  // A copy is an ordinary string of its own, in a value or in an array.
  BridgeValue copy = *parsed;
  BridgeArray copies{*parsed};
  copies.push_back(copy);
  EXPECT_FALSE(copy.asTextSlice());
  EXPECT_FALSE(copies[0].asTextSlice());
  std::memset(parsed->asTextSlice()->data(), 'z', parsed->asTextSlice()->size());
  EXPECT_EQ(copy, BridgeValue("slice \"text\"")) << "rewriting the original leaves the copy";
  EXPECT_EQ(copies[0], BridgeValue("slice \"text\""));
  std::memcpy(parsed->asTextSlice()->data(), "slice \"text\"", 12);

  // A move keeps the slice where it is.
  const char* where = parsed->asTextSlice()->view().data();
  BridgeValue moved = std::move(*parsed);
  ASSERT_TRUE(moved.asTextSlice());
  EXPECT_EQ(moved.asTextSlice()->view().data(), where);

  // Asked for a std::string, even through a const value, it becomes one.
  const BridgeValue& constant = moved;
  const std::string* text = constant.asString();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "slice \"text\"");
  EXPECT_FALSE(moved.asTextSlice()) << "now an ordinary string";

  BridgeTextSlice slice(block.owner, block.text, 3);
  BridgeTextSlice taken = std::move(slice);
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_EQ(slice.size(), 0u) << "a moved-from slice is empty";
}
