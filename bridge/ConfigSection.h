// ConfigSection: one plugin's section of gangway.config.json ("plugins" ->
// jsName), with the typed getters of BridgeObject (as strict as
// BridgeCall's). Immutable after load; any thread may read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/BridgeValue.h"

namespace bridge {

class ConfigSection {
 public:
  ConfigSection() = default;
  explicit ConfigSection(BridgeObject values) : values_(std::move(values)) {}

  std::optional<std::string> getString(std::string_view key) const { return values_.getString(key); }
  std::string getString(std::string_view key, std::string defaultValue) const {
    return values_.getString(key, std::move(defaultValue));
  }
  std::optional<std::int64_t> getInt(std::string_view key) const { return values_.getInt(key); }
  std::int64_t getInt(std::string_view key, std::int64_t defaultValue) const { return values_.getInt(key, defaultValue); }
  std::optional<bool> getBool(std::string_view key) const { return values_.getBool(key); }
  bool getBool(std::string_view key, bool defaultValue) const { return values_.getBool(key, defaultValue); }
  std::optional<double> getDouble(std::string_view key) const { return values_.getDouble(key); }
  const BridgeValue* getValue(std::string_view key) const { return values_.find(key); }
  const BridgeObject& values() const { return values_; }

 private:
  BridgeObject values_;
};

}  // namespace bridge
