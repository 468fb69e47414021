// Glob patterns over labels: "*" matches any run (also none), every other character
// matches itself, case-sensitive, and the whole label must match.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vtl/result.h"

namespace vtl {

class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::string> pieces_;  // literal runs between stars
  bool leading_star_ = false;
  bool trailing_star_ = false;
};

}  // namespace vtl
