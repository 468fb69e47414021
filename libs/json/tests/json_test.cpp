/*
 * Checks the JSON writer, parser, string quoter and command argument decoder against exact
 * expected bytes and error texts. Most tests walk a local table of cases, so a new boundary
 * usually means a new row and not new code. The writer is also compared with the library's own
 * writer over generated strings, which catches differences the hand-written rows miss. Errors are
 * compared word for word almost everywhere, so rewording a message in the code under test breaks
 * rows here. The argument tests share one constant object and differ in the accessor and the key
 * they ask for.
 */
#include "vtl/json.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

namespace vtl {
namespace {

TEST(JsonCompact, KeysInByteOrderAtEveryDepth) {
  // Byte order, not insertion or locale order: upper case before lower case, and the UTF-8
  // lead bytes of "é" (C3) and "日" (E6) after every ASCII key.
  Json value = Json::object();
  value["日"] = 1;
  value["é"] = 2;
  // The inner object sits inside an array inside an object, so the order has to hold through both
  // kinds of container: "X" (58) comes before "y" (79), just as "B" comes before "a" at the top.
  value["b"] = Json{{"z", 1}, {"a", Json::array({3, Json{{"y", 1}, {"X", 2}}})}};
  value["B"] = true;
  value["a"] = nullptr;
  EXPECT_EQ(json::to_compact(value),
            "{\"B\":true,\"a\":null,\"b\":{\"a\":[3,{\"X\":2,\"y\":1}],\"z\":1},\"é\":2,\"日\":1}");
}

TEST(JsonCompact, ReplacesInvalidUtf8PerMaximalSubpart) {
  struct Case {
    std::string raw;
    std::string want;
  };
  // A maximal subpart is the longest run that could still begin a valid sequence. E2 82 at the end
  // is such a run and gives one U+FFFD. ED allows only 80 to 9F as its second byte, so ED A0 80
  // breaks after ED, and the two stray continuation bytes are then replaced singly, three in all.
  const Case cases[] = {
      {"ok \xE2\x82\xAC", "\"ok €\""},
      {"a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"\xF0\x9F\x98Z", "\"\xEF\xBF\xBDZ\""},        // truncated 4-byte sequence: one U+FFFD
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong: each byte replaced
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"end\xE2\x82", "\"end\xEF\xBF\xBD\""},
      {std::string("\x01\n\"\\", 4), "\"\\u0001\\n\\\"\\\\\""},
  };
  for (const auto& c : cases) {
    std::string out;
    // The library's writer throws on invalid UTF-8 by default, so not throwing is part of the
    // contract. Assigning inside the macro keeps the result for the comparison below.
    EXPECT_NO_THROW(out = json::to_compact(Json(c.raw))) << c.raw;
    EXPECT_EQ(out, c.want) << c.raw;
  }
  // Keys are strings too.
  EXPECT_EQ(json::to_compact(Json{{"k\xFF", 1}}), "{\"k\xEF\xBF\xBD\":1}");
}

// The writer's own string path against the library's writer, byte for byte.
std::string library_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonCompact, SameBytesAsTheLibraryWriter) {
  std::string base64;
  // 52 characters repeated 5000 times make 260,000 bytes with nothing to escape, one long unbroken
  // run for the writer.
  for (int i = 0; i < 5000; ++i) base64 += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MTIzNDU2Nzg5Ky8=";
  std::string every_ascii;
  // Starts at 0, so the string holds a NUL and every control character, 128 bytes in all.
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  // Several rows put the special byte at offset 7 or 8, the last byte of the first eight or the
  // first of the next, where code working on eight bytes at a time could slip. The row with a NUL
  // passes its length, 10, because a plain literal would end at the NUL. The later rows sit on the
  // edges of UTF-8: F4 8F BF BF is U+10FFFF, the highest code point, and ED 9F BF is U+D7FF, the
  // last before the surrogates.
  std::vector<std::string> strings = {
      "",
      base64,
      every_ascii,
      "plain text that needs nothing",
      "abcdefg\"",
      "abcdefgh\\",
      std::string("1234567\0"
                  "89",
                  10),
      "\x7F\x1F\x20",
      "é日\xF0\x9F\x98\x80 mixed \"q\" \x01",
      "\xE2\x80\xA8 line separator",
      "abcdefgh\xC3",
      "\xF4\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xE0\x9F\xBF",
      "\xED\x9F\xBF",
      "\xF5\x80\x80\x80",
      "\x80 lone",
      "ok\xC3\xA9\xFF",
  };
  // Every pair of bytes, and every three-byte run led by a multi-byte lead, cover each
  // boundary of the UTF-8 check and of the escapes.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The braces choose the character list constructor, so a zero byte is kept as content. The
      // loops add 65,536 pairs and 64 * 256 = 16,384 triples.
      strings.push_back({static_cast<char>(a), static_cast<char>(b)});
      if (a >= 0xC0) strings.push_back({static_cast<char>(a), static_cast<char>(b), '\x80'});
    }
  }
  for (const std::string& text : strings) {
    Json value(text);
    // ASSERT stops at the first mismatch, since one broken rule could otherwise fail thousands of
    // strings. PrintToString keeps unprintable bytes readable in the message.
    ASSERT_EQ(json::to_compact(value), library_compact(value)) << testing::PrintToString(text);
  }
  // Covers what the string rows can't: escaped keys, floats, empty containers, 2^64 - 1, which
  // fits only an unsigned integer, and a binary value, which JSON has no type for and the library
  // writes in a form of its own.
  Json doc = {
      {"base64", base64},
      {"key \"quoted\"\n", {1, -2, 3.5, 1e300, 0.1, nullptr, true, false}},
      {"nested", {{"é", Json::array()}, {"empty", Json::object()}, {"u", 18446744073709551615u}}},
      {"bytes", Json::binary({1, 2, 3})}};
  EXPECT_EQ(json::to_compact(doc), library_compact(doc));
}

