#include "src/main/programs.h"

namespace vtl::desktop {

// Minimal placeholder; lands with the start-up sequence.
std::string system_program(std::string_view name) { return std::string(name); }

}  // namespace vtl::desktop
