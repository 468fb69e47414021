/*
 * Parses URL text into components, edits them through setters and joins them again. One state
 * machine, fed byte by byte, does both jobs: a parse begins at the scheme with an empty Url, while
 * a setter enters at the state for its own part. Host text takes a separate route, which
 * recognises IPv6 by its brackets and otherwise, for special schemes, yields an ASCII domain or an
 * IPv4 address. Components are stored already encoded, so joining them needs no more escaping. The
 * state machine does not touch the joined text, so code that changes a component must call
 * reserialize afterwards.
 */
#include "vtl/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "percent_encoding.h"

namespace vtl {

namespace {

using namespace url_internal;

// The parsing functions return these texts as plain pointers, with null for success. That works
// because the arrays have static lifetime.
constexpr const char kInvalidUrl[] = "invalid URL";
constexpr const char kNoBase[] = "relative URL without a base";
constexpr const char kEmptyHost[] = "empty host";
constexpr const char kInvalidPort[] = "invalid port number";
constexpr const char kInvalidIpv4[] = "invalid IPv4 address";
constexpr const char kInvalidIpv6[] = "invalid IPv6 address";
constexpr const char kInvalidDomainChar[] = "invalid domain character";
constexpr const char kInvalidHostChar[] = "invalid host character";
constexpr const char kInvalidDomain[] = "invalid domain name";
constexpr const char kInvalidScheme[] = "invalid scheme";
constexpr const char kSchemeKind[] = "cannot change between special and non-special schemes";
constexpr const char kFileScheme[] = "a file URL cannot have credentials or a port";
constexpr const char kHostnamePort[] = "a hostname cannot carry a port";
constexpr const char kNoHost[] = "URL cannot have a host";
constexpr const char kFileEmptyHost[] = "a file URL with an empty host cannot change scheme";
constexpr const char kNoPort[] = "URL cannot have a port";
constexpr const char kCredentialsNeedHost[] = "URL with credentials or a port needs a host";

// Lies outside the byte range 0 to 255, so a NUL byte in the input is not taken for the end.
constexpr int kEof = -1;

// An empty port means a special scheme without a default port, as for "file". That differs from a
// scheme missing from the table, for which find_special answers null.
struct SpecialScheme {
  std::string_view name;
  std::optional<uint16_t> port;
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", std::nullopt},
};

// The comparison is case-sensitive, so the scheme must be lower-case already, as the parser makes
// it.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return c >= 0 && hex_value(static_cast<char>(c)) >= 0;
}
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Folds ASCII letters alone, so the result does not depend on the locale.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// Accepts both "C:" and "C|". The normalized check below accepts just the colon form, which is how
// the parser stores a drive.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The two characters must be followed by the end or a delimiter: "C|/x" qualifies, "C|x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Escapes in a path are not decoded, so "%2e" has to be recognised as a dot here. Otherwise
// "/a/%2E%2e/b" would keep its parent step.
bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignore_case(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

constexpr std::array<bool, 256> make_forbidden_host_table() {
  std::array<bool, 256> table{};
  // The explicit length is needed because the list begins with a NUL, which would otherwise end
  // the string at once.
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) table[c] = true;
  return table;
}
constexpr std::array<bool, 256> kForbiddenHost = make_forbidden_host_table();

bool is_forbidden_host_char(unsigned char c) {
  return kForbiddenHost[c];
}
// Applied after escapes are decoded, so a "%" seen here was malformed or itself escaped, as in
// "%2541", which decodes to "%41".
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----

// One dotted part: decimal, "0x" hex or "0" octal. Values past 32 bits are clamped, which
// keeps them invalid without overflowing.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x" with nothing after it gives 0, "010" gives 8, and "08" fails because 8 is not an octal
  // digit. A lone "0" stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Well above the 32-bit limit, yet 2^40 * 16 + 15 still fits in 64 bits. A clamped value stays
  // clamped, since each further digit multiplies it by at least 8.
  constexpr uint64_t kClamp = uint64_t{1} << 40;
  uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16) {
      digit = hex_value(c);
    } else if (c >= '0' && c < '0' + radix) {
      digit = c - '0';
    } else {
      digit = -1;
    }
    if (digit < 0) return std::nullopt;
    value = value * radix + digit;
    if (value > kClamp) value = kClamp;
  }
  return value;
}

