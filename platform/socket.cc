#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Polls until fd is ready for `events` or the deadline passes.
Err poll_until(int fd, short events, std::int64_t deadline) {
  for (;;) {
    std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) return detail::noted(Err::TimedOut, ETIMEDOUT);
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    int n = ::poll(&p, 1, static_cast<int>(left > 0x7fffffff ? 0x7fffffff : left));
    if (n > 0) return Err::None;  // errors and hang-ups show in the call that follows
    if (n == 0) return detail::noted(Err::TimedOut, ETIMEDOUT);
    if (errno != EINTR) return detail::noted(Err::Other, errno);
  }
}

// The waits tests log (testing::log_socket_waits).
struct WaitLog {
  std::mutex mu;
  bool on = false;
  std::vector<testing::SocketWait> waits;
};

WaitLog& wait_log() {
  static WaitLog log;
  return log;
}

void note_wait(testing::WaitKind kind, std::int64_t left, Err result) {
  WaitLog& log = wait_log();
  std::lock_guard<std::mutex> lock(log.mu);
  if (log.on) log.waits.push_back({kind, left > 0 ? left : 0, result == Err::TimedOut});
}

// Waits until fd is ready for `events` or the deadline passes.
Err wait_for(int fd, short events, std::int64_t deadline, testing::WaitKind kind) {
  const std::int64_t left = deadline - monotonic_ms();
  Err e = poll_until(fd, events, deadline);
  note_wait(kind, left, e);
  return e;
}

std::mutex& resolve_hook_mu() {
  static std::mutex mu;
  return mu;
}

std::function<void(const std::string&)>& resolve_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// The scripted peer of tcp_connect (tests): the replies it sends, and the far
// end of the pair last handed out, kept open so that the client's sends
// succeed and its reads meet the end of the stream after the replies.
struct ScriptedPeer {
  std::mutex mu;
  std::optional<std::string> replies;
  int far_fd = -1;
};

ScriptedPeer& scripted_peer() {
  static ScriptedPeer peer;
  return peer;
}

void close_far_end(ScriptedPeer& peer) {
  if (peer.far_fd >= 0) ::close(peer.far_fd);
  peer.far_fd = -1;
}

// A stream pair whose far end has sent every byte of replies (they must fit
// the pair's buffer: nobody reads them before the connect returns) and ended
// its sending half.
Err connect_scripted(ScriptedPeer& peer, int& near_fd) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    return detail::noted(Err::Other, errno);
  }
  const std::string& text = *peer.replies;
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fds[1], text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (sent < text.size() || ::shutdown(fds[1], SHUT_WR) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return detail::noted(Err::Other, ENOBUFS);
  }
  close_far_end(peer);
  peer.far_fd = fds[1];
  near_fd = fds[0];
  return Err::None;
}

// One lookup, shared with the thread that runs it: a lookup given up on
// finishes on its own and frees what it used. The thread tells the end
// through a pipe, so that the wait is an ordinary poll with a deadline.
struct Lookup {
  std::mutex mu;
  bool found = false;
  struct in_addr addr {};
  int done_fd = -1;  // the pipe's write end, the thread's
};

void run_lookup(const std::shared_ptr<Lookup>& l, const std::string& name) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(resolve_hook_mu());
    hook = resolve_hook();
  }
  if (hook) hook(name);
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  bool found = ::getaddrinfo(name.c_str(), nullptr, &hints, &res) == 0 && res != nullptr;
  struct in_addr addr {};
  if (found) addr = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr;
  if (res != nullptr) ::freeaddrinfo(res);
  std::lock_guard<std::mutex> lock(l->mu);
  l->found = found;
  l->addr = addr;
  // A caller that gave up has closed its end: the write fails (EPIPE, the
  // signal is ignored), and nothing waits for it.
  char one = 1;
  while (::write(l->done_fd, &one, 1) < 0 && errno == EINTR) {
  }
  ::close(l->done_fd);
  l->done_fd = -1;
}

