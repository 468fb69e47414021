/*
 * Starts real programs through run and spawn_detached and checks what comes back, then feeds
 * tables of inputs to the text helpers. The output of run is captured, so must_run can hand it
 * straight to the checks. A detached program has no such channel: its script writes a report under
 * a temporary name inside a TempDir and renames it, while the test polls with wait_for_file. The
 * scripts and several checks read /proc, so they need Linux and the usual shell tools on PATH.
 */
#include "vtl/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vtl::process {
namespace {

namespace fs = std::filesystem;

// Each instance owns a fresh directory and removes it with its contents at the end of the scope,
// also when a failed ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string rather than a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "vtl-process-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Waits until a detached program has written `file` completely (it renames into place).
std::string wait_for_file(const fs::path& file) {
  // Gives up after 500 naps of 10 ms, about five seconds. A file that never came then reads as
  // empty text, so the caller's comparison fails instead of the test hanging.
  for (int i = 0; i < 500 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Output must_run(const std::string& program, const std::vector<std::string>& args) {
  auto result = run(program, args);
  // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. The
  // failure is recorded and the caller goes on with an empty Output.
  EXPECT_TRUE(result.ok()) << program << ": " << result.error();
  return result.ok() ? *result : Output{};
}

TEST(Run, CapturesBothStreamsAndTheExitCode) {
  struct Case {
    std::string script;
    std::optional<int> exit_code;
    std::string out;
    std::string err;
  };
  // The NUL case needs the string constructor with a length, since a plain literal would end after
  // "a". Closing both streams early ends run's poll loop before the program exits, so the code
  // must still come from the wait.
  const Case cases[] = {
      {"printf out; printf err >&2; exit 3", 3, "out", "err"},
      {"printf 'a\\0b'", 0, std::string("a\0b", 3), ""},
      {"cat; echo read-done", 0, "read-done\n", ""},  // stdin is the null device, not ours
      {"kill -9 $$", std::nullopt, "", ""},           // ended by a signal: no exit code
      {"exec 1>&-; exec 2>&-; exit 0", 0, "", ""},    // both streams closed early
  };
  for (const auto& c : cases) {
    const Output output = must_run("sh", {"-c", c.script});
    EXPECT_EQ(output.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(output.out, c.out) << c.script;
    EXPECT_EQ(output.err, c.err) << c.script;
  }
}

TEST(Run, PassesArgumentsVerbatimWithoutAShell) {
  // The printf program reuses its format for each argument, so every bar marks the end of one. The
  // empty argument shows up as two bars in a row.
  const Output output = must_run("printf", {"%s|", "a b", "$HOME", "*", "", "'q'"});
  EXPECT_EQ(output.out, "a b|$HOME|*||'q'|");
}

TEST(Run, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // More than a pipe buffer on standard error first: reading the streams one after the other
  // would never get to it.
  const Output output = must_run(
      "sh", {"-c", "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; echo x >&2"});
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.out.size(), 2000000u);
  // 3,000,000 zero bytes plus the two bytes of "x\n".
  EXPECT_EQ(output.err.size(), 3000002u);
}

TEST(Run, ReportsStartFailuresWithTheSystemText) {
  TempDir dir;
  const fs::path plain = dir.path() / "not-executable";
  // The temporary stream closes the file at the end of this statement, before anything tries to
  // execute it.
  std::ofstream(plain) << "#!/bin/sh\necho hi\n";
  // With no execute bit at all, execve answers EACCES even for root.
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string program;
    std::string error;
  };
  // Names with a slash are tried as they are and a bare name goes through PATH. The empty name is
  // refused before any fork, and a directory fails with EACCES like the plain file.
  const Case cases[] = {
      {"/nonexistent/program", "No such file or directory"},
      {"vtl-no-such-program-on-path", "No such file or directory"},
      {"", "No such file or directory"},
      {plain.string(), "Permission denied"},
      {dir.path().string(), "Permission denied"},
  };
  for (const auto& c : cases) {
    auto result = run(c.program, {});
    ASSERT_FALSE(result.ok()) << c.program;
    EXPECT_EQ(result.error(), c.error) << c.program;
    // Here the failing process is a grandchild, but its errno travels through the same kind of
    // pipe, so the text must match that of run.
    auto detached = spawn_detached(c.program, {});
    ASSERT_FALSE(detached.ok()) << c.program;
    EXPECT_EQ(detached.error(), c.error) << c.program;
  }
}

TEST(Run, ChildGetsNoInheritedDescriptorsAndAnEmptySignalMask) {
  const int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are replaced in the child, so only a higher number can show a leak.
  ASSERT_GT(leaked, 2);
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // Makes an inherited mask visible: SIGTERM is signal 15 and would set bit 14, showing as 4000 at
  // the end of SigBlk instead of zeros.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // The programs run directly, so /proc/self is the child itself.
  const Output fd = must_run("test", {"-e", "/proc/self/fd/" + std::to_string(leaked)});
  const Output mask = must_run("grep", {"SigBlk", "/proc/self/status"});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(leaked);
  // test exits with 1 when the path does not exist; trouble in test itself would give a higher
  // code.
  EXPECT_EQ(fd.exit_code, 1) << "descriptor " << leaked << " reached the child";
  EXPECT_EQ(mask.out, "SigBlk:\t0000000000000000\n");
}

TEST(Run, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can append to its own element
  // without a lock.
  std::vector<std::string> outputs(8);
  for (size_t t = 0; t < outputs.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t, &outputs] {
      for (int i = 0; i < 10; ++i) {
        // The argument after the script becomes $0, so thread 3 prints "t3" ten times; output
        // crossing between threads would show up as a wrong name.
        auto result = run("sh", {"-c", "echo $0", "t" + std::to_string(t)});
        outputs[t] += result.ok() ? result->out : result.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < outputs.size(); ++t) {
    std::string want;
    for (int i = 0; i < 10; ++i) want += "t" + std::to_string(t) + "\n";
    EXPECT_EQ(outputs[t], want);
  }
}

TEST(SpawnDetached, LeavesNoChildAndAppliesTheOptions) {
  struct Case {
    DetachOptions options;
    bool own_group;
    bool null_stdio;
  };
  // The two switches in their four combinations, to show that neither brings the other along.
  const Case cases[] = {
      {{}, false, false},
      {{.new_process_group = true}, true, false},
      {{.null_stdio = true}, false, true},
      {{.new_process_group = true, .null_stdio = true}, true, true},
  };
  char ours[4096] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
  ASSERT_GT(readlink("/proc/self/fd/1", ours, sizeof ours - 1), 0);
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path report = dir.path() / "report";
    // Process id, process group, and where fd 1 points, written to a file renamed into place.
    const std::string script =
        "f=$0; out=$(readlink /proc/$$/fd/1); set -- $(cat /proc/$$/stat); "
        "echo $1 $5 $out > \"$f.tmp\" && mv \"$f.tmp\" \"$f\"";
    // In the script $0 is the report path. Splitting /proc/$$/stat makes $1 the process id and $5
    // the process group, which is why the link of fd 1 is read before set replaces the arguments.
    ASSERT_TRUE(spawn_detached("sh", {"-c", script, report.string()}, c.options).ok());
    // The middle process is already reaped and the program is not our child.
    errno = 0;
    // ECHILD means no child of any kind is left; a child still running would give 0, and a zombie
    // its process id.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    std::istringstream in(wait_for_file(report));
    long pid = 0;
    long group = 0;
    std::string stdout_target;
    in >> pid >> group >> stdout_target;
    // Stays 0 when the report never arrived, which stops the test here.
    ASSERT_GT(pid, 0);
    // setpgid(0, 0) makes the program leader of a group numbered like itself; otherwise fork
    // leaves it in ours.
    EXPECT_EQ(group == pid, c.own_group);
    if (!c.own_group) {
      EXPECT_EQ(group, getpgrp());
    }
    EXPECT_EQ(stdout_target, c.null_stdio ? std::string("/dev/null") : std::string(ours));
  }
}

// A program that starts another reports that start on descriptor 3: the spawn answers
// its errno, or succeeds once it closes the descriptor or ends; nothing else inherits it.
TEST(SpawnDetached, ProgramReportsItsOwnStart) {
  struct Case {
    std::string script;
    std::string error;  // empty: started
  };
  // The scripts write a raw four-byte little-endian int: octal 002 is ENOENT and octal 015 is 13,
  // EACCES. In the last two no bytes arrive before the pipe closes, which counts as started.
  const Case cases[] = {
      {"[ \"$VTL_START_FD\" = 3 ] && printf '\\002\\000\\000\\000' >&3", "No such file or directory"},
      {"[ \"$VTL_START_FD\" = 3 ] && printf '\\015\\000\\000\\000' >&3; exit 1", "Permission denied"},
      {"exec 3>&-; sleep 0.2", ""},
      {"true", ""},
  };
  for (const auto& c : cases) {
    Status started = spawn_detached("sh", {"-c", c.script}, {.program_reports_start = true});
    if (c.error.empty()) {
      EXPECT_TRUE(started.ok()) << c.script << ": " << started.error();
    } else {
      ASSERT_FALSE(started.ok()) << c.script;
      EXPECT_EQ(started.error(), c.error) << c.script;
    }
  }
  // Without the option the descriptor is not handed over, and a missing program still fails.
  TempDir dir;
  // The report tells whether descriptor 3 is open and whether the variable is set; ":-unset"
  // supplies a word for the missing value.
  const fs::path report = dir.path() / "report";
  ASSERT_TRUE(spawn_detached("sh", {"-c", "{ [ -e /proc/self/fd/3 ] && echo open || echo closed; "
                                          "echo \"${VTL_START_FD:-unset}\"; } > \"$0.tmp\"; "
                                          "mv \"$0.tmp\" \"$0\"",
                                    report.string()})
                  .ok());
  EXPECT_EQ(wait_for_file(report), "closed\nunset\n");
  // A failed execve reports on the same pipe the program would have been given, so the option must
  // not hide it.
  Status missing = spawn_detached("/nonexistent/program", {}, {.program_reports_start = true});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  const std::string r = "\xEF\xBF\xBD";
  // E0 80 AF gives three marks because E0 demands A0 to BF next, so each byte fails alone. F0 9F
  // 98 is a correct beginning cut short and gives one. Octal is used where a letter follows, as a
  // hex escape would swallow the "b" in "\x80b".
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // The Unicode standard's example 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64, in octal.
      {"a\361\200\200\341\200\302b\200c\200\277d", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF", r + r},                  // overlong two-byte form
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},                  // truncated at the end
      {"\xE2\x82x", r + "x"},
      {"\xFF\xFE", r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.want) << c.bytes;
    // Input is valid exactly when the lossy conversion has nothing to replace.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.want) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes))) << c.bytes;
  }
}

TEST(Trim, AsciiWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Text of nothing but spaces is used up by the first loop of trim, so the second must cope with
  // an empty view.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\f", ""},
      {"  a b  ", "a b"},
      {"\n/usr/bin\n", "/usr/bin"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.want) << c.text;
}

TEST(CurrentExecutable, IsThisTestProgram) {
  const auto exe = current_executable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  // Tied to the name of the test binary; renaming the build target means changing this too.
  EXPECT_EQ(exe->filename(), "process_test");
  EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
}

}  // namespace
}  // namespace vtl::process