// Decides whether a host has to be an IPv4 address by looking at its last label, after skipping
// one trailing dot. "foo.0x1" answers true, and parse_ipv4 then refuses it because "foo" is not a
// number.
bool ends_in_number(std::string_view s) {
  size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) {
    if (dot == std::string_view::npos) return false;
    s = s.substr(0, dot);
    dot = s.rfind('.');
    last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  }
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Takes one to four parts, where the last part fills all remaining bytes. "127.1" has two parts,
// so the 1 may use 24 bits and the result is 127.0.0.1. The address is written on success alone.
const char* parse_ipv4(std::string_view s, uint32_t& address) {
  std::array<std::string_view, 4> parts;
  size_t count = 0;
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before storing, so a fifth part is refused instead of written past the array.
    if (count == parts.size()) return kInvalidIpv4;
    parts[count++] = part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::array<uint64_t, 4> numbers{};
  for (size_t i = 0; i < count; ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return kInvalidIpv4;
    numbers[i] = *number;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return kInvalidIpv4;
  }
  uint64_t value = numbers[count - 1];
  // The limit depends on how many bytes are left: 2^8 with four parts, 2^32 with one. It also
  // catches clamped values.
  if (value >= (uint64_t{1} << (8 * (5 - count)))) return kInvalidIpv4;
  for (size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
  address = static_cast<uint32_t>(value);
  return nullptr;
}

void serialize_ipv4(uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
}

// ---- IPv6 ----

const char* parse_ipv6(std::string_view s, std::array<uint16_t, 8>& address) {
  // `piece` is the next slot to fill and `compress` is the slot after the "::", if one was seen.
  // Pieces are first stored from left to right, and those that follow the "::" are moved to the
  // end once the input is used up.
  address.fill(0);
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t i = 0;
  auto at = [&](size_t k) -> int { return k < s.size() ? static_cast<unsigned char>(s[k]) : kEof; };

  if (at(i) == ':') {
    if (at(i + 1) != ':') return kInvalidIpv6;
    i += 2;
    // The "::" takes up a slot of its own that stays zero, so it stands for at least one zero
    // piece.
    compress = ++piece;
  }
  while (at(i) != kEof) {
    if (piece == 8) return kInvalidIpv6;
    if (at(i) == ':') {
      if (compress) return kInvalidIpv6;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(i))) {
      value = value * 16 + hex_value(static_cast<char>(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return kInvalidIpv6;
      // These digits were read as hex but belong to a dotted IPv4 tail, so they are read again as
      // decimal.
      i -= length;
      // The tail fills two pieces, so slot 6 is the last one where it can start.
      if (piece > 6) return kInvalidIpv6;
      int numbers_seen = 0;
      while (at(i) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return kInvalidIpv6;
          }
        }
        if (!is_digit(at(i))) return kInvalidIpv6;
        while (is_digit(at(i))) {
          const int number = at(i) - '0';
          if (ipv4_piece < 0) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A part that is 0 so far takes no second digit, which refuses leading zeros such as
            // "01".
            return kInvalidIpv6;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return kInvalidIpv6;
          ++i;
        }
        // Each piece collects two decimal parts: for "192.168" it holds 192 first, then 192 * 256
        // + 168 = 49320, which is 0xC0A8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return kInvalidIpv6;
      break;
    } else if (at(i) == ':') {
      ++i;
      // A single colon at the end is refused. In "1::" the second colon is still ahead at this
      // point, and the next turn of the loop handles it.
      if (at(i) == kEof) return kInvalidIpv6;
    } else if (at(i) != kEof) {
      return kInvalidIpv6;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Swaps the pieces after the "::" with the zeros at the end. For "1::2" the 2 sits in slot 2
    // with `piece` at 3, so one swap moves it to slot 7.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return kInvalidIpv6;
  }
  return nullptr;
}

void serialize_ipv6(const std::array<uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps the
  // first of two equally long runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  out += '[';
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After an earlier piece one colon is already written, so one more completes the "::". At
      // index 0 both are still needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    char digits[4];
    int n = 0;
    uint16_t value = address[i];
    // Runs at least once so that a zero piece prints as "0". The digits come out lowest first and
    // are written in reverse.
    do {
      digits[n++] = kHexLower[value & 0xF];
      value >>= 4;
    } while (value);
    while (n) out += digits[--n];
    if (i != 7) out += ':';
  }
  out += ']';
}

// ---- Domains ----

UIDNA* uts46() {
  struct Closer {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
  };
  // Nontransitional processing with bidi and joiner checks; no STD3 rules, so the forbidden
  // code point check below decides which ASCII is allowed.
  static const std::unique_ptr<UIDNA, Closer> idna([] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    // The result is kept for the life of the process, failure included: a failed open is not tried
    // again, and domains that need ICU are then refused.
    return U_SUCCESS(status) ? opened : nullptr;
  }());
  return idna.get();
}

