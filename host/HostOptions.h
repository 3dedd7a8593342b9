// HostOptions: gangway-host's command line.
//
//   gangway-host [--stdio | --port N] [--data-dir DIR] [--photo-library DIR]
//                [--device phone|tablet] [--dev] BUNDLE_DIR
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace host {

enum class Transport { stdio, web };
enum class DeviceIdiom { phone, tablet };

struct HostOptions {
  Transport transport = Transport::web;
  std::uint16_t port = 0;
  std::optional<std::string> dataDir;
  std::optional<std::string> photoLibrary;
  DeviceIdiom device = DeviceIdiom::phone;
  // Development only (web mode): secrets and ports kept across restarts,
  // public/ watched, localhost accepted beside 127.0.0.1.
  bool dev = false;
  std::string bundleDir;
};

// The options, or a one-line reason why the arguments are unusable.
platform::Result<HostOptions, std::string> parseHostOptions(const std::vector<std::string>& arguments);

const char* usageText();

}  // namespace host
