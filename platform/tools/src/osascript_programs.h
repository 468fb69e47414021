// The programs the osascript stand-in knows, and what it answers for each; the GTK folder
// dialog is handed in, so that the answers can be checked without a display.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vtl::standin {

extern const char kSingleFolderProgram[];
extern const char kMultipleFolderProgram[];

// The dialog to show. The shell's programs ask for no prompt of their own, so the title
// is AppleScript's default one; texts are in the system's language (English or Chinese).
struct FolderRequest {
  std::optional<std::string> initial;
  bool multiple = false;
  std::string title;
  std::string cancel;  // the buttons' labels, with GTK's mnemonics
  std::string choose;
};
struct FolderDialogAnswer {
  std::vector<std::string> chosen;   // empty: cancelled
  std::optional<std::string> error;  // the dialog could not be shown
};
using FolderDialog = std::function<FolderDialogAnswer(const FolderRequest& request)>;

struct Answer {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the osascript program given by `args` (what follows the program name).
Answer run_osascript(const std::vector<std::string>& args, const FolderDialog& dialog);

}  // namespace vtl::standin
