// NativePlugin: the base of every plugin.
//
// A plugin has an identifier (its class name), a jsName (the name the web
// layer calls it by) and a method table. The bridge creates it once, attaches
// it (bridge and configuration section) and calls load() once, on the main
// queue. Method handlers are called on worker threads, those of quick
// methods (BridgeMethod::quick) on the thread that received the call; each
// answers its call.
//
// notifyListeners may be called from any thread; with
// Retention::untilConsumed the bridge holds the event until a listener for
// that name registers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "bridge/BridgeCall.h"
#include "bridge/BridgeMethod.h"
#include "bridge/ConfigSection.h"

namespace bridge {

class Bridge;

enum class Retention { none, untilConsumed };

class NativePlugin : public std::enable_shared_from_this<NativePlugin> {
 public:
  using Handler = std::function<void(const BridgeCallPtr&)>;
  struct MethodEntry {
    BridgeMethod method;
    Handler handler;
  };

  NativePlugin(std::string identifier, std::string jsName);
  virtual ~NativePlugin() = default;
  NativePlugin(const NativePlugin&) = delete;
  NativePlugin& operator=(const NativePlugin&) = delete;

  const std::string& identifier() const { return identifier_; }
  const std::string& jsName() const { return jsName_; }
  const std::vector<BridgeMethod>& pluginMethods() const { return methods_; }
  const BridgeMethod* findMethod(std::string_view name) const;

  // Called once by the bridge, on the main queue, after attach.
  virtual void load() {}

  // Runs the handler of call->methodName(); a name not in the table is
  // answered as not implemented, naming the method.
  void invoke(const BridgeCallPtr& call);

  void notifyListeners(const std::string& eventName, std::optional<BridgeObject> data = std::nullopt,
                       Retention retention = Retention::none);

  Bridge* bridge() const { return bridge_; }
  const ConfigSection& getConfig() const { return config_; }

  // Used by the bridge when it creates the plugin.
  void attach(Bridge* bridge, ConfigSection config);

 protected:
  // Sets the method table, in order; called from the derived constructor:
  //   setMethods({method("getInfo", ReturnType::promise, &AppPlugin::getInfo), ...});
  void setMethods(std::vector<MethodEntry> entries);
  // The same entry, declared quick (BridgeMethod::quick): it must never
  // block, as it runs on the transport's thread.
  static MethodEntry quick(MethodEntry entry) {
    entry.method.quick = true;
    return entry;
  }
  // One entry of the table: the method `handler` of the derived plugin.
  template <class Plugin>
  MethodEntry method(std::string name, ReturnType returnType, void (Plugin::*handler)(const BridgeCallPtr&)) {
    static_assert(std::is_base_of_v<NativePlugin, Plugin>);
    auto* plugin = static_cast<Plugin*>(this);
    return MethodEntry{{std::move(name), returnType},
                       [plugin, handler](const BridgeCallPtr& call) { (plugin->*handler)(call); }};
  }

 private:
  std::string identifier_;
  std::string jsName_;
  std::vector<BridgeMethod> methods_;
  std::unordered_map<std::string, Handler> handlers_;
  Bridge* bridge_ = nullptr;
  ConfigSection config_;
};

using PluginFactory = std::function<std::shared_ptr<NativePlugin>()>;

}  // namespace bridge
