// SharePlugin in process: items, the presenter search, the popover and every
// outcome of the sheet's completion (the host-driven tests in hosted/HostShareTest.cpp
// cover the same through the real host).
#include "SharePlugin/SharePlugin.h"

#include <gtest/gtest.h>

#include "platform/Device.h"
#include "tests/support/UiHarness.h"

using bridge::BridgeArray;
using bridge::BridgeObject;
using platform::ActivityItem;
using platform::URL;
using testsupport::UiHarness;

namespace {

// The plugin is handed over as a factory, so each harness built from these options makes its own
// instance.
UiHarness::Options shareOptions() {
  UiHarness::Options options;
  options.plugins = {[] { return std::make_shared<SharePlugin>(); }};
  return options;
}

// Calls the item builder directly, with no harness or presenter, so these checks depend on the
// option values alone.
std::vector<ActivityItem> itemsOf(BridgeObject options) {
  return SharePlugin::shareItems(bridge::BridgeCall(1, "Share", "share", std::move(options), nullptr));
}

TEST(ShareItems, OrderAndUnusableElements) {
  // The options are listed in reverse on purpose: the result is text, then url, then files,
  // whatever order they came in. Within files the array order is kept, so b.txt stays ahead of
  // a.txt, and the title adds no item.
  EXPECT_EQ(itemsOf({{"files", BridgeArray{"file:///tmp/b.txt", "file:///tmp/a.txt"}},
                     {"url", "https://example.com/x"},
                     {"title", "T"},
                     {"text", "Hello"}}),
            (std::vector<ActivityItem>{std::string("Hello"), *URL::parse("https://example.com/x"),
                                       *URL::parse("file:///tmp/b.txt"), *URL::parse("file:///tmp/a.txt")}));
  // Bad array elements are skipped one by one. The number, null, unparsable string and object
  // vanish, while the valid URL among them survives.
  EXPECT_EQ(itemsOf({{"files", BridgeArray{3, "file:///tmp/a.txt", nullptr, "not a url", BridgeObject{}}}}),
            std::vector<ActivityItem>{*URL::parse("file:///tmp/a.txt")});
  EXPECT_EQ(itemsOf({{"url", "has spaces in it"}, {"text", "t"}}), std::vector<ActivityItem>{std::string("t")});
  // Options of the wrong type count as absent, and a bare string under "files" is not taken as a
  // one-element list.
  EXPECT_EQ(itemsOf({{"text", 5}, {"url", true}, {"files", "file:///tmp/a.txt"}}), std::vector<ActivityItem>{});
}

class ShareInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<UiHarness>(shareOptions());
    harness_->launch();
  }
  // The idiom is static state that outlives the fixture. The popover test switches it to pad, and
  // without this reset later tests would inherit that.
  void TearDown() override { platform::Device::setUserInterfaceIdiom(platform::UserInterfaceIdiom::phone); }
  UiHarness& h() { return *harness_; }
  std::shared_ptr<platform::ViewController> root() { return h().bridge().viewController(); }
  // Gives null both when nothing is presented and when the presented controller is not a share
  // sheet, so one ASSERT_TRUE on the result covers both.
  std::shared_ptr<platform::ActivityViewController> sheetAbove(const std::shared_ptr<platform::ViewController>& vc) {
    return std::dynamic_pointer_cast<platform::ActivityViewController>(vc->presentedViewController());
  }
  std::unique_ptr<UiHarness> harness_;
};

TEST_F(ShareInProcess, CanShareAlways) {
  auto answer = h().call("Share", "canShare").only();
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.data, (BridgeObject{{"value", true}}));
}

TEST_F(ShareInProcess, NothingToShareIsRejectedBeforeAnythingIsShown) {
  // Each set of options yields no items: none at all, a title, which is not an item, an unparsable
  // URL, and a file list without a usable element.
  for (BridgeObject options : {BridgeObject{}, BridgeObject{{"title", "only a title"}},
                               BridgeObject{{"url", "not a url"}}, BridgeObject{{"files", BridgeArray{1, false}}}}) {
    auto answer = h().call("Share", "share", options).only();
    EXPECT_EQ(answer.rejection.message, "Must provide at least url, text or files");
    EXPECT_FALSE(answer.rejection.code);
  }
  // A sheet appears only once queued work has run, so the queue is drained first; otherwise the
  // null check would pass even if a presentation were waiting.
  h().runUntilIdle();
  EXPECT_EQ(root()->presentedViewController(), nullptr);
}

