// The overlay's timelines on virtual time: launch, "show", "hide", the
// automatic hide that is never cancelled, resizing and the storyboard.
#include <gtest/gtest.h>

#include "SplashScreenPlugin/SplashScreen.h"
#include "SplashScreenPlugin/SplashScreenPlugin.h"
#include "platform/Application.h"
#include "platform/Label.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiHarness.h"

using bridge::BridgeObject;
using std::chrono::milliseconds;
using testsupport::UiHarness;

namespace {

// The full log line expected when the launch timer, not a call, hides the overlay. Tests compare
// it whole, including the appended pointer to the readme.
const std::string timeoutLine = std::string(SplashScreen::defaultTimeoutMessage) + "README.md#hiding-the-splash-screen";

// The section is nested under "plugins" and the plugin's name, which is where the plugin gets its
// configuration from.
UiHarness::Options splashOptions(BridgeObject section, std::shared_ptr<platform::Bundle> bundle = nullptr) {
  UiHarness::Options options;
  options.config = BridgeObject{{"plugins", BridgeObject{{"SplashScreen", std::move(section)}}}};
  options.plugins = {[] { return std::make_shared<SplashScreenPlugin>(); }};
  options.bundle = std::move(bundle);
  return options;
}

// What a person sees of the overlay.
struct Seen {
  // True when the overlay's superview is the web view itself, not merely some view.
  bool attached;
  bool webViewInteractive;
  // The overlay's own flag, which lags behind attachment: it turns true when the fade-in ends and
  // stays true until the fade-out has finished.
  bool visible;
  // The opacity at the current virtual time, so a running fade shows its intermediate value.
  double alpha;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{attached " << s.attached << ", interactive " << s.webViewInteractive << ", visible " << s.visible
             << ", alpha " << s.alpha << "}";
}

class SplashTimeline : public ::testing::Test {
 protected:
  // Builds and launches a fresh harness, so virtual time starts again at zero. The overlay is also
  // held in splash_, which keeps it alive until a test drops that reference.
  void start(BridgeObject section = {}, std::shared_ptr<platform::Bundle> bundle = nullptr) {
    harness_ = std::make_unique<UiHarness>(splashOptions(std::move(section), std::move(bundle)));
    harness_->launch();
    splash_ = harness_->plugin<SplashScreenPlugin>("SplashScreen")->splashScreen();
    ASSERT_TRUE(splash_);
  }
  UiHarness& h() { return *harness_; }
  std::shared_ptr<platform::View> overlay() { return splash_->viewController()->view(); }
  Seen seen() {
    auto web = h().webView();
    return Seen{overlay()->superview() == web, web->isUserInteractionEnabled(), splash_->isVisible(),
                overlay()->presentationAlpha()};
  }
  // Moves the clock as well as reading the state, so calls must go forward in time. The time is
  // absolute, not a delay; passing the current time runs work that is already due without moving
  // the clock.
  Seen at(int ms) {
    h().advanceTo(milliseconds(ms));
    return seen();
  }

