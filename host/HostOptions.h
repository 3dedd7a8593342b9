// HostOptions: gangway-host's command line.
//
//   gangway-host [--stdio | --port N] [--data-dir DIR] [--photo-library DIR]
//                [--device phone|tablet] [--open-url URL] [--verbose] [--dev] BUNDLE_DIR
//
// "--help" anywhere (after a subcommand too) asks for the usage instead.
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
  // The URL the application is launched with (a cold start from a deep
  // link), percent-encoded where it was typed with spaces or non-ASCII text.
  std::optional<std::string> openUrl;
  // One line on standard error per call and per answer.
  bool verbose = false;
};

// The options, or a one-line reason why the arguments are unusable.
platform::Result<HostOptions, std::string> parseHostOptions(const std::vector<std::string>& arguments);

// The usage of gangway-host and its subcommands, several lines, ending in a
// line break.
const char* usageText();

// Whether the arguments ask for the usage ("--help" or "-h" anywhere).
bool wantsHelp(const std::vector<std::string>& arguments);

}  // namespace host
