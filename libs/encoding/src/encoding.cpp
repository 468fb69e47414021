/*
 * Turns bytes into padded base64 and back, and hashes byte strings. The encoder indexes the
 * alphabet directly, while the decoder looks symbols up in a reverse table computed from it at
 * compile time, so the two directions cannot drift apart. Refused input comes back as an error
 * value with a common prefix.
 */
#include "vtl/encoding.h"

#include <array>

namespace vtl {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_reverse() {
  std::array<int8_t, 256> table{};
  // -1 marks bytes outside the alphabet, '=' included; a plain zero would read as 'A'.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kReverse = make_reverse();

Error base64_error(const std::string& what) {
  return Error{"invalid base64: " + what};
}

}  // namespace

std::string encode_base64(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "foo" gives 0x666F6F, which splits into 25, 38, 61, 47, so "Zm9v".
    uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A lone "f" gives 0x660000: symbols 25 and 32, then two pads, so "Zg==".
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Strict: padded input only, no white space, and the unused bits of the last symbol must be
// zero, so every byte string has exactly one accepted encoding.
Result<std::vector<uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return base64_error("length is not a multiple of 4");
  size_t padding = 0;
  // The length is at least 4 here, so size - 2 is in range. At most two pads are stripped; further
  // ones fail in the loop.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const size_t symbols = text.size() - padding;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    const int8_t v = kReverse[static_cast<uint8_t>(text[i])];
    if (v < 0) {
      if (text[i] == '=')
        return base64_error("padding before the end at offset " + std::to_string(i));
      return base64_error("invalid character at offset " + std::to_string(i));
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps just the bits not yet written out. "Zh==" yields 'f' and leaves 1, which the check
      // after the loop refuses.
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return base64_error("non-zero trailing bits");
  return out;
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  // Unsigned, so bytes from 0x80 up are not sign-extended into the hash.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace vtl
