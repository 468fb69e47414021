// Modal alerts run on the main thread: a message, an informative text, buttons and an
// optional text field. Here a modal GtkMessageDialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vtl::native {

// The first button's answer; the second answers 1001, and so on.
inline constexpr int kAlertFirstButton = 1000;
// The alert was dismissed without a button (Escape, the window's close button).
inline constexpr int kAlertDismissed = 0;

struct AlertTextField {
  std::string text;  // the initial text
  int width = 0;     // logical pixels
  int height = 0;
  bool initial_focus = false;
};

struct Alert {
  std::string message;
  std::string informative_text;
  std::vector<std::string> buttons;  // none: one default "OK" button
  std::optional<AlertTextField> text_field;
};

struct AlertAnswer {
  int response = kAlertDismissed;
  std::optional<std::string> text;  // the field's text when it has one
};

// Application-modal: returns when the user has answered. Main thread only.
AlertAnswer run_modal_alert(const Alert& alert);

}  // namespace vtl::native