  std::unique_ptr<UiHarness> harness_;
  std::shared_ptr<SplashScreen> splash_;
};

// The state before any showing. Alpha is still 1 because no fade has touched it; after a fade-out
// the overlay is equally detached, but with alpha 0.
constexpr Seen detached{false, true, false, 1};

TEST_F(SplashTimeline, LaunchWithTheDefaults) {
  start();
  // While the overlay is attached the web view takes no touches; interaction returns when the
  // overlay is removed.
  EXPECT_EQ(seen(), (Seen{true, false, true, 1}));  // attached at once, visible after the 0 ms fade-in
  EXPECT_EQ(at(499), (Seen{true, false, true, 1}));
  EXPECT_TRUE(h().logLines().empty());
  EXPECT_EQ(at(500), (Seen{true, false, true, 1}));
  ASSERT_EQ(h().timedLogLines().size(), 1u);
  EXPECT_EQ(h().timedLogLines()[0], std::make_pair(milliseconds(500), timeoutLine));
  auto fade = overlay()->runningAlphaAnimation();
  ASSERT_TRUE(fade);
  EXPECT_EQ(fade->toAlpha, 0);
  EXPECT_EQ(fade->duration, milliseconds(200));
  // The fade runs from 500 to 700 ms, so at 600 it is (600 - 500) / 200 = half done and alpha has
  // fallen from 1 to 0.5.
  EXPECT_DOUBLE_EQ(at(600).alpha, 0.5);  // linear
  EXPECT_EQ(at(699).webViewInteractive, false);
  EXPECT_EQ(at(700), (Seen{false, true, false, 0}));
  // Long after the fade nothing more may happen: still one log line and an empty queue, so no
  // timer was left behind or repeats.
  h().advanceTo(milliseconds(10000));
  EXPECT_EQ(h().logLines().size(), 1u);
  EXPECT_EQ(h().queue().pendingCount(), 0u);
}

TEST_F(SplashTimeline, LaunchShowDurationZeroShowsNothingButPrepares) {
  // A duration of zero skips the launch showing, but the overlay, its size, its spinner and its
  // observers are set up all the same, so a later "show" has everything ready.
  start(BridgeObject{{"launchShowDuration", 0}, {"showSpinner", true}});
  h().advanceTo(milliseconds(5000));
  EXPECT_EQ(seen(), detached);
  EXPECT_EQ(h().webView()->observationCount(), 2u);  // frame and bounds
  EXPECT_TRUE(splash_->spinner()->isAnimating());
  EXPECT_EQ(overlay()->frame(), (platform::Rect{{0, 0}, {390, 844}}));
  EXPECT_TRUE(h().logLines().empty());

  auto show = h().call("SplashScreen", "show", {{"autoHide", false}});
  // The clock is already at 5000; this runs the queued start of the showing, which attaches the
  // overlay before its fade-in has progressed.
  EXPECT_EQ(at(5000).attached, true);
  // The spinner is placed in the web view, beside the overlay and not inside it.
  EXPECT_EQ(splash_->spinner()->superview(), h().webView());
  EXPECT_EQ(at(5200).visible, true);
  EXPECT_TRUE(show.only().resolved);
}

TEST_F(SplashTimeline, ShowWithTheDefaultsResolvesWhenTheAutomaticHideStarts) {
  start(BridgeObject{{"launchShowDuration", 0}});
  // With the defaults the fade-in takes 0 to 200 ms, the overlay then stays 3000 ms, and the
  // fade-out runs from 3200 to 3400.
  auto show = h().call("SplashScreen", "show");
  EXPECT_EQ(at(0), (Seen{true, false, false, 1}));  // fading in (from full opacity: first showing)
  EXPECT_EQ(at(199).visible, false);
  EXPECT_EQ(at(200), (Seen{true, false, true, 1}));
  EXPECT_FALSE(at(3199).webViewInteractive);
  EXPECT_FALSE(show.answered());
  at(3200);
  EXPECT_EQ(show.only().at, milliseconds(3200));
  EXPECT_TRUE(show.only().resolved);
  EXPECT_FALSE(show.only().data);
  EXPECT_EQ(seen().attached, true);  // resolved when the fade-out starts, not when it ends
  EXPECT_EQ(at(3399).attached, true);
  EXPECT_EQ(at(3400), (Seen{false, true, false, 0}));
  EXPECT_TRUE(h().logLines().empty());  // never for overlays shown with "show"
}

TEST_F(SplashTimeline, ShowWithoutAutoHideResolvesAfterTheFadeInAndStays) {
  start(BridgeObject{{"launchShowDuration", 0}});
  // With autoHide off there is no hide to wait for, so the call is answered when the fade-in ends,
  // at 300 ms, and the overlay stays until "hide" is called.
  auto show = h().call("SplashScreen", "show", {{"autoHide", false}, {"fadeInDuration", 300}});
  h().advanceTo(milliseconds(299));
  EXPECT_FALSE(show.answered());
  h().advanceTo(milliseconds(300));
  EXPECT_EQ(show.only().at, milliseconds(300));
  EXPECT_EQ(at(60000), (Seen{true, false, true, 1}));

  auto hide = h().call("SplashScreen", "hide", {{"fadeOutDuration", 0}});
  EXPECT_TRUE(hide.only().resolved);  // at once, before the fade-out
  // Even a fade-out of 0 ms goes through the queue, so the overlay is still attached until time is
  // advanced, here to the same 60000.
  EXPECT_EQ(seen().attached, true);
  EXPECT_EQ(at(60000), (Seen{false, true, false, 0}));
}

TEST_F(SplashTimeline, HideBeforeTheLaunchTimeout) {
  start();
  h().advanceTo(milliseconds(100));
  // For "hide" only the fade-out time matters. The other two durations are passed to show that
  // they neither delay the answer at 100 ms nor shift the removal at 200.
  auto hide = h().call("SplashScreen", "hide", {{"fadeOutDuration", 100}, {"showDuration", 1}, {"fadeInDuration", 1}});
  EXPECT_EQ(hide.only().at, milliseconds(100));
  EXPECT_EQ(at(199).attached, true);
  EXPECT_EQ(at(200), (Seen{false, true, false, 0}));
  EXPECT_EQ(at(1000), (Seen{false, true, false, 0}));  // the pending hide at 500 does nothing
  EXPECT_TRUE(h().logLines().empty());
}

TEST_F(SplashTimeline, PendingHideFiringDuringAFadeOutFadesOutASecondTime) {
  start();
  h().advanceTo(milliseconds(450));
  // The overlay counts as visible until its fade-out ends at 450 + 200 = 650. The launch timer at
  // 500 therefore still passes its visibility check, logs its notice and starts another fade.
  h().call("SplashScreen", "hide");  // fades out 450..650
  EXPECT_EQ(at(499).visible, true);
  at(500);  // the launch timer: still visible, so the notice and a second fade-out 500..700
  ASSERT_EQ(h().timedLogLines().size(), 1u);
  EXPECT_EQ(h().timedLogLines()[0], std::make_pair(milliseconds(500), timeoutLine));
  auto second = overlay()->runningAlphaAnimation();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->end() - second->start, milliseconds(200));
  // Removal comes at 650, not at 700: the second fade does not cancel the end of the first.
  EXPECT_EQ(at(650), (Seen{false, true, false, 0}));  // the first fade-out's tearDown
  EXPECT_EQ(at(700), (Seen{false, true, false, 0}));  // the second one's, without effect
  EXPECT_EQ(h().logLines().size(), 1u);
}

TEST_F(SplashTimeline, HideWhileNothingIsVisibleResolvesAndDoesNothing) {
  start(BridgeObject{{"launchShowDuration", 0}});
  h().advanceTo(milliseconds(10));
  // Counted after the launch work has settled, so an unchanged number after "hide" means that no
  // fade-out was queued.
  std::size_t pending = h().queue().pendingCount();
  auto hide = h().call("SplashScreen", "hide");
  EXPECT_TRUE(hide.only().resolved);
  EXPECT_EQ(h().queue().pendingCount(), pending);
  EXPECT_EQ(at(1000), detached);
}

TEST_F(SplashTimeline, HideDuringAFadeInDoesNothing) {
  start(BridgeObject{{"launchShowDuration", 0}});
  h().call("SplashScreen", "show", {{"fadeInDuration", 400}, {"autoHide", false}});
  h().advanceTo(milliseconds(100));
  // During the fade-in the overlay does not yet count as visible, so this hide is answered as
  // resolved but ignored. The fade-in goes on to 400 ms and the overlay stays.
  EXPECT_TRUE(h().call("SplashScreen", "hide").only().resolved);
  EXPECT_EQ(at(2000), (Seen{true, false, true, 1}));
}

TEST_F(SplashTimeline, ShowWhileVisibleSchedulesASecondAutomaticHide) {
  start(BridgeObject{{"launchShowDuration", 0}});
  auto first = h().call("SplashScreen", "show", {{"fadeInDuration", 0}, {"showDuration", 1000}, {"fadeOutDuration", 0}});
  h().advanceTo(milliseconds(500));
  // Showing again does not extend the first showing. The hides are due at 0 + 1000 and 500 + 1000;
  // the earlier one removes the overlay, and the later one merely answers the second call.
  auto second = h().call("SplashScreen", "show", {{"fadeInDuration", 0}, {"showDuration", 1000}, {"fadeOutDuration", 0}});
  EXPECT_EQ(at(999), (Seen{true, false, true, 1}));
  EXPECT_EQ(at(1000), (Seen{false, true, false, 0}));  // the first hide is not cancelled
  EXPECT_EQ(first.only().at, milliseconds(1000));
  EXPECT_EQ(at(1500), (Seen{false, true, false, 0}));  // the second finds nothing visible
  EXPECT_EQ(second.only().at, milliseconds(1500));
}

TEST_F(SplashTimeline, ReshowingFadesInFromTransparent) {
  start(BridgeObject{{"launchShowDuration", 0}});
  // With all durations at zero the whole cycle finishes without the clock having to move, and it
  // leaves alpha at 0. That is why the next showing really fades in, unlike a first one, which
  // starts at full opacity.
  h().call("SplashScreen", "show", {{"fadeInDuration", 0}, {"showDuration", 0}, {"fadeOutDuration", 0}});
  EXPECT_EQ(at(10), (Seen{false, true, false, 0}));
  h().call("SplashScreen", "show", {{"fadeInDuration", 100}, {"autoHide", false}});
  // (60 - 10) / 100 = 0.5 of the way from 0 to 1.
  EXPECT_DOUBLE_EQ(at(60).alpha, 0.5);  // 10..110 ms, linear
  EXPECT_EQ(at(110), (Seen{true, false, true, 1}));
}

TEST_F(SplashTimeline, ResizingTheWindowResizesTheOverlayAndRecentresTheSpinner) {
  start(BridgeObject{{"launchAutoHide", false}, {"showSpinner", true}, {"iosSpinnerStyle", "large"}});
  EXPECT_EQ(overlay()->frame(), (platform::Rect{{0, 0}, {390, 844}}));
  // The large spinner is 37 points square, so its origin is the centre (195, 422) less half of 37,
  // which is 18.5.
  EXPECT_EQ(splash_->spinner()->frame(), (platform::Rect{{195 - 18.5, 422 - 18.5}, {37, 37}}));
  // The clock is not advanced before the checks below: the new size must reach the web view, the
  // overlay and the spinner within this call.
  h().scene()->setScreenSize({844, 390});
  EXPECT_EQ(h().webView()->frame(), (platform::Rect{{0, 0}, {844, 390}}));
  EXPECT_EQ(overlay()->frame(), (platform::Rect{{0, 0}, {844, 390}}));
  EXPECT_EQ(splash_->spinner()->frame(), (platform::Rect{{422 - 18.5, 195 - 18.5}, {37, 37}}));
  EXPECT_EQ(at(60000), (Seen{true, false, true, 1}));
}

TEST_F(SplashTimeline, TheObservationsGoWithTheOverlay) {
  start();
  auto web = h().webView();
  EXPECT_EQ(web->observationCount(), 2u);
  // A weak pointer watches the overlay without prolonging its life. The fixture's own reference
  // has to go first, then the plugin's, or the overlay could not expire. The launch hide due at
  // 500 ms must not keep it alive either.
  std::weak_ptr<SplashScreen> weak = splash_;
  splash_.reset();
  h().bridge().unloadPlugins();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(web->observationCount(), 0u);
  h().scene()->setScreenSize({500, 500});  // reaches nothing that is gone
  h().advanceTo(milliseconds(2000));
  EXPECT_TRUE(h().logLines().empty());
}

TEST(SplashStoryboard, NameIsReadWithoutItsSuffix) {
  // A missing value stands for a bundle that names no storyboard, which falls back to
  // LaunchScreen.
  struct Row {
    std::optional<std::string> value;
    std::string expected;
  };
  // The suffix is removed wherever it occurs, not just at the end, so "Sp.storyboardlash" becomes
  // "Splash". In the last row, taking out the inner ".storyboard" joins ".stor" and "yboard" into
  // a new one, which is kept.
  for (const Row& row : {Row{std::nullopt, "LaunchScreen"}, Row{"Splash", "Splash"}, Row{"Splash.storyboard", "Splash"},
                         Row{"A.storyboard.storyboard", "A"}, Row{"Sp.storyboardlash", "Splash"},
                         // one pass over the name: what closes up after a removal stays
                         Row{"Launch.stor.storyboardyboard", "Launch.storyboard"}})
    EXPECT_EQ(SplashScreen::storyboardName(row.value), row.expected) << row.value.value_or("(none)");
}

TEST_F(SplashTimeline, StoryboardNamedWithItsSuffixIsLoaded) {
  testsupport::TempDir bundleDir;
  // The storyboard sets a black background so that the configured colour has something to
  // override.
  bundleDir.write("Custom.storyboard", "[initialViewController]\nbackgroundColor = #000000\nlabel = Hello\n");
  auto bundle = std::make_shared<platform::Bundle>(
      bundleDir.path(), platform::AnyDictionary{{"UILaunchStoryboardName", std::string("Custom.storyboard")}});
  start(BridgeObject{{"backgroundColor", "#336699"}}, bundle);
  ASSERT_EQ(overlay()->subviews().size(), 1u);
  auto label = std::dynamic_pointer_cast<platform::Label>(overlay()->subviews()[0]);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), "Hello");
  EXPECT_EQ(label->frame(), (platform::Rect{{0, 0}, {390, 844}}));  // follows the overlay's size
  EXPECT_EQ(overlay()->backgroundColor(), platform::Color::fromHexString("336699"));  // the configuration wins
}

