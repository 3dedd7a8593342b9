// Host: gangway-host's process. run() loads the bundle, its configuration and
// the sandbox, starts the transport once the application has launched and
// runs the main queue on the calling thread until the transport ends or a
// SIGINT/SIGTERM arrives. Exit status: 0 after a clean shutdown, 2 for
// unusable arguments or an unusable bundle (with a one-line reason on
// standard error).
#pragma once

#include <string>
#include <vector>

namespace host {

int runHost(int argc, char** argv);

}  // namespace host
