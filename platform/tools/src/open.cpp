// Stand-in for macOS `open`: what the desktop shell asks of it.
//
//   open URL        hands the address to xdg-open (default browser, mail client)
//   open -R PATH    reveals the file in the file manager (FileManager1.ShowItems over
//                   D-Bus), else opens the folder that holds it
//   open x-apple.systempreferences:com.apple.preference.notifications[?id=...]
//                   opens the desktop's notification settings where it knows how
//
// Started with a start report (by the shell), the report tells whether the program that
// does the work could be started.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "standin.h"
#include "vtl/process.h"

namespace {

namespace fs = std::filesystem;
using vtl::standin::find_program;
using vtl::standin::report_start;

constexpr std::string_view kNotificationSettings =
    "x-apple.systempreferences:com.apple.preference.notifications";

int fail(std::string_view message) { return vtl::standin::fail("open", message); }

// Runs argv to completion; its error output passes through. True when it succeeded.
bool run(const std::string& program, const std::vector<std::string>& args) {
  auto done = vtl::process::run(program, args);
  if (!done.ok()) return false;
  std::fwrite(done->err.data(), 1, done->err.size(), stderr);
  return done->exit_code == 0;
}

int xdg_open(const std::string& target) {
  auto xdg_open = find_program("xdg-open");
  if (!xdg_open) {
    report_start(ENOENT);
    return fail("cannot open " + target + ": xdg-open is not installed");
  }
  report_start(0);
  if (!run(*xdg_open, {target})) return fail("xdg-open could not open " + target);
  return 0;
}

// As os.path.abspath: absolute, normalised, no trailing "/".
std::string absolute(std::string_view path) {
  std::error_code ec;
  fs::path made = fs::absolute(fs::path(path), ec).lexically_normal();
  std::string text = made.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A path as the file: address's path, every byte but unreserved ones and "/" escaped.
std::string file_address(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int reveal(std::string_view given) {
  const std::string path = absolute(given);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    report_start(ENOENT);
    return fail("The file " + path + " does not exist.");
  }
  if (auto gdbus = find_program("gdbus")) {
    // The file manager, when one serves the interface, shows the file selected.
    if (run(*gdbus, {"call", "--session", "--dest", "org.freedesktop.FileManager1",
                     "--object-path", "/org/freedesktop/FileManager1", "--method",
                     "org.freedesktop.FileManager1.ShowItems", "['" + file_address(path) + "']",
                     ""})) {
      report_start(0);
      return 0;
    }
  }
  return xdg_open(fs::path(path).parent_path().string());
}

int notification_settings() {
  auto settings = find_program("gnome-control-center");
  if (!settings) {
    report_start(ENOENT);
    return fail("this desktop has no notification settings that open knows how to show");
  }
  const int error = vtl::standin::start_detached(*settings, {"notifications"});
  report_start(error);
  if (error != 0) {
    return fail("could not start gnome-control-center: " + vtl::process::system_text(error));
  }
  return 0;
}

// Whether the text starts with a URL scheme and ":" (as urllib's urlsplit finds one).
bool has_scheme(std::string_view target) {
  const size_t colon = target.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alpha(target[0])) return false;
  for (char c : target.substr(0, colon)) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vtl::standin::take_start_report();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 0;
  if (args.size() == 2 && args[0] == "-R") {
    status = reveal(args[1]);
  } else if (args.size() == 1) {
    const std::string& target = args[0];
    std::error_code ec;
    if (target.starts_with(kNotificationSettings)) {
      status = notification_settings();
    } else if (has_scheme(target) || fs::exists(target, ec)) {
      status = xdg_open(target);
    } else {
      report_start(ENOENT);
      status = fail("The file " + absolute(target) + " does not exist.");
    }
  } else {
    report_start(EINVAL);
    status = fail("usage: open URL | open -R PATH");
  }
  return status;
}
