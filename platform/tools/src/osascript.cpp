// Stand-in for macOS `osascript`: only the programs the desktop shell runs.
//
//   osascript -e 'tell application "Terminal" to do script "CMD"'
//             -e 'tell application "Terminal" to activate'
//       runs CMD in the desktop's terminal emulator and leaves a shell open there; the
//       terminal is started, not waited for.
//   osascript -e CHOOSER -- [INITIAL]
//       the folder choosers (the single- or the multiple-selection program): a GTK folder
//       dialog opened at INITIAL; prints each chosen folder's path with a trailing "/" (the
//       multiple form ends each with a NUL) and a line end; a cancel exits 1 with
//       "User canceled. (-128)".
//   osascript -e 'do shell script "SCRIPT" with administrator privileges'
//       runs SCRIPT through `pkexec /bin/sh -c`; a dismissed or refused authorisation
//       (pkexec's 126 and 127) answers like a cancel.
//
// Any other program: exit status 1 and an error text, as osascript answers a script it
// cannot run.
#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>

#include "osascript_programs.h"
#include "standin.h"

namespace {

using vtl::standin::FolderDialogAnswer;

FolderDialogAnswer show_folder_dialog(const char* program, const std::optional<std::string>& initial,
                                      bool multiple) {
  // GTK sees none of our arguments.
  char* gtk_args[] = {const_cast<char*>(program), nullptr};
  int gtk_argc = 1;
  char** gtk_argv = gtk_args;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) return {{}, "cannot open the display"};
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Choose a Folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Choose", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (initial) gtk_file_chooser_set_current_folder(chooser, initial->c_str());
  FolderDialogAnswer answer;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item != nullptr; item = item->next) {
      answer.chosen.emplace_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(names, g_free);
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  vtl::standin::take_start_report();
  std::vector<std::string> args(argv + 1, argv + argc);
  vtl::standin::Answer answer = vtl::standin::run_osascript(
      args, [&](const std::optional<std::string>& initial, bool multiple) {
        return show_folder_dialog(argv[0], initial, multiple);
      });
  // A form that started nothing has nothing more to report.
  vtl::standin::report_start(answer.status == 0 ? 0 : EINVAL);
  std::fwrite(answer.out.data(), 1, answer.out.size(), stdout);
  std::fwrite(answer.err.data(), 1, answer.err.size(), stderr);
  return answer.status;
}
