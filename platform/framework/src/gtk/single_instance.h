// One running instance per application identifier and user: a Unix socket in a folder
// only the user can reach ($XDG_RUNTIME_DIR, else a private folder in /tmp). The first
// start listens on it; a later start hands over its arguments and working folder, but
// only to a listener of the same user, and ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "vtl/result.h"

namespace vtl::fw::gtk {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // "<folder>/<identifier>.sock" in socket_folder(); characters other than letters,
  // digits, ".", "-" and "_" become "_".
  static Result<std::string> socket_path(std::string_view identifier);
  // $XDG_RUNTIME_DIR when it is a private folder of this user, else "/tmp/vtl-<uid>",
  // made with mode 0700 when missing; an error when that is not private to the user
  // (another owner, a symbolic link, open to others).
  static Result<std::string> socket_folder();

  // Hands `args` and `cwd` to a running instance when there is one: answers null
  // then. Otherwise claims the socket (replacing a stale one) and answers the claim.
  // When the listener is another user's, or no private folder can be had, nothing is
  // handed over and the answer is an instance that runs on its own (claimed() false).
  static Result<std::unique_ptr<SingleInstance>> claim_or_hand_over(
      std::string_view identifier, const std::vector<std::string>& args, const std::string& cwd);

  // Tests stand in for the kernel's answer on the listener's user (none: unknown), as
  // a start about to hand over sees it; set it only while no claim is being made.
  static void set_peer_uid_for_testing(std::function<std::optional<uid_t>(int fd)> peer_uid);

  bool claimed() const { return listen_fd_ >= 0; }

  ~SingleInstance();
  // Accepts hand-overs on a thread of its own; `handler` runs there.
  void start(Handler handler);
  // Stops listening and removes the socket, so that another process may claim it.
  void release();

 private:
  SingleInstance(int fd, std::string path);
  static std::unique_ptr<SingleInstance> run_alone(const std::string& why);
  void serve();
  void handle(int client);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string path_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace vtl::fw::gtk
