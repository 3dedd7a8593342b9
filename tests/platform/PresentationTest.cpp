// Presentation chains, the share sheet and its popover, windows and the
// launch-screen storyboard.
#include <gtest/gtest.h>

#include "platform/ActivityViewController.h"
#include "platform/Device.h"
#include "platform/DispatchQueue.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/Scene.h"
#include "platform/Storyboard.h"
#include "platform/Window.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

// Gives each test a main queue that runs on a virtual clock and is driven by the test itself, so
// the test decides when queued completions run. The queue and the device idiom are process-wide
// settings, which is why TearDown puts both back.
class Presentation : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = std::make_shared<DispatchQueue>("main", std::make_shared<VirtualClock>(), DispatchQueue::Driver::caller);
    DispatchQueue::setMain(queue_);
  }
  void TearDown() override {
    // The pad test changes the idiom; without this reset, later tests that expect a phone would
    // depend on the order they run in.
    Device::setUserInterfaceIdiom(UserInterfaceIdiom::phone);
    DispatchQueue::setMain(nullptr);
  }
  std::shared_ptr<DispatchQueue> queue_;
};

// Builds a chain of root, middle and top, then checks which presents are refused and how far each
// dismissal reaches. The links change at once, while the completions wait on the main queue until
// it is run.
TEST_F(Presentation, ChainPresentAndDismiss) {
  auto root = std::make_shared<ViewController>();
  auto middle = std::make_shared<ViewController>();
  auto top = std::make_shared<ViewController>();
  int completions = 0;
  int refusedCompletions = 0;
  root->present(middle, Transition::animated, [&] { ++completions; });
  middle->present(top, Transition::immediate);
  EXPECT_EQ(root->presentedViewController(), middle);
  EXPECT_EQ(middle->presentingViewController(), root);
  EXPECT_TRUE(top->isViewLoaded());

  auto other = std::make_shared<ViewController>();
  // Presents that leave things as they are drop their completion unrun.
  root->present(other, Transition::animated, [&] { ++refusedCompletions; });  // already presenting
  EXPECT_EQ(root->presentedViewController(), middle);
  other->present(top, Transition::animated, [&] { ++refusedCompletions; });  // already presented elsewhere
  EXPECT_EQ(other->presentedViewController(), nullptr);
  other->dismiss(Transition::animated, [&] { ++completions; });  // nothing to dismiss: still completes

  top->dismiss(Transition::animated);  // presents nothing: its presenter dismisses it
  // Only the last link is gone. Top is then presented again so that the next dismissal has a full
  // chain of three to take down.
  EXPECT_EQ(middle->presentedViewController(), nullptr);
  EXPECT_EQ(root->presentedViewController(), middle);
  middle->present(top, Transition::animated);

  root->dismiss(Transition::animated, [&] { ++completions; });  // middle and everything above it
  // One dismissal from the root clears the links of both middle and top, in both directions.
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(middle->presentingViewController(), nullptr);
  EXPECT_EQ(middle->presentedViewController(), nullptr);
  EXPECT_EQ(top->presentingViewController(), nullptr);
  // Three completions are due: the first present, the dismissal on other that had nothing to do,
  // and the root's dismissal. None may run before the queue does.
  EXPECT_EQ(completions, 0);
  queue_->runUntilIdle();
  EXPECT_EQ(completions, 3) << "each completion given runs once";
  EXPECT_EQ(refusedCompletions, 0);
}

// The handler folds all it receives, plus the root's state at that moment, into one string. One
// comparison then checks the arguments, the number of calls and that the dismissal came first.
TEST_F(Presentation, ShareSheetFinishDismissesThenCompletesOnce) {
  auto root = std::make_shared<ViewController>();
  auto sheet = std::make_shared<ActivityViewController>(
      std::vector<ActivityItem>{std::string("text"), *URL::parse("https://example.com/")});
  EXPECT_EQ(sheet->popoverPresentationController(), nullptr);  // a phone
  std::vector<std::string> calls;
  sheet->setCompletionWithItemsHandler([&](const std::optional<ActivityType>& type, bool completed,
                                           const std::vector<ActivityItem>& returned,
                                           const std::optional<PlatformError>& error) {
    // For the first finish the type is "copy", completed is true, there is no error, nothing is
    // presented and no items are returned, which gives "copy completed dismissed". A missing type
    // would show as "-".
    calls.push_back(type.value_or("-") + (completed ? " completed" : " not") + (error ? " error" : "") +
                    (root->presentedViewController() ? " still presented" : " dismissed") +
                    (returned.empty() ? "" : " items"));
  });
  root->present(sheet, Transition::animated);
  sheet->finish({"copy", true, std::nullopt});
  // A second finish must add no entry to calls, even with a different type.
  sheet->finish({"again", true, std::nullopt});
  EXPECT_EQ(calls, std::vector<std::string>{"copy completed dismissed"});
}

TEST_F(Presentation, ShareSheetIsAPopoverOnAPad) {
  // The idiom is set before the sheet is built, because the style is checked straight after
  // construction with no present in between.
  Device::setUserInterfaceIdiom(UserInterfaceIdiom::pad);
  ActivityViewController sheet({std::string("x")});
  EXPECT_EQ(sheet.modalPresentationStyle(), ModalPresentationStyle::popover);
  ASSERT_NE(sheet.popoverPresentationController(), nullptr);
  EXPECT_EQ(sheet.popoverPresentationController()->permittedArrowDirections(), PopoverArrowDirections::any());
}

