/*
 * Checks how loosely typed splash screen input becomes typed settings. A configuration section
 * goes through SplashScreenConfig::fromSection and then SplashScreenSettings::forLaunch, which
 * gives the timings used at launch. The options of a single call take the other route,
 * SplashScreenSettings::fromCall, which has its own defaults. On both routes a value of the wrong
 * type counts as missing and is not converted.
 */
#include "SplashScreenPlugin/SplashScreenConfig.h"

#include <gtest/gtest.h>

#include "SplashScreenPlugin/SplashScreenSettings.h"

using bridge::BridgeObject;
using platform::ActivityIndicatorStyle;
using platform::Color;

namespace {

// Shared by the empty section and the section full of bad values, which must end up the same.
// Colours, spinner style and spinner flag stay unset instead of getting a concrete default.
void expectDefaults(const SplashScreenConfig& config) {
  EXPECT_FALSE(config.backgroundColor);
  EXPECT_FALSE(config.spinnerStyle);
  EXPECT_FALSE(config.spinnerColor);
  EXPECT_FALSE(config.showSpinner);
  EXPECT_EQ(config.launchShowDuration, 500);
  EXPECT_TRUE(config.launchAutoHide);
}

TEST(SplashScreenConfig, DefaultsWithoutASection) {
  auto config = SplashScreenConfig::fromSection(bridge::ConfigSection{});
  expectDefaults(config);
  EXPECT_EQ(SplashScreenConfig::launchFadeInDuration, 0);

  auto launch = SplashScreenSettings::forLaunch(config);
  EXPECT_EQ(launch.showDuration, 500);
  EXPECT_EQ(launch.fadeInDuration, 0);
  EXPECT_EQ(launch.fadeOutDuration, 200);
  EXPECT_TRUE(launch.autoHide);
}

TEST(SplashScreenConfig, ReadsEveryKey) {
  auto config = SplashScreenConfig::fromSection(bridge::ConfigSection(BridgeObject{
      {"backgroundColor", "#ff0000"},
      {"iosSpinnerStyle", "small"},
      {"spinnerColor", "00FF0080"},
      {"showSpinner", true},
      {"launchShowDuration", 0},
      {"launchAutoHide", false},
  }));
  // Six hex digits give an opaque colour. Eight digits carry alpha last, and the leading # is
  // optional: in 00FF0080 the final 80 is 128, so alpha is 128 / 255, about 0.5.
  EXPECT_EQ(config.backgroundColor, (Color{1, 0, 0, 1}));
  EXPECT_EQ(config.spinnerStyle, ActivityIndicatorStyle::medium);
  EXPECT_EQ(config.spinnerColor, (Color{0, 1, 0, 128 / 255.0}));
  EXPECT_TRUE(config.showSpinner);
  EXPECT_EQ(config.launchShowDuration, 0);
  EXPECT_FALSE(config.launchAutoHide);
  auto launch = SplashScreenSettings::forLaunch(config);
  EXPECT_EQ(launch.showDuration, 0);
  EXPECT_FALSE(launch.autoHide);
}

TEST(SplashScreenConfig, SpinnerStyleOnlySmallSelectsMedium) {
  struct Row {
    const char* value;
    ActivityIndicatorStyle expected;
  };
  // Letter case is ignored but the rest must match exactly, so "small " with a trailing space
  // gives large. Any other string here, even "medium" or an empty one, also selects large instead
  // of leaving the style unset.
  for (const Row& row : {Row{"small", ActivityIndicatorStyle::medium}, Row{"SMALL", ActivityIndicatorStyle::medium},
                         Row{"Small", ActivityIndicatorStyle::medium}, Row{"medium", ActivityIndicatorStyle::large},
                         Row{"large", ActivityIndicatorStyle::large}, Row{"", ActivityIndicatorStyle::large},
                         Row{"small ", ActivityIndicatorStyle::large}}) {
    auto config = SplashScreenConfig::fromSection(bridge::ConfigSection(BridgeObject{{"iosSpinnerStyle", row.value}}));
    EXPECT_EQ(config.spinnerStyle, row.expected) << '"' << row.value << '"';
  }
}

TEST(SplashScreenConfig, RejectedOrMistypedValuesLeaveTheDefaults) {
  // Each key fails in its own way: a colour name, a five-digit colour, a number as style, and
  // strings or 0 where a boolean or number belongs. The text "2000" is not parsed and 0 is not
  // read as false, so launchAutoHide stays true.
  auto config = SplashScreenConfig::fromSection(bridge::ConfigSection(BridgeObject{
      {"backgroundColor", "red"},
      {"iosSpinnerStyle", 3},
      {"spinnerColor", "#12345"},
      {"showSpinner", "yes"},
      {"launchShowDuration", "2000"},
      {"launchAutoHide", 0},
  }));
  expectDefaults(config);
}

bridge::BridgeCall callWith(BridgeObject options) { return bridge::BridgeCall(1, "SplashScreen", "show", std::move(options), nullptr); }

TEST(SplashScreenSettings, DefaultsAndOptions) {
  auto defaults = SplashScreenSettings::fromCall(callWith({}));
  // A call's defaults differ from those at launch: 3000 ms on screen instead of 500, and a 200 ms
  // fade-in instead of none.
  EXPECT_EQ(defaults.showDuration, 3000);
  EXPECT_EQ(defaults.fadeInDuration, 200);
  EXPECT_EQ(defaults.fadeOutDuration, 200);
  EXPECT_TRUE(defaults.autoHide);

  auto given = SplashScreenSettings::fromCall(
      callWith({{"showDuration", 1000}, {"fadeInDuration", 0}, {"fadeOutDuration", -5}, {"autoHide", false}}));
  EXPECT_EQ(given.showDuration, 1000);
  EXPECT_EQ(given.fadeInDuration, 0);
  EXPECT_EQ(given.fadeOutDuration, -5);  // used unchanged
  EXPECT_FALSE(given.autoHide);

  // Durations must be whole numbers: 1.5 is dropped, not truncated to 1. An explicit null acts
  // like a missing key, and the string "false" does not switch autoHide off.
  auto mistyped = SplashScreenSettings::fromCall(
      callWith({{"showDuration", "1000"}, {"fadeInDuration", 1.5}, {"fadeOutDuration", nullptr}, {"autoHide", "false"}}));
  EXPECT_EQ(mistyped.showDuration, 3000);
  EXPECT_EQ(mistyped.fadeInDuration, 200);
  EXPECT_EQ(mistyped.fadeOutDuration, 200);
  EXPECT_TRUE(mistyped.autoHide);
}

}  // namespace