// Plain ASCII domains are just lower-cased, while non-ASCII text and punycode labels go through
// ICU. The forbidden character check runs on the output of both routes, because mapping can create
// new ASCII characters: a full-width slash, for example, becomes "/".
const char* domain_to_ascii(std::string_view domain, std::string& out) {
  bool ascii = true;
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  bool has_ace_label = false;
  if (ascii) {
    for (size_t start = 0; start <= domain.size();) {
      size_t dot = domain.find('.', start);
      if (dot == std::string_view::npos) dot = domain.size();
      if (dot - start >= 4 && equals_ignore_case(domain.substr(start, 4), "xn--")) {
        has_ace_label = true;
        break;
      }
      start = dot + 1;
    }
  }
  if (ascii && !has_ace_label) {
    // Mapping ASCII without punycode labels only lower-cases it.
    out.resize(domain.size());
    for (size_t i = 0; i < domain.size(); ++i) out[i] = to_lower(domain[i]);
  } else {
    UIDNA* idna = uts46();
    if (!idna) return kInvalidDomain;
    // Hyphen placement, empty labels and DNS lengths are not checked by URL parsing.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    out.resize(std::max<size_t>(64, domain.size() * 2));
    // The first attempt uses a guessed buffer size. On overflow ICU reports the length it needs,
    // and the second attempt runs with exactly that. The status has to be fresh each time, because
    // ICU functions do nothing when handed a failed one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length =
          uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                 out.data(), static_cast<int32_t>(out.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.resize(length);
        continue;
      }
      // ICU reports broken labels in `info.errors` while `status` may still be a success, so both
      // need checking.
      if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return kInvalidDomain;
      out.resize(length);
      break;
    }
  }
  if (out.empty()) return kEmptyHost;
  for (char c : out) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return kInvalidDomainChar;
  }
  return nullptr;
}

// Parses a host into its serialization. `input` holds raw (not yet percent-decoded) bytes.
const char* parse_host(std::string_view input, bool not_special, std::string& out) {
  out.clear();
  // Brackets mean IPv6 for special and non-special schemes alike, and the serialized form gets its
  // brackets back.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
    std::array<uint16_t, 8> address;
    if (const char* error = parse_ipv6(input.substr(1, input.size() - 2), address)) return error;
    serialize_ipv6(address, out);
    return nullptr;
  }
  if (not_special) {
    for (char c : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) return kInvalidHostChar;
    }
    append_encoded(out, input, kC0ControlSet);
    return nullptr;
  }
  if (input.empty()) return kEmptyHost;
  std::string domain;
  domain.reserve(input.size());
  append_decoded(domain, input);
  if (const char* error = domain_to_ascii(domain, out)) return error;
  if (ends_in_number(out)) {
    uint32_t address;
    if (const char* error = parse_ipv4(out, address)) return error;
    out.clear();
    serialize_ipv4(address, out);
  }
  return nullptr;
}

}  // namespace

// ---- The basic URL parser ----

