// AppPlugin ("App"): application information, language, launch URL and
// state, and the events "appStateChange", "pause", "resume" and
// "appUrlOpen" (the last kept until a listener consumes it).
//
// load() registers two target observers (the bridge's URL-open and
// universal-link notifications) and four block observers on the main queue
// for the application-state notifications; the blocks hold the plugin
// weakly. The destructor removes all of them, so nothing is sent afterwards.
// getInfo, getLaunchUrl and getState are quick methods (memory only, or
// handed to the main queue): they run on the transport's thread.
#pragma once

#include <memory>
#include <vector>

#include "bridge/NativePlugin.h"
#include "platform/AnyValue.h"
#include "platform/NotificationCenter.h"

class AppPlugin : public bridge::NativePlugin {
 public:
  AppPlugin();
  ~AppPlugin() override;

  void load() override;

  void exitApp(const bridge::BridgeCallPtr& call);
  void getInfo(const bridge::BridgeCallPtr& call);
  void getAppLanguage(const bridge::BridgeCallPtr& call);
  void getLaunchUrl(const bridge::BridgeCallPtr& call);
  void getState(const bridge::BridgeCallPtr& call);
  void minimizeApp(const bridge::BridgeCallPtr& call);
  void toggleBackButtonHandler(const bridge::BridgeCallPtr& call);

  void handleUrlOpened(const platform::Notification& notification);
  void handleUniversalLink(const platform::Notification& notification);

  // The URL-open object for a notification's dictionary; empty when it has
  // no usable "url".
  static bridge::BridgeObject makeUrlOpenObject(const platform::AnyDictionary& object);

  const std::vector<std::shared_ptr<platform::ObserverToken>>& observers() const { return observers_; }

 private:
  void observeState(const char* notificationName, const char* eventName, std::optional<bridge::BridgeObject> data);
  void sendUrlOpen(const platform::Notification& notification);

  std::vector<std::shared_ptr<platform::ObserverToken>> observers_;
};