TEST_F(ShareInProcess, EveryOutcomeOfTheCompletion) {
  // One way the sheet can finish, with the answer expected for it. An empty message stands for a
  // resolved call, which has no rejection text.
  struct Row {
    platform::ActivityOutcome outcome;
    bool resolved;
    std::optional<BridgeObject> data;
    std::string message;
  };
  // An error outranks the completed flag: the last row finishes with true and an error, and is
  // rejected. Without an error the flag decides between resolving and "Share canceled". A
  // completed share with no activity type still carries the key, with an empty string.
  const Row rows[] = {
      {{"com.example.post", true, std::nullopt}, true, BridgeObject{{"activityType", "com.example.post"}}, ""},
      {{std::nullopt, true, std::nullopt}, true, BridgeObject{{"activityType", ""}}, ""},
      {{"com.example.post", false, std::nullopt}, false, std::nullopt, "Share canceled"},
      {{std::nullopt, false, platform::PlatformError{"ShareSheet", 1, "disk full"}}, false, std::nullopt,
       "Error sharing item"},
      {{"x", true, platform::PlatformError{"ShareSheet", 2, "broken"}}, false, std::nullopt, "Error sharing item"},
  };
  for (const Row& row : rows) {
    auto share = h().call("Share", "share", {{"text", "hello"}, {"title", "Subject"}});
    // The call stays open while the sheet is up; finish() below is what answers it.
    EXPECT_FALSE(share.answered());
    h().runUntilIdle();
    auto sheet = sheetAbove(root());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->subject(), "Subject");
    EXPECT_TRUE(sheet->applicationActivities().empty());
    sheet->finish(row.outcome);
    auto answer = share.only();
    EXPECT_EQ(answer.resolved, row.resolved) << row.message;
    EXPECT_EQ(answer.data, row.data);
    EXPECT_EQ(answer.rejection.message, row.message);
    EXPECT_FALSE(answer.rejection.code);
    // Checked for every row: the two error rows must pass the sheet's own error through, and the
    // others must carry none.
    EXPECT_EQ(answer.rejection.underlyingError, row.outcome.error);
    EXPECT_EQ(root()->presentedViewController(), nullptr);  // sharing is possible again
  }
}

TEST_F(ShareInProcess, PresentsFromTheTopmostControllerAndRefusesASecondSheet) {
  auto modal = std::make_shared<platform::ViewController>();
  // The immediate transition puts the modal in place before the share call looks for the topmost
  // controller.
  root()->present(modal, platform::Transition::immediate);
  auto first = h().call("Share", "share", {{"text", "one"}});
  h().runUntilIdle();
  auto sheet = sheetAbove(modal);
  ASSERT_TRUE(sheet);
  // The first sheet is still open here. The second call must fail without answering or closing the
  // first, which then completes normally with its own activity type.
  auto second = h().call("Share", "share", {{"text", "two"}});
  h().runUntilIdle();
  EXPECT_EQ(second.only().rejection.message, "Can't share while sharing is in progress");
  EXPECT_FALSE(first.answered());
  sheet->finish({"copy", true, std::nullopt});
  EXPECT_EQ(first.only().data, (BridgeObject{{"activityType", "copy"}}));
  EXPECT_EQ(modal->presentedViewController(), nullptr);
}

TEST_F(ShareInProcess, PopoverIsCentredOnThePresenterWithoutAnArrow) {
  platform::Device::setUserInterfaceIdiom(platform::UserInterfaceIdiom::pad);
  h().call("Share", "share", {{"url", "https://example.com/"}});
  h().runUntilIdle();
  auto sheet = sheetAbove(root());
  ASSERT_TRUE(sheet);
  auto popover = sheet->popoverPresentationController();
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->sourceView(), root()->view());
  // An empty rectangle at the middle of the presenter's 390 by 844 view: 390 / 2 = 195 and 844 / 2
  // = 422.
  EXPECT_EQ(popover->sourceRect(), (platform::Rect{{195, 422}, {0, 0}}));
  EXPECT_TRUE(popover->permittedArrowDirections().isEmpty());
}

TEST(ShareWithoutPresenter, IsRejectedInsteadOfLeftOpen) {
  UiHarness harness(shareOptions());
  // The harness is not launched here; loading with a null controller gives the plugin a bridge but
  // nothing to present from. The call must still be answered, or its caller would wait forever.
  harness.bridge().loadPlugins(nullptr);  // the bridge has no view controller
  auto share = harness.call("Share", "share", {{"text", "hello"}});
  harness.runUntilIdle();
  auto answer = share.only();
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.rejection.message, "Unable to share: there is no view controller to present from");
  EXPECT_FALSE(answer.rejection.code);
}

}  // namespace
