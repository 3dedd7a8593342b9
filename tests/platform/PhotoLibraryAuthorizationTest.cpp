/*
 * Checks how a photo library answers requests for access, with a scripted prompter in place of a
 * person. A request goes to the library; if the level is undetermined the prompter is asked, its
 * answer is stored for that level, and the handler gets the result on another thread. The helpers
 * turn that into a blocking call and then drain the library's queue, so that late or repeated
 * handler calls are seen before anything is counted. The prompter must be set before the request
 * that is meant to reach it.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/PhotoLibrary.h"
#include "tests/platform/PhotoTestMedia.h"
#include "tests/support/TempDir.h"

using platform::PhotoAccessLevel;
using platform::PhotoAuthorizationStatus;

namespace {

// Chooses whether the prompter runs the answer it is given or lets it be destroyed unrun.
enum class Answering { answer, dropUnanswered };

// Answers every prompt with a fixed status (or lets the answer go unrun, as
// a prompt that is never answered), recording what it was asked.
class RecordingPrompter : public platform::PhotoAuthorizationPrompter {
 public:
  explicit RecordingPrompter(PhotoAuthorizationStatus answer, Answering answering = Answering::answer)
      : answer_(answer), answering_(answering) {}
  // Inside this class Answer means the base class's type, not the struct of that name further
  // down. The level is recorded before the answer runs, so a test woken by the answer already
  // finds it in asked().
  void presentAuthorizationPrompt(PhotoAccessLevel level, Answer answer) override {
    {
      // The lock covers only the recording. It is released before the answer runs, so a handler
      // that calls asked() cannot deadlock on it.
      std::lock_guard lock(mutex_);
      asked_.push_back(level);
    }
    switch (answering_) {
      case Answering::answer:
        // Running the answer uses it up, hence the move.
        std::move(answer).run(answer_);
        return;
      case Answering::dropUnanswered:
        // The answer was passed by value, so it is destroyed with the call, and the handler it
        // owns goes with it.
        return;
    }
  }
  // Returns a copy made under the lock, so the caller can compare it while the prompter may still
  // be recording.
  std::vector<PhotoAccessLevel> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  PhotoAuthorizationStatus answer_;
  Answering answering_;
  std::mutex mutex_;
  std::vector<PhotoAccessLevel> asked_;
};

// What a handler received, and whether it ran on the thread that made the request.
struct Answer {
  PhotoAuthorizationStatus status;
  bool onCallerThread;
};

// Waits until everything queued on the library so far has run: a handler
// would arrive on the same queue.
void flush(platform::PhotoLibrary& library) {
  // The promise can be captured by reference because this function does not return until the
  // handler has set it.
  std::promise<void> flushed;
  library.performChanges(nullptr, [&](bool, std::optional<platform::PlatformError>) { flushed.set_value(); });
  flushed.get_future().wait();
}

// Makes a request and blocks until its handler has run, checking on the way that it ran once. It
// must not be called on the thread the handler needs, or the wait would hold up the answer.
Answer requestAndWait(platform::PhotoLibrary& library, PhotoAccessLevel level) {
  std::promise<Answer> done;
  auto future = done.get_future();
  auto caller = std::this_thread::get_id();
  // Shared with the handler, because the count is read here after the handler has run and may
  // already be destroyed.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The promise moves into the handler, which makes it move-only, and mutable because setting a
  // value changes the promise. If the handler is destroyed unrun, the future reports a broken
  // promise instead of staying pending.
  library.requestAuthorization(level, [done = std::move(done), caller, calls](PhotoAuthorizationStatus status) mutable {
    // Only the first call sets the promise. A second set_value would throw, whereas the counter
    // lets the check below report it.
    if (calls->fetch_add(1) == 0) done.set_value({status, std::this_thread::get_id() == caller});
  });
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = future.get();
  // The flush comes before the count is read, so a second call already queued has run by then.
  flush(library);
  EXPECT_EQ(calls->load(), 1) << "the handler runs exactly once";
  return answer;
}

// The folder is declared before the library, so it exists when the library opens and is destroyed
// after it.
class AuthorizationTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::shared_ptr<platform::PhotoLibrary> library = phototest::openLibrary(dir / "library");
};

TEST_F(AuthorizationTest, EveryLevelStartsNotDetermined) {
  EXPECT_EQ(library->authorizationStatus(PhotoAccessLevel::addOnly), PhotoAuthorizationStatus::notDetermined);
  EXPECT_EQ(library->authorizationStatus(PhotoAccessLevel::readWrite), PhotoAuthorizationStatus::notDetermined);
}

TEST_F(AuthorizationTest, ADeterminedStatusIsAnsweredAtOnceWithoutAPrompt) {
  struct Case {
    PhotoAuthorizationStatus status;
    const char* reason;
  };
  const Case cases[] = {
      {PhotoAuthorizationStatus::authorized, "granted earlier"},
      {PhotoAuthorizationStatus::limited, "limited is an answer, not a question"},
      {PhotoAuthorizationStatus::denied, "denied earlier: asked again, answered without a prompt"},
      {PhotoAuthorizationStatus::restricted, "restricted by the device"},
  };
  // Three of the four stored statuses differ from this answer, so a prompt that slipped through
  // would change the result as well as the record.
  auto prompter = std::make_shared<RecordingPrompter>(PhotoAuthorizationStatus::authorized);
  library->setAuthorizationPrompter(prompter);
  // Two levels times four statuses make eight requests on one library, each status overwriting the
  // one before.
  for (const auto& level : {PhotoAccessLevel::addOnly, PhotoAccessLevel::readWrite}) {
    for (const auto& c : cases) {
      ASSERT_TRUE(library->setAuthorizationStatus(level, c.status).ok());
      EXPECT_EQ(library->authorizationStatus(level), c.status) << c.reason;
      auto answer = requestAndWait(*library, level);
      EXPECT_EQ(answer.status, c.status) << c.reason;
      EXPECT_FALSE(answer.onCallerThread) << c.reason;
    }
  }
  // Checked once, after all eight requests, as the same prompter served them all.
  EXPECT_TRUE(prompter->asked().empty());
}

TEST_F(AuthorizationTest, ARequestWhileNotDeterminedPromptsOnceAndKeepsTheAnswer) {
  // The two statuses differ only in the last case, where notDetermined from the prompt must be
  // stored as denied. Otherwise the next request would prompt again.
  struct Case {
    PhotoAuthorizationStatus answer;
    PhotoAuthorizationStatus stored;
    const char* reason;
  };
  const Case cases[] = {
      {PhotoAuthorizationStatus::authorized, PhotoAuthorizationStatus::authorized, "the person allows"},
      {PhotoAuthorizationStatus::limited, PhotoAuthorizationStatus::limited, "the person picks some photos"},
      {PhotoAuthorizationStatus::denied, PhotoAuthorizationStatus::denied, "the person refuses"},
      {PhotoAuthorizationStatus::notDetermined, PhotoAuthorizationStatus::denied,
       "a prompt that answers no answer counts as a refusal"},
  };
  for (const auto& c : cases) {
    // Each case needs a library of its own, since an answer stored by one case would keep the next
    // from prompting.
    testsupport::TempDir folder;
    auto fresh = phototest::openLibrary(folder / "library");
    auto prompter = std::make_shared<RecordingPrompter>(c.answer);
    fresh->setAuthorizationPrompter(prompter);
    auto answer = requestAndWait(*fresh, PhotoAccessLevel::readWrite);
    EXPECT_EQ(answer.status, c.stored) << c.reason;
    EXPECT_FALSE(answer.onCallerThread) << c.reason;
    EXPECT_EQ(prompter->asked(), std::vector<PhotoAccessLevel>{PhotoAccessLevel::readWrite}) << c.reason;
    EXPECT_EQ(fresh->authorizationStatus(PhotoAccessLevel::readWrite), c.stored) << c.reason;
    EXPECT_EQ(fresh->authorizationStatus(PhotoAccessLevel::addOnly), PhotoAuthorizationStatus::notDetermined)
        << "the other level is its own setting: " << c.reason;
    // Asked again: answered from the stored status, no second prompt.
    EXPECT_EQ(requestAndWait(*fresh, PhotoAccessLevel::readWrite).status, c.stored) << c.reason;
    EXPECT_EQ(prompter->asked().size(), 1u) << c.reason;
  }
}

TEST_F(AuthorizationTest, APromptIsAnsweredAtMostOnce) {
  static_assert(!std::is_copy_constructible_v<platform::PhotoAuthorizationPrompter::Answer>,
                "an answer has one owner, so a prompter cannot report it twice");
  // A prompt that is never answered: the handler goes unrun, its captures
  // are let go, and nothing is stored.
  auto prompter = std::make_shared<RecordingPrompter>(PhotoAuthorizationStatus::authorized, Answering::dropUnanswered);
  library->setAuthorizationPrompter(prompter);
  // After the move below, the handler's capture is the only owner of this value, so the weak
  // pointer expires exactly when the handler is destroyed.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::atomic<int> calls{0};
  library->requestAuthorization(PhotoAccessLevel::addOnly,
                                [held = std::move(held), &calls](PhotoAuthorizationStatus) { calls.fetch_add(1); });
  // Waits for the queued work before looking, so the zero calls checked below are not just calls
  // yet to come.
  flush(*library);
  EXPECT_EQ(prompter->asked(), std::vector<PhotoAccessLevel>{PhotoAccessLevel::addOnly});
  EXPECT_EQ(calls.load(), 0);
  EXPECT_TRUE(watch.expired()) << "the unanswered handler was destroyed";
  EXPECT_EQ(library->authorizationStatus(PhotoAccessLevel::addOnly), PhotoAuthorizationStatus::notDetermined);
}

TEST_F(AuthorizationTest, WithoutAPrompterARequestIsDeniedAndNothingIsStored) {
  // The fixture sets no prompter. The handler still runs and gets denied, unlike with a dropped
  // prompt, where it never runs.
  EXPECT_EQ(requestAndWait(*library, PhotoAccessLevel::addOnly).status, PhotoAuthorizationStatus::denied);
  // A refusal for want of a prompter is not stored, while one given by a prompter is.
  EXPECT_EQ(library->authorizationStatus(PhotoAccessLevel::addOnly), PhotoAuthorizationStatus::notDetermined);
}

TEST_F(AuthorizationTest, TheSettingIsKeptWithTheLibrary) {
  ASSERT_TRUE(library->setAuthorizationStatus(PhotoAccessLevel::addOnly, PhotoAuthorizationStatus::limited).ok());
  // Closed before the second open, so the status must come from what was written to the folder.
  library.reset();
  auto reopened = phototest::openLibrary(dir / "library");
  EXPECT_EQ(reopened->authorizationStatus(PhotoAccessLevel::addOnly), PhotoAuthorizationStatus::limited);
  EXPECT_EQ(reopened->authorizationStatus(PhotoAccessLevel::readWrite), PhotoAuthorizationStatus::notDetermined);
}

}  // namespace
