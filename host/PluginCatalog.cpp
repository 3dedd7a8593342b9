#include "host/PluginCatalog.h"

#include "AppPlugin/AppPlugin.h"
#include "FilesystemPlugin/FilesystemPlugin.h"

namespace host {

std::vector<bridge::PluginFactory> pluginCatalog() {
  return {
      [] { return std::make_shared<AppPlugin>(); },
      [] { return std::make_shared<FilesystemPlugin>(); },
  };
}

}  // namespace host
