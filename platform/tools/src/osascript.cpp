// Stand-in for macOS `osascript`: only the programs the desktop shell runs.
//
//   osascript -e 'tell application "Terminal" to do script "CMD"'
//             -e 'tell application "Terminal" to activate'
//       runs CMD in the desktop's terminal emulator and leaves a shell open there; the
//       terminal is started, not waited for.
//   osascript -e CHOOSER -- [INITIAL]
//       the folder choosers (the single- or the multiple-selection program): a GTK folder
//       dialog opened at INITIAL, titled and labelled in the system's language and
//       transient for the shell's window; prints each chosen folder's path with a
//       trailing "/" (the multiple form ends each with a NUL) and a line end; a cancel
//       exits 1 with "User canceled. (-128)".
//   osascript -e 'do shell script "SCRIPT" with administrator privileges'
//       runs SCRIPT through `pkexec /bin/sh -c`; a dismissed or refused authorisation
//       (pkexec's 126 and 127) answers like a cancel.
//
// Any other program: exit status 1 and an error text, as osascript answers a script it
// cannot run.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "osascript_programs.h"
#include "standin.h"

namespace {

using vtl::standin::FolderDialogAnswer;
using vtl::standin::FolderRequest;

// A window property of 32-bit items (windows, process ids); empty when it is missing.
std::vector<unsigned long> cardinals(Display* x, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 4096, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// The shell's window the dialog belongs to: the active window when it is one of the
// shell's (the program that started us), else the shell's topmost. Only an X11 window
// manager that keeps the EWMH lists tells; elsewhere none.
GdkWindow* shell_window(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return nullptr;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(x);
  const auto shell = static_cast<unsigned long>(::getppid());
  auto is_shell = [&](unsigned long window) {
    return window != 0 && cardinals(x, window, "_NET_WM_PID") == std::vector<unsigned long>{shell};
  };
  std::vector<unsigned long> candidates = cardinals(x, root, "_NET_ACTIVE_WINDOW");
  const std::vector<unsigned long> stacking = cardinals(x, root, "_NET_CLIENT_LIST_STACKING");
  candidates.insert(candidates.end(), stacking.rbegin(), stacking.rend());
  gdk_x11_display_error_trap_push(display);  // a window may go away meanwhile
  unsigned long found = 0;
  for (unsigned long window : candidates) {
    if (is_shell(window)) {
      found = window;
      break;
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return found ? gdk_x11_window_foreign_new_for_display(display, found) : nullptr;
}

FolderDialogAnswer show_folder_dialog(const char* program, const FolderRequest& request) {
  // GTK sees none of our arguments.
  char* gtk_args[] = {const_cast<char*>(program), nullptr};
  int gtk_argc = 1;
  char** gtk_argv = gtk_args;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) return {{}, "cannot open the display"};
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      request.cancel.c_str(), GTK_RESPONSE_CANCEL, request.choose.c_str(), GTK_RESPONSE_ACCEPT,
      nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (request.initial) gtk_file_chooser_set_current_folder(chooser, request.initial->c_str());
  // Over the shell's window, as a sheet of it, before the window manager first sees it.
  gtk_widget_realize(dialog);
  if (GdkWindow* parent = shell_window(gtk_widget_get_display(dialog))) {
    gdk_window_set_transient_for(gtk_widget_get_window(dialog), parent);
    g_object_unref(parent);
  }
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
      args, [&](const FolderRequest& request) { return show_folder_dialog(argv[0], request); });
  // A form that started nothing has nothing more to report.
  vtl::standin::report_start(answer.status == 0 ? 0 : EINVAL);
  std::fwrite(answer.out.data(), 1, answer.out.size(), stdout);
  std::fwrite(answer.err.data(), 1, answer.err.size(), stderr);
  return answer.status;
}
