/*
 * Both factories start from the member defaults and overwrite only the fields their source
 * supplies, so anything left alone keeps its default.
 */
#include "SplashScreenPlugin/SplashScreenSettings.h"

SplashScreenSettings SplashScreenSettings::fromCall(const bridge::BridgeCall& call) {
  SplashScreenSettings settings;
  // Presence decides, not the value: a given 0 still overrides 3000, and a call with only
  // fadeInDuration 500 yields 3000, 500, 200, true.
  if (auto value = call.getInt("showDuration")) settings.showDuration = *value;
  if (auto value = call.getInt("fadeInDuration")) settings.fadeInDuration = *value;
  if (auto value = call.getInt("fadeOutDuration")) settings.fadeOutDuration = *value;
  if (auto value = call.getBool("autoHide")) settings.autoHide = *value;
  return settings;
}

SplashScreenSettings SplashScreenSettings::forLaunch(const SplashScreenConfig& config) {
  SplashScreenSettings settings;
  settings.showDuration = config.launchShowDuration;
  settings.fadeInDuration = SplashScreenConfig::launchFadeInDuration;
  settings.autoHide = config.launchAutoHide;
  return settings;
}
