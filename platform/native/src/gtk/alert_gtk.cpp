// Modal alerts as GtkMessageDialogs: buttons answer 1000, 1001, … in order.
#include <gtk/gtk.h>

#include "vtl/native/alert.h"

namespace vtl::native {

namespace {

// Kept over the application's active window, so it is not lost behind it.
GtkWindow* active_window() {
  GApplication* app = g_application_get_default();
  // There may be no default application, or one that is not a GTK application; the dialog then has
  // no parent window.
  if (!app || !GTK_IS_APPLICATION(app)) return nullptr;
  return gtk_application_get_active_window(GTK_APPLICATION(app));
}

}  // namespace

AlertAnswer run_modal_alert(const Alert& alert) {
  // The text goes through "%s" so that percent signs in a message are not read as format
  // directives.
  GtkWidget* dialog = gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_NONE, "%s", alert.message.c_str());
  if (!alert.informative_text.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             alert.informative_text.c_str());
  }
  // Without this the dialog would have no button to answer with.
  if (alert.buttons.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", kAlertFirstButton);
  }
  // The response is the button's index added to the first value, so the third button answers 1002.
  for (size_t i = 0; i < alert.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(),
                          kAlertFirstButton + static_cast<int>(i));
  }
  // This is also the button that Return in the text field activates.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAlertFirstButton);

  GtkWidget* entry = nullptr;
  if (alert.text_field) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), alert.text_field->text.c_str());
    gtk_widget_set_size_request(entry, alert.text_field->width, alert.text_field->height);
    gtk_widget_set_halign(entry, GTK_ALIGN_START);
    // Return answers the first button, as in the alert's own text field.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_end(GTK_BOX(area), entry, FALSE, FALSE, 0);
    // Running the dialog shows the dialog itself, not a widget added to it, so the entry is shown
    // explicitly.
    gtk_widget_show(entry);
    if (alert.text_field->initial_focus) gtk_window_set_focus(GTK_WINDOW(dialog), entry);
  }

  // Blocks in a nested main loop, so other events and callbacks run before it returns. GTK's own
  // responses, such as closing the window, are negative and become `kAlertDismissed`.
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  AlertAnswer answer;
  answer.response = response >= kAlertFirstButton ? response : kAlertDismissed;
  // Copied before the dialog is destroyed, because the entry and its text go with it. The text is
  // filled in for a dismissed alert too.
  if (entry) answer.text = gtk_entry_get_text(GTK_ENTRY(entry));
  gtk_widget_destroy(dialog);
  return answer;
}

}  // namespace vtl::native
