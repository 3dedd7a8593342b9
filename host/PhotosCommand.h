// PhotosCommand: `gangway-host photos ...`, what a person does with the
// photo library from outside the application.
//
//   gangway-host photos import [--library DIR] [--album ID] FILES...
//   gangway-host photos albums [--library DIR]
//   gangway-host photos create-album [--library DIR] [--shared] NAME
//
// import copies each photo or video in (printing its identifier), refuses a
// file that is neither with its name and the reason and goes on with the
// rest; on a terminal it shows "imported N/M" as it goes. albums prints one
// line per collection: identifier, type ("smart", "album", "shared",
// "folder") and title, separated by tabs. create-album prints the new
// album's identifier. --library defaults to the host's photo library.
//
// Exit status: 0 when everything was done, 1 when a file was refused or a
// collection could not be made, 2 for unusable arguments or library.
#pragma once

#include <string>
#include <vector>

namespace host {

int runPhotosCommand(const std::vector<std::string>& arguments);

const char* photosUsageText();

}  // namespace host
