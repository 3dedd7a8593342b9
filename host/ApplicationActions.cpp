/*
 * Adds to a SystemActions table the handlers that drive the application: four state transitions,
 * opening a URL, continuing a web browsing activity and resizing the window. The handlers that
 * need fields check them first and answer a bad message at once. Otherwise `done` travels with the
 * work through withApplication to answerOnMainQueue, so the application is touched only on the
 * main queue. What the work returns becomes the first argument of `done`: no value for success, a
 * text for a refusal. Each path moves `done` on and runs it once.
 */
#include "host/ApplicationActions.h"

#include "platform/Application.h"
#include "platform/DispatchQueue.h"
#include "platform/Scene.h"

namespace host {
namespace {

using bridge::BridgeObject;
using platform::Application;

// Null stands both for a missing key and for a value that is not a string. The result points to
// text held elsewhere, so copy it before queueing work.
const std::string* stringField(const BridgeObject& message, std::string_view key) {
  const bridge::BridgeValue* value = message.find(key);
  return value ? value->asString() : nullptr;
}

// A missing, non-string or unparsable "url" all give no value, so callers need a single check.
std::optional<platform::URL> urlField(const BridgeObject& message) {
  const std::string* text = stringField(message, "url");
  return text ? platform::URL::parse(*text) : std::nullopt;
}

using Refusal = std::optional<std::string>;

// Runs `work` on the main queue with the shared application and answers
// `done` with what it refuses; without an application the answer is
// `missing`.
void withApplication(bridge::SystemActions::Done done, std::string missing,
                     std::function<Refusal(Application&)> work) {
  answerOnMainQueue(std::move(done), [missing = std::move(missing), work = std::move(work)]() -> Refusal {
    // Looked up when the queued work runs, not when the message arrives, so an application that
    // launches in between is still found.
    auto* application = Application::shared();
    if (!application) return missing;
    return work(*application);
  });
}

void withApplication(bridge::SystemActions::Done done, std::function<void(Application&)> work) {
  // The three arguments select the overload above; with two this function would call itself.
  withApplication(std::move(done), "The application has not launched",
                  [work = std::move(work)](Application& application) -> Refusal {
                    work(application);
                    return std::nullopt;
                  });
}

void addStateAction(bridge::SystemActions& actions, const char* name, void (Application::*transition)()) {
  actions.add(name, [transition](const BridgeObject&, bridge::SystemActions::Done done) {
    withApplication(std::move(done), [transition](Application& application) { (application.*transition)(); });
  });
}

}  // namespace

void answerOnMainQueue(bridge::SystemActions::Done done, std::function<std::optional<std::string>()> work) {
  // The lambda is mutable because running `done` moves from the captured copy. `work()` is
  // evaluated as an argument, so the answer goes out only after the work has finished.
  platform::DispatchQueue::main().async(
      [done = std::move(done), work = std::move(work)]() mutable { std::move(done).run(work(), std::nullopt); });
}

void installApplicationActions(bridge::SystemActions& actions) {
  addStateAction(actions, "didBecomeActive", &Application::becomeActive);
  addStateAction(actions, "willResignActive", &Application::resignActive);
  addStateAction(actions, "didEnterBackground", &Application::enterBackground);
  addStateAction(actions, "willEnterForeground", &Application::enterForeground);

  actions.add("openUrl", [](const BridgeObject& message, bridge::SystemActions::Done done) {
    auto url = urlField(message);
    if (!url) {
      std::move(done).run("openUrl needs a valid \"url\"", std::nullopt);
      return;
    }
    // The context owns its values, as the queued work may run after `message` is gone. Optional
    // fields that are absent or of the wrong kind keep their defaults instead of causing a
    // refusal.
    platform::OpenURLContext context{*url, {}};
    if (const std::string* source = stringField(message, "sourceApplication")) context.options.sourceApplication = *source;
    if (const bridge::BridgeValue* inPlace = message.find("openInPlace"))
      if (const bool* flag = inPlace->asBool()) context.options.openInPlace = *flag;
    withApplication(std::move(done), [context](Application& application) { application.openURLContexts({context}); });
  });

  actions.add("continueUserActivity", [](const BridgeObject& message, bridge::SystemActions::Done done) {
    auto url = urlField(message);
    if (!url) {
      std::move(done).run("continueUserActivity needs a valid \"url\"", std::nullopt);
      return;
    }
    auto activity = std::make_shared<platform::UserActivity>();
    activity->activityType = platform::userActivityTypeBrowsingWeb;
    activity->webpageURL = *url;
    withApplication(std::move(done),
                    [activity](Application& application) { application.continueUserActivity(activity); });
  });

  actions.add("resizeWindow", [](const BridgeObject& message, bridge::SystemActions::Done done) {
    const bridge::BridgeValue* width = message.find("width");
    const bridge::BridgeValue* height = message.find("height");
    auto w = width ? width->asDouble() : std::nullopt;
    auto h = height ? height->asDouble() : std::nullopt;
    // The presence tests come first, so an empty optional is never dereferenced. A size of 800 by
    // 0 is refused here, before anything is queued.
    if (!w || !h || *w <= 0 || *h <= 0) {
      std::move(done).run("resizeWindow needs a positive \"width\" and \"height\"", std::nullopt);
      return;
    }
    platform::Size size{*w, *h};
    const std::string noScene = "The application has no window scene";
    // The same text answers both a missing application and an application without a window scene.
    withApplication(std::move(done), noScene, [size, noScene](Application& application) -> Refusal {
      auto scene = application.windowScene();
      if (!scene) return noScene;
      scene->setScreenSize(size);
      return std::nullopt;
    });
  });
}

}  // namespace host
