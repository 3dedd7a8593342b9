/*
 * Fills the splash configuration from the plugin's section, key by key, so that a missing key
 * leaves its own field at the default and does not affect the others.
 */
#include "SplashScreenPlugin/SplashScreenConfig.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "bridge/HexColor.h"

SplashScreenConfig SplashScreenConfig::fromSection(const bridge::ConfigSection& section) {
  SplashScreenConfig config;
  if (auto text = section.getString("backgroundColor")) config.backgroundColor = bridge::colorFromHexString(*text);
  if (auto style = section.getString("iosSpinnerStyle")) {
    std::string lowered = *style;
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "small" in any letter case gives medium, and any other text gives large. Without the key the
    // style stays unset and the spinner keeps its own.
    config.spinnerStyle =
        lowered == "small" ? platform::ActivityIndicatorStyle::medium : platform::ActivityIndicatorStyle::large;
  }
  if (auto text = section.getString("spinnerColor")) config.spinnerColor = bridge::colorFromHexString(*text);
  config.showSpinner = section.getBool("showSpinner", false);
  config.launchShowDuration = section.getInt("launchShowDuration", 500);
  config.launchAutoHide = section.getBool("launchAutoHide", true);
  return config;
}
