// The host's authorization prompt over the real router and a real photo
// library: a prompt outlives the page that was shown it, and requests for a
// level already being asked about wait for that one answer.
#include "host/PhotoActions.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "bridge/Bridge.h"
#include "tests/support/RecordingConnection.h"
#include "tests/support/TempDir.h"

using bridge::BridgeObject;
using bridge::BridgeValue;
using platform::PhotoAccessLevel;
using platform::PhotoAuthorizationStatus;
using testsupport::RecordingConnection;
using namespace std::chrono_literals;

namespace {

// The statuses the library's handlers were called with.
struct Handled {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PhotoAuthorizationStatus> statuses;
  platform::PhotoLibrary::AuthorizationHandler handler() {
    return [this](PhotoAuthorizationStatus status) {
      std::lock_guard lock(mutex);
      statuses.push_back(status);
      changed.notify_all();
    };
  }
  std::vector<PhotoAuthorizationStatus> waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return statuses.size() >= count; });
    return statuses;
  }
};

std::string field(const BridgeObject& message, const char* key) {
  const BridgeValue* value = message.find(key);
  return value && value->asString() ? *value->asString() : "<none>";
}

std::vector<BridgeObject> promptsIn(const std::vector<BridgeObject>& messages) {
  std::vector<BridgeObject> prompts;
  for (const auto& message : messages)
    if (field(message, "type") == "ui" && field(message, "kind") == "authorizationPrompt") prompts.push_back(message);
  return prompts;
}

struct PhotoActionsFixture : ::testing::Test {
  testsupport::TempDir folder;
  bridge::Bridge bridge{bridge::AppConfiguration{}, {}};
  std::shared_ptr<platform::PhotoLibrary> library;
  Handled handled;

  void SetUp() override {
    auto opened = platform::PhotoLibrary::open(folder.path());
    ASSERT_TRUE(opened.ok()) << opened.error().description;
    library = opened.value();
    bridge.loadPlugins(nullptr);
    host::installPhotoActions(bridge.router(), library);
  }
  // A connection that has had its "ready" and greeting.
  std::pair<std::shared_ptr<RecordingConnection>, bridge::BridgeRouter::ConnectionId> connect() {
    auto connection = std::make_shared<RecordingConnection>();
    auto id = bridge.router().open(connection);
    return {connection, id};
  }
  // Waits until the library's queue has run what was asked of it before
  // (requests go there first, then to the prompter).
  void settle() {
    std::promise<void> done;
    library->performChanges([](platform::PhotoLibraryChanges&) {},
                            [&done](bool, std::optional<platform::PlatformError>) { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  }
  // Waits until the connection has been sent `count` prompts; returns them.
  static std::vector<BridgeObject> waitPrompts(RecordingConnection& connection, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      std::size_t seen = connection.size();
      auto prompts = promptsIn(connection.messages());
      if (prompts.size() >= count || std::chrono::steady_clock::now() > deadline) return prompts;
      connection.waitFor(seen + 1, 50ms);
    }
  }
};

TEST_F(PhotoActionsFixture, AnOpenPromptReachesAPageThatConnectsLater) {
  auto [first, firstId] = connect();
  library->requestAuthorization(PhotoAccessLevel::readWrite, handled.handler());
  auto shown = waitPrompts(*first, 1);
  ASSERT_EQ(shown.size(), 1u);
  const BridgeValue promptId = *shown[0].find("promptId");
  EXPECT_EQ(field(shown[0], "accessLevel"), "readWrite");

  // The page reloads: its connection closes before anyone answers.
  bridge.router().close(firstId);
  auto [second, secondId] = connect();
  auto messages = second->waitFor(2);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(field(messages[0], "type"), "ready");
  EXPECT_EQ(field(messages[1], "kind"), "authorizationPrompt") << "right after ready";
  EXPECT_EQ(*messages[1].find("promptId"), promptId) << "the same prompt, answerable by its id";

  // A request made while the prompt is open waits for the same answer.
  library->requestAuthorization(PhotoAccessLevel::readWrite, handled.handler());
  settle();
  bridge.router().receive(secondId, R"({"type":"system","id":1,"action":"authorizationResult","promptId":)" +
                                        std::to_string(*promptId.asInt()) + R"(,"status":"authorized"})");
  EXPECT_EQ(handled.waitFor(2),
            (std::vector<PhotoAuthorizationStatus>{PhotoAuthorizationStatus::authorized,
                                                   PhotoAuthorizationStatus::authorized}));
  EXPECT_EQ(promptsIn(second->messages()).size(), 1u) << "no second prompt for the same level";
  EXPECT_EQ(library->authorizationStatus(PhotoAccessLevel::readWrite), PhotoAuthorizationStatus::authorized);

  // Answered: a page that connects now is not shown it.
  auto [third, thirdId] = connect();
  third->waitFor(1);
  EXPECT_TRUE(promptsIn(third->messages()).empty());
}

TEST_F(PhotoActionsFixture, EachLevelHasItsOwnPromptAndANewPageGetsThemInOrder) {
  auto [first, firstId] = connect();
  library->requestAuthorization(PhotoAccessLevel::addOnly, handled.handler());
  ASSERT_EQ(waitPrompts(*first, 1).size(), 1u);
  library->requestAuthorization(PhotoAccessLevel::readWrite, handled.handler());
  auto shown = waitPrompts(*first, 2);
  ASSERT_EQ(shown.size(), 2u);
  bridge.router().close(firstId);

  auto [second, secondId] = connect();
  auto greeted = promptsIn(second->waitFor(3));
  ASSERT_EQ(greeted.size(), 2u);
  EXPECT_EQ(field(greeted[0], "accessLevel"), "addOnly") << "oldest first";
  EXPECT_EQ(field(greeted[1], "accessLevel"), "readWrite");
  EXPECT_EQ(*greeted[0].find("promptId"), *shown[0].find("promptId"));

  bridge.router().receive(secondId, R"({"type":"system","id":1,"action":"authorizationResult","promptId":)" +
                                        std::to_string(*greeted[1].find("promptId")->asInt()) +
                                        R"(,"status":"denied"})");
  EXPECT_EQ(handled.waitFor(1), std::vector<PhotoAuthorizationStatus>{PhotoAuthorizationStatus::denied});
  auto [third, thirdId] = connect();
  auto left = promptsIn(third->waitFor(2));
  ASSERT_EQ(left.size(), 1u) << "only the unanswered prompt is still open";
  EXPECT_EQ(field(left[0], "accessLevel"), "addOnly");

  // Answered from the newest page too; nothing is left waiting (a waiting
  // request holds the library).
  bridge.router().receive(thirdId, R"({"type":"system","id":1,"action":"authorizationResult","promptId":)" +
                                       std::to_string(*left[0].find("promptId")->asInt()) +
                                       R"(,"status":"authorized"})");
  EXPECT_EQ(handled.waitFor(2), (std::vector<PhotoAuthorizationStatus>{PhotoAuthorizationStatus::denied,
                                                                       PhotoAuthorizationStatus::authorized}));
}

}  // namespace
