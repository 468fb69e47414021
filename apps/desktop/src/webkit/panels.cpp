#include "src/webkit/panels.h"

#include "src/webkit/webkit_plugin.h"
#include "vtl/native/alert.h"

namespace vtl::desktop {

namespace {

// The system language decides, not the UI setting.
void add_ok_cancel(native::Alert& alert, bool chinese) {
  alert.buttons.push_back(chinese ? "好" : "OK");
  alert.buttons.push_back(chinese ? "取消" : "Cancel");
}

}  // namespace

std::string make_nsstring(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return {};
  return std::string(utf8);
}

native::Alert make_alert(std::optional<std::string> message) {
  native::Alert alert;
  alert.message = message ? std::move(*message) : make_nsstring("");
  return alert;
}

void run_alert_panel(const std::string& message, bool chinese) {
  // The one button in the language the other panels use: the toolkit's own default
  // button follows the process locale, which need not be the system's language.
  native::Alert alert = make_alert(make_nsstring(message));
  alert.buttons.push_back(chinese ? "好" : "OK");
  (void)native::run_modal_alert(alert);
}

bool run_confirm_panel(const std::string& message, bool chinese) {
  native::Alert alert = make_alert(make_nsstring(message));
  add_ok_cancel(alert, chinese);
  return native::run_modal_alert(alert).response == native::kAlertFirstButton;
}

std::optional<std::string> run_text_input_panel(const std::string& prompt,
                                                const std::string& default_text, bool chinese) {
  native::Alert alert = make_alert(make_nsstring(prompt));
  add_ok_cancel(alert, chinese);
  alert.text_field = native::AlertTextField{make_nsstring(default_text), 260, 24, true};
  native::AlertAnswer answer = native::run_modal_alert(alert);
  if (answer.response != native::kAlertFirstButton) return std::nullopt;
  return answer.text.value_or("");
}

}  // namespace vtl::desktop