struct UrlParser {
  // A state that meets a byte meant for another state sets the new state and steps `pointer` back
  // by one, so the loop presents the same byte again.
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kHostname,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // A path is one string with a slash before each segment: "/C:" has one segment, "/C:/a" has two.
  // The search starts at 1 to pass over the leading slash.
  static bool has_single_segment(const std::string& path) {
    return !path.empty() && path.find('/', 1) == std::string::npos;
  }
  // The view points into `path` and is valid just as long as that string is unchanged. "/C:/a"
  // gives "C:".
  static std::string_view first_segment(const std::string& path) {
    if (path.empty()) return {};
    const size_t end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? end : end - 1);
  }

  // Drops the last segment: "/a/b" becomes "/a", and "/a" becomes empty. A file path made of a
  // drive alone, such as "/C:", is left as it is, so ".." cannot climb above the drive.
  static void shorten_path(Url& url) {
    std::string& path = url.path_;
    if (url.scheme_ == "file" && has_single_segment(path) &&
        is_normalized_windows_drive_letter(first_segment(path))) {
      return;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }

  static void copy_authority(Url& url, const Url& base) {
    url.username_ = base.username_;
    url.password_ = base.password_;
    url.host_ = base.host_;
    url.port_ = base.port_;
  }

  static bool has_credentials(const Url& url) {
    return !url.username_.empty() || !url.password_.empty();
  }

  // Runs the state machine over `input`. With `state_override` set it edits `url` in place
  // the way the attribute setters do. Answers an error text, or null on success.
  static const char* run(std::string_view input, const Url* base, Url& url,
                         std::optional<State> state_override) {
    const bool has_override = state_override.has_value();
    // Trimming applies to whole URLs. Text given to a setter keeps its outer spaces, which are
    // then encoded or refused by the state that reads them.
    if (!has_override) {
      while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
        input.remove_prefix(1);
      }
      while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
        input.remove_suffix(1);
      }
    }
    std::string filtered;
    // Tabs and line breaks are dropped wherever they occur, for setters too. `input` then views
    // `filtered`, which therefore has to outlive the loop.
    if (input.find_first_of("\t\n\r") != std::string_view::npos) {
      filtered.reserve(input.size());
      for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') filtered.push_back(c);
      }
      input = filtered;
    }

    State state = state_override.value_or(State::kSchemeStart);
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    // A setter starts from the scheme the URL already has, a parse from an empty one. The states
    // that set the scheme have to keep this flag in step, because it decides how backslashes,
    // hosts and queries are read.
    bool special = find_special(url.scheme_) != nullptr;
    // Positions are signed because stepping back from the first byte gives -1 until the loop adds
    // one.
    const ptrdiff_t size = static_cast<ptrdiff_t>(input.size());
    auto remaining_starts_with = [&](ptrdiff_t pointer, char c) {
      return pointer + 1 < size && input[pointer + 1] == c;
    };
    auto begin_query = [&] {
      // Creates an empty value, so "x?" has a query that is present but empty, unlike "x".
      url.query_.emplace();
      state = State::kQuery;
    };
    auto begin_fragment = [&] {
      url.fragment_.emplace();
      state = State::kFragment;
    };

    // Also runs with `c` at kEof, which lets a state finish its buffer. If that state steps back,
    // the loop goes on and the next state sees the end as well.
    for (ptrdiff_t pointer = 0;; ++pointer) {
      const int c = pointer < size ? static_cast<unsigned char>(input[pointer]) : kEof;
      switch (state) {
        case State::kSchemeStart:
          if (is_alpha(c)) {
            buffer.push_back(to_lower(static_cast<char>(c)));
            state = State::kScheme;
          } else if (!has_override) {
            state = State::kNoScheme;
            --pointer;
          } else {
            return kInvalidScheme;
          }
          break;

        case State::kScheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(to_lower(static_cast<char>(c)));
          } else if (c == ':') {
            const bool buffer_special = find_special(buffer) != nullptr;
            if (has_override) {
              // All refusals come before the scheme is stored. A setter may not cross between
              // special and non-special, since hosts and paths follow different rules on each
              // side.
              if (special != buffer_special) return kSchemeKind;
              if ((has_credentials(url) || url.port_) && buffer == "file") return kFileScheme;
              if (url.scheme_ == "file" && url.host_ && url.host_->empty()) return kFileEmptyHost;
            }
            url.scheme_ = std::move(buffer);
            buffer.clear();
            special = buffer_special;
            if (has_override) {
              if (url.port_ && url.port_ == Url::default_port(url.scheme_)) url.port_.reset();
              return nullptr;
            }
            if (url.scheme_ == "file") {
              state = State::kFile;
            } else if (special && base && base->scheme_ == url.scheme_) {
              state = State::kSpecialRelativeOrAuthority;
            } else if (special) {
              state = State::kSpecialAuthoritySlashes;
            } else if (remaining_starts_with(pointer, '/')) {
              state = State::kPathOrAuthority;
              ++pointer;
            } else {
              // Without a slash after the colon, as in "mailto:x", the rest is one opaque string
              // and not a list of segments.
              url.opaque_path_ = true;
              url.path_.clear();
              state = State::kOpaquePath;
            }
          } else if (!has_override) {
            buffer.clear();
            state = State::kNoScheme;
            // The text was no scheme after all, as in "a/b", so reading starts over at the first
            // byte once the loop has added one.
            pointer = -1;
          } else {
            return kInvalidScheme;
          }
          break;

        case State::kNoScheme:
          if (!base) return kNoBase;
          // An opaque path has no segments to resolve against, so with such a base a lone fragment
          // is the one accepted form: "#f" works, "y" fails.
          if (base->opaque_path_ && c != '#') return kInvalidUrl;
          if (base->opaque_path_) {
            url.scheme_ = base->scheme_;
            url.path_ = base->path_;
            url.opaque_path_ = true;
            url.query_ = base->query_;
            begin_fragment();
          } else {
            state = base->scheme_ == "file" ? State::kFile : State::kRelative;
            --pointer;
          }
          // Must be set before the next state runs, because kRelative uses it to decide whether a
          // backslash counts as a slash.
          special = find_special(base->scheme_) != nullptr;
          break;

        case State::kSpecialRelativeOrAuthority:
          if (c == '/' && remaining_starts_with(pointer, '/')) {
            state = State::kSpecialAuthorityIgnoreSlashes;
            ++pointer;
          } else {
            state = State::kRelative;
            --pointer;
          }
          break;

        case State::kPathOrAuthority:
          if (c == '/') {
            state = State::kAuthority;
          } else {
            state = State::kPath;
            --pointer;
          }
          break;

        case State::kRelative:
          url.scheme_ = base->scheme_;
          if (c == '/' || (special && c == '\\')) {
            state = State::kRelativeSlash;
          } else {
            copy_authority(url, *base);
            url.path_ = base->path_;
            url.query_ = base->query_;
            if (c == '?') {
              begin_query();
            } else if (c == '#') {
              begin_fragment();
            } else if (c != kEof) {
              // A new path replaces the last segment and the query of the base: "x" against
              // "/a/b?q" shortens the path to "/a" and ends as "/a/x". Empty input skips this and
              // keeps both.
              url.query_.reset();
              shorten_path(url);
              state = State::kPath;
              --pointer;
            }
          }
          break;

        case State::kRelativeSlash:
          if (special && (c == '/' || c == '\\')) {
            state = State::kSpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = State::kAuthority;
          } else {
            // One leading slash keeps the host of the base but not its path, which is still empty
            // in `url` at this point.
            copy_authority(url, *base);
            state = State::kPath;
            --pointer;
          }
          break;

        case State::kSpecialAuthoritySlashes:
          state = State::kSpecialAuthorityIgnoreSlashes;
          if (c == '/' && remaining_starts_with(pointer, '/')) {
            ++pointer;
          } else {
            --pointer;
          }
          break;

        case State::kSpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::kAuthority;
            --pointer;
          }
          break;

        case State::kAuthority:
          if (c == '@') {
            // The last "@" ends the credentials, and earlier ones become part of them. In "a@b@h"
            // the second "@" turns the buffer into "%40b", which gives the username "a%40b" and
            // the host "h". The "%" passes through because the userinfo set does not contain it.
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char b : buffer) {
              // The first colon divides username from password. Later ones belong to the password
              // and are escaped.
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              append_encoded(password_token_seen ? url.password_ : url.username_,
                             static_cast<unsigned char>(b), kUserinfoSet);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return kEmptyHost;
            // The bytes since the last "@" were host and port, not credentials. Going back by
            // their number plus one puts the loop on the first of them, to be read again as a
            // host.
            pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::kHost;
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kHost:
        case State::kHostname:
          // File hosts have rules of their own, such as dropping "localhost", so setters are sent
          // to that state with the same byte.
          if (has_override && url.scheme_ == "file") {
            --pointer;
            state = State::kFileHost;
          } else if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return kEmptyHost;
            if (state_override == State::kHostname) return kHostnamePort;
            std::string host;
            if (const char* error = parse_host(buffer, !special, host)) return error;
            url.host_ = std::move(host);
            buffer.clear();
            state = State::kPort;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            --pointer;
            if (special && buffer.empty()) return kEmptyHost;
            if (has_override && buffer.empty() && (has_credentials(url) || url.port_)) {
              return kCredentialsNeedHost;
            }
            std::string host;
            if (const char* error = parse_host(buffer, !special, host)) return error;
            url.host_ = std::move(host);
            buffer.clear();
            state = State::kPathStart;
            // A setter ends at the first delimiter and ignores what follows: "h/x" sets the host
            // "h".
            if (has_override) return nullptr;
          } else {
            // Colons between brackets belong to the IPv6 address, so "[::1]:80" splits at the
            // colon after the bracket.
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kPort:
          if (is_digit(c)) {
            buffer.push_back(static_cast<char>(c));
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                     has_override) {
            if (!buffer.empty()) {
              uint32_t port = 0;
              for (char digit : buffer) {
                port = port * 10 + (digit - '0');
                // Checking after each digit keeps the value small enough that a long run of digits
                // cannot overflow.
                if (port > 65535) return kInvalidPort;
              }
              if (port == Url::default_port(url.scheme_)) {
                url.port_.reset();
              } else {
                url.port_ = static_cast<uint16_t>(port);
              }
              buffer.clear();
              // A setter accepts leading digits and ignores the rest: "8080x" sets 8080.
              if (has_override) return nullptr;
            }
            // The host setter given "host:" keeps the port; the port setter needs a digit.
            if (has_override) return state_override == State::kPort ? kInvalidPort : nullptr;
            state = State::kPathStart;
            --pointer;
          } else {
            return kInvalidPort;
          }
          break;

        case State::kFile:
          url.scheme_ = "file";
          special = true;
          url.host_.emplace();
          if (c == '/' || c == '\\') {
            state = State::kFileSlash;
          } else if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            url.path_ = base->path_;
            url.query_ = base->query_;
            if (c == '?') {
              begin_query();
            } else if (c == '#') {
              begin_fragment();
            } else if (c != kEof) {
              url.query_.reset();
              if (!starts_with_windows_drive_letter(input.substr(pointer))) {
                shorten_path(url);
              } else {
                url.path_.clear();
              }
              state = State::kPath;
              --pointer;
            }
          } else {
            state = State::kPath;
            --pointer;
          }
          break;

        case State::kFileSlash:
          if (c == '/' || c == '\\') {
            state = State::kFileHost;
          } else {
            if (base && base->scheme_ == "file") {
              url.host_ = base->host_;
              const std::string_view first = first_segment(base->path_);
              if (!starts_with_windows_drive_letter(input.substr(pointer)) &&
                  is_normalized_windows_drive_letter(first)) {
                url.path_ += '/';
                url.path_ += first;
              }
            }
            state = State::kPath;
            --pointer;
          }
          break;

        case State::kFileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer;
            if (!has_override && is_windows_drive_letter(buffer)) {
              // "file://C|/" is a drive letter, not a host; the buffer starts the path.
              state = State::kPath;
            } else if (buffer.empty()) {
              url.host_.emplace();
              if (has_override) return nullptr;
              state = State::kPathStart;
            } else {
              std::string host;
              if (const char* error = parse_host(buffer, !special, host)) return error;
              // "localhost" and an empty host mean the same for files and are stored as empty.
              if (host == "localhost") host.clear();
              url.host_ = std::move(host);
              if (has_override) return nullptr;
              buffer.clear();
              state = State::kPathStart;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kPathStart:
          if (special) {
            state = State::kPath;
            // A slash is consumed here because kPath writes one before each segment itself.
            // Another byte is handed back as the start of the first segment.
            if (c != '/' && c != '\\') --pointer;
          } else if (!has_override && c == '?') {
            begin_query();
          } else if (!has_override && c == '#') {
            begin_fragment();
          } else if (c != kEof) {
            state = State::kPath;
            if (c != '/') --pointer;
          } else if (has_override && !url.host_) {
            url.path_ += '/';
          }
          break;

        case State::kPath: {
          const bool slash = c == '/' || (special && c == '\\');
          if (c == kEof || slash || (!has_override && (c == '?' || c == '#'))) {
            // When a dot segment comes last, a slash is added to keep the path a directory:
            // "/a/b/.." gives "/a/", while in "/a/b/../c" the next segment brings its own slash.
            if (is_double_dot(buffer)) {
              shorten_path(url);
              if (!slash) url.path_ += '/';
            } else if (is_single_dot(buffer)) {
              if (!slash) url.path_ += '/';
            } else {
              // Just the first segment can be a drive, and "C|" is stored as "C:" so that the
              // normalized checks recognise it later.
              if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) {
                buffer[1] = ':';
              }
              url.path_ += '/';
              url.path_ += buffer;
            }
            buffer.clear();
            if (c == '?') {
              begin_query();
            } else if (c == '#') {
              begin_fragment();
            }
          } else {
            append_encoded(buffer, static_cast<unsigned char>(c), kPathSet);
          }
          break;
        }

        case State::kOpaquePath:
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          } else if (c != kEof) {
            // Opaque paths have nothing but control and non-ASCII bytes escaped. Spaces stay,
            // which is why removing a query or fragment later has to strip trailing ones.
            append_encoded(url.path_, static_cast<unsigned char>(c), kC0ControlSet);
          }
          break;

        case State::kQuery:
          // For a setter "#" does not end the query. It is encoded as "%23", so setting the search
          // cannot create a fragment.
          if ((!has_override && c == '#') || c == kEof) {
            if (c == '#') {
              begin_fragment();
            }
          } else {
            append_encoded(*url.query_, static_cast<unsigned char>(c),
                           special ? kSpecialQuerySet : kQuerySet);
          }
          break;

        case State::kFragment:
          if (c != kEof) {
            append_encoded(*url.fragment_, static_cast<unsigned char>(c), kFragmentSet);
          }
          break;
      }
      if (pointer >= size) break;
    }
    return nullptr;
  }

  // Setters run on a copy so that a refusal leaves the URL as it was.
  static Status set(Url& url, std::string_view input, State state) {
    // No base is needed, because with an override the states used by these setters return before
    // reaching one that reads it.
    Url edited = url;
    const char* error = run(input, nullptr, edited, state);
    // The host setter keeps a valid host even when the port after it is refused.
    if (!error || (state == State::kHost && edited.host_ != url.host_)) {
      // An error can thus be returned although the URL changed: "h2:99999" stores the host "h2",
      // keeps the old port and still answers the port error.
      edited.reserialize();
      url = std::move(edited);
    }
    if (error) return make_error(error);
    return ok_status();
  }

  // The search and hash setters: "" removes the part, otherwise one leading marker is
  // dropped and the rest is encoded as the parser would.
  static void set_query_or_fragment(Url& url, std::string_view value, char marker,
                                    std::optional<std::string>& part, State state) {
    if (value.empty()) {
      // Must come before the strip, which does nothing while a query or fragment is present.
      part.reset();
      strip_trailing_spaces_from_opaque_path(url);
    } else {
      if (value.front() == marker) value.remove_prefix(1);
      // The query and fragment states append to an existing value, so one has to be there before
      // the run. Those states return no errors, which is why the result is not looked at.
      part.emplace();
      run(value, nullptr, url, state);
    }
    url.reserialize();
  }

  static void strip_trailing_spaces_from_opaque_path(Url& url) {
    // With nothing after the path, trailing spaces would end the serialized URL, and parsing that
    // text again would trim them.
    if (!url.opaque_path_ || url.fragment_ || url.query_) return;
    while (!url.path_.empty() && url.path_.back() == ' ') url.path_.pop_back();
  }
};

