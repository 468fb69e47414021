// The subset of URL Pattern matching used for caller contexts: "scheme://host:*"
// style patterns with exact scheme and host, a port that is "*" or a number, and an
// empty or "/" path, empty query and fragment, which all match anything.
#pragma once

#include <string>
#include <string_view>

#include "vtl/result.h"
#include "vtl/url.h"

namespace vtl {

class UrlPattern {
 public:
  // Refuses (with an error text) every pattern form this matcher does not implement.
  static Result<UrlPattern> compile(std::string_view pattern);
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  bool any_port_ = true;
  std::string port_;  // serialized port when not any ("" = no port)
};

}  // namespace vtl
