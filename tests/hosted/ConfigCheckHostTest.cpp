// The configuration check at start: through the real host, each key the
// plugins cannot use gives its one warning line and the plugin's default is
// what the splash overlay then shows; and the schema for editors names the
// same sections, keys and types as the check.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "bridge/BridgeJson.h"
#include "host/ConfigSchema.h"
#include "tests/hosted/TestBundle.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TempDir.h"

using bridge::BridgeObject;
using bridge::BridgeValue;
using testsupport::HostProcess;
using testsupport::TempDir;

namespace {

// Checks what the host does with configuration values it cannot use, from three sides. The first
// test starts one real host per table row, reads its splash messages for the value in use, then
// compares its warning lines once it has exited. The second calls the check in this process and
// expects no warnings from good configurations. The third walks the schema file beside the table
// the check works from, so that a key added to one and not the other fails. The small helpers here
// pick splash messages, warning lines and the spinner out of the host's output.
bool isSplash(const BridgeObject& m) { return testsupport::textOf(m, "kind") == "splash"; }

// Recognises a warning by its ending only, so other log lines pass unnoticed, and so would a
// warning worded without either phrase. The order of the output is kept, which matters because the
// rows compare whole lists.
std::vector<std::string> warningLines(const std::string& standardError) {
  std::vector<std::string> lines;
  std::istringstream in(standardError);
  for (std::string line; std::getline(in, line);)
    if (line.find("; using the default") != std::string::npos || line.find("; ignored") != std::string::npos)
      lines.push_back(line);
  return lines;
}

// The result points into the given splash message, which must outlive it. A message without a
// spinner object is dereferenced unchecked, so call this only on splash messages that carry one.
const BridgeObject& spinnerOf(const BridgeObject& splash) { return *splash.find("spinner")->asObject(); }

// One host run: the configuration it starts with and what must come out of it.
struct Row {
  std::string reason;
  std::string config;
  // Compared as a whole and in order, so a warning too many fails the row just as a missing one
  // does.
  std::vector<std::string> warnings;
  // What the first splash state must show (the default in place of the bad value).
  std::function<void(const BridgeObject& splash)> shows;
  // Set where the overlay is expected to go away with no call from the page; the test then waits
  // for a second splash message that says so.
  bool hidesByItself = false;
};

TEST(ConfigCheck, EachUnusableValueIsNamedAndTheDefaultIsUsed) {
  const std::string launchScreenBackground = "#1E3A5FFF";  // the demo launch screen's own
  const Row rows[] = {
      {"a duration as text",
       R"({"plugins":{"SplashScreen":{"launchShowDuration":"2000"}}})",
       {"SplashScreen.launchShowDuration: expected a number, got a string; using the default 500"},
       nullptr, true},
      {"a fractional duration",
       R"({"plugins":{"SplashScreen":{"launchShowDuration":1.5}}})",
       {"SplashScreen.launchShowDuration: expected a whole number, got a fractional number; using the default 500"},
       nullptr, true},
      {"auto-hide as text",
       R"({"plugins":{"SplashScreen":{"launchAutoHide":"no","launchShowDuration":50}}})",
       {"SplashScreen.launchAutoHide: expected a boolean, got a string; using the default true"},
       nullptr, true},
      {"showSpinner as a number",
       R"({"plugins":{"SplashScreen":{"showSpinner":1}}})",
       {"SplashScreen.showSpinner: expected a boolean, got a number; using the default false"},
       [](const BridgeObject& s) { EXPECT_EQ(*spinnerOf(s).find("visible"), BridgeValue(false)); }},
      {"a colour name",
       R"({"plugins":{"SplashScreen":{"showSpinner":true,"spinnerColor":"white"}}})",
       {"SplashScreen.spinnerColor: \"white\" is not a hexadecimal colour (#RGB, #RGBA, #RRGGBB or #RRGGBBAA); "
        "using the default (none)"},
       [](const BridgeObject& s) {
         // The good key beside the bad one still counts: a refused colour costs only itself, not
         // the whole section.
         EXPECT_EQ(*spinnerOf(s).find("visible"), BridgeValue(true));
         // Null is how the message shows the "(none)" default, as no colour was set.
         EXPECT_EQ(*spinnerOf(s).find("color"), BridgeValue(nullptr));
       }},
      {"a colour as a number",
       R"({"plugins":{"SplashScreen":{"backgroundColor":12}}})",
       {"SplashScreen.backgroundColor: expected a colour string, got a number; using the default (none)"},
       [&](const BridgeObject& s) { EXPECT_EQ(*s.find("backgroundColor"), BridgeValue(launchScreenBackground)); }},
      {"a spinner style as a boolean",
       R"({"plugins":{"SplashScreen":{"showSpinner":true,"iosSpinnerStyle":true}}})",
       {"SplashScreen.iosSpinnerStyle: expected a string, got a boolean; using the default (the spinner's own style)"},
       [](const BridgeObject& s) { EXPECT_EQ(*spinnerOf(s).find("style"), BridgeValue("medium")); }},
      {"an unknown key beside good ones",
       R"({"plugins":{"SplashScreen":{"spinnerSize":3,"backgroundColor":"#102030"}}})",
       {"SplashScreen.spinnerSize: unknown key; ignored"},
       [](const BridgeObject& s) { EXPECT_EQ(*s.find("backgroundColor"), BridgeValue("#102030FF")); }},
      {"an unknown plugin and a key for a plugin that reads none",
       R"({"plugins":{"Camera":{"quality":1},"App":{"theme":"dark"}}})",
       {"App.theme: unknown key; ignored", "Camera: unknown plugin section; ignored"},
       nullptr, true},
      {"a section that is no object",
       R"({"plugins":{"SplashScreen":[1]}})",
       {"SplashScreen: expected an object, got an array; using the defaults"},
       nullptr, true},
      {"plugins that are no object",
       R"({"plugins":3})",
       {"plugins: expected an object, got a number; using the defaults"},
       nullptr, true},
      {"several at once, one line each",
       R"({"$schema":"x.json","plugins":{"SplashScreen":{"showSpinner":"yes","launchShowDuration":null}}})",
       {"SplashScreen.launchShowDuration: expected a number, got null; using the default 500",
        "SplashScreen.showSpinner: expected a boolean, got a string; using the default false"},
       [](const BridgeObject& s) { EXPECT_EQ(*spinnerOf(s).find("visible"), BridgeValue(false)); }, true},
  };
  // Declared before the hosts, so it is destroyed after them and the folders exist for as long as
  // a process may use them.
  TempDir dir;
  // All hosts start at once: the rows that wait for the 500 ms default then
  // wait together.
  std::vector<std::unique_ptr<HostProcess>> hosts;
  for (const Row& row : rows) {
    hostcli::BundleParts parts;
    parts.config = row.config;
    // The number is taken before the host is added, so the first row gets "b0" with "b0-data", the
    // second "b1" with "b1-data". No two hosts share a bundle or a data folder.
    std::string name = "b" + std::to_string(hosts.size());
    hosts.push_back(std::make_unique<HostProcess>(
        std::vector<std::string>{"--data-dir", dir / (name + "-data"), hostcli::makeBundle(dir, name, parts)}));
  }
  // Hosts were added in row order, so one index serves both lists.
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const Row& row = rows[i];
    HostProcess& host = *hosts[i];
    SCOPED_TRACE(row.reason);
    // A host that never gets ready ends the whole test here, with its error output as the
    // explanation.
    ASSERT_EQ(testsupport::textOf(host.ready(), "type"), "ready") << host.standardError();
    auto shown = host.nextMatching(isSplash);
    // Must be an assertion that stops the test, since the message is dereferenced right after.
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown->find("attached"), BridgeValue(true));
    // Rows that give nullptr hold an empty function, which tests as false; for them only the
    // warnings and the hiding are checked.
    if (row.shows) row.shows(*shown);
    if (row.hidesByItself) {
      // Only messages after the first splash are looked at here, so this finds the later change to
      // detached.
      auto gone = host.nextMatching([](const BridgeObject& m) {
        return isSplash(m) && *m.find("attached") == BridgeValue(false);
      });
      EXPECT_TRUE(gone) << "the default launchAutoHide (true) and launchShowDuration (500) hide it";
    }
    host.closeInput();
    // Exit code 0 shows that an unusable configuration is reported but does not make the host
    // fail.
    EXPECT_EQ(host.wait(), 0);
    // Read only after the host has exited, when no further warning can be written.
    EXPECT_EQ(warningLines(host.standardError()), row.warnings) << host.standardError();
  }
}

