/*
 * Keeps the one installed host behind a mutex and forwards view and controller events to it,
 * dropping them while none is installed. Callers work on a copied shared pointer, so the lock is
 * not held during host calls.
 */
#include "platform/UserInterfaceHost.h"

#include <atomic>
#include <mutex>

#include "platform/DispatchQueue.h"

namespace platform {
namespace {
std::mutex hostMutex;
std::shared_ptr<UserInterfaceHost> installedHost;
std::atomic<bool> announcePending{false};
}  // namespace

std::shared_ptr<UserInterfaceHost> UserInterfaceHost::current() {
  std::lock_guard lock(hostMutex);
  return installedHost;
}

void UserInterfaceHost::setCurrent(std::shared_ptr<UserInterfaceHost> host) {
  std::lock_guard lock(hostMutex);
  installedHost = std::move(host);
}

void UserInterfaceHost::setNeedsAnnounce() {
  if (!current()) return;
  if (announcePending.exchange(true)) return;
  DispatchQueue::main().async([] {
    // Cleared before the call, so a change made during viewsChanged queues another announcement
    // instead of being absorbed by this one.
    announcePending.store(false);
    if (auto host = current()) host->viewsChanged();
  });
}

void UserInterfaceHost::presented(const std::shared_ptr<ViewController>& controller) {
  if (auto host = current()) host->viewControllerPresented(controller);
}

void UserInterfaceHost::dismissed(const std::shared_ptr<ViewController>& controller) {
  if (auto host = current()) host->viewControllerDismissed(controller);
}

}  // namespace platform
