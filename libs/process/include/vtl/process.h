// Running programs without a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vtl/result.h"

namespace vtl::process {

struct Output {
  std::optional<int> exit_code;  // none when a signal ended the program
  std::string out;               // raw bytes of standard output
  std::string err;               // raw bytes of standard error
};

// Runs `program` (a path, or a bare name looked up on PATH) with `args`, standard
// input from the null device, both outputs captured, and waits for it. The error is
// the system's text when the program cannot be started (e.g. "No such file or directory").
Result<Output> run(const std::string& program, const std::vector<std::string>& args);

struct DetachOptions {
  bool new_process_group = false;
  bool null_stdio = false;  // otherwise the standard streams are inherited
  // For a program whose job is starting another one (the stand-ins): it gets the start
  // report on descriptor kStartReportFd, named in kStartReportVariable, and the start
  // succeeds once it closes that descriptor (or ends), or fails with the errno (an int in
  // native byte order) it writes there first.
  bool program_reports_start = false;
};

inline constexpr int kStartReportFd = 3;
inline constexpr char kStartReportVariable[] = "VTL_START_FD";

// Starts `program` without waiting for it (it is never left as a zombie). Reports a
// start failure (program missing, not executable) with the system's text.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args,
                      DetachOptions options = {});

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The system's text for an errno value; safe on any thread (unlike std::strerror).
std::string system_text(int error);

// ASCII white space trimmed at both ends.
std::string trim(std::string_view text);

// The running executable (/proc/self/exe), unresolved only as far as the kernel reports it.
std::optional<std::filesystem::path> current_executable();

}  // namespace vtl::process
