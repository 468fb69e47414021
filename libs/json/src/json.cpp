/*
 * Turns JSON values into compact text, reads text back into values, and decodes single command
 * arguments with worded errors. Writing recurses through the value and appends to one string, with
 * a fast path for text that needs no escaping. Reading scans the raw text for deep nesting and NUL
 * bytes before the library's parser sees it, and turns the parser's exceptions into error results.
 * Each argument getter builds a short-lived Decoder, which looks the key up, settles what absent
 * or null means and then applies the converter for the wanted type.
 */
#include "vtl/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vtl {
namespace json {

namespace {

// Multiplying kOnes by a byte copies that byte into all eight lanes, so kOnes * 0x20 is
// 0x2020202020202020. kHighs picks the top bit of each lane, where the tests below leave their
// answer.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the 8 bytes is '"', '\\', below 0x20 or above 0x7F.
bool word_needs_care(uint64_t w) {
  // Subtracting 1 borrows into the top bit of a zero byte, and ~v drops lanes whose top bit was
  // already set. A borrow can also mark the lane above a zero byte, but only when there is a zero
  // byte, so the yes or no answer stays exact. XOR with a repeated character turns each match into
  // such a zero; the test for bytes below 0x20 works by the same borrow.
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return ((w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | has_zero(w ^ (kOnes * '"')) |
          has_zero(w ^ (kOnes * '\\'))) != 0;
}

bool byte_needs_care(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

// The length of the leading run that goes into a JSON string as it is (base64 and most
// texts are one such run), eight bytes at a time.
size_t plain_run(std::string_view s, size_t from) {
  // Whole words are skipped first, then the byte loop finds the exact stop inside the word that
  // failed or in a tail shorter than eight bytes. For eight letters followed by a quote the first
  // word passes, the byte loop stops at once and the answer is 8. A start equal to the size gives
  // 0.
  size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (word_needs_care(w)) break;
  }
  while (i < s.size() && !byte_needs_care(static_cast<unsigned char>(s[i]))) ++i;
  return i - from;
}

// The length of one well-formed UTF-8 sequence at s[i] (a lead byte >= 0x80), 0 when
// there is none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8_sequence(std::string_view s, size_t i) {
  // `tail` checks the bound before it reads, so a sequence cut off by the end of the string counts
  // as malformed.
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto tail = [&](size_t k) { return k < s.size() && (at(k) & 0xC0) == 0x80; };
  unsigned char c = at(i);
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) return tail(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!tail(i + 1) || !tail(i + 2)) return 0;
    // After 0xE0 a second byte below 0xA0 would encode something under U+0800, which fits in two
    // bytes. After 0xED one above 0x9F would be a surrogate, from U+D800 on.
    if (c == 0xE0 && at(i + 1) < 0xA0) return 0;
    if (c == 0xED && at(i + 1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!tail(i + 1) || !tail(i + 2) || !tail(i + 3)) return 0;
    // The same limits for four bytes: below 0x90 the value would be under U+10000, and after 0xF4
    // anything above 0x8F would pass U+10FFFF.
    if (c == 0xF0 && at(i + 1) < 0x90) return 0;
    if (c == 0xF4 && at(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Works in two passes. The first only checks the UTF-8 of the whole string, so that the fallback
// can write the complete literal before anything has been added to `out`. The second copies plain
// runs and escapes the rest, relying on that check.
void write_string(std::string_view s, std::string& out) {
  // Invalid UTF-8 is rare: the library's own writer replaces it as it always has.
  for (size_t i = plain_run(s, 0); i < s.size(); i += 1 + plain_run(s, i + 1)) {
    if (static_cast<unsigned char>(s[i]) < 0x80) continue;
    size_t n = utf8_sequence(s, i);
    if (n == 0) {
      // The dumped text brings its own quotes, hence the return without adding any.
      out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
    // Stops on the last byte of the sequence, since the loop's step adds the 1 that leaves it. A
    // three-byte sequence at 4 moves i to 6, and the step goes on from 7.
    i += n - 1;
  }
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t run = plain_run(s, i);
    out.append(s.data() + i, run);
    i += run;
    // Bytes above 0x7F are part of checked sequences and go as they are.
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80) out += s[i++];
    // A plain byte after a multi-byte sequence, like the "a" in "éa", goes back to the run search.
    // What gets past this line is a quote, a backslash or a control character.
    if (i >= s.size() || !byte_needs_care(static_cast<unsigned char>(s[i]))) continue;
    const unsigned char c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  }
  out += '"';
}

void write_value(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        write_string(key, out);
        out += ':';
        write_value(member, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        write_value(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      write_string(value.get_ref<const std::string&>(), out);
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    // A NaN or infinite float comes out of the library's writer as null, as JSON has no form for
    // it.
    default:
      // Numbers, binary values: the library's own forms.
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string to_compact(const Json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

void append_compact(const Json& value, std::string& out) {
  write_value(value, out);
}

namespace {

// Whether brackets outside strings nest deeper than `limit`. Exact for every text the
// reader accepts; for others the reader has its own error anyway.
bool nests_deeper_than(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string and brackets after it
        // are still taken as text. A backslash at the very end just ends the loop.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Depth equal to the limit is allowed: with a limit of 2, "[[" passes and the third "["
      // answers true without reading on.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The library's reader takes a NUL byte for the end of the input, so "{}\0junk" would
// read as "{}". JSON has no place for one, in a string or outside.
std::optional<Error> nul_byte(std::string_view text) {
  const void* nul = std::memchr(text.data(), '\0', text.size());
  if (nul == nullptr) return std::nullopt;
  const size_t at = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
  return make_error("parse error at offset " + std::to_string(at) + ": unexpected NUL byte");
}

}  // namespace

std::string nesting_error(size_t max_depth) {
  return "nesting deeper than " + std::to_string(max_depth) + " levels";
}

bool sax_parse(std::string_view text, nlohmann::json_sax<Json>* sax) {
  // Refused before the library starts, so `sax` receives no events for such a text.
  if (nul_byte(text)) return false;
  return Json::sax_parse(text.begin(), text.end(), sax);
}

Result<Json> parse(std::string_view text, size_t max_depth) {
  // Checked on the raw text, before any nested value is built. A text that is both too deep and
  // holds a NUL byte reports the nesting.
  if (nests_deeper_than(text, max_depth)) return make_error(nesting_error(max_depth));
  if (auto nul = nul_byte(text)) return std::move(*nul);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest is plain English.
    std::string_view what = e.what();
    // The first "] " closes the tag, so what remains starts at the message itself. `what` only
    // points into the exception's text, which is why the error gets its own copy.
    if (what.starts_with("[json.exception.")) {
      if (const size_t close = what.find("] "); close != std::string_view::npos) {
        what.remove_prefix(close + 2);
      }
    }
    return make_error(std::string(what));
  }
}

std::string quote(std::string_view text) {
  const std::string dumped = to_compact(Json(std::string(text)));
  // JSON allows raw U+2028 and U+2029 in strings, but older script parsers end a line there.
  std::string out;
  out.reserve(dumped.size());
  for (size_t i = 0; i < dumped.size(); ++i) {
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. The closing quote always follows the
    // text, so the bound check cannot miss a sequence at its end.
    if (dumped[i] == '\xE2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
        (dumped[i + 2] == '\xA8' || dumped[i + 2] == '\xA9')) {
      out += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += dumped[i];
    }
  }
  return out;
}

}  // namespace json

namespace {

// Floats read like the argument reader prints them: plain digits, never an exponent, and
// always with a decimal point ("130.0").
std::string describe_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need over 320 places after it.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string out = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string debug_string(const std::string& s) {
  std::string out = "\"";
  // Taken as unsigned, because bytes above 0x7F would be negative in a signed char and pass for
  // control characters. They are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          auto [end, ec] = std::to_chars(hex, hex + sizeof hex, c, 16);
          out += "\\u{" + std::string(hex, end) + "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      // The library stores signed and unsigned integers as separate kinds; reading each in its own
      // type keeps values above the int64 range correct.
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + describe_float(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + debug_string(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "null";
}

std::string invalid_type(const Json& v, std::string_view expected) {
  // For the number 5 where text is wanted this reads: invalid type: integer `5`, expected a
  // string.
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// Looks up and converts one key of one call. It keeps references and pointers to the members of
// Args and a view of the key, so it must not outlive either; the getters below use it as a local
// only.
class Decoder {
 public:
  Decoder(const std::string& command, const Json* object,
          const std::optional<std::string>& unreadable, std::string_view key)
      : command_(command), object_(object), unreadable_(unreadable ? &*unreadable : nullptr),
        key_(key) {}

  Error fail(const std::string& reason) const {
    return Error{"invalid args `" + std::string(key_) + "` for command `" + command_ +
                 "`: " + reason};
  }

  // The value under the key: an error for a bytes payload or an unreadable argument
  // text, null pointer when absent.
  Result<const Json*> find() const {
    if (object_ == nullptr) {
      return fail("command " + command_ + " expected a value for key " + std::string(key_) +
                  " but the IPC call used a bytes payload");
    }
    // Comes before the lookup, so even an optional argument reports unreadable text instead of
    // passing as absent.
    if (unreadable_ != nullptr) return fail(*unreadable_);
    // Arguments that are JSON but no object count as having no keys: a required one is then
    // missing, an optional one is none.
    if (!object_->is_object()) return static_cast<const Json*>(nullptr);
    const auto it = object_->find(key_);
    return it == object_->end() ? nullptr : &*it;
  }

  Error missing() const {
    return fail("command " + command_ + " missing required key " + std::string(key_));
  }

  // Required: absent is refused as missing; null reaches `convert` and is refused there.
  template <class T, class Convert>
  Result<T> required(Convert convert) const {
    auto found = find();
    if (!found.ok()) return std::move(found).take_error();
    if (*found == nullptr) return missing();
    return convert(**found);
  }

  // Optional: absent and null are both none.
  template <class T, class Convert>
  Result<std::optional<T>> optional(Convert convert) const {
    auto found = find();
    if (!found.ok()) return std::move(found).take_error();
    // The pointer test has to come first, as an absent key leaves nothing to ask is_null of. A
    // value of the wrong type is still an error here, not none.
    if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
    Result<T> value = convert(**found);
    if (!value.ok()) return std::move(value).take_error();
    return std::optional<T>(std::move(value).value());
  }

  Result<std::string> text(const Json& v) const {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get<std::string>();
  }

  Result<uint32_t> u32(const Json& v) const {
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    // is_number_integer is also true for unsigned values, so they are dealt with first. 4294967295
    // passes, while 4294967296 is refused as an invalid value, not an invalid type.
    if (v.is_number_unsigned()) {
      const uint64_t n = v.get<uint64_t>();
      if (n > kMax) return fail("invalid value: " + describe(v) + ", expected u32");
      return static_cast<uint32_t>(n);
    }
    // Holds negative numbers, and also positive ones when the value was built in code from a plain
    // int.
    if (v.is_number_integer()) {
      const int64_t n = v.get<int64_t>();
      if (n < 0 || static_cast<uint64_t>(n) > kMax) {
        return fail("invalid value: " + describe(v) + ", expected u32");
      }
      return static_cast<uint32_t>(n);
    }
    // Floats end up here even when they are whole, so 3.0 is refused as a wrong type.
    return fail(invalid_type(v, "u32"));
  }

  Result<double> number(const Json& v) const {
    // Integers count as numbers, so 5 is read as 5.0; beyond 2^53 the conversion may round.
    if (!v.is_number()) return fail(invalid_type(v, "f64"));
    return v.get<double>();
  }

  Result<bool> boolean(const Json& v) const {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }

 private:
  const std::string& command_;
  const Json* object_;
  const std::string* unreadable_;
  std::string_view key_;
};

}  // namespace

Result<std::string> Args::text(std::string_view key) const {
  Decoder d(command_, object_, unreadable_, key);
  // The lambda refers to `d`, which is fine because it runs within this call; the other getters
  // follow the same pattern.
  return d.required<std::string>([&](const Json& v) { return d.text(v); });
}

Result<uint32_t> Args::u32(std::string_view key) const {
  Decoder d(command_, object_, unreadable_, key);
  return d.required<uint32_t>([&](const Json& v) { return d.u32(v); });
}

Result<double> Args::number(std::string_view key) const {
  Decoder d(command_, object_, unreadable_, key);
  return d.required<double>([&](const Json& v) { return d.number(v); });
}

Result<bool> Args::boolean(std::string_view key) const {
  Decoder d(command_, object_, unreadable_, key);
  return d.required<bool>([&](const Json& v) { return d.boolean(v); });
}

Result<Json> Args::any(std::string_view key) const {
  Decoder d(command_, object_, unreadable_, key);
  // This converter accepts any value, null included, and hands back a copy, so only an absent key
  // or a failed lookup gives an error.
  return d.required<Json>([](const Json& v) { return Result<Json>(v); });
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  Decoder d(command_, object_, unreadable_, key);
  return d.optional<std::string>([&](const Json& v) { return d.text(v); });
}

Result<std::optional<uint32_t>> Args::optional_u32(std::string_view key) const {
  Decoder d(command_, object_, unreadable_, key);
  return d.optional<uint32_t>([&](const Json& v) { return d.u32(v); });
}

Result<std::optional<double>> Args::optional_number(std::string_view key) const {
  Decoder d(command_, object_, unreadable_, key);
  return d.optional<double>([&](const Json& v) { return d.number(v); });
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  Decoder d(command_, object_, unreadable_, key);
  return d.optional<bool>([&](const Json& v) { return d.boolean(v); });
}

}  // namespace vtl
