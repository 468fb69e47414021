// The command-access table and the permission manifest of the application context.
#pragma once

#include "vtl/fw/context.h"

namespace vtl::desktop {

fw::CommandAccessTable build_command_access_table();
fw::PermissionManifest build_permission_manifest();

}  // namespace vtl::desktop
