/*
 * Lays a launch view, with an optional spinner, over a parent view and fades it in and out.
 * showSplash, attachAndFadeIn, hideSplash and tearDown form a chain, each step starting the next
 * through the main queue or an animation's completion. isVisible_ joins the two halves: the end of
 * the fade-in sets it, tearDown clears it, and hiding does nothing while it is false. showOnLaunch
 * has to come before show(), since it builds the views that later showings reuse.
 */
#include "SplashScreenPlugin/SplashScreen.h"

#include <string>

#include "bridge/BridgeLog.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/DispatchQueue.h"
#include "platform/LayoutConstraint.h"
#include "platform/Scene.h"
#include "platform/Storyboard.h"
#include "platform/Window.h"

namespace {

// Dividing by 1000.0 keeps the fraction: 250 gives 0.25, where whole-number division would give 0.
double secondsOf(std::int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000.0; }

// Prefers the application delegate's window, then the key window of the first connected scene,
// then that scene's first window. Later scenes are not tried, so the result is null when the first
// one is not a window scene.
std::shared_ptr<platform::Window> rootWindow() {
  auto* application = platform::Application::shared();
  if (!application) return nullptr;
  if (auto& delegate = application->delegate())
    if (auto window = delegate->delegateWindow()) return window;
  const auto& scenes = application->connectedScenes();
  if (scenes.empty()) return nullptr;
  auto scene = std::dynamic_pointer_cast<platform::WindowScene>(scenes.front());
  if (!scene) return nullptr;
  if (auto key = scene->keyWindow()) return key;
  auto windows = scene->windows();
  return windows.empty() ? nullptr : windows.front();
}

}  // namespace

// The plain controller and spinner made here keep both pointers set before buildViews runs, and
// the controller remains in use if no storyboard can be loaded.
SplashScreen::SplashScreen(std::shared_ptr<platform::View> parentView, SplashScreenConfig config)
    : parentView_(std::move(parentView)),
      viewController_(std::make_shared<platform::ViewController>()),
      spinner_(std::make_shared<platform::ActivityIndicatorView>()),
      config_(config) {}

// The parent view is shared and may outlive the overlay, so the observers must not stay registered
// on it.
SplashScreen::~SplashScreen() {
  parentView_->removeObserver(frameObservation_);
  parentView_->removeObserver(boundsObservation_);
}

std::string SplashScreen::storyboardName(const std::optional<std::string>& infoValue) {
  // "Main.storyboard" gives "Main". ".story.storyboardboard" gives ".storyboard", because the
  // search goes on from the place of the removal and does not look back.
  std::string name = infoValue.value_or("LaunchScreen");
  const std::string suffix = ".storyboard";
  // One pass from left to right: text that closes up after a removal is kept.
  for (auto at = name.find(suffix); at != std::string::npos; at = name.find(suffix, at)) name.erase(at, suffix.size());
  return name;
}

// The views are built even when the launch duration is 0, because a later show() needs them. The
// launch showing has no caller to tell, hence the empty completion.
void SplashScreen::showOnLaunch() {
  buildViews();
  if (config_.launchShowDuration != 0) showSplash(SplashScreenSettings::forLaunch(config_), [] {}, Showing::launch);
}

void SplashScreen::show(const SplashScreenSettings& settings, platform::OnceCallback<void()> completion) {
  showSplash(settings, std::move(completion), Showing::requested);
}

void SplashScreen::hide(const SplashScreenSettings& settings) {
  // Only an early way out: visibility can change before the main queue gets to the block, so
  // hideSplash tests it again.
  if (!isVisible_.load()) return;
  std::weak_ptr<SplashScreen> weak = weak_from_this();
  // Copied out because settings is a reference that may be gone by the time the block runs.
  std::int64_t fadeOut = settings.fadeOutDuration;
  platform::DispatchQueue::main().async([weak, fadeOut] {
    if (auto self = weak.lock()) self->hideSplash(fadeOut, Showing::requested);
  });
}

void SplashScreen::buildViews() {
  auto bundle = platform::Bundle::main();
  std::optional<std::string> infoValue;
  if (bundle && bundle->infoDictionary())
    infoValue = platform::anyValue<std::string>(*bundle->infoDictionary(), "UILaunchStoryboardName");
  // If the bundle, the storyboard or its initial controller is missing, the constructor's plain
  // controller stays in place.
  if (bundle)
    if (auto storyboard = platform::Storyboard::named(storyboardName(infoValue), *bundle))
      if (auto initial = storyboard->instantiateInitialViewController()) viewController_ = initial;

  std::weak_ptr<SplashScreen> weak = weak_from_this();
  // Held weakly because the parent view keeps the observer: a strong pointer there would keep the
  // overlay alive, and the destructor that removes the observer would never run.
  auto observer = [weak](platform::View&, const platform::ViewChange&) {
    if (auto self = weak.lock()) self->updateSplashImageBounds();
  };
  frameObservation_ = parentView_->addObserver(platform::ViewKeyPath::frame, observer);
  boundsObservation_ = parentView_->addObserver(platform::ViewKeyPath::bounds, observer);
  // Sizes the overlay once now, without waiting for the parent view to change.
  updateSplashImageBounds();

  if (config_.showSpinner) {
    // Must be off, or the constraints made from the autoresizing mask would conflict with the
    // centring ones added in attachAndFadeIn.
    spinner_->setTranslatesAutoresizingMaskIntoConstraints(false);
    spinner_->startAnimating();
  }
}

