// A tiny HTTP server for the real-window tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace vtl::fw::testing_gtk {

// A tiny HTTP/1.0 server on 127.0.0.1 serving fixed pages; runs until the process ends.
class HttpServer {
 public:
  struct Page {
    Page(std::string type, std::string content, std::string more_headers = "")
        : content_type(std::move(type)),
          body(std::move(content)),
          headers(std::move(more_headers)) {}
    std::string content_type;
    std::string body;
    std::string headers;  // more header lines, each ending in "\r\n"
  };
  explicit HttpServer(std::map<std::string, Page> pages);
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vtl::fw::testing_gtk
