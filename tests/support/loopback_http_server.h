// A small HTTP/1.1 server on 127.0.0.1 for tests of code that posts: it
// records each request (method, target, headers, body) and answers with the
// status the test chooses, or not at all; an answer from 300 to 399 names
// the address set with redirect_to, and one from 200 to 299 carries the
// body set with set_body. Given a certificate and key it speaks
// HTTPS. Every connection is closed after its answer. It listens on a port
// of its own choosing, serves one connection at a time, and stops when
// destroyed or after two minutes, whichever comes first; no loop in it
// waits without a bound.
#pragma once

#include "support/test_certificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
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

  explicit LoopbackHttpServer(
      Responder responder = [](const Request&) { return 200; },
      const std::optional<TestCertificate>& tls = std::nullopt)
      : responder_(std::move(responder)) {
    if (tls) tls_ = server_context(*tls);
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
    SSL_CTX_free(tls_);
  }

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:{port}{path}", or https for a server with a certificate.
  [[nodiscard]] std::string url(const std::string& path = "") const {
    return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + path;
  }

  // The address that answers from 300 to 399 send the client on to.
  void redirect_to(const std::string& location) {
    std::lock_guard lock(mutex_);
    location_ = location;
  }

  // The body sent with every answer from 200 to 299 (empty by default).
  void set_body(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }

  // Every answer from 200 to 299 then sends a body without end, in chunks
  // of 64 KiB, until the client stops reading or hangs up.
  void send_endless_body() { endless_.store(true); }
  // The bytes of endless body written to clients so far.
  [[nodiscard]] uint64_t endless_bytes_sent() const { return endless_sent_.load(); }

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
    // A write to a client that hung up (one that refused the hand-shake)
    // fails with EPIPE on this thread instead of ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (!stopping()) {
      if (!readable(listen_fd_)) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Connection connection{fd};
      if (tls_ == nullptr || connection.secure(tls_)) handle(connection);
      connection.close();
    }
  }

  // One accepted connection, plain or through TLS. The hand-shake and
  // writes wait at most 5 s on the socket.
  struct Connection {
    int fd;
    SSL* ssl = nullptr;

    bool secure(SSL_CTX* context) {
      const timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      ssl = SSL_new(context);
      SSL_set_fd(ssl, fd);
      const bool ok = SSL_accept(ssl) == 1;
      ERR_clear_error();
      return ok;
    }
    // Waits at most 50 ms for bytes to read.
    [[nodiscard]] bool readable() const {
      return (ssl != nullptr && SSL_pending(ssl) > 0) || LoopbackHttpServer::readable(fd);
    }
    ssize_t receive(char* buf, size_t size) {
      if (ssl == nullptr) return ::recv(fd, buf, size, 0);
      const int n = SSL_read(ssl, buf, static_cast<int>(std::min<size_t>(size, 1 << 20)));
      ERR_clear_error();
      return n;
    }
    // Writes without shutting down; false once the client is gone.
    bool send_part(const std::string& bytes) {
      const long n = ssl == nullptr ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                    : SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      ERR_clear_error();
      return n > 0;
    }
    void send(const std::string& bytes) {
      if (ssl == nullptr) {
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      } else {
        (void)SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        (void)SSL_shutdown(ssl);
      }
      ERR_clear_error();
    }
    void close() {
      SSL_free(ssl);
      ::close(fd);
    }
  };

  static SSL_CTX* server_context(const TestCertificate& identity) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* cert = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
    BIO* key = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
    X509* x509 = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    const bool ok = context != nullptr && x509 != nullptr && pkey != nullptr &&
                    SSL_CTX_use_certificate(context, x509) == 1 && SSL_CTX_use_PrivateKey(context, pkey) == 1;
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(cert);
    BIO_free(key);
    if (!ok) std::abort();
    return context;
  }

  void handle(Connection& connection) {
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
      if (!connection.readable()) continue;
      char buf[65536];
      const ssize_t n = connection.receive(buf, sizeof buf);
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
    std::string location;
    std::string body;
    {
      std::lock_guard lock(mutex_);
      if (*status >= 300 && *status <= 399) location = "Location: " + location_ + "\r\n";
      if (*status >= 200 && *status <= 299) body = body_;
    }
    if (endless_.load() && *status >= 200 && *status <= 299) {
      if (!connection.send_part("HTTP/1.1 " + std::to_string(*status) + " Test\r\nConnection: close\r\n\r\n")) return;
      const std::string chunk(64 << 10, 'x');
      while (!stopping() && connection.send_part(chunk)) endless_sent_ += chunk.size();
      return;
    }
    connection.send("HTTP/1.1 " + std::to_string(*status) + " Test\r\n" + location +
                    "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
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
  SSL_CTX* tls_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> endless_{false};
  std::atomic<uint64_t> endless_sent_{0};
  const std::chrono::steady_clock::time_point give_up_ = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  mutable std::mutex mutex_;  // guards requests_ and location_
  std::string location_;
  std::string body_;  // guarded by mutex_ too
  mutable std::condition_variable arrived_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace ostrel::testing
