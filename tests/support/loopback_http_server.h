// A small HTTP/1.1 server on 127.0.0.1 for tests of code that posts: it
// records each request (method, target, headers, body) and answers with the
// status the test chooses, or not at all. Every connection is closed after
// its answer. It listens on a port of its own choosing, serves one
// connection at a time, and stops when destroyed or after two minutes,
// whichever comes first; no loop in it waits without a bound.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::testing {

class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    // The value of the first header of that name (ASCII case-insensitive).
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
      for (const auto& [n, v] : headers) {
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return lower(a) == lower(b); }))
          return v;
      }
      return std::nullopt;
    }
  };

  // The answer to one request: a status, or none to keep the connection
  // open without answering until the server stops.
  using Responder = std::function<std::optional<int>(const Request&)>;

  explicit LoopbackHttpServer(Responder responder = [](const Request&) { return 200; })
      : responder_(std::move(responder)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0)
      std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  ~LoopbackHttpServer() {
    stop_.store(true);
    thread_.join();
    ::close(listen_fd_);
  }

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:{port}{path}"
  [[nodiscard]] std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  [[nodiscard]] std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until at least `n` requests have arrived or `limit` has passed.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }

 private:
  static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

  bool stopping() const { return stop_.load() || std::chrono::steady_clock::now() > give_up_; }

  // Waits at most 50 ms for `fd` to become readable.
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }

  void serve() {
    while (!stopping()) {
      if (!readable(listen_fd_)) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      handle(fd);
      ::close(fd);
    }
  }

  void handle(int fd) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t header_end = std::string::npos;
    std::optional<Request> request;
    size_t body_length = 0;
    while (!stopping() && std::chrono::steady_clock::now() < deadline) {
      if (!request && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
        request = parse_head(data.substr(0, header_end));
        if (auto cl = request->header("Content-Length")) body_length = std::stoul(*cl);
      }
      if (request && data.size() >= header_end + 4 + body_length) break;
      if (!readable(fd)) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    if (!request || data.size() < header_end + 4 + body_length) return;
    request->body = data.substr(header_end + 4, body_length);
    const std::optional<int> status = responder_(*request);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    arrived_.notify_all();
    if (!status) {
      while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(*status) +
                              " Test\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  static Request parse_head(const std::string& head) {
    Request r;
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const size_t sp1 = first.find(' ');
    const size_t sp2 = first.find(' ', sp1 + 1);
    r.method = first.substr(0, sp1);
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    while (line_end != std::string::npos) {
      const size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      r.headers.emplace_back(line.substr(0, colon), line.substr(v));
    }
    return r;
  }

  Responder responder_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  const std::chrono::steady_clock::time_point give_up_ = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  mutable std::mutex mutex_;  // guards requests_
  mutable std::condition_variable arrived_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace ostrel::testing
