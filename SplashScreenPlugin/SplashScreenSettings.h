// SplashScreenSettings: the timing of one showing or hiding, read afresh from
// each "show" or "hide" call (or derived from the configuration for the
// launch). Plain value; durations in whole milliseconds, unvalidated.
#pragma once

#include <cstdint>

#include "SplashScreenPlugin/SplashScreenConfig.h"
#include "bridge/BridgeCall.h"

struct SplashScreenSettings {
  std::int64_t showDuration = 3000;
  std::int64_t fadeInDuration = 200;
  std::int64_t fadeOutDuration = 200;
  bool autoHide = true;

  // "showDuration", "fadeInDuration", "fadeOutDuration" (integers) and
  // "autoHide" (boolean) over the defaults; values of another kind are ignored.
  static SplashScreenSettings fromCall(const bridge::BridgeCall& call);
  // The launch: launchShowDuration, the constant launch fade-in, the default
  // fade-out and launchAutoHide.
  static SplashScreenSettings forLaunch(const SplashScreenConfig& config);
};
