// The process entry of the application: registers the shell's delegate
// classes and hands over to the platform's main loop with AppDelegate as the
// delegate class and no principal class. Returns 0 when the loop returns.
#pragma once

namespace app {

void registerShellClasses();
int appMain(int argc, char** argv);

}  // namespace app
