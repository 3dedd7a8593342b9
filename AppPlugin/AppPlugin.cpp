/*
 * Answers the web layer's questions about the application and turns platform notifications into
 * plugin events. The constructor fills the method table, load() subscribes and the destructor
 * unsubscribes. State changes pass through observeState() to notifyListeners(), while both kinds
 * of opened URL meet in sendUrlOpen(). The tokens in observers_ are the only state the plugin adds
 * to its base.
 */
#include "AppPlugin/AppPlugin.h"

#include "bridge/Bridge.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/DispatchQueue.h"
#include "platform/Scene.h"
#include "platform/URL.h"

using bridge::BridgeCallPtr;
using bridge::BridgeObject;
using bridge::ReturnType;

AppPlugin::AppPlugin() : NativePlugin("AppPlugin", "App") {
  setMethods({
      method("exitApp", ReturnType::promise, &AppPlugin::exitApp),
      quick(method("getInfo", ReturnType::promise, &AppPlugin::getInfo)),
      method("getAppLanguage", ReturnType::promise, &AppPlugin::getAppLanguage),
      quick(method("getLaunchUrl", ReturnType::promise, &AppPlugin::getLaunchUrl)),
      quick(method("getState", ReturnType::promise, &AppPlugin::getState)),
      method("minimizeApp", ReturnType::promise, &AppPlugin::minimizeApp),
      method("toggleBackButtonHandler", ReturnType::promise, &AppPlugin::toggleBackButtonHandler),
  });
}

// Two removals are needed because load() subscribes in two ways: the URL observers are keyed by
// this object's address, the state observers by the tokens kept in observers_.
AppPlugin::~AppPlugin() {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(static_cast<const void*>(this));
  for (auto& token : observers_) center.removeObserver(token);
}

void AppPlugin::load() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The two URL callbacks capture a plain this, so they rely on the destructor removing them by
  // the same address.
  center.addObserver(this, bridge::ApplicationDelegateHandler::urlOpenNotification,
                     [this](const platform::Notification& n) { handleUrlOpened(n); });
  center.addObserver(this, bridge::ApplicationDelegateHandler::universalLinkNotification,
                     [this](const platform::Notification& n) { handleUniversalLink(n); });
  // Both activity notifications share one event name; listeners tell them apart by isActive alone.
  observeState(platform::Application::didBecomeActiveNotification, "appStateChange", BridgeObject{{"isActive", true}});
  observeState(platform::Application::willResignActiveNotification, "appStateChange", BridgeObject{{"isActive", false}});
  observeState(platform::Application::didEnterBackgroundNotification, "pause", std::nullopt);
  observeState(platform::Application::willEnterForegroundNotification, "resume", std::nullopt);
}

// Subscribes one state notification and forwards it as eventName with fixed data; nullopt sends
// the event without data.
void AppPlugin::observeState(const char* notificationName, const char* eventName,
                             std::optional<BridgeObject> data) {
  // This is empty until a shared_ptr owns the plugin, so the call belongs in load() and not in the
  // constructor: there lock() would always fail and the events would be dropped silently.
  std::weak_ptr<NativePlugin> weakSelf = weak_from_this();
  // The block outlives this call, so it gets its own copy of the name.
  std::string event = eventName;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      notificationName, platform::DispatchQueue::mainShared(), [weakSelf, event, data](const platform::Notification&) {
        if (auto self = weakSelf.lock()) self->notifyListeners(event, data);
      });
  observers_.push_back(std::move(token));
}

// These three are in the method table although they do no work here, so a caller gets an explicit
// unimplemented answer.
void AppPlugin::exitApp(const BridgeCallPtr& call) { call->unimplemented(); }
void AppPlugin::minimizeApp(const BridgeCallPtr& call) { call->unimplemented(); }
void AppPlugin::toggleBackButtonHandler(const BridgeCallPtr& call) { call->unimplemented(); }

void AppPlugin::getInfo(const BridgeCallPtr& call) {
  auto bundle = platform::Bundle::main();
  // Rejects only when there is no dictionary at all; single missing entries are handled below.
  if (!bundle || !bundle->infoDictionary()) {
    call->reject("Unable to get App Info");
    return;
  }
  const auto& info = *bundle->infoDictionary();
  // A key without a value becomes "", so the result has all four fields whatever the bundle leaves
  // out.
  auto text = [&](const char* key) { return platform::anyValue<std::string>(info, key).value_or(""); };
  call->resolve(BridgeObject{{"name", text("CFBundleDisplayName")},
                             {"id", text("CFBundleIdentifier")},
                             {"build", text("CFBundleVersion")},
                             {"version", text("CFBundleShortVersionString")}});
}

void AppPlugin::getAppLanguage(const BridgeCallPtr& call) {
  auto bundle = platform::Bundle::main();
  std::vector<std::string> languages = bundle ? bundle->preferredLocalizations() : std::vector<std::string>{};
  // Having no language is not an error: the call resolves with a null value. For a list of "de",
  // "en" the answer is "de".
  if (languages.empty())
    call->resolve(BridgeObject{{"value", nullptr}});
  else
    call->resolve(BridgeObject{{"value", languages.front()}});
}

void AppPlugin::getLaunchUrl(const BridgeCallPtr& call) {
  std::optional<platform::URL> url;
  // Without a bridge the url stays empty, which ends like having no launch URL: the call resolves
  // without data.
  if (auto* bridge = this->bridge()) url = bridge->appDelegateHandler().lastURL();
  if (url)
    call->resolve(BridgeObject{{"url", url->absoluteString()}});
  else
    call->resolve();
}

void AppPlugin::getState(const BridgeCallPtr& call) {
  // The application state is read on the main queue, since this method itself runs on the
  // transport's thread. The block captures only the call, so it does not depend on the plugin
  // still existing.
  platform::DispatchQueue::main().async([call] {
    auto* application = platform::Application::shared();
    // Without an application object the answer is false, not a rejection.
    bool active = application && application->state() == platform::ApplicationState::active;
    call->resolve(BridgeObject{{"isActive", active}});
  });
}

void AppPlugin::handleUrlOpened(const platform::Notification& notification) { sendUrlOpen(notification); }

void AppPlugin::handleUniversalLink(const platform::Notification& notification) { sendUrlOpen(notification); }

void AppPlugin::sendUrlOpen(const platform::Notification& notification) {
  // The pointer form of any_cast gives nullptr for another payload type instead of throwing, so
  // such a notification is dropped.
  auto* object = std::any_cast<platform::AnyDictionary>(&notification.object);
  if (!object) return;
  notifyListeners("appUrlOpen", makeUrlOpenObject(*object), bridge::Retention::untilConsumed);
}

BridgeObject AppPlugin::makeUrlOpenObject(const platform::AnyDictionary& object) {
  const auto* url = platform::anyGet<platform::URL>(object, "url");
  if (!url) return BridgeObject{};
  platform::AnyDictionary options;
  // Without "options" the dictionary stays empty, and both option texts below become "".
  if (const auto* given = platform::anyGet<platform::AnyDictionary>(object, "options")) options = *given;
  auto optionText = [&](const char* key) { return platform::anyValue<std::string>(options, key).value_or(""); };
  return BridgeObject{{"url", url->absoluteString()},
                      {"iosSourceApplication", optionText(platform::openURLOptionsSourceApplicationKey)},
                      {"iosOpenInPlace", optionText(platform::openURLOptionsOpenInPlaceKey)}};
}
