/*
 * Builds the plugins from their factories, hands them out by name and passes their events to the
 * router. One mutex guards the plugin list and the weakly held view controller. Factories, attach
 * and load hooks run without it, so they can call the accessors that lock it.
 */
#include "bridge/Bridge.h"

#include "bridge/BridgeLog.h"
#include "bridge/BridgeRouter.h"

namespace bridge {
namespace {
std::atomic<Bridge*> currentBridge{nullptr};
}

Bridge::Bridge(AppConfiguration config, std::vector<PluginFactory> factories)
    : config_(std::move(config)), factories_(std::move(factories)), router_(std::make_unique<BridgeRouter>(*this)) {}

Bridge::~Bridge() {
  // The router shuts down while the plugins still exist.
  router_->shutdown();
  unloadPlugins();
  Bridge* self = this;
  // Clears the pointer only if it still names this bridge, so another one set since then stays
  // current.
  currentBridge.compare_exchange_strong(self, nullptr);
}

Bridge* Bridge::current() { return currentBridge.load(); }

void Bridge::setCurrent(Bridge* bridge) { currentBridge.store(bridge); }

std::shared_ptr<platform::ViewController> Bridge::viewController() const {
  std::lock_guard lock(mutex_);
  return viewController_.lock();
}

std::shared_ptr<platform::View> Bridge::webView() const {
  auto controller = viewController();
  if (!controller || !controller->isViewLoaded()) return nullptr;
  return controller->view();
}

void Bridge::loadPlugins(const std::shared_ptr<platform::ViewController>& controller) {
  if (loaded_.load()) return;
  std::vector<std::shared_ptr<NativePlugin>> created;
  {
    std::lock_guard lock(mutex_);
    viewController_ = controller;
  }
  for (auto& factory : factories_) {
    auto plugin = factory();
    if (!plugin) continue;
    plugin->attach(this, config_.section(plugin->jsName()));
    created.push_back(plugin);
  }
  {
    // Published before the load hooks run, so a hook can look up even a plugin whose own load
    // comes later.
    std::lock_guard lock(mutex_);
    plugins_ = created;
  }
  for (auto& plugin : created) plugin->load();
  loaded_.store(true);
}

std::shared_ptr<NativePlugin> Bridge::plugin(std::string_view jsName) const {
  std::lock_guard lock(mutex_);
  // If two plugins share a name, the one from the earlier factory wins.
  for (auto& plugin : plugins_)
    if (plugin->jsName() == jsName) return plugin;
  return nullptr;
}

std::vector<std::shared_ptr<NativePlugin>> Bridge::plugins() const {
  std::lock_guard lock(mutex_);
  return plugins_;
}

void Bridge::unloadPlugins() {
  std::vector<std::shared_ptr<NativePlugin>> released;
  {
    std::lock_guard lock(mutex_);
    // Lookups find nothing from here on, but a plugin still held by a caller outlives the unload.
    released.swap(plugins_);
  }
  // Destroyed in reverse order of creation, outside the lock.
  while (!released.empty()) released.pop_back();
}

void Bridge::sendEvent(const std::string& jsName, const std::string& eventName, std::optional<BridgeObject> data,
                       Retention retention) {
  router_->deliverEvent(jsName, eventName, std::move(data), retention);
}

}  // namespace bridge
