// A small HTTP/1.1 server on loopback for the relay's tests. Each test hands
// it a handler that writes the raw response bytes itself, so a test decides
// where chunks split, how long the server waits, and when the connection is
// cut.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: a path, or an absolute URL through a proxy
  // Names keep the case in which they were sent, and repeated headers stay separate entries in
  // their order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The values of a header, in order; names compared without case.
  std::vector<std::string> all(std::string name) const {
    std::vector<std::string> out;
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [n, v] : headers) {
      std::string l = n;
      for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (l == name) out.push_back(v);
    }
    return out;
  }
  bool has(const std::string& name) const { return !all(name).empty(); }
  // Returns the first value. A missing header and an empty one both give an empty string; has()
  // tells them apart.
  std::string header(const std::string& name) const {
    auto v = all(name);
    return v.empty() ? std::string() : v.front();
  }
};

// What a handler writes its response through. It does not own the socket: the server closes it in
// finish(), so a Connection is of use only while its handler runs.
class Connection {
 public:
  Connection(int fd, bool head_request) : fd_(fd), head_request_(head_request) {}
  bool write(std::string_view data) {
    while (!data.empty()) {
      // send() may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
      // makes a closed peer show up as false here; otherwise SIGPIPE would end the whole test
      // process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // A response head, then body bytes written as they are.
  void head(const std::string& status_line, const std::vector<std::string>& headers = {}) {
    // Adds no header of its own, so the handler must say how the body ends: by length, by chunks
    // or by closing the connection.
    std::string h = "HTTP/1.1 " + status_line + "\r\n";
    for (const auto& line : headers) h += line + "\r\n";
    write(h + "\r\n");
  }
  // A whole response with Content-Length (and no body for a HEAD request).
  void respond(const std::string& status_line, std::vector<std::string> headers = {}, const std::string& body = "") {
    // A HEAD request still gets the length of the body that is left out.
    headers.push_back("Content-Length: " + std::to_string(body.size()));
    head(status_line, headers);
    if (!head_request_) write(body);
  }
  // One chunk of a chunked body (the empty text ends the body).
  void chunk(std::string_view data) {
    char size[32];
    // The size line is hexadecimal: 26 bytes are announced as "1a".
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    write(std::string(size) + std::string(data) + "\r\n");
  }
  void end_chunks() { write("0\r\n\r\n"); }
  // Ends the connection after this response.
  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool head_request_;
  // Only a flag: serve() looks at it after the handler has returned, so everything written before
  // or after close() is still sent.
  bool closed_ = false;
};

// One thread accepts and each connection gets its own worker, so handlers can run at the same time
// and must guard whatever they share.
class RawHttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, Connection&)>;

  explicit RawHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed port asks the system for a free one; getsockname below reads which it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket listens and port_ is set, because the thread uses the members
    // at once.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~RawHttpServer() {
    // Set before the shutdown that wakes accept(), so a connection that still slips in is closed
    // and not served.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    // Once the acceptor is gone no worker can be added, so workers_ can be walked without the
    // lock.
    acceptor_.join();
    {
      std::lock_guard l(mu_);
      // Wakes workers that wait in recv(), but leaves closing to them. The lock must be released
      // before the joins, since finish() takes it too. A handler that is still busy is not
      // interrupted; the join waits for it.
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Counts connections, not requests: a client that reuses one adds to requests() alone.
  int connections() const { return accepted_; }
  // Every request received so far, in order of arrival.
  std::vector<HttpRequest> requests() const {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      if (stopping_) {
        ::close(fd);
        return;
      }
      // Sends small writes at once; otherwise the system could hold them back and merge chunks
      // that a test wants to arrive apart.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++accepted_;
      std::lock_guard l(mu_);
      // Entered before the worker starts, so finish() finds the descriptor even if the client
      // leaves at once.
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads requests until the client goes or a handler ends the connection.
  void serve(int fd) {
    // Lives across requests, because one recv() may bring the end of one request together with the
    // start of the next.
    std::string buf;
    char tmp[65536];
    for (;;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return finish(fd);
        buf.append(tmp, static_cast<std::size_t>(n));
      }
      HttpRequest req = parse_head(buf.substr(0, end));
      buf.erase(0, end + 4);
      // A missing header gives an empty text and so 0, which means no body is read.
      std::size_t length = std::strtoull(req.header("content-length").c_str(), nullptr, 10);
      while (buf.size() < length) {
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return finish(fd);
        buf.append(tmp, static_cast<std::size_t>(n));
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);
      {
        std::lock_guard l(mu_);
        // Recorded before the handler runs, so a test that has the response also finds its
        // request. The lock is released first, since handlers may sleep.
        requests_.push_back(req);
      }
      Connection conn(fd, req.method == "HEAD");
      handler_(req, conn);
      if (conn.closed()) return finish(fd);
    }
  }

  void finish(int fd) {
    std::lock_guard l(mu_);
    // Removed and closed under one lock, so the destructor cannot shut down a number that was
    // closed and has since been given to another socket.
    std::erase(open_, fd);
    ::close(fd);
  }

  static HttpRequest parse_head(const std::string& head) {
    HttpRequest r;
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and has 6 - 3 - 1
    // = 2 characters.
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        // If the value is all spaces the search returns npos and erase removes everything, leaving
        // an empty value.
        value.erase(0, value.find_first_not_of(' '));
        r.headers.emplace_back(line.substr(0, colon), value);
      }
      pos = e + 2;
    }
    return r;
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  // Guards open_ and requests_, and workers_ while the acceptor runs; mutable so that requests()
  // can lock it although it is const.
  mutable std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::vector<HttpRequest> requests_;
};

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A loopback port with nothing listening on it.
inline int closed_port() {
  // Bound but never put into listening state: the system picks a free port, its number is read,
  // and the socket is closed again.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace test
