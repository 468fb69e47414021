#include "osascript_programs.h"

#include <cerrno>
#include <string_view>

#include "standin.h"
#include "vtl/process.h"

namespace vtl::standin {

// Compared whole with the -e argument and never executed: one changed character or line break
// makes the program unknown.
const char kSingleFolderProgram[] =
    "on run argv\n"
    "if (count of argv) > 0 then\n"
    "set chosen to choose folder default location (POSIX file (item 1 of argv))\n"
    "else\n"
    "set chosen to choose folder\n"
    "end if\n"
    "return POSIX path of chosen\n"
    "end run";

const char kMultipleFolderProgram[] =
    "on run argv\n"
    "if (count of argv) > 0 then\n"
    "set chosen to choose folder default location (POSIX file (item 1 of argv))"
    " with multiple selections allowed\n"
    "else\n"
    "set chosen to choose folder with multiple selections allowed\n"
    "end if\n"
    "set out to \"\"\n"
    "repeat with each in chosen\n"
    "set out to out & (POSIX path of each) & (character id 0)\n"
    "end repeat\n"
    "return out\n"
    "end run";

namespace {

constexpr std::string_view kCanceled = "execution error: User canceled. (-128)";
constexpr std::string_view kActivate = "tell application \"Terminal\" to activate";

// The command runs as typed into a shell; the shell stays open afterwards.
constexpr char kKeepOpen[] = "eval \"$1\"; exec \"${SHELL:-sh}\"";

struct Terminal {
  const char* name;
  const char* run_flag;
};
// How each terminal emulator takes a program and its arguments, in order of preference.
constexpr Terminal kTerminals[] = {
    {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"},
    {"xfce4-terminal", "-x"},      {"xterm", "-e"},
};

Answer failed(std::string_view message) {
  return Answer{1, "", "osascript: " + std::string(message) + "\n"};
}

// The text of `line` = prefix + an AppleScript string literal's body + suffix, with the
// body's \" and \\ escapes undone; none when the line has another shape.
std::optional<std::string> literal(std::string_view line, std::string_view prefix,
                                   std::string_view suffix) {
  // The length test keeps prefix and suffix from sharing characters: a line that is just the
  // Terminal prefix starts with it and also ends with the quote, yet is one character too short.
  if (!line.starts_with(prefix) || !line.ends_with(suffix) ||
      line.size() < prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  std::string_view body = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  std::string text;
  for (size_t i = 0; i < body.size(); ++i) {
    // A bare quote would end the AppleScript string early, so what follows would be code and not
    // text.
    if (body[i] == '"') return std::nullopt;
    // The backslash is dropped and the next character taken as it stands, so the four characters
    // a\"b become a"b. A backslash at the very end has nothing to escape.
    if (body[i] == '\\') {
      if (i + 1 == body.size() || body[i + 1] == '\n') return std::nullopt;
      ++i;
    }
    text += body[i];
  }
  return text;
}

// A folder's POSIX path as AppleScript writes it: with a trailing "/".
std::string posix_folder_path(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  // The root folder is stripped to nothing and gets its slash back here; /home/a// becomes
  // /home/a/.
  return path + "/";
}

Answer choose_folders(const std::optional<std::string>& initial, bool multiple,
                      const FolderDialog& dialog) {
  FolderRequest request;
  request.initial = initial;
  request.multiple = multiple;
  // The language the shell finds in `defaults read -g AppleLanguages`.
  if (prefers_chinese()) {
    request.title = multiple ? "选择多个文件夹" : "选择文件夹";
    request.cancel = "取消(_C)";
    request.choose = "选择(_S)";
  } else {
    request.title = multiple ? "Choose Folders" : "Choose a Folder";
    request.cancel = "_Cancel";
    request.choose = "_Choose";
  }
  FolderDialogAnswer answer = dialog(request);
  if (answer.error) return failed("execution error: " + *answer.error);
  if (answer.chosen.empty()) return failed(kCanceled);
  std::string out;
  for (const auto& path : answer.chosen) {
    out += posix_folder_path(path);
    if (multiple) out += '\0';
    if (!multiple) break;
  }
  return Answer{0, out + "\n", ""};
}

// The first emulator found in PATH decides: if it fails to start, the others are not tried. Status
// 0 means that the terminal was started, not that the command succeeded.
Answer run_in_terminal(const std::string& command) {
  for (const Terminal& terminal : kTerminals) {
    auto path = find_program(terminal.name);
    if (!path) continue;
    // The second "sh" fills $0, so the command arrives as $1, a single argument that needs no
    // quoting here.
    const int error = start_detached(
        *path, {terminal.run_flag, "sh", "-c", kKeepOpen, "sh", command});
    // This closes the report, so the caller's later report_start has no effect.
    report_start(error);
    if (error != 0) {
      return failed("could not start " + std::string(terminal.name) + ": " +
                    process::system_text(error));
    }
    return Answer{};
  }
  report_start(ENOENT);
  return failed(
      "execution error: no terminal emulator found "
      "(x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal, xterm)");
}

Answer run_as_administrator(const std::string& script) {
  auto pkexec = find_program("pkexec");
  if (!pkexec) return failed("execution error: pkexec was not found");
  auto done = process::run(*pkexec, {"/bin/sh", "-c", script});
  if (!done.ok()) return failed("execution error: " + done.error());
  // pkexec's own answers: the dialog was dismissed (126), or no authorisation (127).
  const int status = done->exit_code.value_or(-1);
  if (status == 126 || status == 127) return failed(kCanceled);
  // A run without an exit code was given -1 above and fails here too, with (-1) ending the
  // message.
  if (status != 0) {
    return failed("execution error: " + process::trim(process::lossy_utf8(done->err)) + " (" +
                  std::to_string(status) + ")");
  }
  std::string out = process::lossy_utf8(done->out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return Answer{0, out + "\n", ""};
}

}  // namespace

// The choosers are tried first because "-e CHOOSER -- /home" has four arguments, as two -e pairs
// would, and would otherwise end in the usage error.
Answer run_osascript(const std::vector<std::string>& args, const FolderDialog& dialog) {
  if ((args.size() == 3 || args.size() == 4) && args[0] == "-e" && args[2] == "--" &&
      (args[1] == kSingleFolderProgram || args[1] == kMultipleFolderProgram)) {
    std::optional<std::string> initial;
    if (args.size() == 4) initial = args[3];
    return choose_folders(initial, args[1] == kMultipleFolderProgram, dialog);
  }
  std::vector<std::string> lines;
  bool statements = !args.empty() && args.size() % 2 == 0;
  for (size_t i = 0; statements && i < args.size(); i += 2) {
    statements = args[i] == "-e";
    lines.push_back(args[i + 1]);
  }
  if (!statements) return failed("usage: osascript -e STATEMENT [-e STATEMENT ...]");
  if (lines.size() == 1) {
    if (auto script = literal(lines[0], "do shell script \"", "\" with administrator privileges")) {
      return run_as_administrator(*script);
    }
  }
  // The activate statement is accepted only as the second line, and nothing is done for it.
  if (lines.size() == 1 || (lines.size() == 2 && lines[1] == kActivate)) {
    if (auto command = literal(lines[0], "tell application \"Terminal\" to do script \"", "\"")) {
      return run_in_terminal(*command);
    }
  }
  std::string joined;
  for (const auto& line : lines) joined += (joined.empty() ? "" : " ") + line;
  return failed("this osascript knows no such program: " + joined);
}

}  // namespace vtl::standin