// The size comes from the root window and not from the parent view: a window of 390 by 844 gives
// the frame (0, 0, 390, 844) even over a smaller parent. Without a window the last frame stays.
void SplashScreen::updateSplashImageBounds() {
  auto window = rootWindow();
  if (!window) {
    bridge::BridgeLog::print(noWindowMessage);
    return;
  }
  platform::Rect bounds = window->bounds();
  viewController_->view()->setFrame(platform::Rect{{0, 0}, bounds.size});
}

void SplashScreen::showSplash(SplashScreenSettings settings, platform::OnceCallback<void()> completion, Showing showing) {
  std::weak_ptr<SplashScreen> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, settings, completion = std::move(completion), showing]() mutable {
    if (auto self = weak.lock()) self->attachAndFadeIn(settings, std::move(completion), showing);
  });
}

void SplashScreen::attachAndFadeIn(const SplashScreenSettings& settings, platform::OnceCallback<void()> completion,
                                   Showing showing) {
  auto overlay = viewController_->view();
  if (config_.backgroundColor) overlay->setBackgroundColor(config_.backgroundColor);
  if (config_.showSpinner) {
    if (config_.spinnerStyle) spinner_->setStyle(*config_.spinnerStyle);
    if (config_.spinnerColor) spinner_->setColor(config_.spinnerColor);
  }
  // The overlay goes in before the spinner, so the spinner lies in front of it.
  parentView_->addSubview(overlay);
  if (config_.showSpinner) {
    parentView_->addSubview(spinner_);
    // The spinner must already be in the parent view, as a constraint needs a common ancestor.
    // tearDown takes the spinner out and its constraints go with it, so each showing activates new
    // ones.
    platform::LayoutConstraint::activate({spinner_->centerXAnchor().constraintEqualTo(parentView_->centerXAnchor()),
                                          spinner_->centerYAnchor().constraintEqualTo(parentView_->centerYAnchor())});
  }
  // Stays off until tearDown turns it back on.
  parentView_->setUserInteractionEnabled(false);

  std::weak_ptr<SplashScreen> weak = weak_from_this();
  auto spinner = config_.showSpinner ? spinner_ : nullptr;
  // The animation block may capture locals by reference because it runs before animate returns.
  // The completion runs later, so it owns what it uses.
  platform::View::animate(
      secondsOf(settings.fadeInDuration), platform::AnimationCurve::linear,
      [&] {
        overlay->setAlpha(1);
        if (spinner) spinner->setAlpha(1);
      },
      [weak, settings, completion = std::move(completion), showing](bool) mutable {
        auto self = weak.lock();
        if (!self) return;
        // Set only once the fade-in has ended, so a hide() that arrives during the fade finds
        // nothing to hide.
        self->isVisible_.store(true);
        if (!settings.autoHide) {
          std::move(completion).run();
          return;
        }
        // A showDuration of 3000 hides the overlay 3 seconds after the fade-in ends. hideSplash
        // only queues the fade-out, so the completion runs before the overlay is gone.
        platform::DispatchQueue::main().asyncAfter(
            platform::seconds(secondsOf(settings.showDuration)),
            [weak, fadeOut = settings.fadeOutDuration, completion = std::move(completion), showing]() mutable {
              auto self = weak.lock();
              if (!self) return;
              self->hideSplash(fadeOut, showing);
              std::move(completion).run();
            });
      });
}

void SplashScreen::hideSplash(std::int64_t fadeOutDuration, Showing showing) {
  // Only the launch showing's timer passes launch, so an overlay that was hidden in time, or one
  // hidden on request, logs nothing.
  if (showing == Showing::launch && isVisible_.load())
    bridge::BridgeLog::print(std::string(defaultTimeoutMessage) + hidingDocumentationAddress);
  if (!isVisible_.load()) return;
  std::weak_ptr<SplashScreen> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, fadeOutDuration] {
    auto self = weak.lock();
    if (!self) return;
    auto overlay = self->viewController_->view();
    auto spinner = self->config_.showSpinner ? self->spinner_ : nullptr;
    platform::View::animate(
        secondsOf(fadeOutDuration), platform::AnimationCurve::linear,
        [&] {
          overlay->setAlpha(0);
          if (spinner) spinner->setAlpha(0);
        },
        [weak](bool) {
          if (auto self = weak.lock()) self->tearDown();
        });
  });
}

// The views are only detached, and their controller and spinner are kept, so the next showing can
// attach them again.
void SplashScreen::tearDown() {
  isVisible_.store(false);
  parentView_->setUserInteractionEnabled(true);
  viewController_->view()->removeFromSuperview();
  if (config_.showSpinner) spinner_->removeFromSuperview();
}
