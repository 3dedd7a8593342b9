/*
 * Writes configuration files to a temporary directory and checks what loading them, looking up a
 * section and reading its values give. load() yields either a configuration or an error text, and
 * sections are found by name under "plugins".
 */
#include "bridge/AppConfiguration.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

using namespace bridge;

TEST(ConfigSection, SectionsAreFoundByJsNameAndGettersAreStrict) {
  testsupport::TempDir dir;
  dir.write("gangway.config.json",
            R"({"plugins":{"SplashScreen":{"launchShowDuration":2000,"launchAutoHide":false,"backgroundColor":"#fff",
                "spinnerColor":3,"showSpinner":"yes"},"Broken":[1,2]}})");
  auto config = AppConfiguration::load(dir / "gangway.config.json");
  ASSERT_TRUE(config.ok());
  ConfigSection splash = config->section("SplashScreen");
  EXPECT_EQ(splash.getInt("launchShowDuration", 500), 2000);
  EXPECT_EQ(splash.getBool("launchAutoHide", true), false);
  EXPECT_EQ(splash.getString("backgroundColor"), "#fff");
  EXPECT_EQ(splash.getString("spinnerColor"), std::nullopt);  // a number is no string
  EXPECT_EQ(splash.getBool("showSpinner", false), false);     // a string is no boolean
  EXPECT_EQ(splash.getInt("missing", 7), 7);
  // A section that holds an array reads as empty, just like one that is absent.
  EXPECT_TRUE(config->section("Broken").values().empty());
  EXPECT_TRUE(config->section("Absent").values().empty());
}

TEST(ConfigSection, MissingFileIsEmptyMalformedFileIsAnError) {
  testsupport::TempDir dir;
  auto missing = AppConfiguration::load(dir / "absent.json");
  // A missing file is a valid, empty configuration; only a file that is present can be an error.
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->root().empty());
  dir.write("bad.json", "{\"plugins\":");
  dir.write("array.json", "[]");
  // The text names gangway.config.json although the file loaded here is bad.json.
  EXPECT_EQ(AppConfiguration::load(dir / "bad.json").error().rfind("gangway.config.json is not valid JSON", 0), 0u);
  EXPECT_EQ(AppConfiguration::load(dir / "array.json").error(), "gangway.config.json must hold an object");
}
