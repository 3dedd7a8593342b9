// CallTrace: what the router tells its call observer (the host's --verbose
// trace): each call as it is received and each answer as it is sent. It
// carries names, the id, the outcome and sizes, never the options or the
// data themselves. The views are valid only during the observer's call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace bridge {

struct CallTrace {
  enum class Kind { call, resolve, reject };
  Kind kind = Kind::call;
  std::uint64_t connection = 0;
  std::string_view id;  // the call's id as JSON text
  std::string_view plugin, method;
  bool keepAlive = false;                // resolve: more answers follow
  std::optional<std::string_view> code;  // reject: its code, when it has one
  std::size_t bytes = 0;                 // size of the message received or sent
  std::chrono::steady_clock::duration elapsed{};  // answers: since the call was received
};

// Called on the thread that receives the call or sends the answer.
using CallObserver = std::function<void(const CallTrace&)>;

}  // namespace bridge
