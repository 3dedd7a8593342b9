// OnceCallback: a move-only callable that runs at most once.
//
// The type of asynchronous completions: whoever holds the callback owns the
// duty to run it, and running it uses it up (`std::move(cb).run(args...)`),
// so a completion can neither be copied into two places nor be run twice.
// A callback holds any movable callable, including ones that capture
// move-only values (another OnceCallback, a unique_ptr). Destroying a
// callback that never ran destroys its captures; owners that must answer
// anyway (BridgeCall) do so from their own destructor.
//
// A default-constructed or moved-from callback is null; running a null
// callback is a programming error and ends the process. Not thread-safe:
// one owner at a time, as for any value.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

template <class Signature>
class OnceCallback;

template <class R, class... Args>
class OnceCallback<R(Args...)> {
 public:
  OnceCallback() = default;
  OnceCallback(std::nullptr_t) {}
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, OnceCallback> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
  OnceCallback(F&& callable) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(callable))) {}

  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  bool isNull() const { return impl_ == nullptr; }
  explicit operator bool() const { return impl_ != nullptr; }

  // Runs the callable and leaves this callback null; its captures are
  // destroyed once it returns.
  R run(Args... args) && {
    if (!impl_) std::abort();
    std::unique_ptr<Concept> impl = std::move(impl_);
    return impl->call(std::forward<Args>(args)...);
  }

  // Destroys the callable without running it.
  void reset() { impl_.reset(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Model final : Concept {
    template <class G>
    explicit Model(G&& g) : callable(std::forward<G>(g)) {}
    R call(Args... args) override { return std::invoke(callable, std::forward<Args>(args)...); }
    F callable;
  };

  std::unique_ptr<Concept> impl_;
};

}  // namespace platform
