/*
 * Keeps a plugin's method table in two forms: an ordered list for description and lookup, and a
 * map from name to handler for running calls. Events go out through the bridge, which has to be
 * attached first.
 */
#include "bridge/NativePlugin.h"

#include "bridge/Bridge.h"
#include "bridge/BridgeLog.h"

namespace bridge {

NativePlugin::NativePlugin(std::string identifier, std::string jsName)
    : identifier_(std::move(identifier)), jsName_(std::move(jsName)) {}

void NativePlugin::setMethods(std::vector<MethodEntry> entries) {
  methods_.clear();
  handlers_.clear();
  for (auto& entry : entries) {
    methods_.push_back(entry.method);
    // If a name occurs twice, the last handler runs, while findMethod returns the first entry.
    handlers_[entry.method.name] = std::move(entry.handler);
  }
}

const BridgeMethod* NativePlugin::findMethod(std::string_view name) const {
  for (auto& method : methods_)
    if (method.name == name) return &method;
  return nullptr;
}

void NativePlugin::invoke(const BridgeCallPtr& call) {
  auto it = handlers_.find(call->methodName());
  // An empty handler counts as missing, since calling an empty std::function throws.
  if (it == handlers_.end() || !it->second) {
    call->unimplemented(BridgeCall::notImplementedMessage(jsName_, call->methodName()));
    return;
  }
  it->second(call);
}

void NativePlugin::notifyListeners(const std::string& eventName, std::optional<BridgeObject> data,
                                   Retention retention) {
  // Events sent before attach, from a constructor for example, are lost even with
  // Retention::untilConsumed, as the bridge does the holding.
  if (!bridge_) {
    BridgeLog::print("Gangway: event", eventName, "of", jsName_, "dropped: the plugin is not attached");
    return;
  }
  bridge_->sendEvent(jsName_, eventName, std::move(data), retention);
}

void NativePlugin::attach(Bridge* bridge, ConfigSection config) {
  bridge_ = bridge;
  config_ = std::move(config);
}

}  // namespace bridge
