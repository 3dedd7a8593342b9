/*
 * Keeps issued random tickets with their expiry times in one mutex-guarded queue, and removes a
 * ticket as it is redeemed, so a second try fails.
 */
#include "host/FrameTickets.h"

#include "host/WebAccessGuard.h"

namespace host {

// A capacity of 0 becomes 1, since issue() would otherwise pop from an empty queue.
FrameTickets::FrameTickets(std::shared_ptr<const platform::Clock> clock, platform::Duration lifetime,
                           std::size_t capacity)
    : clock_(std::move(clock)), lifetime_(lifetime), capacity_(std::max<std::size_t>(1, capacity)) {}

std::string FrameTickets::issue() {
  std::string value = WebAccessGuard::randomSecret();
  std::lock_guard lock(mutex_);
  if (tickets_.size() >= capacity_) tickets_.pop_front();
  tickets_.push_back({value, clock_->now() + lifetime_});
  return value;
}

bool FrameTickets::redeem(std::string_view ticket) {
  std::lock_guard lock(mutex_);
  const platform::TimePoint now = clock_->now();
  bool found = false;
  for (auto it = tickets_.begin(); it != tickets_.end();) {
    // Every ticket is compared, so the time taken says nothing of which matched.
    bool match = WebAccessGuard::constantTimeEquals(it->value, ticket);
    // Expired tickets are swept out here as well; one whose expiry equals now is already refused.
    if (match || it->expires <= now) {
      found = found || (match && it->expires > now);
      it = tickets_.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

}  // namespace host
