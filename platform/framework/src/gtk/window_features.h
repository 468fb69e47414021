// The geometry a page's window.open asked for in its features text.
#pragma once

#include <optional>
#include <string_view>

#include "vtl/fw/types.h"

namespace vtl::fw::gtk {

struct RequestedGeometry {
  std::optional<LogicalSize> size;          // width and height both given, each above 0
  std::optional<LogicalPosition> position;  // left and top both given
};

// Reads width/innerWidth, height/innerHeight, left/screenX and top/screenY from a
// window.open features text the way browsers tokenize it: names are case-insensitive,
// separated by whitespace, "=" and ","; the last of a name wins; a value is read as an
// integer with trailing text ignored, and one that is no integer counts as 0.
RequestedGeometry parse_window_features(std::string_view features);

}  // namespace vtl::fw::gtk
