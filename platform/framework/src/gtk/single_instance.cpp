/*
 * Lets a later start of an application pass its arguments and working folder to the running one
 * over a Unix stream socket. claim_or_hand_over first tries to connect: when a listener of the
 * same user answers, it sends one encoded message and waits for a single byte back, otherwise it
 * binds the socket itself. The winner calls start, whose thread runs serve, and handle reads,
 * decodes and acknowledges each message before calling the handler. A pipe wakes that thread when
 * release wants it to end. Without a private folder, or with another user's listener, the instance
 * runs without a socket.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vtl::fw::gtk {
namespace {

// Upper limit in bytes for a message being received, 1 MiB; handle drops a longer one without
// acknowledging it.
constexpr size_t kMaxMessage = 1 << 20;
// Counts for each single wait, not for the whole exchange: the sender waits this long for the
// acknowledgement, the receiver this long for each next piece.
constexpr int kHandOverTimeoutMs = 5000;

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The path must be shorter than sun_path, so that at least one zero of the cleared structure stays
// behind it as the terminator.
Result<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return Error{"single-instance socket path too long"};
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// Lowest byte first, whatever the machine's own order: 258 is written as 2, 1, 0, 0.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Takes the number off the front of `in`; with fewer than four bytes left both arguments stay
// unchanged.
bool get_u32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended into the higher
  // bytes.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

// The length is compared with what is left after its own four bytes, so a length larger than the
// message fails here before anything is copied.
bool get_text(std::string_view& in, std::string& text) {
  uint32_t n = 0;
  if (!get_u32(in, n) || in.size() < n) return false;
  text.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

// Message: count, then each argument, then the working folder; each text length-prefixed.
std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  // For the arguments "app" and "x" and the folder "/", the message has 4 + (4 + 3) + (4 + 1) + (4
  // + 1) = 21 bytes.
  std::string out;
  put_u32(out, static_cast<uint32_t>(args.size()));
  for (const auto& a : args) {
    put_u32(out, static_cast<uint32_t>(a.size()));
    out += a;
  }
  put_u32(out, static_cast<uint32_t>(cwd.size()));
  out += cwd;
  return out;
}

// The count is not used to reserve memory: a false one simply fails at the first missing text.
// Bytes left over after the folder also make the message invalid. On false, `args` may already
// hold some texts.
bool decode(std::string_view in, std::vector<std::string>& args, std::string& cwd) {
  uint32_t count = 0;
  if (!get_u32(in, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string a;
    if (!get_text(in, a)) return false;
    args.push_back(std::move(a));
  }
  return get_text(in, cwd) && in.empty();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take just a part, so the loop goes on with the rest. MSG_NOSIGNAL turns a closed
    // peer into an error return where SIGPIPE would end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::function<std::optional<uid_t>(int)>& peer_uid_override() {
  static std::function<std::optional<uid_t>(int)> override;
  return override;
}

// The user of the process at the other end of a connected socket (for a listener, the
// one that called listen).
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// A folder that is ours alone: not a symbolic link, owned by us, closed to others.
Status is_private_folder(const std::string& folder) {
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) {
    return Error{errno_text(("single-instance folder " + folder).c_str())};
  }
  // lstat does not follow a symbolic link, so a link fails the folder test even when its target
  // would pass. The mask 077 covers group and others: mode 0700 passes, 0750 does not.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return Error{"single-instance folder " + folder + " is not private to this user"};
  }
  return {};
}

// Waits for `fd` to become readable; false on time-out or error.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    // An interrupted wait starts again with the full time-out. A peer that closed also ends the
    // wait, and the read that follows then answers 0.
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

Result<std::string> SingleInstance::socket_folder() {
  // Room for the socket's name inside sun_path.
  constexpr size_t kMaxFolder = sizeof(sockaddr_un{}.sun_path) - 64;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The variable is used when it holds an absolute path that is short enough and private;
  // otherwise the folder in /tmp takes over without an error.
  if (runtime && runtime[0] == '/' && std::strlen(runtime) <= kMaxFolder &&
      is_private_folder(runtime).ok()) {
    return std::string(runtime);
  }
  std::string folder = "/tmp/vtl-" + std::to_string(::getuid());
  // An existing folder is fine at this step, because the check below decides whether it can be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{errno_text(("single-instance folder " + folder).c_str())};
  }
  Status safe = is_private_folder(folder);
  if (!safe.ok()) return Error{safe.error()};
  return folder;
}

Result<std::string> SingleInstance::socket_path(std::string_view identifier) {
  std::string safe;
  for (char c : identifier) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    // Works on bytes: "my app" becomes "my_app", and a letter of two UTF-8 bytes becomes two
    // underscores. No slash survives, so the name stays inside the folder.
    safe.push_back(ok ? c : '_');
  }
  if (safe.empty()) return Error{"the application identifier is empty"};
  auto folder = socket_folder();
  if (!folder.ok()) return Error{folder.error()};
  return *folder + "/" + safe + ".sock";
}

void SingleInstance::set_peer_uid_for_testing(
    std::function<std::optional<uid_t>(int fd)> peer_uid) {
  peer_uid_override() = std::move(peer_uid);
}

std::unique_ptr<SingleInstance> SingleInstance::run_alone(const std::string& why) {
  std::fprintf(stderr, "single instance: %s; running on its own\n", why.c_str());
  // With -1 as the descriptor claimed() is false, and start and release return at once.
  return std::unique_ptr<SingleInstance>(new SingleInstance(-1, std::string()));
}

// Three outcomes: null means the running instance acknowledged the arguments, an instance means
// this process goes on, and an error means that neither was reached.
Result<std::unique_ptr<SingleInstance>> SingleInstance::claim_or_hand_over(
    std::string_view identifier, const std::vector<std::string>& args, const std::string& cwd) {
  if (identifier.empty()) return Error{"the application identifier is empty"};
  auto path = socket_path(identifier);
  if (!path.ok()) return run_alone(path.error());
  auto addr = address_of(*path);
  if (!addr.ok()) return Error{addr.error()};

  // A round is repeated when another start bound the path first; after three lost rounds the call
  // gives up with an error.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return Error{errno_text("single-instance socket")};
    if (::connect(client, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
      // Someone listens: only our own user gets the arguments.
      auto listener = peer_uid_override() ? peer_uid_override()(client) : peer_uid(client);
      // An unknown user is an empty optional, which differs from any uid, so it is refused as
      // well.
      if (listener != ::getuid()) {
        ::close(client);
        return run_alone("the listener on " + *path + " is another user's");
      }
      // The shutdown after sending gives the reader its end of file. handle reads up to that point
      // before it decodes, so without it both sides would wait until a time-out.
      bool sent = write_all(client, encode(args, cwd));
      ::shutdown(client, SHUT_WR);
      char ack = 0;
      bool acked =
          sent && wait_readable(client, kHandOverTimeoutMs) && ::read(client, &ack, 1) == 1;
      ::close(client);
      if (acked) return std::unique_ptr<SingleInstance>();
      return Error{"the running instance did not take the hand-over"};
    }
    // Saved before close, which may change errno, and put back where the error text is made.
    int connect_errno = errno;
    ::close(client);
    if (connect_errno == ECONNREFUSED) {
      // Nobody listens on it: a stale socket of an ended process.
      ::unlink(path->c_str());
    } else if (connect_errno != ENOENT) {
      errno = connect_errno;
      return Error{errno_text("single-instance connect")};
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error{errno_text("single-instance socket")};
    // The folder is the user's alone (checked above), so the socket needs no umask of its
    // own: changing the process's umask here would race other threads' file creation.
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
    if (bound == 0 && ::listen(fd, 16) == 0) {
      return std::unique_ptr<SingleInstance>(new SingleInstance(fd, *path));
    }
    int bind_errno = errno;
    ::close(fd);
    // Another start claimed it between our connect and bind: try handing over again.
    if (bind_errno != EADDRINUSE) {
      errno = bind_errno;
      return Error{errno_text("single-instance bind")};
    }
  }
  return Error{"could not claim the single-instance socket"};
}

// The pipe is made just for a claimed socket. When that fails both ends are -1 and serve polls the
// listener alone.
SingleInstance::SingleInstance(int fd, std::string path) : listen_fd_(fd), path_(std::move(path)) {
  if (fd >= 0 && ::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::start(Handler handler) {
  // Nothing happens without a claimed socket or when the thread already runs. The handler is
  // stored before the thread starts, which is why serve's thread can read it without a lock.
  if (listen_fd_ < 0 || thread_.joinable()) return;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { serve(); });
}

// Must not be called from the handler, which runs on the thread that is joined here. A second
// call, such as the destructor's after an explicit one, returns at once because listen_fd_ is -1.
void SingleInstance::release() {
  if (listen_fd_ < 0) return;
  if (wake_[1] >= 0) {
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
  }
  // The thread has to end before its descriptors are closed; it would otherwise poll numbers that
  // may by then belong to other files.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  ::unlink(path_.c_str());
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void SingleInstance::serve() {
  for (;;) {
    // Clients are served one after the other on this thread, so calls of the handler do not
    // overlap.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    // With no pipe the second entry is not polled and its revents stays 0 from the initialiser.
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    handle(client);
    ::close(client);
  }
}

void SingleInstance::handle(int client) {
  if (peer_uid(client) != ::getuid()) return;  // only our own user may hand over
  std::string message;
  char buffer[4096];
  // The loop ends at the sender's end of file or once the limit is passed. Each early return
  // leaves the sender without its byte, so it reports a failed hand-over.
  while (message.size() <= kMaxMessage) {
    if (!wait_readable(client, kHandOverTimeoutMs)) return;
    ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) break;
    message.append(buffer, static_cast<size_t>(n));
  }
  std::vector<std::string> args;
  std::string cwd;
  if (message.size() > kMaxMessage || !decode(message, args, cwd)) return;
  // Acknowledged before the handler runs, so the sender can end without waiting for the handler's
  // work.
  char ack = 'k';
  (void)!write_all(client, std::string_view(&ack, 1));
  if (handler_) handler_(std::move(args), std::move(cwd));
}

}  // namespace vtl::fw::gtk
