// JSON conventions: nlohmann::json keeps object members in a std::map, so every
// object serializes with its keys in ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "vtl/result.h"

namespace vtl {

using Json = nlohmann::json;

namespace json {

// Arrays and objects nested deeper than this are refused by `parse`: copying, printing
// and comparing a value recurse once per level, and the limit keeps that well inside
// the smallest thread stack that handles outside JSON (sanitizer builds included).
inline constexpr size_t kMaxDepth = 512;

// Compact text, keys in byte order; invalid UTF-8 in strings is replaced by U+FFFD.
std::string to_compact(const Json& value);
// The same text written at the end of `out`.
void append_compact(const Json& value, std::string& out);
// One JSON document, at most `max_depth` arrays and objects deep; the error text is
// the reader's own. The whole text is the document: a NUL byte does not end it early.
Result<Json> parse(std::string_view text, size_t max_depth = kMaxDepth);
// The same reading of the whole text into `sax`, for readers that keep only part of a
// document (nesting is `sax`'s to limit); false when the text is no JSON document.
bool sax_parse(std::string_view text, nlohmann::json_sax<Json>* sax);
// The error of `parse` for a text nested deeper than `max_depth`.
std::string nesting_error(size_t max_depth);
// A JSON string literal for embedding into a script (quotes, backslashes and control
// characters escaped).
std::string quote(std::string_view text);

}  // namespace json

// Typed decoding of a command's named arguments. Errors read
//   invalid args `{key}` for command `{command}`: {reason}
// with reason "command {command} missing required key {key}", or the reader's
// description of a type or range mismatch, or of why the argument text was unreadable,
// or, for a raw-bytes call,
//   command {command} expected a value for key {key} but the IPC call used a bytes payload
class Args {
 public:
  // `object` is the call's argument object; null when the call carried raw bytes.
  // `unreadable` is the reader's error when the call's argument text could not be read
  // (nested too deeply, for one): every key then answers it as its reason.
  Args(std::string_view command, const Json* object,
       std::optional<std::string> unreadable = std::nullopt)
      : command_(command), object_(object), unreadable_(std::move(unreadable)) {}

  Result<std::string> text(std::string_view key) const;
  Result<uint32_t> u32(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<Json> any(std::string_view key) const;  // anything, null included; absent is refused
  // Optional forms: absent or null both mean none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<uint32_t>> optional_u32(std::string_view key) const;
  Result<std::optional<double>> optional_number(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;

 private:
  std::string command_;
  const Json* object_;
  std::optional<std::string> unreadable_;
};

}  // namespace vtl
