// AnyValue and AnyDictionary: loosely typed values as the platform hands them
// out (notification objects, open options, the information dictionary).
//
// An empty std::any stands for an absent value. Strings are std::string,
// whole numbers std::int64_t, other numbers double, flags bool, dates
// std::chrono::system_clock::time_point, lists AnyArray and dictionaries
// AnyDictionary; URLs are platform::URL.
#pragma once

#include <any>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using AnyValue = std::any;
using AnyDictionary = std::map<std::string, std::any>;
using AnyArray = std::vector<std::any>;

// The value under `key` when it is present and of type T.
template <class T>
const T* anyGet(const AnyDictionary& dictionary, const std::string& key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end()) return nullptr;
  return std::any_cast<T>(&it->second);
}

template <class T>
std::optional<T> anyValue(const AnyDictionary& dictionary, const std::string& key) {
  if (const T* value = anyGet<T>(dictionary, key)) return *value;
  return std::nullopt;
}

}  // namespace platform
