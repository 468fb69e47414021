// What the stand-in programs share: finding programs on the search path, and the start
// report the shell asks for when it starts a stand-in that starts another program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::standin {

// The first executable regular file named `name` in the directories of PATH.
std::optional<std::string> find_program(std::string_view name);

// Starts `path` with `args` in a session of its own, standard streams on the null device,
// without waiting for it; answers 0, or the errno of the failed start.
int start_detached(const std::string& path, const std::vector<std::string>& args);

// Takes the start report handed over by the shell (see vtl::process::DetachOptions), so that
// no program we start inherits it. Call first thing in main.
void take_start_report();
// Reports what we started: 0 for started, else the errno of its failed start. Only the
// first report counts; without a report to give, does nothing.
void report_start(int error);

// The preferred languages as `defaults read -g AppleLanguages` lists them, from LANGUAGE,
// then the first of LC_ALL, LC_MESSAGES and LANG that is set: "zh_CN.UTF-8" becomes
// "zh-CN", C and POSIX "en"; never empty ("en" when nothing is set).
std::vector<std::string> preferred_languages();
// The shell's test of that list: Chinese when its first entry begins with "zh".
bool prefers_chinese();

// Writes "<program>: <message>" and a line end on standard error; answers 1.
int fail(std::string_view program, std::string_view message);

}  // namespace vtl::standin
