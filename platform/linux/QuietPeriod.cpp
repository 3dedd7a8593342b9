#include "platform/QuietPeriod.h"

namespace platform {

QuietPeriod::QuietPeriod(DispatchQueue& queue, Duration length, std::function<bool()> busy, Task action)
    : queue_(queue), length_(length), busy_(std::move(busy)), action_(std::move(action)) {}

void QuietPeriod::quieted() {
  std::lock_guard lock(mutex_);
  lastQuiet_ = queue_.now();
  waiting_ = true;
  if (armed_) return;  // the pending check looks at lastQuiet_ again
  armed_ = true;
  queue_.asyncAfter(length_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->check();
  });
}

void QuietPeriod::check() {
  Duration left{};
  {
    std::lock_guard lock(mutex_);
    left = lastQuiet_ + length_ - queue_.now();
    if (left <= Duration::zero()) armed_ = false;
  }
  if (left > Duration::zero()) {
    // Work ended again meanwhile: the period starts from then.
    queue_.asyncAfter(left, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->check();
    });
    return;
  }
  // Busy now: the work under way reports quieted() when it ends.
  if (busy_ && busy_()) return;
  {
    std::lock_guard lock(mutex_);
    if (!waiting_) return;
    waiting_ = false;
  }
  action_();
}

}  // namespace platform
