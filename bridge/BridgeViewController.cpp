/*
 * Hands this controller to the current bridge for plugin loading, if there is one.
 */
#include "bridge/BridgeViewController.h"

#include "bridge/Bridge.h"

namespace bridge {

void BridgeViewController::viewDidLoad() {
  if (auto* bridge = Bridge::current())
    bridge->loadPlugins(std::static_pointer_cast<platform::ViewController>(shared_from_this()));
}

}  // namespace bridge
