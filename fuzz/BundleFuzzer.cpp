// Loading an application bundle, as gangway-host does before anything else:
// Info.plist through platform::Bundle::open, gangway.config.json through
// bridge::AppConfiguration::load. A broken file must give a clean error
// result (which the host turns into exit status 2), never a crash, and the
// same file must give the same answer twice. Built twice: GANGWAY_FUZZ_CONFIG
// selects the configuration file, otherwise the property list.
//   - Info.plist: an error has a description; an opened bundle has an
//     information dictionary, and the lookups the host and the App plugin
//     make on it (identifier, localizations) work on any content.
//   - gangway.config.json: loading succeeds exactly when the text is JSON
//     (as a reference parser reads it) whose root is an object, apart from
//     texts nested beyond the reader's depth limit; an error names the file;
//     a loaded configuration holds the parsed object and any section lookup
//     gives a section.
// Input is capped at kMaxInput bytes to keep each run quick.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/AppConfiguration.h"
#include "bridge/BridgeJson.h"
#include "bridge/ConfigSection.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/JsonDepth.h"
#include "platform/Bundle.h"

namespace {

constexpr std::size_t kMaxInput = 4096;

// One bundle folder per process, in the temporary directory, removed at exit.
const std::string& bundleDir() {
  static const std::string dir = [] {
    std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/gangway-fuzz-XXXXXX");
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    static std::string removal = pattern;
    std::atexit([] {
      (void)unlink((removal + "/Info.plist").c_str());
      (void)unlink((removal + "/gangway.config.json").c_str());
      (void)rmdir(removal.c_str());
    });
    return pattern;
  }();
  return dir;
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  FUZZ_CHECK(out.good(), "cannot write " + path);
}

#ifdef GANGWAY_FUZZ_CONFIG
void check(std::string_view text) {
  const std::string path = bundleDir() + "/gangway.config.json";
  writeFile(path, text);
  auto loaded = bridge::AppConfiguration::load(path);
  auto reference = nlohmann::json::parse(text, nullptr, false);
  // The reference parser takes a NUL byte for the end of the text; JSON
  // allows none outside a string, nor a raw one inside.
  bool expectOk = !reference.is_discarded() && reference.is_object() && text.find('\0') == std::string_view::npos;
  if (!loaded) {
    FUZZ_CHECK(loaded.error().starts_with("gangway.config.json"), "the error names the file: " + loaded.error());
    // Refusing valid JSON is allowed only beyond the depth limit (JsonFuzzer.cpp).
    FUZZ_CHECK(!expectOk || fuzzjson::depthOf(text) > fuzzjson::depthAlwaysAccepted,
               "a valid configuration refused: " + loaded.error());
    return;
  }
  FUZZ_CHECK(expectOk, "a configuration that is not a JSON object loaded: " + fuzzcheck::show(text));
  auto parsed = bridge::parseJson(text);
  FUZZ_CHECK(parsed.ok() && parsed->asObject() && *parsed->asObject() == loaded->root(),
             "the loaded configuration is not the file's object");
  for (const char* name : {"SplashScreen", "App", "Filesystem", ""}) (void)loaded->section(name);
  auto again = bridge::AppConfiguration::load(path);
  FUZZ_CHECK(again.ok() && again->root() == loaded->root(), "loading twice gives two answers");
}
#else
void check(std::string_view text) {
  writeFile(bundleDir() + "/Info.plist", text);
  auto bundle = platform::Bundle::open(bundleDir());
  auto again = platform::Bundle::open(bundleDir());
  FUZZ_CHECK(bundle.ok() == again.ok(), "opening twice gives two answers");
  if (!bundle) {
    FUZZ_CHECK(!bundle.error().description.empty(), "a refused bundle says why");
    FUZZ_CHECK(again.error().description == bundle.error().description, "two reasons for one file");
    return;
  }
  FUZZ_CHECK((*bundle)->infoDictionary().has_value(), "an opened bundle has an information dictionary");
  const auto& info = *(*bundle)->infoDictionary();
  FUZZ_CHECK(info.size() == (*again)->infoDictionary()->size(), "two dictionaries for one file");
  (void)platform::anyValue<std::string>(info, "CFBundleIdentifier");
  (void)platform::anyValue<std::string>(info, "CFBundleDisplayName");
  (void)platform::anyValue<std::string>(info, "UILaunchStoryboardName");
  (void)(*bundle)->localizations();
  (void)platform::Bundle::preferredLocalizations((*bundle)->localizations(), {"en-GB", "fr"}, std::nullopt);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
