// ConfigSchema: the keys gangway.config.json may hold in its "plugins"
// object, one section per plugin jsName, and the check the host runs at
// start. docs/gangway.config.schema.json says the same for editors; a test
// keeps the two in step.
//
// checkConfiguration() returns one warning line per unknown plugin section,
// unknown key or value the plugin would not use, for example
//   SplashScreen.launchShowDuration: expected a number, got a string; using the default 500
// The host prints them and goes on: each plugin falls back to its default
// for what it cannot use. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/BridgeValue.h"

namespace host {

enum class ConfigValueKind {
  string,
  integer,  // a whole number
  boolean,
  colour,  // a string the hexadecimal colour parser accepts
};

struct ConfigKey {
  std::string_view name;
  ConfigValueKind kind;
  std::string_view defaultText;  // as the warning names it
};

struct ConfigPluginSection {
  std::string_view jsName;
  std::vector<ConfigKey> keys;
};

const std::vector<ConfigPluginSection>& configSchema();

std::vector<std::string> checkConfiguration(const bridge::BridgeObject& root);

}  // namespace host
