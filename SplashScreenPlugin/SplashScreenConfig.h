// SplashScreenConfig: the splash overlay's appearance and launch behaviour,
// read once from the plugin's configuration section when the plugin loads.
// Plain value; copied into the overlay.
#pragma once

#include <cstdint>
#include <optional>

#include "bridge/ConfigSection.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/Color.h"

struct SplashScreenConfig {
  std::optional<platform::Color> backgroundColor;
  std::optional<platform::ActivityIndicatorStyle> spinnerStyle;
  std::optional<platform::Color> spinnerColor;
  bool showSpinner = false;
  std::int64_t launchShowDuration = 500;  // milliseconds; 0 shows nothing at launch
  bool launchAutoHide = true;
  static constexpr std::int64_t launchFadeInDuration = 0;  // milliseconds, not configurable

  // Reads "backgroundColor", "iosSpinnerStyle", "spinnerColor", "showSpinner",
  // "launchShowDuration" and "launchAutoHide", in that order, over the defaults.
  static SplashScreenConfig fromSection(const bridge::ConfigSection& section);
};
