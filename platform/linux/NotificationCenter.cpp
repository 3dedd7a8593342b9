/*
 * Keeps a list of registrations under mutex_ and hands each posted notification to the handlers
 * registered under its name, on the posting thread or on the registration's queue. post() copies
 * the matches and delivers after releasing mutex_, so a handler may add, remove or post itself.
 * Removal takes a registration off the list first and then clears its active flag, which stops
 * deliveries that were already copied or queued.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

#include "platform/DispatchQueue.h"

namespace platform {

struct NotificationCenter::Registration : ObserverToken {
  const void* observer = nullptr;  // set for target observers
  std::string name;
  std::shared_ptr<DispatchQueue> queue;
  NotificationHandler handler;
  // Held while the handler runs, so removal waits for a running delivery.
  std::recursive_mutex deliveryMutex;
  bool active = true;

  void deliver(const Notification& notification) {
    // The mutex is recursive so that a handler can remove its own registration, or post again, on
    // the thread that is delivering to it.
    std::lock_guard lock(deliveryMutex);
    if (active) handler(notification);
  }
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

void NotificationCenter::addObserver(const void* observer, std::string name, NotificationHandler target) {
  auto registration = std::make_shared<Registration>();
  registration->observer = observer;
  registration->name = std::move(name);
  registration->handler = std::move(target);
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(registration));
}

std::shared_ptr<ObserverToken> NotificationCenter::addObserver(std::string name,
                                                               std::shared_ptr<DispatchQueue> queue,
                                                               NotificationHandler block) {
  auto registration = std::make_shared<Registration>();
  registration->name = std::move(name);
  registration->queue = std::move(queue);
  registration->handler = std::move(block);
  std::lock_guard lock(mutex_);
  registrations_.push_back(registration);
  return registration;
}

void NotificationCenter::deactivate(const std::shared_ptr<Registration>& registration) {
  std::lock_guard lock(registration->deliveryMutex);
  registration->active = false;
}

void NotificationCenter::removeObserver(const void* observer) {
  std::vector<std::shared_ptr<Registration>> removed;
  {
    std::lock_guard lock(mutex_);
    auto split = std::stable_partition(registrations_.begin(), registrations_.end(),
                                       [&](const auto& r) { return r->observer != observer || !observer; });
    removed.assign(split, registrations_.end());
    registrations_.erase(split, registrations_.end());
  }
  // Done after mutex_ is released, because deactivate() may wait for a running handler, and that
  // handler may need mutex_.
  for (auto& registration : removed) deactivate(registration);
}

void NotificationCenter::removeObserver(const std::shared_ptr<ObserverToken>& token) {
  auto registration = std::dynamic_pointer_cast<Registration>(token);
  // A null token, or one of another type, is ignored.
  if (!registration) return;
  {
    std::lock_guard lock(mutex_);
    std::erase(registrations_, registration);
  }
  deactivate(registration);
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard lock(mutex_);
    for (auto& registration : registrations_)
      if (registration->name == notification.name) matching.push_back(registration);
  }
  for (auto& registration : matching) {
    if (registration->queue && !registration->queue->isCurrent()) {
      // The captured copies keep the registration and the notification alive until the queue runs
      // the block.
      registration->queue->async([registration, notification] { registration->deliver(notification); });
    } else {
      registration->deliver(notification);
    }
  }
}

std::size_t NotificationCenter::observerCount() const {
  std::lock_guard lock(mutex_);
  return registrations_.size();
}

}  // namespace platform
