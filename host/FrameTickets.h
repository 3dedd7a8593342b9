// FrameTickets: one-time tickets that let the host page's frame into the
// application's origin.
//
// The application is served from its own loopback origin with its own
// secret, which never leaves the host. The host page asks its origin for a
// ticket and puts it in the frame's address (?token=...); the application's
// origin redeems it once, within `lifetime`, for its session cookie. A
// ticket is 256 random bits; at most `capacity` wait at once (the oldest
// goes first). Thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace host {

class FrameTickets {
 public:
  explicit FrameTickets(std::shared_ptr<const platform::Clock> clock,
                        platform::Duration lifetime = std::chrono::seconds(60), std::size_t capacity = 16);

  std::string issue();
  // True once for a ticket that was issued and has not expired; compared in
  // constant time.
  bool redeem(std::string_view ticket);

 private:
  struct Ticket {
    std::string value;
    platform::TimePoint expires;
  };
  std::shared_ptr<const platform::Clock> clock_;
  platform::Duration lifetime_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::deque<Ticket> tickets_;
};

}  // namespace host
