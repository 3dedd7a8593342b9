// NotificationCenter: named notifications posted to registered observers.
//
// Two kinds of registration, as the platform's centre has them:
//  - target observers, identified by an observer pointer and removed all at
//    once with removeObserver(observer); called on the posting thread;
//  - block observers, identified by the token that registration returns and
//    removed with removeObserver(token); run on the given queue (inline when
//    the poster is already on it) or, with no queue, on the posting thread.
// Any thread may post, add or remove. Once removeObserver returns, the
// removed observers are never called again: a delivery already running on
// another thread is waited for, and deliveries queued for later are dropped.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/AnyValue.h"

namespace platform {

class DispatchQueue;

struct Notification {
  std::string name;
  std::any object;  // empty when the poster gave none
  AnyDictionary userInfo;
};

using NotificationHandler = std::function<void(const Notification&)>;

// The opaque result of a block registration.
class ObserverToken {
 public:
  virtual ~ObserverToken() = default;
};

class NotificationCenter {
 public:
  static NotificationCenter& defaultCenter();

  void addObserver(const void* observer, std::string name, NotificationHandler target);
  void removeObserver(const void* observer);

  std::shared_ptr<ObserverToken> addObserver(std::string name, std::shared_ptr<DispatchQueue> queue,
                                             NotificationHandler block);
  void removeObserver(const std::shared_ptr<ObserverToken>& token);

  void post(const Notification& notification);
  void post(std::string name, std::any object = {}) { post(Notification{std::move(name), std::move(object), {}}); }

  std::size_t observerCount() const;

 private:
  struct Registration;
  void deactivate(const std::shared_ptr<Registration>& registration);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace platform
