// SplashScreen: the overlay that covers the bridge's web view with the launch
// screen.
//
// Made by the plugin's load hook (main queue) on the web view, with the
// configuration copied in; it lives as long as the plugin. showOnLaunch()
// builds the views (launch storyboard, frame and bounds observation of the
// parent view, spinner) and, unless launchShowDuration is 0, shows it with
// the launch settings.
//
// States: prepared (detached, not visible) -> fading in (attached, the web
// view takes no touches) -> visible (isVisible) -> fading out -> prepared.
// show() may start a fade-in from any state; hide() acts only while visible.
// An automatic hide, once scheduled, is never cancelled: when it fires it
// hides whatever is visible then (and, for the launch showing, logs the
// default-timeout notice if the overlay is still visible).
//
// Threads: everything runs on the main queue except hide(), which reads
// isVisible (atomic) on the calling thread and hands the fade-out to the
// main queue. Work scheduled on the main queue holds the overlay weakly and
// does nothing once it is gone. The destructor removes the observations of
// the parent view.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "SplashScreenPlugin/SplashScreenConfig.h"
#include "SplashScreenPlugin/SplashScreenSettings.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/OnceCallback.h"
#include "platform/View.h"
#include "platform/ViewController.h"

class SplashScreen : public std::enable_shared_from_this<SplashScreen> {
 public:
  static constexpr const char* defaultTimeoutMessage =
      "SplashScreen.hideSplash: SplashScreen was automatically hidden after default timeout. You should call "
      "`SplashScreen.hide()` as soon as your web app is loaded (or increase the timeout). Read more at ";
  static constexpr const char* hidingDocumentationAddress = "README.md#hiding-the-splash-screen";
  static constexpr const char* noWindowMessage =
      "Unable to find root window object for SplashScreen bounds. Please file an issue";

  SplashScreen(std::shared_ptr<platform::View> parentView, SplashScreenConfig config);
  ~SplashScreen();
  SplashScreen(const SplashScreen&) = delete;
  SplashScreen& operator=(const SplashScreen&) = delete;

  void showOnLaunch();
  void show(const SplashScreenSettings& settings, platform::OnceCallback<void()> completion);
  void hide(const SplashScreenSettings& settings);

  bool isVisible() const { return isVisible_.load(); }
  const std::shared_ptr<platform::View>& parentView() const { return parentView_; }
  const std::shared_ptr<platform::ViewController>& viewController() const { return viewController_; }
  const std::shared_ptr<platform::ActivityIndicatorView>& spinner() const { return spinner_; }
  const SplashScreenConfig& config() const { return config_; }

  // The storyboard name for an information-dictionary value: "LaunchScreen"
  // when there is none, every ".storyboard" removed.
  static std::string storyboardName(const std::optional<std::string>& infoValue);

 private:
  enum class Showing { launch, requested };

  void buildViews();
  void updateSplashImageBounds();
  void showSplash(SplashScreenSettings settings, platform::OnceCallback<void()> completion, Showing showing);
  void attachAndFadeIn(const SplashScreenSettings& settings, platform::OnceCallback<void()> completion, Showing showing);
  void hideSplash(std::int64_t fadeOutDuration, Showing showing);
  void tearDown();

  std::shared_ptr<platform::View> parentView_;
  std::shared_ptr<platform::ViewController> viewController_;
  std::shared_ptr<platform::ActivityIndicatorView> spinner_;
  SplashScreenConfig config_;
  std::atomic<bool> isVisible_{false};
  std::shared_ptr<platform::ViewObservation> frameObservation_;
  std::shared_ptr<platform::ViewObservation> boundsObservation_;
};
