#include "standin.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vtl/process.h"

extern char** environ;

namespace vtl::standin {

namespace {

int start_report = -1;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// zh_CN.UTF-8 -> zh-CN; C and POSIX -> en; empty -> none.
std::string language_tag(std::string_view locale) {
  std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (name == "C" || name == "POSIX") return "en";
  std::string tag(name);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace

std::vector<std::string> preferred_languages() {
  std::vector<std::string> entries;
  const std::string language = env("LANGUAGE");
  for (size_t start = 0;;) {
    size_t colon = language.find(':', start);
    entries.push_back(language.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // glibc's order for the messages locale: the first of these that is set counts.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!env(name).empty()) {
      entries.push_back(env(name));
      break;
    }
  }
  std::vector<std::string> tags;
  for (const auto& entry : entries) {
    std::string tag = language_tag(entry);
    if (tag.empty()) continue;
    bool seen = false;
    for (const auto& t : tags) seen = seen || t == tag;
    if (!seen) tags.push_back(tag);
  }
  if (tags.empty()) tags.push_back("en");
  return tags;
}

bool prefers_chinese() {
  return preferred_languages().front().starts_with("zh");
}

std::optional<std::string> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || *path == 0 || name.empty() || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view dirs = path;
  while (true) {
    const size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory: "/usr/bin:" tries /usr/bin first, then ".".
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/";
    candidate += name;
    struct stat info {};
    // Directories can pass the X_OK test too, so only regular files count.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

int start_detached(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> storage{path};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into storage, which must not grow after this.
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not rely on errno.
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The program outlives us; once we end, init reaps it.
  return error;
}

void take_start_report() {
  const char* named = std::getenv(process::kStartReportVariable);
  if (named == nullptr) return;
  const bool ours = std::string_view(named) == std::to_string(process::kStartReportFd);
  // Programs started later must not take the report for theirs, so the variable goes and the
  // descriptor is closed on exec.
  unsetenv(process::kStartReportVariable);
  if (!ours || fcntl(process::kStartReportFd, F_SETFD, FD_CLOEXEC) != 0) return;
  start_report = process::kStartReportFd;
}

void report_start(int error) {
  if (start_report < 0) return;
  if (error != 0) {
    while (write(start_report, &error, sizeof error) < 0 && errno == EINTR) {
    }
  }
  close(start_report);
  start_report = -1;
}

int fail(std::string_view program, std::string_view message) {
  std::string line = std::string(program) + ": " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace vtl::standin
