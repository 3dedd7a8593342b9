// QuietPeriod: runs an action once each time a process has been quiet for a
// while (the host trims its heap this way once calls stop coming).
//
// The owner reports quieted() each time its last piece of work ends (the
// bridge's last open call answered); busy() tells whether work is under way
// now. `length` after the last quieted(), with busy() false then, the action
// runs once on `queue`. It does not run again until the next quieted():
// an idle process is left alone, and a process that never quiets never runs
// it. At most one delayed item is pending at a time, however many quieted()
// calls come in between, so a stream of short calls costs a lock each.
//
// Threads: quieted() from any thread; busy() and the action run on `queue`.
// The queue must outlive the QuietPeriod; its pending item holds only a weak
// reference (make it with std::make_shared).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/DispatchQueue.h"

namespace platform {

class QuietPeriod : public std::enable_shared_from_this<QuietPeriod> {
 public:
  QuietPeriod(DispatchQueue& queue, Duration length, std::function<bool()> busy, Task action);

  void quieted();

 private:
  void check();

  DispatchQueue& queue_;
  Duration length_;
  std::function<bool()> busy_;
  Task action_;
  std::mutex mutex_;
  TimePoint lastQuiet_{};
  bool armed_ = false;    // a check is pending on the queue
  bool waiting_ = false;  // quieted() since the action last ran
};

}  // namespace platform
