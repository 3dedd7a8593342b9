// BridgeValue and BridgeObject: the JSON-like values that cross the bridge.
//
// A value is null, a boolean, an integer (signed 64-bit), an unsigned integer
// (only for whole numbers above the signed range), a double, a string, an
// array, an object with string keys, a date, or JSON text written
// beforehand (BridgeJsonText, for large answers built straight as text).
// Values are plain data: copy
// or move them freely between threads. Large strings (Base64 content) are
// moved, never copied, on their way to the wire.
//
// A large string parsed from the wire may stay inside the message text it
// came in (BridgeTextSlice, see parseJsonInPlace): it is a string like any
// other (kind string, equal to the same text), and asString() turns it into
// an ordinary std::string the first time it is asked for one (a copy). Code
// that can take the bytes where they are asks asTextSlice() first. A copy
// of such a value is an ordinary string, so a slice lives only in the value
// parseJsonInPlace made (moves keep it), which, as the options of a call
// are, is read by one thread at a time until its first asString().
//
// Depth: copying, comparing, writing and destroying a value recurse once per
// level of nesting, so values are kept shallow by construction. Values from
// the wire come from parseJson, which refuses text nested deeper than
// maxJsonDepth (256) levels; everything else is built by the bridge and the
// plugins in fixed shapes, a few levels around such values at most (an
// answer wrapping its options, a body built from them). Nothing may build a
// value whose depth grows with outside input beyond that.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace bridge {

class BridgeValue;
using BridgeArray = std::vector<BridgeValue>;
using BridgeDate = std::chrono::system_clock::time_point;

// One JSON value already written as compact text (a plugin's large answer,
// such as a listing of many entries, built without a value per element). It
// goes to the wire as it is: whoever makes it vouches that it is one
// well-formed JSON value. Never made by parseJson; two of them are equal
// when their texts are.
struct BridgeJsonText {
  std::string text;
  bool operator==(const BridgeJsonText&) const = default;
};

// A string that stays inside a block of text shared with other values
// parsed from it: `owner` keeps the block alive; the string is the `size`
// bytes at `data`, which no other slice shares, so that whoever holds the
// slice may rewrite them in place (decode Base64 there, say). A copy holds
// its bytes in a block of its own; a moved-from slice is empty.
class BridgeTextSlice {
 public:
  BridgeTextSlice() = default;
  BridgeTextSlice(std::shared_ptr<char> owner, char* data, std::size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}
  BridgeTextSlice(const BridgeTextSlice& other);
  BridgeTextSlice& operator=(const BridgeTextSlice& other);
  BridgeTextSlice(BridgeTextSlice&& other) noexcept { swap(other); }
  BridgeTextSlice& operator=(BridgeTextSlice&& other) noexcept {
    BridgeTextSlice(std::move(other)).swap(*this);
    return *this;
  }

  std::string_view view() const { return {data_, size_}; }
  char* data() { return data_; }
  std::size_t size() const { return size_; }
  const std::shared_ptr<char>& owner() const { return owner_; }

  bool operator==(const BridgeTextSlice& other) const { return view() == other.view(); }

