/*
 * Connects the bridge's show and hide calls to one splash overlay. load() creates the overlay and
 * starts its launch showing; the calls then fetch it through splashScreen() and are rejected while
 * there is none. The pointer is read and written under mutex_, so calls may come from other
 * threads than load().
 */
#include "SplashScreenPlugin/SplashScreenPlugin.h"

#include "bridge/Bridge.h"

using bridge::BridgeCallPtr;
using bridge::ReturnType;

SplashScreenPlugin::SplashScreenPlugin() : NativePlugin("SplashScreenPlugin", "SplashScreen") {
  setMethods({
      method("show", ReturnType::promise, &SplashScreenPlugin::show),
      method("hide", ReturnType::promise, &SplashScreenPlugin::hide),
  });
}

void SplashScreenPlugin::load() {
  auto* host = bridge();
  if (!host) return;
  auto controller = host->viewController();
  if (!controller) return;
  auto view = controller->view();  // loads it if it has not been yet
  if (!view) return;
  auto overlay = std::make_shared<SplashScreen>(view, splashScreenConfig());
  {
    std::lock_guard lock(mutex_);
    // A repeated load keeps the first overlay; the new one is dropped before it has built or
    // observed anything.
    if (splashScreen_) return;
    splashScreen_ = overlay;
  }
  // Called after the lock is released, so the mutex guards just the pointer and is not held while
  // views are built.
  overlay->showOnLaunch();
}

SplashScreenConfig SplashScreenPlugin::splashScreenConfig() const { return SplashScreenConfig::fromSection(getConfig()); }

SplashScreenSettings SplashScreenPlugin::splashScreenSettings(const bridge::BridgeCall& call) {
  return SplashScreenSettings::fromCall(call);
}

// Returns a copy of the pointer, which keeps the overlay alive for the caller after the lock is
// released.
std::shared_ptr<SplashScreen> SplashScreenPlugin::splashScreen() const {
  std::lock_guard lock(mutex_);
  return splashScreen_;
}

void SplashScreenPlugin::show(const BridgeCallPtr& call) {
  auto overlay = splashScreen();
  if (!overlay) {
    call->reject(showFailedMessage);
    return;
  }
  // The call resolves when the fade-in ends or, with autoHide, once showDuration has passed as
  // well.
  overlay->show(splashScreenSettings(*call), [call] { call->resolve(); });
}

void SplashScreenPlugin::hide(const BridgeCallPtr& call) {
  auto overlay = splashScreen();
  if (!overlay) {
    call->reject(hideFailedMessage);
    return;
  }
  // Hiding is only asked for here, so the call resolves without waiting for the fade-out, and also
  // when nothing was visible.
  overlay->hide(splashScreenSettings(*call));
  call->resolve();
}
