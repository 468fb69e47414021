// One running instance per application identifier and user: a Unix socket in /tmp.
// The first start listens on it; a later start hands over its arguments and working
// folder and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vtl/result.h"

namespace vtl::fw::gtk {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // "/tmp/<identifier>-<uid>.sock"; characters other than letters, digits, ".", "-"
  // and "_" become "_".
  static Result<std::string> socket_path(std::string_view identifier);

  // Hands `args` and `cwd` to a running instance when there is one: answers null
  // then. Otherwise claims the socket (replacing a stale one) and answers the claim.
  static Result<std::unique_ptr<SingleInstance>> claim_or_hand_over(
      std::string_view identifier, const std::vector<std::string>& args, const std::string& cwd);

  ~SingleInstance();
  // Accepts hand-overs on a thread of its own; `handler` runs there.
  void start(Handler handler);
  // Stops listening and removes the socket, so that another process may claim it.
  void release();

 private:
  SingleInstance(int fd, std::string path);
  void serve();
  void handle(int client);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string path_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace vtl::fw::gtk
