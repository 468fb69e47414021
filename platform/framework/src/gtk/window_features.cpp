/*
 * Turns a window feature string such as "width=400,height=300" into an optional size and an
 * optional position. The text is first split into a map of lower-cased names and values, with
 * alias names folded together, and the numbers are then read from that map. Malformed input raises
 * no error: it reads as 0 or leaves that part of the geometry unset.
 */
#include "window_features.h"

#include <limits>
#include <map>
#include <string>

namespace vtl::fw::gtk {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_separator(char c) {
  return is_space(c) || c == '=' || c == ',';
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expects a name already lower-cased. Aliases share one key, so in "left=5,screenx=9" the later 9
// wins.
std::string normalized(std::string name) {
  if (name == "screenx") return "left";
  if (name == "screeny") return "top";
  if (name == "innerwidth") return "width";
  if (name == "innerheight") return "height";
  return name;
}

// name → value, both lower-cased; a name without a value maps to "".
std::map<std::string, std::string> tokenize(std::string_view text) {
  std::map<std::string, std::string> features;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && is_separator(text[i])) ++i;
    size_t start = i;
    while (i < n && !is_separator(text[i])) ++i;
    std::string name = normalized(lower(text.substr(start, i - start)));
    // Up to the "=", but never past a "," or into the next name.
    while (i < n && text[i] != '=') {
      // In "left top=5" this stops at the "t", so left gets an empty value and top is read as the
      // next name.
      if (text[i] == ',' || !is_separator(text[i])) break;
      ++i;
    }
    std::string value;
    if (i < n && is_separator(text[i])) {
      while (i < n && is_separator(text[i]) && text[i] != ',') ++i;
      start = i;
      while (i < n && !is_separator(text[i])) ++i;
      value = lower(text.substr(start, i - start));
    }
    // Trailing separators produce an empty name, which is dropped here.
    if (!name.empty()) features[name] = std::move(value);
  }
  return features;
}

// Leading whitespace, a sign, digits; what follows is ignored. Not a number (or out
// of range) reads as 0.
int integer_of(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    value = value * 10 + (text[i] - '0');
    // Checking after each digit keeps value far from overflowing. The limit applies before the
    // sign, so -2147483648 also reads as 0.
    if (value > std::numeric_limits<int>::max()) return 0;
  }
  if (!digits) return 0;
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

RequestedGeometry parse_window_features(std::string_view text) {
  auto features = tokenize(text);
  auto number = [&](const char* name) -> std::optional<int> {
    auto it = features.find(name);
    if (it == features.end()) return std::nullopt;
    // A name present without a number gives 0, not nullopt.
    return integer_of(it->second);
  };
  RequestedGeometry geometry;
  auto width = number("width");
  auto height = number("height");
  // Both must be present and positive, so a lone width is ignored.
  if (width && height && *width > 0 && *height > 0)
    geometry.size = LogicalSize{double(*width), double(*height)};
  auto left = number("left");
  auto top = number("top");
  // Zero and negative coordinates are accepted here, unlike for the size.
  if (left && top) geometry.position = LogicalPosition{double(*left), double(*top)};
  return geometry;
}

}  // namespace vtl::fw::gtk
