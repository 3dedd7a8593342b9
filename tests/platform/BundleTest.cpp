/*
 * Checks how an application bundle is read from disk: its property list in XML and binary form,
 * its localizations and its resource paths. Small bundles are written into a temporary folder,
 * while binary lists come from fixture files in the source tree. Failures are expected as error
 * results whose description names the reason, and the choice of languages is tested as a function
 * of plain lists, with no bundle involved.
 */
#include "platform/Bundle.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

using namespace platform;
using testsupport::TempDir;

namespace {
// Names no localizations, only a development region. The localization test relies on that to see
// which entries come from folders and which from the region.
const char* xmlInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>dev.gangway.xml</string>
<key>CFBundleDevelopmentRegion</key><string>en</string>
<key>Count</key><integer>3</integer>
<key>Flag</key><true/>
</dict></plist>)";
}

TEST(Bundle, ReadsXmlAndBinaryPropertyLists) {
  TempDir dir;
  dir.write("xml/Info.plist", xmlInfo);
  auto xml = Bundle::open(dir / "xml");
  ASSERT_TRUE(xml.ok()) << xml.error().description;
  const auto& info = *(*xml)->infoDictionary();
  EXPECT_EQ(anyValue<std::string>(info, "CFBundleIdentifier"), "dev.gangway.xml");
  EXPECT_EQ(anyValue<std::int64_t>(info, "Count"), 3);
  EXPECT_EQ(anyValue<bool>(info, "Flag"), true);

  // The binary fixture adds what the XML text above lacks: a floating-point number and a nested
  // array.
  auto binary = Bundle::readPropertyList(std::string(GANGWAY_SOURCE_DIR) + "/tests/platform/fixtures/Info-binary.plist");
  ASSERT_TRUE(binary.ok());
  const auto& dict = *std::any_cast<AnyDictionary>(&binary.value());
  EXPECT_EQ(anyValue<std::string>(dict, "CFBundleDisplayName"), "Binary App");
  EXPECT_EQ(anyValue<double>(dict, "Ratio"), 1.5);
  EXPECT_EQ(anyGet<AnyArray>(dict, "List")->size(), 2u);
}

// A binary property list may carry NUL bytes inside a (UTF-16) string; it is
// read whole instead of taking the process down (libplist's copying getter
// asserts on it). Made with Python's plistlib.
TEST(Bundle, StringsWithNulBytesAreReadWhole) {
  auto read = Bundle::readPropertyList(std::string(GANGWAY_SOURCE_DIR) + "/tests/platform/fixtures/Info-nul-string.plist");
  ASSERT_TRUE(read.ok()) << read.error().description;
  const auto& dict = *std::any_cast<AnyDictionary>(&read.value());
  // The length is given because a plain C string would end at the NUL: 11 bytes of "com.example",
  // 1 NUL, 6 of "hidden" and 2 for the accented letter in UTF-8 make 20.
  EXPECT_EQ(anyValue<std::string>(dict, "CFBundleIdentifier"), std::string("com.example\0hidden\xC3\xA9", 20));
  EXPECT_EQ(anyValue<std::string>(dict, "CFBundleDisplayName"), "Nul");
}

// A binary list whose key holds a NUL byte (found by the property-list fuzz
// target) is refused instead of taking the process down.
TEST(Bundle, AKeyWithANulByteIsRefused) {
  auto read = Bundle::readPropertyList(std::string(GANGWAY_SOURCE_DIR) + "/tests/platform/fixtures/Info-nul-key.plist");
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().description.find("a key holds a NUL byte"), std::string::npos) << read.error().description;
}

// Each row breaks a different step, from finding the folder to finding the list, parsing it and
// checking its top-level type. "absent" is deliberately never created.
TEST(Bundle, RefusesMissingOrBrokenBundles) {
  TempDir dir;
  dir.write("broken/Info.plist", "<plist><dict><key>x</key>");
  dir.write("array/Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
  dir.write("empty/Info.plist", "");
  dir.write("noplist/readme.txt", "x");
  struct Row {
    std::string path;
    std::string reason;
  };
  const Row rows[] = {
      {dir / "absent", "bundle folder not found"},
      {dir / "noplist", "Info.plist not found"},
      {dir / "broken", "not a property list"},
      {dir / "array", "Info.plist is not a dictionary"},
      {dir / "empty", "empty property list"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    auto bundle = Bundle::open(row.path);
    ASSERT_FALSE(bundle.ok());
    EXPECT_NE(bundle.error().description.find(row.reason), std::string::npos) << bundle.error().description;
  }
}

// Results follow the order of the user's languages, not that of the available ones. In the first
// row fr-FR matches fr and en-US matches en, so the answer is fr, en, and de is left out.
TEST(Bundle, PreferredLocalizationsFollowTheUsersLanguages) {
  struct Row {
    std::vector<std::string> available;
    std::vector<std::string> preferred;
    std::optional<std::string> region;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {{"en", "fr", "de"}, {"fr-FR", "en-US"}, "en", {"fr", "en"}},
      {{"en", "fr"}, {"de-DE"}, "en", {"en"}},          // nothing matches: development region
      {{"fr", "pt-BR", "pt-PT"}, {"pt-BR"}, "fr", {"pt-BR"}},  // exact tag wins
      {{"fr", "pt-PT"}, {"pt-BR"}, std::nullopt, {"pt-PT"}},   // then the language alone
      {{"fr", "de"}, {}, "en", {"fr"}},                 // region not among them: first one
      {{}, {"en-US"}, std::nullopt, {}},                // nothing available: empty
  };
  for (const Row& row : rows) EXPECT_EQ(Bundle::preferredLocalizations(row.available, row.preferred, row.region), row.expected);
}

TEST(Bundle, LocalizationsComeFromTheListFoldersAndRegion) {
  TempDir dir;
  dir.write("b/Info.plist", xmlInfo);
  dir.write("b/es.lproj/Localizable.strings", "");
  dir.write("b/Base.lproj/Main.storyboard", "");
  auto bundle = Bundle::open(dir / "b");
  ASSERT_TRUE(bundle.ok());
  // "es" comes from its .lproj folder and "en" from the development region; Base.lproj is not
  // counted as a language.
  EXPECT_EQ((*bundle)->localizations(), (std::vector<std::string>{"es", "en"}));
  EXPECT_TRUE((*bundle)->pathForResource("es.lproj/Localizable", "strings").has_value());
  // This path would lead back to the bundle's own Info.plist, which exists, so the refusal is due
  // to the ".." and not to a missing file.
  EXPECT_FALSE((*bundle)->pathForResource("../b/Info", "plist").has_value());
  EXPECT_FALSE((*bundle)->pathForResource("missing", "txt").has_value());
}
