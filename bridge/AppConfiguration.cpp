/*
 * Reads the application's JSON configuration into memory and hands out the part belonging to one
 * plugin. Loading insists on an object at the root, while a lookup never fails.
 */
#include "bridge/AppConfiguration.h"

#include <fstream>
#include <sstream>

#include "bridge/BridgeJson.h"

namespace bridge {

platform::Result<AppConfiguration, std::string> AppConfiguration::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return AppConfiguration{};
  std::ostringstream content;
  content << in.rdbuf();
  auto parsed = parseJson(content.str());
  if (!parsed) return platform::fail(std::string("gangway.config.json is not valid JSON: ") + parsed.error().message);
  auto* root = parsed->asObject();
  if (!root) return platform::fail(std::string("gangway.config.json must hold an object"));
  return AppConfiguration(std::move(*root));
}

ConfigSection AppConfiguration::section(std::string_view jsName) const {
  // Each step may be missing or hold another type; every such case falls through to the empty
  // section below.
  if (auto* plugins = root_.find("plugins"))
    if (auto* object = plugins->asObject())
      if (auto* section = object->find(jsName))
        if (auto* values = section->asObject()) return ConfigSection(*values);
  return ConfigSection{};
}

}  // namespace bridge