TEST(JsonParse, AcceptsDocumentsAndReportsReaderErrors) {
  auto ok = json::parse(R"( {"n": 1.5, "list": [1, -2, "x"], "nested": {"t": true}} )");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ((*ok)["list"][1], -2);
  EXPECT_EQ(json::to_compact(*ok), R"({"list":[1,-2,"x"],"n":1.5,"nested":{"t":true}})");

  // Each text fails for a different reason, among them text after the document, invalid UTF-8
  // inside a string, and 1e999, which is too large for a double.
  const char* bad[] = {"", "{", "[1,]", "{\"a\":1} x", "'a'", "\"\xFF\"", "nul", "1e999"};
  for (const char* text : bad) {
    // Starts out as a success, so if parse threw and the assignment never happened, the check for
    // failure below would still catch it.
    Result<Json> parsed = Json();
    EXPECT_NO_THROW(parsed = json::parse(text)) << text;
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_FALSE(parsed.error().empty()) << text;
    // The library starts its messages with a bracketed exception name and number; callers must get
    // the text without it.
    EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
  }
  // rfind with position 0 is a prefix test. Only the position is pinned, and the library's wording
  // after it is left free. The single "{" is column 1, so the end of input is column 2.
  EXPECT_EQ(json::parse("{").error().rfind("parse error at line 1, column 2: ", 0), 0u)
      << json::parse("{").error();
}

// The library's reader stops at a NUL byte; the whole text must be the document.
TEST(JsonParse, NulByteEndsNoDocument) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string error;
  };
  // The s suffix keeps the bytes after the NUL, which a const char* would lose. Offsets count from
  // 0: {"a":1} is seven bytes, so its NUL is at 7. In the second row the blank after {} is allowed
  // and the NUL at 3 is what fails.
  const Case cases[] = {
      {"{\"a\":1}\0garbage"s, "parse error at offset 7: unexpected NUL byte"},
      {"{} \0"s, "parse error at offset 3: unexpected NUL byte"},
      {"\0{}"s, "parse error at offset 0: unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    Result<Json> parsed = json::parse(c.text);
    // The streamed part is evaluated only when the assertion fails, that is when parsing
    // succeeded, so reading *parsed there is valid.
    ASSERT_FALSE(parsed.ok()) << testing::PrintToString(c.text) << " read as " << *parsed;
    EXPECT_EQ(parsed.error(), c.error) << testing::PrintToString(c.text);
  }
}

