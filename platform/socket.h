// TCP client sockets. Every wait is bounded by a deadline; sends never raise
// SIGPIPE (MSG_NOSIGNAL, and the signal is ignored for the process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// A connected stream socket. Move-only; closes in its destructor.
class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int handle() const { return fd_; }  // for protocol logs only

  // Sends every byte within timeout_ms in all. TimedOut when the peer takes
  // no more before the deadline; Other on a send error (a closed peer).
  Err send_all(const void* data, std::size_t len, int timeout_ms);
  // Waits at most timeout_ms for bytes and receives what is there (at most
  // len). got 0 means the peer closed the stream. TimedOut when nothing came.
  Err recv_some(void* buf, std::size_t len, int timeout_ms, std::size_t& got);
  void close();

 private:
  friend Err tcp_connect(std::string_view, int, int, Socket&);
  int fd_ = -1;
};

// Connects to host (a dotted IPv4 address is taken as it is, else the name is
// resolved to IPv4) on port, waiting at most timeout_ms for the lookup and the
// connection together: a name server that never answers is not waited on.
// NotFound: the name does not resolve (or port is out of range); TimedOut;
// Other: refused or unreachable. On failure `out` stays closed.
Err tcp_connect(std::string_view host, int port, int timeout_ms, Socket& out);

namespace testing {
// Called with the name before each lookup of a host name, on the thread
// that looks it up (a test stands for a name server that never answers).
void set_resolve_hook(std::function<void(const std::string& name)> hook);
// While replies are set, tcp_connect reaches no address: it hands out one end
// of a local stream pair whose other end has sent the replies and then ended
// its sending half (nothing reads what the client sends there). The replies
// must fit the pair's buffer (some 100 KiB), else the connect fails as Other.
// nullopt: connects are real again.
void set_scripted_peer(std::optional<std::string> replies);

// What a socket call waits for: tcp_connect for the lookup of a host name
// (Resolve) and for the connection (Connect), Socket::send_all for room to
// send (Send), Socket::recv_some for bytes (Receive).
enum class WaitKind { Resolve, Connect, Send, Receive };
struct SocketWait {
  WaitKind kind;
  std::int64_t ms;  // the time left to the call's deadline when the wait began (at least 0)
  bool timed_out;   // the wait ended by its deadline, not by an event
  bool operator==(const SocketWait&) const = default;
};
// on: from now on each wait is logged (the log starts empty); off: none is,
// and the log is dropped. What a test checks that a wait was bounded by its
// time-out with, instead of the clock.
void log_socket_waits(bool on);
std::vector<SocketWait> socket_waits();  // in the order they began
}  // namespace testing

}  // namespace platform
