// Base64 (RFC 4648, standard alphabet, padded, no line breaks) and 64-bit FNV-1a.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vtl/result.h"

namespace vtl {

std::string encode_base64(std::span<const uint8_t> bytes);
inline std::string encode_base64(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
Result<std::vector<uint8_t>> decode_base64(std::string_view text);

// 64-bit FNV-1a: offset basis 14695981039346656037, prime 1099511628211.
uint64_t fnv1a64(std::string_view bytes);

}  // namespace vtl
