#include <string>
#include <utility>

#include "vtl/fw/types.h"
#include "vtl/json.h"

namespace vtl::fw {

void CommandCall::read_args() {
  if (!args_text) return;
  // Unreadable or too deeply nested arguments read as none, with the reader's reason.
  Result<Json> read = json::parse(*args_text);
  args_text.reset();
  if (!read.ok()) {
    args = Json::object();
    args_error = read.error();
  } else if (!read->is_null()) {
    args = std::move(read).value();
  }
}

}  // namespace vtl::fw
