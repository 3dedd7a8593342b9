/*
 * Watches a folder tree with inotify and turns bursts of events into single callbacks. start()
 * opens an inotify descriptor and an eventfd, registers the existing folders and launches the
 * thread; run() then polls both descriptors and registers folders as they appear. The destructor
 * signals through the eventfd and joins before either descriptor is closed.
 */
#include "host/PublicFolderWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace host {
namespace {

constexpr std::uint32_t watchedEvents =
    IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF;
constexpr int quietMilliseconds = 100;

}  // namespace

PublicFolderWatcher::PublicFolderWatcher(std::string folder, Changed changed)
    : folder_(std::move(folder)), changed_(std::move(changed)) {}

// The join waits for a callback in progress, so the callback must not destroy the watcher itself.
// After a failed start() there is no thread, but opened descriptors are still closed.
PublicFolderWatcher::~PublicFolderWatcher() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (stop_ >= 0) ::close(stop_);
}

platform::Status<std::string> PublicFolderWatcher::start() {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  if (inotify_ < 0 || stop_ < 0) return platform::fail(std::string("cannot watch public/: ") + std::strerror(errno));
  if (::access(folder_.c_str(), R_OK | X_OK) != 0)
    return platform::fail("cannot watch " + folder_ + ": " + std::strerror(errno));
  folders_.clear();
  watchTree(folder_);
  thread_ = std::thread([this] { run(); });
  return platform::Unit{};
}

void PublicFolderWatcher::watchTree(const std::string& folder) {
  int wd = ::inotify_add_watch(inotify_, folder.c_str(), watchedEvents);
  if (wd >= 0) folders_[wd] = folder;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_directory(error) || it->is_symlink(error)) continue;
    // A folder is watched before the iterator descends into it, so a subfolder created meanwhile
    // raises an event. Watching a folder twice yields the same descriptor, which just rewrites its
    // entry.
    int child = ::inotify_add_watch(inotify_, it->path().c_str(), watchedEvents);
    if (child >= 0) folders_[child] = it->path().string();
  }
}

void PublicFolderWatcher::run() {
  alignas(inotify_event) char buffer[16 * 1024];
  bool pending = false;
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    // With events at 0, 60 and 130 ms the report comes at about 230 ms; with nothing pending the
    // wait has no limit.
    int ready = ::poll(fds, 2, pending ? quietMilliseconds : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (ready == 0) {
      // Quiet for a while after the last change: one report for the burst.
      pending = false;
      changed_();
      continue;
    }
    ssize_t length = ::read(inotify_, buffer, sizeof buffer);
    if (length <= 0) continue;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Names vary in length, so the step adds event->len to the fixed header.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      pending = true;
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
        auto parent = folders_.find(event->wd);
        if (parent != folders_.end()) watchTree(parent->second + "/" + event->name);
      }
      if (event->mask & IN_IGNORED) folders_.erase(event->wd);
    }
  }
}

}  // namespace host
