// Result<T, E>: the value of an operation that may fail, carried as a value.
//
// Nothing in the system throws across a plugin method or the bridge; an
// operation that can fail returns a Result and its caller must look at it
// ([[nodiscard]]). E defaults to platform::PlatformError, the error of a
// platform call (domain, code, description).
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/PlatformError.h"

namespace platform {

// Wraps an error so that Result's constructor can tell it from a value even
// when T and E are the same type.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

struct Unit {};  // the value of a Result that carries no value

template <class T, class E = PlatformError>
class [[nodiscard]] Result {
 public:
  using ValueType = T;
  using ErrorType = E;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_convertible_v<F, E>>>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, E> state_;
};

template <class E = PlatformError>
using Status = Result<Unit, E>;

inline Unit ok() { return Unit{}; }

}  // namespace platform

// GW_TRY(result): returns the failure of `result` from the enclosing function.
#define GW_TRY(expr)                                          \
  do {                                                        \
    auto&& gw_try_result_ = (expr);                           \
    if (!gw_try_result_.ok())                                 \
      return ::platform::fail(std::move(gw_try_result_).error()); \
  } while (false)