// On failure the partly filled URL is discarded. Parts taken from the base are copied, so the
// result does not refer to it.
Result<Url> Url::parse(std::string_view input, const Url* base) {
  Url url;
  if (const char* error = UrlParser::run(input, base, url, std::nullopt)) {
    return make_error(error);
  }
  url.reserialize();
  return url;
}

void Url::reserialize() {
  href_.clear();
  // The 16 spare bytes cover the separators and the port, which need at most 13.
  href_.reserve(scheme_.size() + username_.size() + password_.size() + (host_ ? host_->size() : 0) +
                path_.size() + (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) +
                16);
  href_ += scheme_;
  href_ += ':';
  if (host_) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) {
        href_ += ':';
        href_ += password_;
      }
      href_ += '@';
    }
    href_ += *host_;
    if (port_) {
      href_ += ':';
      href_ += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Keeps "//" at the start of a host-less path from reading as an authority.
    href_ += "/.";
  }
  href_ += path_;
  // Tests for presence and not for content, so an empty query still writes its "?" and survives a
  // round trip.
  if (query_) {
    href_ += '?';
    href_ += *query_;
  }
  if (fragment_) {
    href_ += '#';
    href_ += *fragment_;
  }
}

std::string Url::scheme() const {
  return scheme_;
}
std::string Url::protocol() const {
  return scheme_ + ":";
}
std::string Url::username() const {
  return username_;
}
std::string Url::password() const {
  return password_;
}
std::optional<std::string> Url::host() const {
  return host_;
}
std::string Url::hostname() const {
  return host_.value_or(std::string());
}

