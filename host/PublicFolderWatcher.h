// PublicFolderWatcher: tells `gangway-host --dev` when a file under the
// bundle's public/ folder changes, so that the host page reloads the
// application's frame.
//
// inotify watches the folder and every folder below it (new ones too). A
// burst of changes (an editor saving, a build writing many files) is
// reported once, after 100 ms without further change. The callback runs on
// the watcher's own thread. start() returns the reason when the folder
// cannot be watched; the destructor stops and joins the thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <thread>

#include "platform/Result.h"

namespace host {

class PublicFolderWatcher {
 public:
  using Changed = std::function<void()>;

  PublicFolderWatcher(std::string folder, Changed changed);
  ~PublicFolderWatcher();
  PublicFolderWatcher(const PublicFolderWatcher&) = delete;
  PublicFolderWatcher& operator=(const PublicFolderWatcher&) = delete;

  platform::Status<std::string> start();

 private:
  void watchTree(const std::string& folder);
  void run();

  std::string folder_;
  Changed changed_;
  int inotify_ = -1;
  int stop_ = -1;  // an eventfd
  std::map<int, std::string> folders_;  // watch descriptor -> folder; the watcher's thread only, once started
  std::thread thread_;
};

}  // namespace host
