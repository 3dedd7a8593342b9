// Overloaded: a visitor made of lambdas, one per alternative, for the
// exhaustive std::visit over the system's closed variants.
#pragma once

namespace platform {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace platform