// A default port does not show up here, because it is stored as no port.
std::string Url::host_and_port() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::optional<uint16_t> Url::port() const {
  return port_;
}
std::optional<uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}
std::string Url::pathname() const {
  return path_;
}
std::optional<std::string> Url::query() const {
  return query_;
}
// Answers "" both for no query and for an empty one. Use query() to tell them apart; hash() and
// fragment() differ in the same way.
std::string Url::search() const {
  return query_ && !query_->empty() ? "?" + *query_ : std::string();
}
std::optional<std::string> Url::fragment() const {
  return fragment_;
}
std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}
bool Url::is_special() const {
  return find_special(scheme_) != nullptr;
}
bool Url::has_opaque_path() const {
  return opaque_path_;
}

// The path of a "blob" URL holds another URL, whose origin counts if it is http or https. This
// goes one level deep, as the inner URL is then no blob. File and unlisted schemes answer the text
// "null".
std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(pathname());
    if (inner.ok() && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    return scheme_ + "://" + host_and_port();
  }
  return "null";
}

// The added colon ends the scheme. Reading stops at the first colon, so "https" and "https:" have
// the same effect.
Status Url::set_protocol(std::string_view value) {
  std::string input(value);
  input += ':';
  return UrlParser::set(*this, input, UrlParser::State::kSchemeStart);
}

