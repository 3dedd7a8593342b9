// Which access each method asks for, what counts as granted, and which
// option checks come before the authorization.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "MediaPlugin/MediaAuthorization.h"
#include "MediaPlugin/PluginError.h"
#include "tests/MediaPlugin/MediaFixture.h"

using bridge::BridgeObject;
using mediatest::expectRejected;
using platform::PhotoAccessLevel;
using platform::PhotoAuthorizationStatus;
using Status = platform::PhotoAuthorizationStatus;
using media::checkAuthorization;

namespace {

// Adds nothing to the fixture and, unlike the other suites, grants nothing up front: each test
// sets the statuses it needs.
class MediaAuthorization : public mediatest::MediaFixture {};

// A call of each method that gets past its own option checks, and the
// answer it gives once access is granted (a cheap one: nothing is fetched).
struct MethodCase {
  const char* method;
  BridgeObject options;
  PhotoAccessLevel level;
};

// The table is built on first use inside the function, so it does not depend on the order in which
// globals are initialized.
const std::vector<MethodCase>& methodCases() {
  static const std::vector<MethodCase> cases = {
      {"getMedias", {}, PhotoAccessLevel::readWrite},
      {"getMediaByIdentifier", {{"identifier", "none"}}, PhotoAccessLevel::readWrite},
      {"getAlbums", {}, PhotoAccessLevel::readWrite},
      {"createAlbum", {{"name", "Trips"}}, PhotoAccessLevel::readWrite},
      {"savePhoto", {{"path", "not a url"}}, PhotoAccessLevel::addOnly},
      {"saveVideo", {{"path", "data:video/mp4"}}, PhotoAccessLevel::addOnly},
  };
  return cases;
}

// Both message and code must match. Calls that get past authorization may still be rejected for
// other reasons, such as an unknown identifier, and must not count as denied.
bool deniedAccess(const mediatest::Answer& answer) {
  return !answer.resolved && answer.rejection.message == media::accessDeniedMessage &&
         answer.rejection.code == std::string(media::accessDenied);
}

// Runs each method against each pair of statuses. With limited read-write and authorized add-only,
// for example, the four read-write methods are refused while savePhoto and saveVideo get past the
// check.
TEST_F(MediaAuthorization, OnlyFullAuthorizationOfTheMethodsOwnLevelCounts) {
  struct Row {
    Status readWrite, addOnly;
    bool readWriteMethodsAllowed, addOnlyMethodsAllowed;
    const char* reason;
  };
  const Row rows[] = {
      {Status::authorized, Status::authorized, true, true, "both granted"},
      {Status::limited, Status::authorized, false, true, "limited read-write is refused; saves look at add-only alone"},
      {Status::authorized, Status::denied, true, false, "saves do not borrow read-write access"},
      {Status::authorized, Status::limited, true, false, "limited add-only is refused"},
      {Status::denied, Status::authorized, false, true, "denied read-write"},
      {Status::restricted, Status::restricted, false, false, "restricted"},
  };
  for (const Row& row : rows) {
    grant(PhotoAccessLevel::readWrite, row.readWrite);
    grant(PhotoAccessLevel::addOnly, row.addOnly);
    for (const auto& method : methodCases()) {
      auto answer = call(method.method, method.options);
      // Picks the row's column that belongs to the level this method asks for.
      bool expectAllowed =
          method.level == PhotoAccessLevel::readWrite ? row.readWriteMethodsAllowed : row.addOnlyMethodsAllowed;
      EXPECT_EQ(!deniedAccess(answer), expectAllowed) << method.method << ": " << row.reason << " ("
                                                      << answer.rejection.message << ")";
      // Checks the refusal more strictly than deniedAccess does: it must carry neither an
      // underlying error nor data.
      if (!expectAllowed) expectRejected(answer, media::accessDeniedMessage, media::accessDenied, method.method);
    }
  }
  // Determined statuses are answered without a prompt.
  EXPECT_TRUE(prompter_->levels.empty());
}

// Each method meets three prompt answers. "Limited" is stored by the library as given, yet the
// call is refused just as for "denied".
TEST_F(MediaAuthorization, ThePromptIsShownWhileNotDeterminedAndItsAnswerIsKept) {
  for (const auto& method : methodCases()) {
    for (Status answerGiven : {Status::authorized, Status::limited, Status::denied}) {
      // The library keeps the previous round's answer, so the status has to be reset or no second
      // prompt would appear.
      grant(method.level, Status::notDetermined);
      // Cleared so that the size check below counts the prompts of this call alone.
      prompter_->levels.clear();
      prompter_->answers = {answerGiven};
      auto answer = call(method.method, method.options);
      ASSERT_EQ(prompter_->levels.size(), 1u) << method.method;
      EXPECT_EQ(prompter_->levels.front(), method.level) << method.method;
      EXPECT_EQ(!deniedAccess(answer), answerGiven == Status::authorized)
          << method.method << " answered " << static_cast<int>(answerGiven);
      EXPECT_EQ(library_->authorizationStatus(method.level), answerGiven);
    }
  }
}

TEST_F(MediaAuthorization, OptionChecksThatComeFirst) {
  // Nothing is granted and a prompt would say yes: these rejections must
  // come before any prompt.
  grant(PhotoAccessLevel::readWrite, Status::notDetermined);
  grant(PhotoAccessLevel::addOnly, Status::notDetermined);
  prompter_->answers = {Status::authorized};
  auto smart = library_->fetchAssetCollections(platform::AssetCollectionType::smartAlbum,
                                               platform::AssetCollectionSubtype::albumRegular);
  ASSERT_FALSE(smart.empty());
  struct Row {
    const char* method;
    BridgeObject options;
    const char* message;
  };
  // The rows also fix the order of the checks: with a numeric path and an unknown album, the path
  // is reported. The album is checked before the path's content is used, so an address that cannot
  // be fetched still gives the album's message. A smart album is found but refused because it
  // takes no additions.
  const Row rows[] = {
      {"createAlbum", {}, media::mustProvideNameMessage},
      {"createAlbum", {{"name", 5}}, media::mustProvideNameMessage},
      {"savePhoto", {}, media::mustProvidePathMessage},
      {"savePhoto", {{"path", 3}, {"albumIdentifier", "nowhere"}}, media::mustProvidePathMessage},
      {"saveVideo", {}, media::mustProvidePathMessage},
      {"savePhoto", {{"path", "https://127.0.0.1:1/x.png"}, {"albumIdentifier", "nowhere"}}, media::albumNotFoundMessage},
      {"saveVideo", {{"path", "data:video/mp4,AAAA"}, {"albumIdentifier", "nowhere"}}, media::albumNotFoundMessage},
      {"savePhoto", {{"path", "https://127.0.0.1:1/x.png"}, {"albumIdentifier", smart.front().localIdentifier}},
       media::albumCannotAddMessage},
      {"saveVideo", {{"path", "data:video/mp4,AAAA"}, {"albumIdentifier", smart.front().localIdentifier}},
       media::albumCannotAddMessage},
  };
  for (const Row& row : rows) expectRejected(call(row.method, row.options), row.message, media::argumentError, row.method);
  // No prompt was recorded, so the scripted "authorized" is still unused and both levels are still
  // undetermined for the last check.
  EXPECT_TRUE(prompter_->levels.empty());
  // No identifier and no access: access is looked at first.
  prompter_->answers = {Status::denied};
  // The prompt's "denied" decides the answer. Were the option checked first, the message would be
  // the one about the missing identifier.
  expectRejected(call("getMediaByIdentifier"), media::accessDeniedMessage, media::accessDenied);
}

TEST_F(MediaAuthorization, DeniedEarlierIsAskedAgainAndAnsweredWithoutAPrompt) {
  grant(PhotoAccessLevel::readWrite, Status::denied);
  bool allowed = false, refused = false;
  // The callbacks may run on another thread. Each sets its flag before fulfilling the promise, so
  // once the wait reports ready the flags can be read without a lock. If both callbacks ran, the
  // second set_value would throw.
  std::promise<void> done;
  checkAuthorization(
      library_, AccessLevel::readWrite, [&] { allowed = true; done.set_value(); },
      [&] { refused = true; done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(allowed);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(prompter_->levels.empty());
}

// `ranOn` is read right after the call with no waiting, so this holds only while a granted action
// runs synchronously. A default thread id matches no running thread, so an action that never ran
// fails the comparison.
TEST_F(MediaAuthorization, GrantedRunsAtOnceOnTheCallingThread) {
  grant();
  auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  checkAuthorization(library_, AccessLevel::readWrite, [&] { ranOn = std::this_thread::get_id(); }, [] {});
  EXPECT_EQ(ranOn, caller);
}

// An action allowed from a prompt's answer may wait a long time (a save's
// download): while it waits, the library goes on with changes and with
// other authorization requests.
TEST_F(MediaAuthorization, AnActionAllowedByAPromptLeavesTheLibraryFree) {
  // One answer for each level asked below: read-write first, then add-only.
  prompter_->answers = {Status::authorized, Status::authorized};
  std::promise<void> started, letGo, ended;
  // Shared because a plain future can only be moved, while the action's lambda captures its own
  // copy.
  auto letGoFuture = letGo.get_future().share();
  checkAuthorization(
      library_, AccessLevel::readWrite,
      [&, letGoFuture] {
        started.set_value();
        // Must outlast the two 5 s waits below, 10 s together. With a shorter hold, a library
        // blocked by this action could come free in time and the test would pass wrongly. The
        // limit also ends the action if the test never lets go.
        letGoFuture.wait_for(std::chrono::seconds(20));
        ended.set_value();
      },
      [] {});
  // Makes sure the action is already running before the change and the second request are issued;
  // otherwise they might finish ahead of it and prove nothing.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::promise<bool> changed;
  library_->performChanges([](platform::PhotoLibraryChanges& changes) { changes.creationRequestForAssetCollection("A"); },
                           [&](bool success, std::optional<platform::PlatformError>) { changed.set_value(success); });
  std::promise<void> secondAllowed;
  checkAuthorization(library_, AccessLevel::addOnly, [&] { secondAllowed.set_value(); }, [] {});
  auto changedFuture = changed.get_future();
  bool changeDone = changedFuture.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  auto secondFuture = secondAllowed.get_future();
  bool secondDone = secondFuture.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Released before any result is judged. The action refers to promises on this stack, so the test
  // waits for its end before going on.
  letGo.set_value();
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // EXPECT and not ASSERT: returning here would destroy promises that a delayed callback still has
  // to set.
  EXPECT_TRUE(changeDone) << "a change waited for the action";
  // get() is reached only when the change is done, since it would block otherwise; it may be
  // called just once.
  EXPECT_TRUE(changeDone && changedFuture.get());
  EXPECT_TRUE(secondDone) << "a second authorization waited for the action";
  // What waited still runs and reaches these promises: wait for it.
  if (!changeDone) changedFuture.wait_for(std::chrono::seconds(10));
  if (!secondDone) secondFuture.wait_for(std::chrono::seconds(10));
}

// The answer is the same for all three statuses, so it does not depend on access; the empty prompt
// list shows that an undetermined status is not asked about either.
TEST_F(MediaAuthorization, GetAlbumsPathIsNotImplementedWithOrWithoutAccess) {
  for (Status status : {Status::notDetermined, Status::denied, Status::authorized}) {
    grant(PhotoAccessLevel::readWrite, status);
    expectRejected(call("getAlbumsPath"), "Not implemented on iOS.", "UNIMPLEMENTED");
  }
  EXPECT_TRUE(prompter_->levels.empty());
}

// Compares the complete list in order, so adding, renaming or moving a plugin method requires
// changing this one too.
TEST_F(MediaAuthorization, MethodTableInOrder) {
  std::vector<std::string> names;
  for (const auto& method : plugin_->pluginMethods()) {
    names.push_back(method.name);
    EXPECT_EQ(method.returnType, bridge::ReturnType::promise);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"getMedias", "getMediaByIdentifier", "getAlbums", "createAlbum",
                                             "savePhoto", "saveVideo", "getAlbumsPath"}));
  EXPECT_EQ(plugin_->identifier(), "MediaPlugin");
  EXPECT_EQ(plugin_->jsName(), "Media");
}

}  // namespace
