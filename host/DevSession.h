// DevSession: what `gangway-host --dev` keeps across restarts, so that an
// open tab reconnects by itself: both origins' ports and secrets and the
// control token, in the control file beside the sandbox (DIR.control, mode
// 0600, see OpenUrlCommand). Development only: without --dev the control
// file holds the port and the control token alone and every launch makes
// fresh secrets.
//
// A control file that is not a regular file of this user readable by it
// alone, or whose secrets are not 64 hex digits, is not used (a fresh
// session is made).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/BridgeValue.h"

namespace host {

struct DevSession {
  std::uint16_t port = 0, applicationPort = 0;
  std::string sessionSecret, applicationSecret, controlToken;

  // The session kept in that control file, or nothing.
  static std::optional<DevSession> read(const std::string& controlFile);
  // Fresh secrets, no ports.
  static DevSession fresh();
  // The fields the control file keeps beside its port and token.
  bridge::BridgeObject keptFields() const;
};

}  // namespace host