TEST_F(SplashTimeline, MissingStoryboardLeavesABlankOverlay) {
  testsupport::TempDir bundleDir;
  // The file exists but has no initial view controller. The overlay then has no content and no
  // background, yet it is still attached, counts as visible and blocks touches.
  bundleDir.write("LaunchScreen.storyboard", "# no initial view controller\n[other]\nlabel = x\n");
  start({}, std::make_shared<platform::Bundle>(bundleDir.path(), platform::AnyDictionary{}));
  EXPECT_TRUE(overlay()->subviews().empty());
  EXPECT_FALSE(overlay()->backgroundColor());
  EXPECT_EQ(seen(), (Seen{true, false, true, 1}));
}

TEST(SplashPlugin, NoBridgeViewAtLoad) {
  UiHarness harness(splashOptions({}));
  harness.bridge().loadPlugins(nullptr);  // no view controller
  auto plugin = harness.plugin<SplashScreenPlugin>("SplashScreen");
  EXPECT_FALSE(plugin->splashScreen());
  // Tried twice because a failed call must not change the outcome of the next one: each is
  // rejected straight away, before time is advanced.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto show = harness.call("SplashScreen", "show").only();
    EXPECT_FALSE(show.resolved);
    EXPECT_EQ(show.rejection.message, "Unable to show Splash Screen");
    EXPECT_FALSE(show.rejection.code);
    auto hide = harness.call("SplashScreen", "hide").only();
    EXPECT_EQ(hide.rejection.message, "Unable to hide Splash Screen");
    EXPECT_FALSE(hide.rejection.code);
  }
  harness.advanceTo(milliseconds(5000));
  EXPECT_TRUE(harness.logLines().empty());
}

