#include "config/access_table.h"

namespace vtl::desktop {

// Filled in with the command surface.
fw::CommandAccessTable build_command_access_table() { return {}; }
fw::PermissionManifest build_permission_manifest() { return {"__app-acl__", {}}; }

}  // namespace vtl::desktop
