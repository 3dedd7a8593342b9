#include "host/ApplicationActions.h"

#include "platform/Application.h"
#include "platform/DispatchQueue.h"
#include "platform/Scene.h"

namespace host {
namespace {

using bridge::BridgeObject;
using platform::Application;

const std::string* stringField(const BridgeObject& message, std::string_view key) {
  const bridge::BridgeValue* value = message.find(key);
  return value ? value->asString() : nullptr;
}

void addStateAction(bridge::SystemActions& actions, const char* name, void (Application::*transition)()) {
  actions.add(name, [transition](const BridgeObject&, bridge::SystemActions::Done done) {
    answerOnMainQueue(std::move(done), [transition]() -> std::optional<std::string> {
      auto* application = Application::shared();
      if (!application) return "The application has not launched";
      (application->*transition)();
      return std::nullopt;
    });
  });
}

}  // namespace

void answerOnMainQueue(bridge::SystemActions::Done done, std::function<std::optional<std::string>()> work) {
  platform::DispatchQueue::main().async(
      [done = std::move(done), work = std::move(work)]() mutable { std::move(done).run(work(), std::nullopt); });
}

void installApplicationActions(bridge::SystemActions& actions) {
  addStateAction(actions, "didBecomeActive", &Application::becomeActive);
  addStateAction(actions, "willResignActive", &Application::resignActive);
  addStateAction(actions, "didEnterBackground", &Application::enterBackground);
  addStateAction(actions, "willEnterForeground", &Application::enterForeground);

  actions.add("openUrl", [](const BridgeObject& message, bridge::SystemActions::Done done) {
    const std::string* text = stringField(message, "url");
    auto url = text ? platform::URL::parse(*text) : std::nullopt;
    if (!url) {
      std::move(done).run("openUrl needs a valid \"url\"", std::nullopt);
      return;
    }
    platform::OpenURLContext context{*url, {}};
    if (const std::string* source = stringField(message, "sourceApplication")) context.options.sourceApplication = *source;
    if (const bridge::BridgeValue* inPlace = message.find("openInPlace"))
      if (const bool* flag = inPlace->asBool()) context.options.openInPlace = *flag;
    answerOnMainQueue(std::move(done), [context]() -> std::optional<std::string> {
      auto* application = Application::shared();
      if (!application) return "The application has not launched";
      application->openURLContexts({context});
      return std::nullopt;
    });
  });

  actions.add("continueUserActivity", [](const BridgeObject& message, bridge::SystemActions::Done done) {
    const std::string* text = stringField(message, "url");
    auto url = text ? platform::URL::parse(*text) : std::nullopt;
    if (!url) {
      std::move(done).run("continueUserActivity needs a valid \"url\"", std::nullopt);
      return;
    }
    auto activity = std::make_shared<platform::UserActivity>();
    activity->activityType = platform::userActivityTypeBrowsingWeb;
    activity->webpageURL = *url;
    answerOnMainQueue(std::move(done), [activity]() -> std::optional<std::string> {
      auto* application = Application::shared();
      if (!application) return "The application has not launched";
      application->continueUserActivity(activity);
      return std::nullopt;
    });
  });

  actions.add("resizeWindow", [](const BridgeObject& message, bridge::SystemActions::Done done) {
    const bridge::BridgeValue* width = message.find("width");
    const bridge::BridgeValue* height = message.find("height");
    auto w = width ? width->asDouble() : std::nullopt;
    auto h = height ? height->asDouble() : std::nullopt;
    if (!w || !h || *w <= 0 || *h <= 0) {
      std::move(done).run("resizeWindow needs a positive \"width\" and \"height\"", std::nullopt);
      return;
    }
    platform::Size size{*w, *h};
    answerOnMainQueue(std::move(done), [size]() -> std::optional<std::string> {
      auto* application = Application::shared();
      auto scene = application ? application->windowScene() : nullptr;
      if (!scene) return "The application has no window scene";
      scene->setScreenSize(size);
      return std::nullopt;
    });
  });
}

}  // namespace host
