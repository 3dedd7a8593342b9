// ConfigSection: one plugin's section of gangway.config.json ("plugins" ->
// jsName), with typed getters as strict as BridgeCall's. Immutable after
// load; any thread may read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/BridgeValue.h"
#include "platform/Result.h"

namespace bridge {

class ConfigSection {
 public:
  ConfigSection() = default;
  explicit ConfigSection(BridgeObject values) : values_(std::move(values)) {}

  std::optional<std::string> getString(std::string_view key) const;
  std::string getString(std::string_view key, std::string defaultValue) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;
  std::int64_t getInt(std::string_view key, std::int64_t defaultValue) const;
  std::optional<bool> getBool(std::string_view key) const;
  bool getBool(std::string_view key, bool defaultValue) const;
  std::optional<double> getDouble(std::string_view key) const;
  const BridgeValue* getValue(std::string_view key) const { return values_.find(key); }
  const BridgeObject& values() const { return values_; }

 private:
  BridgeObject values_;
};

// The application configuration: the whole gangway.config.json.
class AppConfiguration {
 public:
  AppConfiguration() = default;
  explicit AppConfiguration(BridgeObject root) : root_(std::move(root)) {}
  // Reads the file; a missing file is an empty configuration, an unreadable
  // or malformed one an error that names the problem.
  static platform::Result<AppConfiguration, std::string> load(const std::string& path);

  const BridgeObject& root() const { return root_; }
  // The section "plugins" -> jsName; empty when absent or not an object.
  ConfigSection section(std::string_view jsName) const;

 private:
  BridgeObject root_;
};

}  // namespace bridge
