// AppConfiguration: the application configuration, the whole
// gangway.config.json. Immutable after load; any thread may read it.
#pragma once

#include <string>
#include <string_view>

#include "bridge/BridgeValue.h"
#include "bridge/ConfigSection.h"
#include "platform/Result.h"

namespace bridge {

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
