// Percent-encode sets and helpers shared by the URL parser and the form codec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vtl::url_internal {

// A set of ASCII bytes to percent-encode. Bytes from 0x80 up are always encoded, which
// percent-encodes the UTF-8 form of every non-ASCII code point.
class EncodeSet {
 public:
  constexpr EncodeSet() = default;
  constexpr EncodeSet with(std::string_view chars) const {
    EncodeSet set = *this;
    for (char c : chars) set.add(static_cast<unsigned char>(c));
    return set;
  }
  constexpr bool contains(unsigned char c) const {
    if (c >= 0x80) return true;
    return c < 64 ? (low_ >> c) & 1 : (high_ >> (c - 64)) & 1;
  }

  static constexpr EncodeSet c0_control() {
    EncodeSet set;
    for (unsigned char c = 0; c < 0x20; ++c) set.add(c);
    set.add(0x7F);
    return set;
  }

 private:
  constexpr void add(unsigned char c) {
    if (c < 64) {
      low_ |= uint64_t{1} << c;
    } else if (c < 128) {
      high_ |= uint64_t{1} << (c - 64);
    }
  }

  uint64_t low_ = 0;
  uint64_t high_ = 0;
};

inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0_control();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]^|");
inline constexpr EncodeSet kComponentSet = kUserinfoSet.with("$%&+,");
inline constexpr EncodeSet kFormSet = kComponentSet.with("!'()~");

inline void append_encoded(std::string& out, unsigned char c, const EncodeSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (set.contains(c)) {
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escaped, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

inline void append_encoded(std::string& out, std::string_view text, const EncodeSet& set) {
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes out of "%XY" escapes; a "%" not followed by two hex digits stays as it is.
inline void append_decoded(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
}

}  // namespace vtl::url_internal
