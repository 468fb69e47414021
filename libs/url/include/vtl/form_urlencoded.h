// application/x-www-form-urlencoded, as the URL Standard defines it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtl::form {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&", skips empty pieces, cuts at the first "=", decodes "+" as space and
// percent-escapes; invalid UTF-8 becomes U+FFFD.
Pairs parse(std::string_view input);
// Name=value pairs joined by "&", each encoded with encode().
std::string serialize(const Pairs& pairs);
// One component: the form-urlencoded percent-encode set, space as "+".
std::string encode(std::string_view value);
// One component: "+" as space, percent-decoding, UTF-8 decoding with replacement.
std::string decode(std::string_view value);

}  // namespace vtl::form
