/*
 * Decides whether a page may run a command. The page's address is first reduced to an origin,
 * either local or remote with its URL. The access check then looks the command up by exact name
 * among the denied and the allowed grants, testing each grant's context before its labels. A
 * matching denial beats a matching allowance, and a command that no grant matches is refused.
 */
#include <string>

#include "vtl/fw/context.h"

namespace vtl::fw {

CallerOrigin CallerOrigin::of(const Url& page) {
  // Scheme and host must both match; any other page keeps its URL, which remote grant patterns are
  // tested against.
  if (page.scheme() == kAssetScheme && page.hostname() == kAssetHost) return {true, std::nullopt};
  return {false, page};
}

namespace {

// Local grants admit local pages only and URL patterns remote pages only: a remote
// page can never pass as the framework's own.
bool context_matches(const CallerContext& context, const CallerOrigin& origin) {
  if (context.kind == CallerContext::Kind::Local) return origin.local;
  return !origin.local && origin.url && context.pattern && context.pattern->matches(*origin.url);
}

bool grant_matches(const CommandGrant& grant, std::string_view webview_label,
                   std::string_view window_label, const CallerOrigin& origin) {
  if (!context_matches(grant.context, origin)) return false;
  // One hit in either list is enough, so a window glob can admit a webview whose own label matches
  // nothing. With both lists empty the grant matches no caller.
  for (const Glob& glob : grant.webview_labels) {
    if (glob.matches(webview_label)) return true;
  }
  for (const Glob& glob : grant.window_labels) {
    if (glob.matches(window_label)) return true;
  }
  return false;
}

bool any_grant_matches(const std::map<std::string, std::vector<CommandGrant>>& map,
                       std::string_view command, std::string_view webview_label,
                       std::string_view window_label, const CallerOrigin& origin) {
  auto it = map.find(std::string(command));
  if (it == map.end()) return false;
  for (const CommandGrant& grant : it->second) {
    if (grant_matches(grant, webview_label, window_label, origin)) return true;
  }
  return false;
}

}  // namespace

Status check_access(const CommandAccessTable& table, std::string_view command,
                    std::string_view webview_label, std::string_view window_label,
                    const CallerOrigin& origin) {
  bool allowed = !any_grant_matches(table.denied, command, webview_label, window_label, origin) &&
                 any_grant_matches(table.allowed, command, webview_label, window_label, origin);
  if (allowed) return ok_status();
  return make_error("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace vtl::fw
