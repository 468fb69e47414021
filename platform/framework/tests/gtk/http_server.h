// A tiny HTTP server for the real-window tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vtl::fw::testing_gtk {

// A tiny HTTP/1.0 server on 127.0.0.1 serving fixed pages; runs until the process ends.
class HttpServer {
 public:
  struct Page {
    std::string content_type = "text/html";
    std::string body;
  };
  explicit HttpServer(std::map<std::string, Page> pages);
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vtl::fw::testing_gtk
