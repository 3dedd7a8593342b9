// A bundle made in a temporary folder for host tests: the demo's launch
// screen, an Info.plist with the given keys and a public/ folder, so one
// part at a time can be spoilt.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "tests/support/HostProcess.h"
#include "tests/support/TempDir.h"

namespace hostcli {

struct BundleParts {
  // Info.plist entries: key -> the XML of its value.
  std::map<std::string, std::string> info{
      {"CFBundleDisplayName", "<string>Test App</string>"},
      {"CFBundleIdentifier", "<string>dev.gangway.test</string>"},
      {"CFBundleVersion", "<string>7</string>"},
      {"CFBundleShortVersionString", "<string>0.7</string>"},
      {"UILaunchStoryboardName", "<string>LaunchScreen</string>"},
  };
  std::optional<std::string> config;  // gangway.config.json, none when empty
  bool publicFolder = true;
};

inline std::string makeBundle(const testsupport::TempDir& dir, const std::string& name, const BundleParts& parts) {
  std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
  for (const auto& [key, value] : parts.info) plist += "<key>" + key + "</key>" + value + "\n";
  plist += "</dict></plist>\n";
  dir.write(name + "/Info.plist", plist);
  dir.write(name + "/LaunchScreen.storyboard",
            testsupport::readFile(testsupport::demoBundle() + "/LaunchScreen.storyboard"));
  if (parts.config) dir.write(name + "/gangway.config.json", *parts.config);
  if (parts.publicFolder) dir.write(name + "/public/index.html", "<!doctype html><title>t</title>\n");
  return dir / name;
}

}  // namespace hostcli