TEST(SplashPlugin, LoadTakesTheControllersViewEvenBeforeItWasLoaded) {
  UiHarness harness(splashOptions({}));
  auto controller = std::make_shared<platform::ViewController>();
  ASSERT_FALSE(controller->isViewLoaded());
  harness.bridge().loadPlugins(controller);
  auto splash = harness.plugin<SplashScreenPlugin>("SplashScreen")->splashScreen();
  ASSERT_TRUE(splash);
  // viewIfLoaded does not create a view, so a match with the overlay's parent shows that loading
  // the plugin created it.
  EXPECT_EQ(splash->parentView(), controller->viewIfLoaded());
  harness.runUntilIdle();
  EXPECT_EQ(splash->viewController()->view()->superview(), controller->viewIfLoaded());
  EXPECT_TRUE(splash->isVisible());
}

TEST(SplashPlugin, NoWindowToSizeAgainstIsLogged) {
  UiHarness harness(splashOptions({}));
  platform::Application::resetSharedForTesting();  // no application, so no window
  auto controller = std::make_shared<platform::ViewController>();
  // The parent view gets a size of its own to show that it is not used as a substitute: without a
  // window the overlay's frame stays empty.
  controller->view()->setFrame({{0, 0}, {100, 100}});
  harness.bridge().loadPlugins(controller);
  auto splash = harness.plugin<SplashScreenPlugin>("SplashScreen")->splashScreen();
  ASSERT_TRUE(splash);
  EXPECT_EQ(harness.logLines(),
            std::vector<std::string>{"Unable to find root window object for SplashScreen bounds. Please file an issue"});
  EXPECT_EQ(splash->viewController()->view()->frame(), platform::Rect{});
}

}  // namespace

