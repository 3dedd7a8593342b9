/*
 * Builds the list of factories through which the plugins are made: building it creates no plugin,
 * and each call of a factory returns a new, shared instance.
 */
#include "host/PluginCatalog.h"

#include "AppPlugin/AppPlugin.h"
#include "FilesystemPlugin/FilesystemPlugin.h"
#include "MediaPlugin/MediaPlugin.h"
#include "SharePlugin/SharePlugin.h"
#include "SplashScreenPlugin/SplashScreenPlugin.h"

namespace host {

std::vector<bridge::PluginFactory> pluginCatalog() {
  return {
      [] { return std::make_shared<AppPlugin>(); },
      [] { return std::make_shared<FilesystemPlugin>(); },
      [] { return std::make_shared<MediaPlugin>(); },
      [] { return std::make_shared<SplashScreenPlugin>(); },
      [] { return std::make_shared<SharePlugin>(); },
  };
}

}  // namespace host
