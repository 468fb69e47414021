/*
 * Decides which addresses a web view may load and sends refused ones to the system browser. The
 * decision compares origins, schemes and hosts with the allowed origin and the running engine's
 * address. Opening the browser is a side effect that a NavigationEffects object can hold back:
 * while one is active on the thread, effects are collected, to be run later or dropped.
 */
#include "src/main/address_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "config/constants.h"
#include "src/main/main_window.h"
#include "src/main/programs.h"
#include "vtl/process.h"

namespace vtl::desktop {

// Kept per thread and read by allow_navigation. The default of true selects the stricter
// main-frame rule unless it has been cleared for a subframe.
constinit thread_local bool MAIN_FRAME_NAVIGATION = true;

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Changes A to Z only, so the result does not depend on the locale and other bytes pass
  // unchanged.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

bool is_http_or_https(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// Loopback and unspecified forms that a public address never has.
bool is_local_ip(const std::string& host) {
  std::array<unsigned char, 4> v4{};
  if (::inet_pton(AF_INET, host.c_str(), v4.data()) == 1) {
    return v4[0] == 127 || v4 == std::array<unsigned char, 4>{0, 0, 0, 0};
  }
  std::array<unsigned char, 16> v6{};
  if (::inet_pton(AF_INET6, host.c_str(), v6.data()) == 1) {
    std::array<unsigned char, 16> loopback{};
    loopback[15] = 1;
    return v6 == std::array<unsigned char, 16>{} || v6 == loopback;
  }
  return false;
}

}  // namespace

bool is_same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         a.port_or_default() == b.port_or_default();
}

bool is_loopback_url(const Url& url) {
  if (!is_http_or_https(url.scheme())) return false;
  auto host = url.host();
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool is_community_game_url(const Url& url) {
  if (url.scheme() != "https") return false;
  auto host = url.host();
  if (!host) return false;
  // The leading dot means that only subdomains match: neither the bare domain nor a longer name
  // that merely ends in the same letters does.
  const std::string suffix = "." + std::string(kGameSiteDomain);
  // The size test must come first, or the subtraction would wrap around for a short host.
  return host->size() >= suffix.size() &&
         host->compare(host->size() - suffix.size(), suffix.size(), suffix) == 0;
}

namespace {
// The innermost active collector of this thread, or null when effects are to happen at once.
thread_local NavigationEffects* held_effects = nullptr;
}  // namespace

// Remembers the collector that was active before, so that objects can nest. They must end in the
// reverse order of their making, since each puts back the pointer it saw.
NavigationEffects::NavigationEffects() : outer_(held_effects) {
  held_effects = this;
}

// Effects that were held but not run are dropped with the object.
NavigationEffects::~NavigationEffects() {
  if (holding_) held_effects = outer_;
}

bool NavigationEffects::hold(std::string what, std::function<void()> effect) {
  // False tells the caller that nothing is collecting and that it must carry out the effect
  // itself.
  if (!held_effects) return false;
  held_effects->held_.emplace_back(std::move(what), std::move(effect));
  return true;
}

std::vector<std::string> NavigationEffects::release() {
  // Without this guard a second release would put the outer collector back again, over one made
  // since. The effects stay stored, so run() can still follow.
  if (holding_) {
    holding_ = false;
    held_effects = outer_;
  }
  std::vector<std::string> names;
  for (const auto& [what, effect] : held_) names.push_back(what);
  return names;
}

// Collecting stops before the effects run, so an effect that calls hold() reaches the outer
// collector, or none, and does not grow the list being walked.
void NavigationEffects::run() {
  (void)release();
  for (auto& [what, effect] : held_) effect();
  held_.clear();
}

void open_in_browser(const Url& url) {
  const std::string scheme = url.scheme();
  // Other schemes are ignored silently, so a page cannot have the system open a file or another
  // program's link this way.
  if (scheme != "mailto" && scheme != "https" && scheme != "http") return;
  std::string href = url.href();
  if (NavigationEffects::hold("open " + href, [href] {
        (void)process::spawn_detached(system_program("open"), {href});
      })) {
    return;
  }
  (void)process::spawn_detached(system_program("open"), {href});
}

bool is_engine_origin(const Url& url) {
  // engine_url() copies under the lock; the comparison runs without it.
  std::optional<Url> engine = engine_url();
  return engine && is_same_origin(url, *engine);
}

bool is_public_https(const Url& url) {
  if (url.scheme() != "https") return false;
  if (is_loopback_url(url)) return false;
  auto host = url.host();
  if (!host) return false;
  // URL hosts write IPv6 in brackets, which have to go before the address is parsed: "[::1]"
  // becomes "::1".
  std::string_view h = *host;
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  const std::string lower = ascii_lower(h);
  if (lower == "localhost") return false;
  if (lower.ends_with(".localhost")) return false;
  if (is_local_ip(std::string(h))) return false;
  return !is_engine_origin(url);
}

bool allow_navigation(const Url& url, const std::optional<Url>& allowed_origin) {
  const std::string scheme = url.scheme();
  if (scheme == "about" || scheme == "blob" || scheme == "data") return true;
  if (is_http_or_https(scheme)) {
    if (allowed_origin) {
      if (is_same_origin(url, *allowed_origin)) return true;
      if (!MAIN_FRAME_NAVIGATION && !is_engine_origin(url)) return true;
    } else if (is_public_https(url)) {
      return true;
    }
  }
  // Refused. The engine's own pages never leave for the browser.
  if (!is_engine_origin(url)) open_in_browser(url);
  return false;
}

}  // namespace vtl::desktop
