// TAVFILEError: what every error kind of the library offers: a fixed,
// human-readable description (its message) and equality.
#pragma once

#include <concepts>
#include <string>

template <class E>
concept TAVFILEError = std::equality_comparable<E> && requires(const E& error) {
  { error.localizedDescription() } -> std::convertible_to<std::string>;
};
