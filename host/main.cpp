/*
 * Runs either the photos command or the host, by first argument.
 */
#include <string>
#include <vector>

#include "host/Host.h"
#include "host/PhotosCommand.h"

int main(int argc, char** argv) {
  // Test argc first: argv[1] is null without arguments.
  if (argc > 1 && std::string(argv[1]) == "photos")
    return host::runPhotosCommand(std::vector<std::string>(argv + 2, argv + argc));
  return host::runHost(argc, argv);
}
