// Dock badge and icon, appearance, focus, attention, terminal, settings, relaunch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vtl/fw/app.h"

namespace vtl::desktop {

void update_badge(const fw::AppHandle& app, const std::string& label,
                  std::optional<uint32_t> count);
void set_dock_icon(const fw::AppHandle& app, std::span<const uint8_t> png);

}  // namespace vtl::desktop
