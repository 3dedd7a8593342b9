#include "host/PluginCatalog.h"

#include "AppPlugin/AppPlugin.h"

namespace host {

std::vector<bridge::PluginFactory> pluginCatalog() {
  return {
      [] { return std::make_shared<AppPlugin>(); },
  };
}

}  // namespace host
