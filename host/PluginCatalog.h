// The plugins gangway-host creates, in the order the bridge loads them.
#pragma once

#include <vector>

#include "bridge/NativePlugin.h"

namespace host {

std::vector<bridge::PluginFactory> pluginCatalog();

}  // namespace host
