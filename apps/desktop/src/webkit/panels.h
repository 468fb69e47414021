// The JavaScript alert, confirm and prompt panels, in English or Chinese.
#pragma once

#include <optional>
#include <string>

namespace vtl::desktop {

// Each runs one application-modal alert on the main thread.
void run_alert_panel(const std::string& message, bool chinese);
bool run_confirm_panel(const std::string& message, bool chinese);
// The field's text for the first button, none (the page's null) otherwise.
std::optional<std::string> run_text_input_panel(const std::string& prompt,
                                                const std::string& default_text, bool chinese);

}  // namespace vtl::desktop
