/*
 * Object getters go through find() and then the accessors of the value found, so a missing key and
 * a wrong kind both come out as nothing. A string is stored either as a std::string or as a slice
 * of shared text: copying and asString() turn the slice into a std::string, while equality and
 * asStringView() read either form in place. Whole numbers also have two stored forms, split at the
 * signed 64-bit maximum, and the integer accessors rely on that split.
 */
#include "bridge/BridgeValue.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace bridge {

// kind() casts the other indexes straight to Kind, so Storage must list its alternatives in the
// order of Kind, with the slice after them.
static_assert(std::is_same_v<std::variant_alternative_t<10, BridgeValue::Storage>, BridgeTextSlice>,
              "BridgeValue::sliceIndex names the slice");

const BridgeValue* BridgeObject::find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

BridgeValue* BridgeObject::find(std::string_view key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

void BridgeObject::set(std::string key, BridgeValue value) { entries_.insert_or_assign(std::move(key), std::move(value)); }

// An absent key is inserted with a null value, so even a read through here can grow the object;
// find() leaves it alone.
BridgeValue& BridgeObject::operator[](const std::string& key) { return entries_[key]; }

bool BridgeObject::erase(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::optional<std::string> BridgeObject::getString(std::string_view key) const {
  if (auto* value = find(key))
    if (auto* text = value->asString()) return *text;
  return std::nullopt;
}

std::string BridgeObject::getString(std::string_view key, std::string defaultValue) const {
  auto value = getString(key);
  return value ? std::move(*value) : std::move(defaultValue);
}

std::optional<std::int64_t> BridgeObject::getInt(std::string_view key) const {
  // A double such as 3.0 yields nothing here, and so gives the default in the overload below.
  if (auto* value = find(key)) return value->asInt();
  return std::nullopt;
}

std::int64_t BridgeObject::getInt(std::string_view key, std::int64_t defaultValue) const {
  return getInt(key).value_or(defaultValue);
}

std::optional<bool> BridgeObject::getBool(std::string_view key) const {
  if (auto* value = find(key))
    if (auto* flag = value->asBool()) return *flag;
  return std::nullopt;
}

bool BridgeObject::getBool(std::string_view key, bool defaultValue) const { return getBool(key).value_or(defaultValue); }

std::optional<double> BridgeObject::getDouble(std::string_view key) const {
  if (auto* value = find(key)) return value->asDouble();
  return std::nullopt;
}

// The caller gets a deep copy; find() with asArray() reads the elements in place.
std::optional<BridgeArray> BridgeObject::getArray(std::string_view key) const {
  if (auto* value = find(key))
    if (auto* array = value->asArray()) return *array;
  return std::nullopt;
}

std::optional<BridgeObject> BridgeObject::getObject(std::string_view key) const {
  if (auto* value = find(key))
    if (auto* object = value->asObject()) return *object;
  return std::nullopt;
}

bool BridgeObject::operator==(const BridgeObject& other) const { return entries_ == other.entries_; }

BridgeTextSlice::BridgeTextSlice(const BridgeTextSlice& other) : size_(other.size_) {
  if (size_ == 0) return;
  // The array deleter matches new[]; shared_ptr<char> would otherwise call plain delete.
  owner_ = std::shared_ptr<char>(new char[size_], std::default_delete<char[]>());
  data_ = owner_.get();
  std::memcpy(data_, other.data_, size_);
}

BridgeTextSlice& BridgeTextSlice::operator=(const BridgeTextSlice& other) {
  // The copy is made before the swap, so a failed allocation leaves this slice as it was.
  if (this != &other) BridgeTextSlice(other).swap(*this);
  return *this;
}

BridgeValue::Storage BridgeValue::copyOf(const Storage& storage) {
  if (auto* slice = std::get_if<BridgeTextSlice>(&storage)) return std::string(slice->view());
  return storage;
}

const std::string* BridgeValue::asString() const {
  // The string is built before the assignment destroys the slice, which may be the last owner of
  // its block. Views taken earlier from asStringView() must not be used after this.
  if (auto* slice = std::get_if<BridgeTextSlice>(&storage_)) storage_ = std::string(slice->view());
  return std::get_if<std::string>(&storage_);
}

std::string* BridgeValue::asString() {
  return const_cast<std::string*>(static_cast<const BridgeValue*>(this)->asString());
}

std::optional<std::string_view> BridgeValue::asStringView() const {
  if (auto* text = std::get_if<std::string>(&storage_)) return std::string_view(*text);
  if (auto* slice = std::get_if<BridgeTextSlice>(&storage_)) return slice->view();
  return std::nullopt;
}

bool BridgeValue::operator==(const BridgeValue& other) const {
  // Variants of different index compare unequal, so without this line a slice would differ from a
  // std::string of the same text.
  if (isString() && other.isString()) return *asStringView() == *other.asStringView();
  return storage_ == other.storage_;
}

void BridgeValue::setUnsigned(unsigned long long value) {
  // Each whole number gets one form, so 5 from an unsigned long equals 5 from an int.
  // 9223372036854775808 is the first to be stored as unsigned.
  if (value <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
    storage_ = static_cast<std::int64_t>(value);
  else
    storage_ = static_cast<std::uint64_t>(value);
}

std::optional<std::int64_t> BridgeValue::asInt() const {
  if (auto* value = std::get_if<std::int64_t>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<std::uint64_t> BridgeValue::asUnsigned() const {
  if (auto* value = std::get_if<std::uint64_t>(&storage_)) return *value;
  // A negative integer yields nothing instead of wrapping to a huge number.
  if (auto* value = std::get_if<std::int64_t>(&storage_); value && *value >= 0)
    return static_cast<std::uint64_t>(*value);
  return std::nullopt;
}

std::optional<double> BridgeValue::asDouble() const {
  if (auto* value = std::get_if<double>(&storage_)) return *value;
  if (auto* value = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*value);
  if (auto* value = std::get_if<std::uint64_t>(&storage_)) return static_cast<double>(*value);
  return std::nullopt;
}

std::string formatISO8601(BridgeDate date) {
  using namespace std::chrono;
  auto millis = duration_cast<milliseconds>(date.time_since_epoch()).count();
  auto secondsPart = millis / 1000;
  auto millisPart = millis % 1000;
  // Division truncates toward zero, so dates before 1970 leave a negative remainder. For -1 ms the
  // parts are 0 and -1, corrected to -1 second and 999 ms: 1969-12-31T23:59:59.999Z.
  if (millisPart < 0) {
    millisPart += 1000;
    secondsPart -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secondsPart);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millisPart));
  return buffer;
}

}  // namespace bridge