// A show still pending when the overlay goes (its fade-in not begun, or its
// automatic hide not yet due) is answered by the bridge, once.
TEST_F(SplashTimeline, PendingShowsOfAnOverlayThatGoesAreRejectedByTheBridge) {
  // One moment at which the overlay can disappear while its "show" is still unanswered.
  struct Row {
    const char* reason;
    BridgeObject options;
    int overlayGoesAt;  // ms after the call
  };
  const Row rows[] = {
      {"before its fade-in runs", {{"fadeInDuration", 300}, {"autoHide", false}}, 0},
      {"while its automatic hide waits", {{"fadeInDuration", 0}, {"showDuration", 1000}}, 500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    start({{"launchShowDuration", 0}});
    auto show = h().call("SplashScreen", "show", row.options);
    // In the first row time is not advanced at all, so the fade-in is still queued. In the second
    // the overlay is up and goes at 500 ms, halfway to its hide at 1000.
    if (row.overlayGoesAt > 0) h().advanceBy(milliseconds(row.overlayGoesAt));
    EXPECT_FALSE(show.answered());
    splash_.reset();
    h().bridge().unloadPlugins();
    show.call.reset();  // only the pending work holds the call now
    // Long enough for the remaining work of both rows to come due and let go of the call, which is
    // when the bridge rejects it.
    h().advanceBy(milliseconds(3000));
    auto answer = show.only();
    EXPECT_TRUE(answer.rejected());
    EXPECT_EQ(answer.rejection.code, "DROPPED");
    EXPECT_EQ(answer.rejection.message, bridge::BridgeCall::droppedMessage);
    // Dropped before the next round because start() builds the new harness before the assignment
    // would release the old one, and two would then exist at once.
    harness_.reset();
  }
}
