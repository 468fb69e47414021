// A URL parser and serializer that follows the WHATWG URL Standard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vtl/result.h"

namespace vtl {

class Url {
 public:
  // Parses `input` against an optional base. Failures carry a short English text,
  // for example "invalid port number" or "empty host".
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The whole serialization ("href").
  const std::string& href() const { return href_; }

  std::string scheme() const;    // "http", without the colon
  std::string protocol() const;  // "http:"
  std::string username() const;
  std::string password() const;
  // The serialized host: "example.com", "127.0.0.1", "[::1]", or an opaque host.
  // None when the host is null ("about:blank", "data:…").
  std::optional<std::string> host() const;
  std::string hostname() const;  // host() or ""
  std::string host_and_port() const;  // the "host" getter: hostname plus ":port" when a port is set
  std::optional<uint16_t> port() const;   // the explicit port; a default port is never kept
  std::optional<uint16_t> port_or_default() const;  // port() or the scheme's default
  std::string pathname() const;
  std::optional<std::string> query() const;     // without "?"; none when null
  std::string search() const;                   // "?…" or ""
  std::optional<std::string> fragment() const;  // without "#"; none when null
  std::string hash() const;                     // "#…" or ""
  bool is_special() const;
  bool has_opaque_path() const;
  // The ASCII serialization of the origin ("null" for an opaque origin).
  std::string origin() const;

  // Setters with the URL Standard's setter semantics. A refused change leaves the
  // URL untouched and answers an error text.
  Status set_protocol(std::string_view value);
  // The "host" setter (may carry a port). As in the Standard, a valid host is kept when the
  // port after it is refused; the answer is then the port's error.
  Status set_host(std::string_view value);
  Status set_hostname(std::string_view value);  // the "hostname" setter
  Status set_port(std::string_view value);      // the "port" setter; "" removes the port
  Status set_port(std::optional<uint16_t> port);  // none removes the port
  void set_search(std::string_view value);      // the "search" setter; "" removes the query
  void set_query(std::optional<std::string_view> query);  // raw query (already encoded) or none
  void set_hash(std::string_view value);

  // 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
  static std::optional<uint16_t> default_port(std::string_view scheme);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend struct UrlParser;
  void reserialize();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
  std::string path_;  // serialized path
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

}  // namespace vtl