// Depth counts repeats of `open`, not JSON levels: "[{\"k\":" opens two levels each time, so
// callers pass half the depth they want. `close` must undo one `open` in reverse order, as "}]"
// does here.
std::string nested(size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonParse, RefusesNestingPastTheLimit) {
  const size_t limit = json::kMaxDepth;
  // Two levels per repeat, so 256 repeats reach 512. An odd limit would lose a level in the
  // halving, and the "one past" row built from this text would then no longer be past it.
  const std::string mixed = nested(limit / 2, "[{\"k\":", "0", "}]");
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // The string row ends in an escaped backslash followed by the real closing quote; a scan that
  // took that quote as escaped would misjudge where the string ends. The sibling row opens 2 *
  // limit - 1 brackets but is only 1 + (limit - 1) deep, so depth has to fall again at each close.
  const Case cases[] = {
      {"arrays at the limit", nested(limit, "[", "", "]"), true},
      {"arrays one past", nested(limit + 1, "[", "", "]"), false},
      {"objects at the limit", nested(limit, "{\"a\":", "1", "}"), true},
      {"objects one past", nested(limit + 1, "{\"a\":", "1", "}"), false},
      {"mixed at the limit", mixed, true},
      {"mixed one past", "[" + mixed + "]", false},
      {"150000 arrays", nested(150000, "[", "", "]"), false},
      // Brackets inside strings, escaped quotes among them, are no nesting.
      {"brackets in strings", nested(limit, "[", "\"[{\\\"[{\\\\\"", "]"), true},
      {"siblings do not add up",
       "[" + nested(limit - 1, "[", "", "]") + "," + nested(limit - 1, "[", "", "]") + "]", true},
  };
  for (const auto& c : cases) {
    Result<Json> parsed = json::parse(c.text);
    ASSERT_EQ(parsed.ok(), c.ok) << c.name << ": " << (parsed.ok() ? "" : parsed.error());
    if (!c.ok) {
      EXPECT_EQ(parsed.error(), "nesting deeper than 512 levels") << c.name;
    }
  }
  // The second argument replaces the default limit. The scalar inside is no level of its own:
  // three brackets around 1 pass at 3, four do not.
  EXPECT_TRUE(json::parse("[[[1]]]", 3).ok());
  EXPECT_FALSE(json::parse("[[[[1]]]]", 3).ok());
}

// A value at the limit is copied, printed and compared without trouble on a thread
// with a small stack: 256 KiB, a thirty-second of the default thread stack, or under
// AddressSanitizer or ThreadSanitizer, whose frames are many times larger (the value
// takes about 1 MiB under either), half of it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kSmallStack = 4u << 20;
#else
constexpr size_t kSmallStack = 256u << 10;
#endif

TEST(JsonParse, ValueAtTheLimitIsSafeOnASmallStack) {
  // pthread_create hands over a single pointer, so input and result travel together. The object
  // lives on this test's stack, which is valid because the thread is joined before the function
  // goes on.
  struct Run {
    std::string text = nested(json::kMaxDepth / 2, "[{\"k\":", "\"x\"", "}]");
    bool done = false;
  } run;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  // Without captures the lambda converts to the plain function pointer pthread_create needs.
  auto body = [](void* arg) -> void* {
    auto* r = static_cast<Run*>(arg);
    Result<Json> parsed = json::parse(r->text);
    if (!parsed.ok()) return nullptr;
    Json copy = *parsed;
    // The input is already compact and has one key per object, so printing must give back the same
    // text. Both values are also destroyed on this thread, which puts their destructors under the
    // same stack limit. If parsing fails, `done` stays false and the test reports it.
    r->done = copy == *parsed && json::to_compact(copy) == r->text;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  // The join also makes the thread's write to `done` visible here, so it must come before the
  // check.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(run.done);
}

TEST(JsonQuote, EscapesWhatCouldEndTheLiteralOrTheLine) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\0\x1f", 2), "\"\\u0000\\u001f\""},
      {"x\xE2\x80\xA8y\xE2\x80\xA9z", "\"x\\u2028y\\u2029z\""},
      {"</script>", "\"</script>\""},
      {"日本 \xE2\x80\xA7", "\"日本 \xE2\x80\xA7\""},  // neighbours of U+2028 stay as they are
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    const std::string quoted = json::quote(c.raw);
    EXPECT_EQ(quoted, c.want) << c.raw;
    auto back = json::parse(quoted);
    ASSERT_TRUE(back.ok()) << quoted;
    // Only the type is checked, because the text need not come back equal: "bad\xFF" returns with
    // U+FFFD in place of the bad byte.
    EXPECT_TRUE(back->is_string());
  }
}

