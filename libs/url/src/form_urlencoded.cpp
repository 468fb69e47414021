/*
 * Converts between form-encoded text and name/value pairs. Reading splits the input at "&" and at
 * the first "=", turns "+" and escapes into bytes, and repairs the UTF-8 last, so that a character
 * spread over several escapes is decoded whole. Writing escapes byte by byte. Malformed input is
 * not reported: bad escapes stay literal and bad UTF-8 becomes replacement characters.
 */
#include "vtl/form_urlencoded.h"

#include "percent_encoding.h"

namespace vtl::form {

namespace {

using namespace url_internal;

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// UTF-8 decoding with replacement: every maximal invalid subsequence becomes one U+FFFD,
// the way browsers decode.
std::string decode_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t needed = 0;
  size_t seen = 0;
  size_t start = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      start = i;
      if (b <= 0x7F) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // The first byte narrows the range of the second: E0 must not start an overlong form, and
        // ED must not lead into the surrogates.
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
      } else {
        out += kReplacement;
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte that broke the sequence starts over on its own.
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += kReplacement;
      // Cannot wrap, because a pending sequence means that at least one byte came before this one.
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    if (++seen == needed) {
      out.append(bytes.substr(start, needed + 1));
      needed = seen = 0;
    }
  }
  if (needed != 0) out += kReplacement;
  return out;
}

}  // namespace

std::string decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  size_t start = 0;
  while (start < value.size()) {
    size_t plus = value.find('+', start);
    if (plus == std::string_view::npos) plus = value.size();
    // Splitting at "+" before decoding keeps an escaped plus apart: "a+b%2B" becomes "a b+".
    append_decoded(bytes, value.substr(start, plus - start));
    if (plus < value.size()) bytes.push_back(' ');
    start = plus + 1;
  }
  return decode_utf8(bytes);
}

std::string encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == ' ') {
      out.push_back('+');
    } else {
      append_encoded(out, static_cast<unsigned char>(c), kFormSet);
    }
  }
  return out;
}

Pairs parse(std::string_view input) {
  Pairs pairs;
  size_t start = 0;
  while (start <= input.size()) {
    size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view piece = input.substr(start, amp - start);
    start = amp + 1;
    // Skips what "a=1&&b=2" has between its ampersands, while "=" alone still yields a pair of
    // empty strings.
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(decode(piece), std::string());
    } else {
      pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

std::string serialize(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += encode(name);
    out.push_back('=');
    out += encode(value);
  }
  return out;
}

}  // namespace vtl::form
