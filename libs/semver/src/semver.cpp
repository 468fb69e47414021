/*
 * Turns version text into a SemVer and back. SemVer::parse hands the text to parse_parts, which
 * cuts off build metadata, then the pre-release, and checks the three numbers that remain before
 * the identifiers. The first broken rule ends the parse with a short reason, which parse wraps in
 * a message quoting the whole input. Numbers with leading zeros are refused and other identifiers
 * are kept as written, so an accepted text prints back unchanged.
 */
#include "vtl/semver.h"

#include <charconv>

namespace vtl {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
// True for empty text as well, so callers rule that out first.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric identifier: digits only, no leading zero, fits in 64 bits.
Result<uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (s.empty()) return make_error("empty " + std::string(what));
  if (!all_digits(s)) return make_error("invalid character in " + std::string(what));
  if (s.size() > 1 && s[0] == '0') return make_error("leading zero in " + std::string(what));
  uint64_t value = 0;
  // With only digits left, overflow is the one way to fail: 18446744073709551616, which is 2^64,
  // no longer fits.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return make_error(std::string(what) + " is too large");
  }
  return value;
}

// Keeps empty parts, so "a..b" gives "a", "" and "b", and empty text gives one empty part; callers
// rely on this to notice missing pieces. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

Status check_identifier(std::string_view id, std::string_view what) {
  if (id.empty()) return make_error("empty " + std::string(what) + " identifier");
  for (char c : id) {
    if (!is_identifier_char(c)) return make_error("invalid character in " + std::string(what));
  }
  return ok_status();
}

Result<SemVer> parse_parts(std::string_view text) {
  SemVer v;
  std::string_view build;
  std::string_view pre;
  // The flags tell "1.2.3-" from "1.2.3": both leave pre empty, but the first must be refused.
  bool has_build = false;
  bool has_pre = false;
  // The plus goes first because build metadata may contain dashes: in "1.0.0+y-z" a search for the
  // dash would find a false pre-release "z". A second plus stays in build and is refused there.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    has_build = true;
  }
  // Only the first dash separates, so "1.0.0-alpha-1" has the single identifier "alpha-1".
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    has_pre = true;
  }

  const auto core = split_dots(text);
  if (core.size() != 3) return make_error("expected major.minor.patch");
  const char* names[] = {"major version", "minor version", "patch version"};
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto n = parse_number(core[i], names[i]);
    if (!n.ok()) return std::move(n).take_error();
    *fields[i] = *n;
  }

  if (has_pre) {
    for (std::string_view id : split_dots(pre)) {
      if (auto s = check_identifier(id, "pre-release"); !s.ok()) return std::move(s).take_error();
      // "10" is stored as a number, "01" is refused by parse_number, and "01a" stays a string.
      if (all_digits(id)) {
        auto n = parse_number(id, "numeric pre-release identifier");
        if (!n.ok()) return std::move(n).take_error();
        v.pre.emplace_back(*n);
      } else {
        v.pre.emplace_back(std::string(id));
      }
    }
  }
  if (has_build) {
    for (std::string_view id : split_dots(build)) {
      // Build identifiers may have leading zeros; they never take part in ordering.
      if (auto s = check_identifier(id, "build metadata"); !s.ok())
        return std::move(s).take_error();
      v.build.emplace_back(id);
    }
  }
  return v;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  auto parsed = parse_parts(text);
  if (!parsed.ok()) {
    return make_error("invalid version \"" + std::string(text) + "\": " + parsed.error());
  }
  return parsed;
}

std::string SemVer::pre_string() const {
  std::string out;
  for (const auto& id : pre) {
    // Serves as the test for the first item, because parse admits no empty identifier.
    if (!out.empty()) out += '.';
    if (const auto* n = std::get_if<uint64_t>(&id)) {
      out += std::to_string(*n);
    } else {
      out += std::get<std::string>(id);
    }
  }
  return out;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre_string();
  if (!build.empty()) {
    out += '+';
    for (size_t i = 0; i < build.size(); ++i) {
      if (i > 0) out += '.';
      out += build[i];
    }
  }
  return out;
}

}  // namespace vtl
