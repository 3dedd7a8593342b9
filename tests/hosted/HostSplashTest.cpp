// The splash overlay's "ui" messages from the real gangway-host (the demo
// bundle: launch screen with a label, 2000 ms launch, spinner).
#include <gtest/gtest.h>

#include "tests/support/HostProcess.h"
#include "tests/support/TempDir.h"

using bridge::BridgeObject;
using bridge::BridgeValue;

namespace {

// Messages without a kind, such as "ready" or an answer, count as no match. The predicates below
// rely on this being tested first, before they read fields of a splash message.
bool isSplash(const BridgeObject& m) {
  auto* kind = m.find("kind");
  return kind && *kind == BridgeValue("splash");
}

TEST(HostSplash, LaunchOverlayThenHide) {
  testsupport::TempDir data;
  testsupport::HostProcess host({"--data-dir", data.path(), testsupport::demoBundle()});
  auto shown = host.nextMatching(isSplash);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown->find("attached"), BridgeValue(true));
  // The page takes no input while the overlay covers it; the last message below shows the reverse.
  EXPECT_EQ(*shown->find("webViewInteractive"), BridgeValue(false));
  EXPECT_EQ(*shown->find("backgroundColor"), BridgeValue("#1E3A5FFF"));
  EXPECT_EQ(*shown->find("frame"), BridgeValue(BridgeObject{{"x", 0}, {"y", 0}, {"width", 390}, {"height", 844}}));
  // The label sits 80 points below the centre, clear of the centred spinner.
  EXPECT_EQ(*shown->find("label"),
            BridgeValue(BridgeObject{{"text", "Gangway Demo"},
                                     {"color", "#FFFFFFFF"},
                                     {"frame", BridgeObject{{"x", 0}, {"y", 80}, {"width", 390}, {"height", 844}}}}));
  EXPECT_EQ(*shown->find("image"), BridgeValue(nullptr));
  EXPECT_EQ(*shown->find("alpha"), BridgeValue(1));
  const BridgeObject* spinner = shown->find("spinner")->asObject();
  ASSERT_TRUE(spinner);
  EXPECT_EQ(*spinner->find("visible"), BridgeValue(true));
  EXPECT_EQ(*spinner->find("color"), BridgeValue("#FFFFFFFF"));
  EXPECT_EQ(*spinner->find("animating"), BridgeValue(true));

  // Swaps the sides of the 390 by 844 window, as turning the device would.
  auto resized = host.system("resizeWindow", {{"width", 844}, {"height", 390}});
  ASSERT_TRUE(resized);
  // Matches on the new frame, because a splash message with the old size may still come first.
  auto wide = host.nextMatching([](const BridgeObject& m) {
    return isSplash(m) && *m.find("frame") == BridgeValue(BridgeObject{{"x", 0}, {"y", 0}, {"width", 844}, {"height", 390}});
  });
  ASSERT_TRUE(wide);
  // The frame takes the new window size, while y stays at 80 instead of being scaled.
  EXPECT_EQ(*wide->find("label")->asObject()->find("frame"),
            BridgeValue(BridgeObject{{"x", 0}, {"y", 80}, {"width", 844}, {"height", 390}}))
      << "the offset stays when the window turns";

  // Has to come within the 2000 ms of the launch, or the overlay would hide by itself. A duration
  // of 0 leaves no fade to wait for.
  auto hide = host.call("SplashScreen", "hide", {{"fadeOutDuration", 0}});
  ASSERT_TRUE(hide);
  EXPECT_EQ(*hide->find("type"), BridgeValue("resolve"));
  auto gone = host.nextMatching([](const BridgeObject& m) { return isSplash(m) && *m.find("attached") == BridgeValue(false); });
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone->find("webViewInteractive"), BridgeValue(true));
  EXPECT_EQ(*gone->find("spinner")->asObject()->find("visible"), BridgeValue(false));

  host.closeInput();
  EXPECT_EQ(host.wait(), 0);
  // Read after the host has exited, when its error output is complete.
  EXPECT_EQ(host.standardError().find("automatically hidden"), std::string::npos);  // hidden before the timeout
}

}  // namespace