// Guards against false alarms. The three inputs are a full configuration, one with no "plugins"
// key and one whose "plugins" is empty.
TEST(ConfigCheck, TheDemoAndAnEmptyConfigurationGiveNoWarning) {
  const std::vector<std::string> configs = {
      testsupport::readFile(testsupport::demoBundle() + "/gangway.config.json"), "{}", R"({"plugins":{}})"};
  for (const auto& text : configs) {
    auto parsed = bridge::parseJson(text);
    // Both halves are needed: text that parses to something other than an object would otherwise
    // be dereferenced as null below.
    ASSERT_TRUE(parsed && parsed->asObject());
    EXPECT_EQ(host::checkConfiguration(*parsed->asObject()), std::vector<std::string>{}) << text;
  }
}

// A colour is plain text to JSON Schema, so it shares "string" with ordinary text; the test below
// tells the two apart by the "pattern" entry.
const char* schemaType(host::ConfigValueKind kind) {
  switch (kind) {
    case host::ConfigValueKind::string: return "string";
    case host::ConfigValueKind::integer: return "integer";
    case host::ConfigValueKind::boolean: return "boolean";
    case host::ConfigValueKind::colour: return "string";
  }
  return "";
}

TEST(ConfigSchemaFile, NamesTheSectionsKeysAndTypesTheHostChecks) {
  auto parsed = bridge::parseJson(testsupport::readFile(std::string(GANGWAY_SOURCE_DIR) + "/docs/gangway.config.schema.json"));
  ASSERT_TRUE(parsed && parsed->asObject());
  const BridgeObject& plugins = *parsed->asObject()->find("properties")->asObject()->find("plugins")->asObject();
  // With this set to false an editor marks an unknown section, just as the host warns about one.
  EXPECT_EQ(*plugins.find("additionalProperties"), BridgeValue(false));
  const BridgeObject& sections = *plugins.find("properties")->asObject();
  // Equal sizes, together with finding each section by name in the loop, mean that the file has no
  // section the host does not know.
  ASSERT_EQ(sections.size(), host::configSchema().size());
  for (const auto& section : host::configSchema()) {
    SCOPED_TRACE(std::string(section.jsName));
    const BridgeValue* entry = sections.find(section.jsName);
    ASSERT_TRUE(entry && entry->asObject());
    EXPECT_EQ(*entry->asObject()->find("additionalProperties"), BridgeValue(false));
    // A section that reads no keys may leave "properties" out; it then counts as 0 keys instead of
    // being dereferenced.
    const BridgeValue* properties = entry->asObject()->find("properties");
    std::size_t count = properties ? properties->asObject()->size() : 0;
    EXPECT_EQ(count, section.keys.size());
    for (const auto& key : section.keys) {
      const BridgeValue* property = properties ? properties->asObject()->find(key.name) : nullptr;
      ASSERT_TRUE(property) << key.name;
      EXPECT_EQ(*property->asObject()->find("type"), BridgeValue(schemaType(key.kind))) << key.name;
      // Compares two yes-or-no answers, so it fails both ways: a colour without a pattern, and a
      // pattern on a key that is no colour.
      EXPECT_EQ(property->asObject()->find("pattern") != nullptr, key.kind == host::ConfigValueKind::colour) << key.name;
    }
  }
}

}  // namespace