 private:
  void swap(BridgeTextSlice& other) noexcept {
    owner_.swap(other.owner_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }
  std::shared_ptr<char> owner_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// An object: string keys (sorted) to values.
class BridgeObject {
 public:
  using Map = std::map<std::string, BridgeValue, std::less<>>;
  BridgeObject() = default;
  // Entry is deduced to the map's entry type; it is a template only because
  // BridgeValue is not complete yet at this point.
  template <class Entry = std::pair<const std::string, BridgeValue>>
  BridgeObject(std::initializer_list<Entry> entries) : entries_(entries.begin(), entries.end()) {}

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // nullptr when the key is absent.
  const BridgeValue* find(std::string_view key) const;
  BridgeValue* find(std::string_view key);
  void set(std::string key, BridgeValue value);
  BridgeValue& operator[](const std::string& key);
  bool erase(std::string_view key);

  // Strict typed getters: each yields nothing (or the default) when the key
  // is absent or holds another kind of value. The string getter takes only
  // strings, the integer getter only integers that fit a signed 64-bit one,
  // the double getter any number, the boolean getter only true/false.
  std::optional<std::string> getString(std::string_view key) const;
  std::string getString(std::string_view key, std::string defaultValue) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;
  std::int64_t getInt(std::string_view key, std::int64_t defaultValue) const;
  std::optional<bool> getBool(std::string_view key) const;
  bool getBool(std::string_view key, bool defaultValue) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<BridgeArray> getArray(std::string_view key) const;
  std::optional<BridgeObject> getObject(std::string_view key) const;

  Map::const_iterator begin() const { return entries_.begin(); }
  Map::const_iterator end() const { return entries_.end(); }

  bool operator==(const BridgeObject& other) const;

 private:
  Map entries_;
};

class BridgeValue {
 public:
  enum class Kind { null, boolean, integer, unsignedInteger, number, string, array, object, date, jsonText };
  struct Null {
    bool operator==(const Null&) const = default;
  };

  BridgeValue() : storage_(Null{}) {}
  BridgeValue(std::nullptr_t) : storage_(Null{}) {}
  BridgeValue(bool value) : storage_(value) {}
  BridgeValue(int value) : storage_(std::int64_t{value}) {}
  BridgeValue(long value) : storage_(std::int64_t{value}) {}
  BridgeValue(long long value) : storage_(std::int64_t{value}) {}
  BridgeValue(unsigned value) : storage_(std::int64_t{value}) {}
  BridgeValue(unsigned long value) { setUnsigned(value); }
  BridgeValue(unsigned long long value) { setUnsigned(value); }
  BridgeValue(double value) : storage_(value) {}
  BridgeValue(const char* value) : storage_(std::string(value)) {}
  BridgeValue(std::string value) : storage_(std::move(value)) {}
  BridgeValue(std::string_view value) : storage_(std::string(value)) {}
  BridgeValue(BridgeArray value) : storage_(std::move(value)) {}
  BridgeValue(BridgeObject value) : storage_(std::move(value)) {}
  BridgeValue(BridgeDate value) : storage_(value) {}
  BridgeValue(BridgeJsonText value) : storage_(std::move(value)) {}
  BridgeValue(BridgeTextSlice value) : storage_(std::move(value)) {}
  template <class T>
  BridgeValue(std::optional<T> value) : BridgeValue() {
    if (value) *this = BridgeValue(std::move(*value));
  }

  BridgeValue(const BridgeValue& other) : storage_(copyOf(other.storage_)) {}
  BridgeValue& operator=(const BridgeValue& other) {
    if (this != &other) storage_ = copyOf(other.storage_);
    return *this;
  }
  BridgeValue(BridgeValue&&) = default;
  BridgeValue& operator=(BridgeValue&&) = default;

  Kind kind() const {
    return storage_.index() == sliceIndex ? Kind::string : static_cast<Kind>(storage_.index());
  }
  bool isNull() const { return kind() == Kind::null; }
  bool isBool() const { return kind() == Kind::boolean; }
  bool isInteger() const { return kind() == Kind::integer || kind() == Kind::unsignedInteger; }
  bool isNumber() const { return isInteger() || kind() == Kind::number; }
  bool isString() const { return kind() == Kind::string; }
  bool isArray() const { return kind() == Kind::array; }
  bool isObject() const { return kind() == Kind::object; }
  bool isDate() const { return kind() == Kind::date; }
  bool isJsonText() const { return kind() == Kind::jsonText; }

  // Typed access; nullptr (or nullopt) for a value of another kind.
  const bool* asBool() const { return std::get_if<bool>(&storage_); }
  // The integer when the value is an integer that fits a signed 64-bit one.
  std::optional<std::int64_t> asInt() const;
  std::optional<std::uint64_t> asUnsigned() const;
  // Any number as a double.
  std::optional<double> asDouble() const;
  // A BridgeTextSlice becomes a std::string here (see above).
  const std::string* asString() const;
  std::string* asString();
  // The text of a string of either form, never copied.
  std::optional<std::string_view> asStringView() const;
  // The slice of a string still inside its message text; nullptr otherwise.
  BridgeTextSlice* asTextSlice() { return std::get_if<BridgeTextSlice>(&storage_); }
  const BridgeTextSlice* asTextSlice() const { return std::get_if<BridgeTextSlice>(&storage_); }
  const BridgeArray* asArray() const { return std::get_if<BridgeArray>(&storage_); }
  BridgeArray* asArray() { return std::get_if<BridgeArray>(&storage_); }
  const BridgeObject* asObject() const { return std::get_if<BridgeObject>(&storage_); }
  BridgeObject* asObject() { return std::get_if<BridgeObject>(&storage_); }
  const BridgeDate* asDate() const { return std::get_if<BridgeDate>(&storage_); }
  const BridgeJsonText* asJsonText() const { return std::get_if<BridgeJsonText>(&storage_); }
  BridgeJsonText* asJsonText() { return std::get_if<BridgeJsonText>(&storage_); }

  // Strings are equal by their text, whichever form they are in.
  bool operator==(const BridgeValue& other) const;

  using Storage = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, BridgeArray,
                               BridgeObject, BridgeDate, BridgeJsonText, BridgeTextSlice>;
  const Storage& storage() const { return storage_; }

 private:
  static constexpr std::size_t sliceIndex = 10;  // BridgeTextSlice in Storage
  // A slice is copied as an ordinary string.
  static Storage copyOf(const Storage& storage);
  void setUnsigned(unsigned long long value);
  // Mutable: a const asString() may turn a slice into a std::string.
  mutable Storage storage_;
};

// ISO 8601 text of a date in UTC with milliseconds: "2026-12-20T19:27:50.123Z".
std::string formatISO8601(BridgeDate date);

}  // namespace bridge
