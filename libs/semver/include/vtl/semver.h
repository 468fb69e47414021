// Semantic versions: major.minor.patch, pre-release identifiers and build metadata.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vtl/result.h"

namespace vtl {

struct SemVer {
  using Identifier = std::variant<uint64_t, std::string>;  // numeric or alphanumeric

  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<Identifier> pre;     // "beta.6.1" -> {"beta", 6, 1}
  std::vector<std::string> build;  // build metadata identifiers

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  std::string pre_string() const;  // "beta.6.1"
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

}  // namespace vtl