// The resolver's own waits have no deadline of ours: the lookup runs on a
// thread of its own and is given up on at the deadline.
Err resolve_ipv4(std::string_view host, std::int64_t deadline, struct in_addr& out) {
  std::string name(host);
  if (::inet_pton(AF_INET, name.c_str(), &out) == 1) return Err::None;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err::Other;
  std::shared_ptr<Lookup> l;
  try {
    l = std::make_shared<Lookup>();
    l->done_fd = fds[1];
    std::thread([l, name] { run_lookup(l, name); }).detach();
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Err::Other;
  }
  Err e = wait_for(fds[0], POLLIN, deadline, testing::WaitKind::Resolve);
  ::close(fds[0]);
  if (e != Err::None) return e;
  std::lock_guard<std::mutex> lock(l->mu);
  if (!l->found) return Err::NotFound;
  out = l->addr;
  return Err::None;
}

}  // namespace

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Err Socket::send_all(const void* data, std::size_t len, int timeout_ms) {
  if (Err e = detail::consult_fault(testing::Op::Send); e != Err::None) return e;
  if (fd_ < 0) return Err::Other;
  std::int64_t deadline = monotonic_ms() + timeout_ms;
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      len -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Err e = wait_for(fd_, POLLOUT, deadline, testing::WaitKind::Send); e != Err::None) return e;
      continue;
    }
    return detail::noted(Err::Other, n < 0 ? errno : EPIPE);
  }
  return Err::None;
}

Err Socket::recv_some(void* buf, std::size_t len, int timeout_ms, std::size_t& got) {
  got = 0;
  if (Err e = detail::consult_fault(testing::Op::Recv); e != Err::None) return e;
  if (fd_ < 0) return Err::Other;
  std::int64_t deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    ssize_t n = ::recv(fd_, buf, len, 0);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return Err::None;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Err e = wait_for(fd_, POLLIN, deadline, testing::WaitKind::Receive); e != Err::None) return e;
      continue;
    }
    return detail::noted(Err::Other, errno);
  }
}

Err tcp_connect(std::string_view host, int port, int timeout_ms, Socket& out) {
  out.close();
  detail::ignore_sigpipe();
  if (Err e = detail::consult_fault(testing::Op::Connect); e != Err::None) return e;
  if (port <= 0 || port > 65535) return Err::NotFound;
  {
    ScriptedPeer& peer = scripted_peer();
    std::lock_guard<std::mutex> lock(peer.mu);
    if (peer.replies) {
      int fd = -1;
      if (Err e = connect_scripted(peer, fd); e != Err::None) return e;
      out.fd_ = fd;
      return Err::None;
    }
  }
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  std::int64_t deadline = monotonic_ms() + timeout_ms;
  if (Err e = resolve_ipv4(host, deadline, addr.sin_addr); e != Err::None) return e;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return detail::noted(Err::Other, errno);
  Socket s;
  s.fd_ = fd;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EINPROGRESS && errno != EALREADY) return detail::noted(Err::Other, errno);
    if (Err e = wait_for(fd, POLLOUT, deadline, testing::WaitKind::Connect); e != Err::None) return e;
    int so_error = 0;
    socklen_t l = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &l) != 0) return detail::noted(Err::Other, errno);
    if (so_error != 0) return detail::noted(Err::Other, so_error);
  }
  out = std::move(s);
  return Err::None;
}

namespace testing {

void set_resolve_hook(std::function<void(const std::string& name)> hook) {
  std::lock_guard<std::mutex> lock(resolve_hook_mu());
  resolve_hook() = std::move(hook);
}

void set_scripted_peer(std::optional<std::string> replies) {
  ScriptedPeer& peer = scripted_peer();
  std::lock_guard<std::mutex> lock(peer.mu);
  close_far_end(peer);
  peer.replies = std::move(replies);
}

void log_socket_waits(bool on) {
  WaitLog& log = wait_log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.on = on;
  log.waits.clear();
}

std::vector<SocketWait> socket_waits() {
  WaitLog& log = wait_log();
  std::lock_guard<std::mutex> lock(log.mu);
  return log.waits;
}

}  // namespace testing

}  // namespace platform
