/*
 * Compiles a URL pattern into a scheme, a host and a port rule, then tests parsed URLs against
 * them. compile() splits the text by hand and turns away syntax it does not support, then runs
 * what is left through Url::parse, so the stored parts are spelled the way a parsed URL spells its
 * own. That lets matches() get by with plain string comparison. Path, query and fragment of the
 * URL play no part in a match.
 */
#include "vtl/url_pattern.h"

#include <string>

namespace vtl {

namespace {

// Characters with a pattern meaning (wildcards, groups, modifiers, escapes). A ":" also
// starts a named group, but in a host it can only be the port separator or inside "[…]".
constexpr std::string_view kPatternSyntax = "*(){}?+\\";

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  const size_t separator = pattern.find("://");
  if (separator == std::string_view::npos || separator == 0) {
    return make_error("a URL pattern needs a scheme and a host");
  }
  const std::string_view scheme = pattern.substr(0, separator);
  if (scheme.find_first_of(kPatternSyntax) != std::string_view::npos ||
      scheme.find(':') != std::string_view::npos) {
    return make_error("wildcards in a URL pattern's scheme are not supported");
  }

  std::string_view rest = pattern.substr(separator + 3);
  const size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) {
    return make_error("a username or password in a URL pattern is not supported");
  }
  if (tail.find_first_of("?#") != std::string_view::npos) {
    return make_error("a query or fragment in a URL pattern is not supported");
  }
  if (!tail.empty() && tail != "/") {
    return make_error("a path in a URL pattern is not supported");
  }

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // An IPv6 host has colons of its own, so the port search starts at the "]": in "[::1]:*" that is
  // index 4, and the colon found is at 5. Without a "]" no port is split off, and the URL parser
  // gets to refuse the host.
  const size_t search_from = (!host.empty() && host.front() == '[') ? host.find(']') : 0;
  if (search_from != std::string_view::npos) {
    const size_t colon = host.find(':', search_from);
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
      has_port = true;
    }
  }
  if (host.empty()) return make_error("a URL pattern needs a host");
  if (host.find_first_of(kPatternSyntax) != std::string_view::npos) {
    return make_error("wildcards in a URL pattern's host are not supported");
  }
  const bool any_port = has_port && port == "*";
  if (has_port && !any_port &&
      (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos)) {
    return make_error("a URL pattern's port must be \"*\" or a number");
  }

  // The URL parser puts scheme, host and port in the form URLs will have.
  std::string probe(scheme);
  probe += "://";
  probe += host;
  // A "*" stays out of the probe because the parser takes numbers only. A number too large, such
  // as 99999, passes the digit check above and is refused by the parser.
  if (has_port && !any_port) {
    probe += ':';
    probe += port;
  }
  probe += '/';
  auto parsed = Url::parse(probe);
  if (!parsed.ok()) return std::move(parsed).take_error();
  if (!parsed->host() || parsed->host()->empty()) return make_error("a URL pattern needs a host");

  UrlPattern compiled;
  compiled.text_ = std::string(pattern);
  compiled.scheme_ = parsed->scheme();
  compiled.host_ = *parsed->host();
  compiled.any_port_ = any_port;
  if (const auto fixed = parsed->port()) compiled.port_ = std::to_string(*fixed);
  return compiled;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme() != scheme_ || url.hostname() != host_) return false;
  if (any_port_) return true;
  const auto port = url.port();
  return port ? std::to_string(*port) == port_ : port_.empty();
}

}  // namespace vtl
