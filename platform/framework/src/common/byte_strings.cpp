/*
 * Takes the byte strings out of a JSON tree, or turns them into base64 text where they stand. The
 * taking walk goes depth first with one shared path, and passes whatever lies under a non-text key
 * to the base64 walk.
 */
#include <string>
#include <utility>
#include <vector>

#include "vtl/encoding.h"
#include "vtl/fw/types.h"
#include "vtl/process.h"

namespace vtl::fw {
namespace {

// A key that is no text could not name its member's place: such a member's byte
// strings stay in place, as their base64 texts.
bool is_text(const std::string& key) {
  // NUL is valid UTF-8, so it needs a test of its own.
  return key.find('\0') == std::string::npos && process::is_valid_utf8(key);
}

void to_texts(Json& value);

void take(Json& value, std::vector<std::string>& path, std::vector<ByteString>& out) {
  if (value.is_binary()) {
    // The path is copied, as the walk goes on changing it: bytes at index 1 of member "a" get
    // {"a", "1"}, and a binary root gets an empty path.
    out.push_back({path, std::move(value.get_binary())});
    value = nullptr;
  } else if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (!is_text(key)) {
        to_texts(member);
        continue;
      }
      path.push_back(key);
      take(member, path, out);
      path.pop_back();
    }
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) {
      path.push_back(std::to_string(i));
      take(value[i], path, out);
      path.pop_back();
    }
  }
}

void to_texts(Json& value) {
  if (value.is_binary()) {
    value = encode_base64(value.get_binary());
  } else if (value.is_structured()) {
    for (Json& member : value) to_texts(member);
  }
}

}  // namespace

std::vector<ByteString> take_byte_strings(Json& value) {
  std::vector<ByteString> out;
  std::vector<std::string> path;
  take(value, path, out);
  return out;
}

// Works on its own by-value copy, so an lvalue argument keeps its byte strings.
Json with_base64_texts(Json value) {
  to_texts(value);
  return value;
}

}  // namespace vtl::fw