// The argument object used by the decoding tests.
const Json kArgs = Json::parse(R"({
  "name": "Ada", "percent": 130, "ratio": 0.25, "flag": true, "nothing": null,
  "as_text": "130", "fraction": 130.5, "whole_float": 130.0, "negative": -1,
  "big": 4294967296, "max": 4294967295, "zero": 0, "three": 3, "list": [1], "map": {},
  "quoted": "a\"b\n"
})");

TEST(Args, DecodesEachTypeAndRefusesMismatchesInReaderWording) {
  const Args args("set_zoom", &kArgs);
  using Decode = std::function<Result<std::string>(const std::string&)>;
  // Turns any accessor's result into text so that one table can hold them all. if constexpr is
  // needed because std::to_string has no overload for a string. Numbers go through std::to_string,
  // which is why 0.25 is expected as "0.250000" and true as "1".
  auto show = [](auto r) -> Result<std::string> {
    if (!r.ok()) return std::move(r).take_error();
    if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, std::string>) {
      return *r;
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, Json>) {
      return json::to_compact(*r);
    } else {
      return std::to_string(*r);
    }
  };
  const Decode text = [&](const std::string& k) { return show(args.text(k)); };
  const Decode u32 = [&](const std::string& k) { return show(args.u32(k)); };
  const Decode number = [&](const std::string& k) { return show(args.number(k)); };
  const Decode boolean = [&](const std::string& k) { return show(args.boolean(k)); };
  const Decode any = [&](const std::string& k) { return show(args.any(k)); };
  struct Case {
    // Points at one of the local decoders above, which must therefore outlive the table.
    const Decode* decode;
    std::string key;
    std::string want;  // the value, or the reason after "invalid args `key` for command ...: "
    bool ok;
  };
  // A wrong JSON kind gives "invalid type", while an integer outside 0 to 4294967295 gives
  // "invalid value". 130.0 counts as floating point even though it is whole, and the text "130" is
  // never converted. The f64 accessor is wider and takes integers too. Strings quoted in a reason
  // are escaped, as the "quoted" row shows.
  const Case cases[] = {
      {&text, "name", "Ada", true},
      {&text, "nothing", "invalid type: null, expected a string", false},
      {&text, "percent", "invalid type: integer `130`, expected a string", false},
      {&text, "list", "invalid type: sequence, expected a string", false},
      {&text, "map", "invalid type: map, expected a string", false},
      {&u32, "percent", "130", true},
      {&u32, "zero", "0", true},
      {&u32, "max", "4294967295", true},
      {&u32, "as_text", "invalid type: string \"130\", expected u32", false},
      {&u32, "quoted", "invalid type: string \"a\\\"b\\n\", expected u32", false},
      {&u32, "fraction", "invalid type: floating point `130.5`, expected u32", false},
      {&u32, "whole_float", "invalid type: floating point `130.0`, expected u32", false},
      {&u32, "negative", "invalid value: integer `-1`, expected u32", false},
      {&u32, "big", "invalid value: integer `4294967296`, expected u32", false},
      {&u32, "nothing", "invalid type: null, expected u32", false},
      {&u32, "flag", "invalid type: boolean `true`, expected u32", false},
      {&number, "ratio", "0.250000", true},
      {&number, "percent", "130.000000", true},
      {&number, "negative", "-1.000000", true},
      {&number, "as_text", "invalid type: string \"130\", expected f64", false},
      {&boolean, "flag", "1", true},
      {&boolean, "three", "invalid type: integer `3`, expected a boolean", false},
      {&boolean, "nothing", "invalid type: null, expected a boolean", false},
      {&any, "nothing", "null", true},
      {&any, "list", "[1]", true},
  };
  for (const auto& c : cases) {
    auto got = (*c.decode)(c.key);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << c.key << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.key;
    } else {
      ASSERT_FALSE(got.ok()) << c.key << " gave " << *got;
      EXPECT_EQ(got.error(), "invalid args `" + c.key + "` for command `set_zoom`: " + c.want);
    }
  }
}

