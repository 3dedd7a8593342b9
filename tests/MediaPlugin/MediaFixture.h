// MediaFixture: a MediaPlugin over a real photo library in a temporary
// folder, a sandbox beside it, a scripted authorization prompt and a
// recorder of each call's answers.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MediaPlugin/MediaPlugin.h"
#include "platform/PhotoLibrary.h"
#include "platform/Sandbox.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/TempDir.h"

namespace mediatest {

// What a test sees of one call. The default value, unresolved with a default rejection, is also
// what MediaFixture::call returns after a timeout.
struct Answer {
  bool resolved = false;
  std::optional<bridge::BridgeObject> data;
  bridge::BridgeRejection rejection;
  int count = 0;  // answers given; exactly one is expected
};

// Keeps the first answer and merely counts later ones, so a second answer cannot overwrite what
// the test inspects. The lock lets the plugin answer from any thread.
class AnswerRecorder : public bridge::CallResponder {
 public:
  void callResolved(const bridge::BridgeCall&, std::optional<bridge::BridgeObject> data, bool) override {
    std::lock_guard lock(mutex_);
    if (answer_.count++ == 0) {
      answer_.resolved = true;
      answer_.data = std::move(data);
    }
    changed_.notify_all();
  }
  void callRejected(const bridge::BridgeCall&, const bridge::BridgeRejection& rejection) override {
    std::lock_guard lock(mutex_);
    if (answer_.count++ == 0) answer_.rejection = rejection;
    changed_.notify_all();
  }
  // Returns a copy of the answer, or nullopt on timeout. The predicate is tested before sleeping,
  // so an answer given before the wait began is not missed. Answers that arrive after the copy do
  // not show in its `count`.
  std::optional<Answer> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return answer_.count > 0; })) return std::nullopt;
    return answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Answer answer_;
};

// Answers each prompt with the next scripted status and counts the prompts.
class ScriptedPrompter : public platform::PhotoAuthorizationPrompter {
 public:
  // `Answer` here is the prompter interface's own type, found in the base class ahead of
  // mediatest::Answer. When the script has run out, the prompt is denied, so a test that expects
  // access must supply one status per prompt.
  void presentAuthorizationPrompt(platform::PhotoAccessLevel level, Answer answer) override {
    std::lock_guard lock(mutex_);
    levels.push_back(level);
    auto status = answers.empty() ? platform::PhotoAuthorizationStatus::denied : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    std::move(answer).run(status);
  }
  std::vector<platform::PhotoAuthorizationStatus> answers;
  // One entry per prompt, in order; an empty list shows that no prompt was presented.
  std::vector<platform::PhotoAccessLevel> levels;

 private:
  std::mutex mutex_;
};

class MediaFixture : public ::testing::Test {
 protected:
  // A suite that overrides this must call it before anything that touches `library_` or `plugin_`,
  // as grantAll does. The prompter is installed before the plugin exists, so no call can reach a
  // library without one.
  void SetUp() override {
    sandbox_ = std::make_shared<platform::Sandbox>(container_.path());
    ASSERT_TRUE(sandbox_->prepare().ok());
    platform::Sandbox::setCurrent(sandbox_);
    auto library = platform::PhotoLibrary::open(libraryFolder_.path());
    ASSERT_TRUE(library.ok()) << library.error().describe();
    library_ = library.value();
    prompter_ = std::make_shared<ScriptedPrompter>();
    library_->setAuthorizationPrompter(prompter_);
    plugin_ = std::make_shared<MediaPlugin>(library_);
  }
  void TearDown() override { platform::Sandbox::setCurrent(nullptr); }

  // Writes the status straight into the library without a prompt. Passing notDetermined makes the
  // next request for that level prompt again.
  void grant(platform::PhotoAccessLevel level = platform::PhotoAccessLevel::readWrite,
             platform::PhotoAuthorizationStatus status = platform::PhotoAuthorizationStatus::authorized) {
    ASSERT_TRUE(library_->setAuthorizationStatus(level, status).ok());
  }
  void grantAll() {
    grant(platform::PhotoAccessLevel::readWrite);
    grant(platform::PhotoAccessLevel::addOnly);
  }

  // Invokes the plugin as the bridge would and blocks until the first answer. On timeout it
  // records a failure and returns a default Answer, which reads as a rejection, so the test goes
  // on without touching a missing value.
  Answer call(const std::string& method, bridge::BridgeObject options = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto recorder = std::make_shared<AnswerRecorder>();
    // Pre-increment gives the ids 1, 2, 3 and so on, distinct within a test.
    auto call = std::make_shared<bridge::BridgeCall>(bridge::BridgeValue(++nextId_), "Media", method,
                                                     std::move(options), recorder);
    plugin_->invoke(call);
    auto answer = recorder->wait(timeout);
    EXPECT_TRUE(answer) << method << " was not answered";
    return answer.value_or(Answer{});
  }

  // Returns the new asset's identifier, or an empty string after recording a failure.
  std::string importFile(const std::string& path, std::optional<std::string> album = std::nullopt) {
    auto identifier = library_->importFile(path, album);
    EXPECT_TRUE(identifier.ok()) << path << ": " << (identifier.ok() ? "" : identifier.error().describe());
    return identifier.ok() ? identifier.value() : "";
  }

  // Closes the library, runs `sql` on its catalogue with the sqlite3 tool
  // (a state the library's own API cannot make: a locked table, a sound)
  // and opens it again under a new plugin.
  void reopenAfter(const std::string& sql) {
    // Both shared pointers are dropped so the library can close before the tool writes to its
    // catalogue. A test that holds its own copy of `library_` would keep the old one open.
    plugin_.reset();
    library_.reset();
    ASSERT_EQ(testsupport::runTool({"sqlite3", libraryFolder_ / "catalogue.sqlite", sql}), 0) << sql;
    auto reopened = platform::PhotoLibrary::open(libraryFolder_.path());
    ASSERT_TRUE(reopened.ok());
    library_ = reopened.value();
    // The reopened library is a new object and needs the prompter again. It is the same prompter,
    // so its remaining script and recorded levels carry over, while pointers taken from the old
    // library or plugin are stale.
    library_->setAuthorizationPrompter(prompter_);
    plugin_ = std::make_shared<MediaPlugin>(library_);
  }

  // Declared first and therefore destroyed last: the folders outlive the sandbox, library and
  // plugin that work in them.
  testsupport::TempDir container_, libraryFolder_, files_;
  std::shared_ptr<platform::Sandbox> sandbox_;
  std::shared_ptr<platform::PhotoLibrary> library_;
  std::shared_ptr<ScriptedPrompter> prompter_;
  std::shared_ptr<MediaPlugin> plugin_;
  long long nextId_ = 0;
};

// Expects a rejection with exactly that message and code.
inline void expectRejected(const Answer& answer, const std::string& message, const std::optional<std::string>& code,
                           const std::string& context = {}) {
  // EXPECT throughout, so one run reports each field that differs, and `context` tells which table
  // row it came from.
  EXPECT_FALSE(answer.resolved) << context;
  EXPECT_EQ(answer.rejection.message, message) << context;
  EXPECT_EQ(answer.rejection.code, code) << context;
  EXPECT_FALSE(answer.rejection.underlyingError) << context;
  EXPECT_FALSE(answer.rejection.data) << context;
}

inline std::string stringAt(const bridge::BridgeObject& object, const char* key) {
  auto* value = object.find(key);
  return value && value->asString() ? *value->asString() : "<none>";
}

}  // namespace mediatest