Status Url::set_host(std::string_view value) {
  if (opaque_path_) return make_error(kNoHost);
  return UrlParser::set(*this, value, UrlParser::State::kHost);
}

Status Url::set_hostname(std::string_view value) {
  if (opaque_path_) return make_error(kNoHost);
  return UrlParser::set(*this, value, UrlParser::State::kHostname);
}

Status Url::set_port(std::string_view value) {
  if (!host_ || host_->empty() || scheme_ == "file") return make_error(kNoPort);
  // Empty text removes the port, whereas the parser state would answer an error for it.
  if (value.empty()) {
    port_.reset();
    reserialize();
    return ok_status();
  }
  return UrlParser::set(*this, value, UrlParser::State::kPort);
}

Status Url::set_port(std::optional<uint16_t> port) {
  if (!host_ || host_->empty() || scheme_ == "file") return make_error(kNoPort);
  // Keeps the rule that a default port is stored as none, since this overload does not go through
  // the parser.
  if (port && port == default_port(scheme_)) port.reset();
  port_ = port;
  reserialize();
  return ok_status();
}

void Url::set_search(std::string_view value) {
  UrlParser::set_query_or_fragment(*this, value, '?', query_, UrlParser::State::kQuery);
}

// Unlike set_search, this keeps a leading "?", escapes tabs and line breaks instead of dropping
// them, and treats "" as an empty query that is present.
void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
    UrlParser::strip_trailing_spaces_from_opaque_path(*this);
  } else {
    // Already-encoded text passes through ("%" is not in the set); only bytes that would
    // break the serialization, such as "#", are escaped.
    std::string encoded;
    encoded.reserve(query->size());
    append_encoded(encoded, *query, is_special() ? kSpecialQuerySet : kQuerySet);
    query_ = std::move(encoded);
  }
  reserialize();
}

void Url::set_hash(std::string_view value) {
  UrlParser::set_query_or_fragment(*this, value, '#', fragment_, UrlParser::State::kFragment);
}

// Answers nothing both for "file" and for schemes that are not special.
std::optional<uint16_t> Url::default_port(std::string_view scheme) {
  const SpecialScheme* special = find_special(scheme);
  return special ? special->port : std::nullopt;
}

}  // namespace vtl
