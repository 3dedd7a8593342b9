/*
 * Reads the JSON configuration file and hands out the part that belongs to one plugin. load()
 * parses the file and keeps its root object; section() looks a plugin up by name and copies its
 * values out. An absent file or section counts as empty configuration, while text that does not
 * parse is an error.
 */
#include "bridge/ConfigSection.h"

#include <fstream>
#include <sstream>

#include "bridge/BridgeJson.h"

namespace bridge {

std::optional<std::string> ConfigSection::getString(std::string_view key) const {
  if (auto* value = values_.find(key))
    if (auto* text = value->asString()) return *text;
  return std::nullopt;
}

std::string ConfigSection::getString(std::string_view key, std::string defaultValue) const {
  auto value = getString(key);
  return value ? *value : defaultValue;
}

std::optional<std::int64_t> ConfigSection::getInt(std::string_view key) const {
  if (auto* value = values_.find(key)) return value->asInt();
  return std::nullopt;
}

std::int64_t ConfigSection::getInt(std::string_view key, std::int64_t defaultValue) const {
  return getInt(key).value_or(defaultValue);
}

std::optional<bool> ConfigSection::getBool(std::string_view key) const {
  if (auto* value = values_.find(key))
    if (auto* flag = value->asBool()) return *flag;
  return std::nullopt;
}

bool ConfigSection::getBool(std::string_view key, bool defaultValue) const { return getBool(key).value_or(defaultValue); }

std::optional<double> ConfigSection::getDouble(std::string_view key) const {
  if (auto* value = values_.find(key)) return value->asDouble();
  return std::nullopt;
}

platform::Result<AppConfiguration, std::string> AppConfiguration::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty configuration, so the getters fall back to their
  // defaults.
  if (!in) return AppConfiguration{};
  std::ostringstream content;
  content << in.rdbuf();
  auto parsed = parseJson(content.str());
  if (!parsed) return platform::fail(std::string("gangway.config.json is not valid JSON: ") + parsed.error().message);
  auto* root = parsed->asObject();
  // Valid JSON of another kind, such as [], ends here.
  if (!root) return platform::fail(std::string("gangway.config.json must hold an object"));
  return AppConfiguration(std::move(*root));
}

ConfigSection AppConfiguration::section(std::string_view jsName) const {
  // A missing "plugins", a missing name or a value that is not an object all lead to the same
  // empty section, so callers cannot tell them apart.
  if (auto* plugins = root_.find("plugins"))
    if (auto* object = plugins->asObject())
      if (auto* section = object->find(jsName))
        if (auto* values = section->asObject()) return ConfigSection(*values);
  return ConfigSection{};
}

}  // namespace bridge
