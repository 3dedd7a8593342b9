/*
 * Compares the "plugins" object of a configuration with a fixed table of sections and keys and
 * collects a warning for each mismatch. checkConfiguration() walks the sections and their keys,
 * looks each name up in configSchema() and leaves the judgement of a value to problem(), whose
 * empty answer means that the value fits. Nothing is changed or rejected here; the result is text.
 */
#include "host/ConfigSchema.h"

#include "bridge/HexColor.h"

namespace host {
namespace {

std::string describe(const bridge::BridgeValue& value) {
  if (value.isNull()) return "null";
  if (value.isBool()) return "a boolean";
  // Integers count as numbers too, so this test has to come before isNumber(), or 5 would be
  // described as fractional.
  if (value.isInteger()) return "a number";
  if (value.isNumber()) return "a fractional number";
  if (value.isString()) return "a string";
  if (value.isArray()) return "an array";
  if (value.isObject()) return "an object";
  return "a date";
}

const char* expectation(ConfigValueKind kind) {
  switch (kind) {
    case ConfigValueKind::string: return "a string";
    case ConfigValueKind::integer: return "a number";
    case ConfigValueKind::boolean: return "a boolean";
    case ConfigValueKind::colour: return "a colour string";
  }
  return "";
}

// The reason a value cannot be used, empty when it can.
std::string problem(const ConfigKey& key, const bridge::BridgeValue& value) {
  bool fits = false;
  switch (key.kind) {
    case ConfigValueKind::string: fits = value.isString(); break;
    // asInt() rather than isInteger(): an integer too large for 64 bits has to fail here, and the
    // message further down tells it from a fraction.
    case ConfigValueKind::integer: fits = value.asInt().has_value(); break;
    case ConfigValueKind::boolean: fits = value.isBool(); break;
    case ConfigValueKind::colour:
      if (const std::string* text = value.asString()) {
        // Text is settled inside this block, either way. A value that is not a string leaves the
        // switch with fits still false and gets the general message.
        if (bridge::colorFromHexString(*text)) return {};
        return "\"" + text->substr(0, 40) + "\" is not a hexadecimal colour (#RGB, #RGBA, #RRGGBB or #RRGGBBAA)";
      }
      break;
  }
  if (fits) return {};
  if (key.kind == ConfigValueKind::integer && value.isNumber())
    return value.isInteger() ? "expected a whole number that fits 64 bits, got a larger one"
                             : "expected a whole number, got a fractional number";
  return std::string("expected ") + expectation(key.kind) + ", got " + describe(value);
}

std::string shown(std::string_view name) {
  // Names come from the file: keep the line one line and short.
  std::string out;
  for (char c : name.substr(0, 60)) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  if (name.size() > 60) out += "...";
  return out;
}

}  // namespace

const std::vector<ConfigPluginSection>& configSchema() {
  // Built on the first call and kept for the life of the process, so the pointers
  // checkConfiguration() takes into it stay valid. A section with an empty key list is known, but
  // whatever key it holds is reported as unknown.
  static const std::vector<ConfigPluginSection> schema{
      {"App", {}},
      {"Filesystem", {}},
      {"Media", {}},
      {"Share", {}},
      {"SplashScreen",
       {
           {"backgroundColor", ConfigValueKind::colour, "(none)"},
           {"iosSpinnerStyle", ConfigValueKind::string, "(the spinner's own style)"},
           {"spinnerColor", ConfigValueKind::colour, "(none)"},
           {"showSpinner", ConfigValueKind::boolean, "false"},
           {"launchShowDuration", ConfigValueKind::integer, "500"},
           {"launchAutoHide", ConfigValueKind::boolean, "true"},
       }},
  };
  return schema;
}

std::vector<std::string> checkConfiguration(const bridge::BridgeObject& root) {
  std::vector<std::string> warnings;
  const bridge::BridgeValue* plugins = root.find("plugins");
  // A configuration without "plugins" is valid and gives no warnings.
  if (!plugins) return warnings;
  const bridge::BridgeObject* sections = plugins->asObject();
  if (!sections) {
    warnings.push_back("plugins: expected an object, got " + describe(*plugins) + "; using the defaults");
    return warnings;
  }
  for (const auto& [name, value] : *sections) {
    const ConfigPluginSection* known = nullptr;
    for (const auto& section : configSchema())
      if (section.jsName == name) known = &section;
    if (!known) {
      // An unknown name is arbitrary text and goes through shown(); once a name has matched the
      // table it equals a known one and is printed as it is.
      warnings.push_back(shown(name) + ": unknown plugin section; ignored");
      continue;
    }
    const bridge::BridgeObject* keys = value.asObject();
    if (!keys) {
      // A section of the wrong type costs one warning, and the loop goes on with the next section.
      warnings.push_back(name + ": expected an object, got " + describe(value) + "; using the defaults");
      continue;
    }
    for (const auto& [keyName, keyValue] : *keys) {
      const ConfigKey* key = nullptr;
      for (const auto& candidate : known->keys)
        if (candidate.name == keyName) key = &candidate;
      if (!key) {
        warnings.push_back(name + "." + shown(keyName) + ": unknown key; ignored");
        continue;
      }
      // For example, launchAutoHide set to "yes" gives "SplashScreen.launchAutoHide: expected a
      // boolean, got a string; using the default true".
      if (std::string reason = problem(*key, keyValue); !reason.empty())
        warnings.push_back(name + "." + keyName + ": " + reason + "; using the default " + std::string(key->defaultText));
    }
  }
  return warnings;
}

}  // namespace host