TEST(Args, MissingKeysAndBytesPayloads) {
  const Args args("set_zoom", &kArgs);
  const std::string missing =
      "invalid args `percentage` for command `set_zoom`: command set_zoom missing required key "
      "percentage";
  EXPECT_EQ(args.text("percentage").error(), missing);
  EXPECT_EQ(args.u32("percentage").error(), missing);
  EXPECT_EQ(args.number("percentage").error(), missing);
  EXPECT_EQ(args.boolean("percentage").error(), missing);
  EXPECT_EQ(args.any("percentage").error(), missing);

  // An array has no keys, so the lookup reports a missing key and not a type mismatch.
  const Json not_an_object = Json::array({1, 2});
  EXPECT_EQ(Args("set_zoom", &not_an_object).u32("percentage").error(), missing);

  // A null object pointer stands for a call whose payload was raw bytes. Even the optional
  // accessor must fail then, instead of answering none.
  const Args bytes("game_capture", nullptr);
  const std::string payload =
      "invalid args `percent` for command `game_capture`: command game_capture expected a value "
      "for key percent but the IPC call used a bytes payload";
  EXPECT_EQ(bytes.u32("percent").error(), payload);
  EXPECT_EQ(bytes.any("percent").error(), payload);
  EXPECT_EQ(bytes.optional_text("percent").error(), payload);
}

// Argument text the reader refused (too deep, for one) is every key's reason, optional
// keys included; a bytes payload still says so first.
TEST(Args, UnreadableArgumentTextIsEveryKeysReason) {
  const Json none = Json::object();
  // The object is empty, so without the third argument the plain accessors would report a missing
  // key and the optional ones would answer none, hiding why the arguments could not be read.
  const Args args("game_post", &none, json::nesting_error(json::kMaxDepth));
  const std::string reason =
      "invalid args `message` for command `game_post`: nesting deeper than 512 levels";
  EXPECT_EQ(args.any("message").error(), reason);
  EXPECT_EQ(args.text("message").error(), reason);
  EXPECT_EQ(args.optional_text("message").error(), reason);
  EXPECT_EQ(args.optional_boolean("message").error(), reason);
  EXPECT_EQ(Args("game_post", nullptr, "x").any("message").error(),
            "invalid args `message` for command `game_post`: command game_post expected a value "
            "for key message but the IPC call used a bytes payload");
}

TEST(Args, OptionalFormsTreatAbsentAndNullAsNone) {
  const Args args("notify_run", &kArgs);
  ASSERT_TRUE(args.optional_text("absent").ok());
  // The star unwraps only the Result; what remains is the optional, compared with nullopt. Absent
  // and null give the same answer, so a caller can't tell them apart.
  EXPECT_EQ(*args.optional_text("absent"), std::nullopt);
  EXPECT_EQ(*args.optional_text("nothing"), std::nullopt);
  EXPECT_EQ(*args.optional_text("name"), "Ada");
  EXPECT_EQ(*args.optional_u32("nothing"), std::nullopt);
  EXPECT_EQ(*args.optional_u32("percent"), 130u);
  EXPECT_EQ(*args.optional_number("ratio"), 0.25);
  EXPECT_EQ(*args.optional_number("absent"), std::nullopt);
  EXPECT_EQ(*args.optional_boolean("flag"), true);
  EXPECT_EQ(*args.optional_boolean("nothing"), std::nullopt);
  // A present value still follows the type's rule.
  EXPECT_EQ(args.optional_u32("fraction").error(),
            "invalid args `fraction` for command `notify_run`: invalid type: floating point "
            "`130.5`, expected u32");
  EXPECT_EQ(args.optional_text("three").error(),
            "invalid args `three` for command `notify_run`: invalid type: integer `3`, expected a "
            "string");
}

TEST(Args, ValuesBuiltInCodeFollowTheSameRules) {
  // Signed integers made in code (not by the reader) are range checked the same way.
  const Json object = {{"signed", int64_t{7}}, {"neg", int64_t{-3}}, {"huge", 1e20}};
  const Args args("set_zoom", &object);
  // The library's reader stores a non-negative integer as unsigned, while int64_t{7} is stored as
  // signed. The decoder has to accept both kinds.
  EXPECT_EQ(*args.u32("signed"), 7u);
  EXPECT_EQ(args.u32("neg").error(),
            "invalid args `neg` for command `set_zoom`: invalid value: integer `-3`, expected u32");
  // 1e20 is stored as a double, so it is refused for its type before any range applies, and it is
  // printed with ".0" to show that it is a float.
  EXPECT_EQ(args.u32("huge").error(),
            "invalid args `huge` for command `set_zoom`: invalid type: floating point "
            "`100000000000000000000.0`, expected u32");
}

}  // namespace
}  // namespace vtl
