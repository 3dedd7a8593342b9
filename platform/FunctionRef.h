// FunctionRef: a non-owning reference to a callable, for parameters that are
// called before the function taking them returns.
//
// Two words (the callable's address and a caller); making one allocates
// nothing and copies nothing of the callable. It must not outlive the
// callable it refers to: keep it for parameters, never store it. Calling a
// FunctionRef calls the callable it was made from, as an lvalue.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, std::remove_reference_t<F>&, Args...>)
  FunctionRef(F&& callable) noexcept  // NOLINT(google-explicit-constructor): made where it is passed
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, Args... args) -> R {
          return std::invoke(*static_cast<std::remove_reference_t<F>*>(object), std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

}  // namespace platform