// The window is given no size of its own. It takes the scene's 390 by 844, and a later change of
// the scene's size must reach both the window and the root view without a layout call from the
// test.
TEST_F(Presentation, WindowSceneResizeReachesTheRootView) {
  auto scene = std::make_shared<WindowScene>(std::make_shared<SceneSession>(), Rect{{0, 0}, {390, 844}});
  auto window = std::make_shared<Window>(scene);
  auto root = std::make_shared<ViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  EXPECT_EQ(scene->keyWindow(), window);
  EXPECT_EQ(root->view()->frame(), (Rect{{0, 0}, {390, 844}}));
  scene->setScreenSize({1024, 768});
  EXPECT_EQ(window->bounds(), (Rect{{0, 0}, {1024, 768}}));
  EXPECT_EQ(root->view()->frame(), (Rect{{0, 0}, {1024, 768}}));
}

TEST(Storyboard, ParsesTheInitialViewController) {
  // The text mixes what the parser has to accept: a comment, a blank line, spaces around keys and
  // values or none, a trailing space, colours with and without the hash, the short form fff, and
  // an unknown key that is passed over.
  auto board = Storyboard::parse(
      "# launch\n\n[initialViewController]\n  backgroundColor = #102030 \nimage=art/Splash.png\nlabel = Hello world\n"
      "labelColor = fff\nlabelOffset = -42.5\nunknown = 1\n");
  ASSERT_TRUE(board.initialScene());
  const auto& scene = *board.initialScene();
  EXPECT_EQ(scene.backgroundColor, Color::fromHexString("102030"));
  EXPECT_EQ(scene.image, "art/Splash.png");
  EXPECT_EQ(scene.label, "Hello world");
  EXPECT_EQ(scene.labelColor, Color::white());
  EXPECT_EQ(scene.labelOffset, -42.5);

  auto controller = board.instantiateInitialViewController();
  ASSERT_TRUE(controller);
  auto view = controller->view();
  EXPECT_EQ(view->backgroundColor(), scene.backgroundColor);
  // The image comes first and the label second; the casts below rely on that order.
  ASSERT_EQ(view->subviews().size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<ImageView>(view->subviews()[0])->imagePath(), "art/Splash.png");
  EXPECT_EQ(std::dynamic_pointer_cast<Label>(view->subviews()[1])->text(), "Hello world");
  // The label keeps its offset from the centre as the view takes a size.
  view->setFrame(Rect{{0, 0}, {390, 844}});
  // The label fills the whole view and is shifted as a block: its origin moves to y -42.5 while
  // its height stays 844. The image has no offset.
  EXPECT_EQ(view->subviews()[1]->frame(), (Rect{{0, -42.5}, {390, 844}}));
  EXPECT_EQ(view->subviews()[0]->frame(), (Rect{{0, 0}, {390, 844}}));
}

// A bad offset falls back to 0 and the rest of the section is still used. The values cover an
// empty one, trailing text, a word, the non-finite spellings that C number parsing accepts, and
// 1e999, which is too large for a double.
TEST(Storyboard, ALabelOffsetThatIsNoNumberIsIgnored) {
  for (const char* value : {"", "80px", "ten", "nan", "inf", "1e999"}) {
    auto board = Storyboard::parse(std::string("[initialViewController]\nlabel = x\nlabelOffset = ") + value + "\n");
    ASSERT_TRUE(board.initialScene());
    EXPECT_EQ(board.initialScene()->labelOffset, 0) << value;
  }
}

TEST(Storyboard, IgnoresWhatItCannotUse) {
  // hasInitial is expected of both the parsed scene and the controller made from it, so no scene
  // must mean a null controller. A section header with no keys is enough to give a scene.
  struct Row {
    const char* text;
    bool hasInitial;
    const char* reason;
  };
  const Row rows[] = {
      {"", false, "empty file"},
      {"backgroundColor = #fff\n", false, "keys outside a section"},
      {"[viewController]\nlabel = x\n", false, "another section only"},
      {"[initialViewController]\n", true, "an empty initial view controller"},
  };
  for (const Row& row : rows) {
    auto board = Storyboard::parse(row.text);
    EXPECT_EQ(board.initialScene().has_value(), row.hasInitial) << row.reason;
    EXPECT_EQ(board.instantiateInitialViewController() != nullptr, row.hasInitial) << row.reason;
  }
  // A path that climbs out with "..", an absolute path and a colour given by name are each
  // dropped, while the scene itself remains.
  auto unsafe = Storyboard::parse("[initialViewController]\nimage = ../../etc/passwd\nbackgroundColor = blue\n");
  ASSERT_TRUE(unsafe.initialScene());
  EXPECT_FALSE(unsafe.initialScene()->image);
  EXPECT_FALSE(unsafe.initialScene()->backgroundColor);
  EXPECT_FALSE(Storyboard::parse("[initialViewController]\nimage = /etc/passwd\n").initialScene()->image);
}

// One storyboard lies in the bundle folder and one beside it. "../Outside" would lead to a real
// file if it were simply joined to the bundle's path, so its refusal cannot be put down to a
// missing file.
TEST(Storyboard, NamedLooksOnlyInTheBundle) {
  testsupport::TempDir dir;
  dir.write("bundle/LaunchScreen.storyboard", "[initialViewController]\nlabel = in\n");
  dir.write("Outside.storyboard", "[initialViewController]\nlabel = out\n");
  Bundle bundle(dir / "bundle", AnyDictionary{});
  EXPECT_TRUE(Storyboard::named("LaunchScreen", bundle));
  for (const char* name : {"Missing", "", "../Outside", "..", "sub/LaunchScreen"})
    EXPECT_FALSE(Storyboard::named(name, bundle)) << name;
}

}  // namespace
