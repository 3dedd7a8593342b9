// The "system" actions that drive the application as a device would: state
// changes, opened URLs, universal links and window sizes. Each runs on the
// main queue and is answered once the platform event has been delivered.
#pragma once

#include "bridge/BridgeRouter.h"

namespace host {

void installApplicationActions(bridge::SystemActions& actions);

// Runs `work` on the main queue and answers the action with its error, if
// any, once it has run.
void answerOnMainQueue(bridge::SystemActions::Done done,
                       std::function<std::optional<std::string>()> work);

}  // namespace host
