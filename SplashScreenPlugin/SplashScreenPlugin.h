// SplashScreenPlugin ("SplashScreen"): the launch overlay and its "show" and
// "hide" methods.
//
// load() runs on the main queue (the bridge calls every load hook there): it
// takes the bridge's web view, reads the configuration, creates the overlay
// on the web view and shows it at launch. Without a web view there is no
// overlay and both methods reject. "show" resolves once the showing is over
// (after the fade-in without autoHide, when the automatic hide starts with
// it); "hide" resolves at once. Methods run on any thread.
#pragma once

#include <memory>
#include <mutex>

#include "SplashScreenPlugin/SplashScreen.h"
#include "SplashScreenPlugin/SplashScreenConfig.h"
#include "SplashScreenPlugin/SplashScreenSettings.h"
#include "bridge/NativePlugin.h"

class SplashScreenPlugin : public bridge::NativePlugin {
 public:
  static constexpr const char* showFailedMessage = "Unable to show Splash Screen";
  static constexpr const char* hideFailedMessage = "Unable to hide Splash Screen";

  SplashScreenPlugin();

  void load() override;
  void show(const bridge::BridgeCallPtr& call);
  void hide(const bridge::BridgeCallPtr& call);

  SplashScreenConfig splashScreenConfig() const;
  static SplashScreenSettings splashScreenSettings(const bridge::BridgeCall& call);

  // The overlay; none before load or when there was no web view.
  std::shared_ptr<SplashScreen> splashScreen() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SplashScreen> splashScreen_;
};
