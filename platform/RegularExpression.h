// RegularExpression: a compiled Perl-compatible pattern (look-around
// included), matched against UTF-8 text.
//
// Immutable once made; any thread may use it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

class RegularExpression {
 public:
  // Compiles `pattern`; a syntax error fails with the domain "RegularExpression".
  static Result<RegularExpression> make(std::string_view pattern);

  // `text` with every match replaced by `replacement` (taken literally).
  std::string replacingMatches(std::string_view text, std::string_view replacement) const;
  bool matches(std::string_view text) const;

 private:
  struct Compiled;
  explicit RegularExpression(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform
