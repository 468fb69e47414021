/*
 * Serves a fixed map of pages over HTTP on a loopback port the kernel picks. The constructor binds
 * and listens before it returns, so url is usable at once, and a detached thread then accepts
 * clients and gives each a thread of its own. Each connection carries one request and one response
 * and is then closed.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vtl::fw::testing_gtk {
namespace {

void serve_one(int client, const std::map<std::string, HttpServer::Page>& pages) {
  std::string request;
  char buffer[4096];
  // A request can arrive in pieces, so reading goes on to the blank line that ends the headers,
  // with 64 KiB as the point to stop. The method and a body are ignored.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  std::string path;
  size_t sp1 = request.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
  if (sp2 != std::string::npos) path = request.substr(sp1 + 1, sp2 - sp1 - 1);
  // Pages are looked up without query or fragment: /a?x=1 finds /a. With neither present,
  // find_first_of gives npos and the whole path stays.
  path = path.substr(0, path.find_first_of("?#"));
  std::string response;
  if (auto it = pages.find(path); it != pages.end()) {
    response = "HTTP/1.0 200 OK\r\nContent-Type: " + it->second.content_type +
               "\r\nContent-Length: " + std::to_string(it->second.body.size()) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\n" + it->second.headers +
               "\r\n" + it->second.body;
  } else {
    response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  std::string_view rest = response;
  // send may take only part of the data, so the rest is sent again. MSG_NOSIGNAL turns a client
  // that hung up into an error instead of a SIGPIPE that ends the process.
  while (!rest.empty()) {
    ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(client);
}

}  // namespace

HttpServer::HttpServer(std::map<std::string, Page> pages) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) {
    std::fprintf(stderr, "cannot listen on the loopback\n");
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread owns the map and a copy of the descriptor, so it does not touch the HttpServer
  // object. The loop never ends, which keeps the reference handed to the client threads valid.
  std::thread([fd = fd_, pages = std::move(pages)] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::thread(serve_one, client, std::cref(pages)).detach();
    }
  }).detach();
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace vtl::fw::testing_gtk
