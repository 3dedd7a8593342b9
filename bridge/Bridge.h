// Bridge: the host of the web view, as the plugins see it.
//
// One per process (current()). It holds the application configuration, the
// web-view controller and its view, the application-delegate handler and the
// plugins, and it routes plugin events to the web layer through its router.
// loadPlugins runs once, on the main queue; the accessors are safe from any
// thread once it has run. The router is declared here only: a plugin sees
// the bridge, not how calls reach it (include bridge/BridgeRouter.h for that).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/AppConfiguration.h"
#include "bridge/ApplicationDelegateHandler.h"
#include "bridge/NativePlugin.h"
#include "platform/View.h"
#include "platform/ViewController.h"

namespace bridge {

class BridgeRouter;

class Bridge {
 public:
  Bridge(AppConfiguration config, std::vector<PluginFactory> factories);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  static Bridge* current();
  static void setCurrent(Bridge* bridge);

  std::shared_ptr<platform::ViewController> viewController() const;
  // The web view: the view controller's view.
  std::shared_ptr<platform::View> webView() const;
  const AppConfiguration& config() const { return config_; }
  ApplicationDelegateHandler& appDelegateHandler() { return appDelegateHandler_; }

  // Creates each plugin once, attaches it and calls its load hook, in the
  // order of the factories. Later calls do nothing.
  void loadPlugins(const std::shared_ptr<platform::ViewController>& controller);
  bool pluginsLoaded() const { return loaded_.load(); }
  std::shared_ptr<NativePlugin> plugin(std::string_view jsName) const;
  std::vector<std::shared_ptr<NativePlugin>> plugins() const;
  // Destroys the plugins (shutdown, and tests of what happens after).
  void unloadPlugins();

  void sendEvent(const std::string& jsName, const std::string& eventName, std::optional<BridgeObject> data,
                 Retention retention);

  BridgeRouter& router() { return *router_; }

 private:
  AppConfiguration config_;
  std::vector<PluginFactory> factories_;
  ApplicationDelegateHandler appDelegateHandler_;
  mutable std::mutex mutex_;
  std::weak_ptr<platform::ViewController> viewController_;
  std::vector<std::shared_ptr<NativePlugin>> plugins_;
  std::atomic<bool> loaded_{false};
  std::unique_ptr<BridgeRouter> router_;
};

}  // namespace bridge
