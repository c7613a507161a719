// TCP sockets against listeners on loopback.
#include "platform/process_state.h"
#include "platform/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using platform::Err;
using platform::Socket;

// A loopback listener on a free port (raw calls: the code under test is the
// client side).
class Listener {
 public:
  explicit Listener(int backlog = 8) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, backlog);
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    for (int c : accepted_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int accept_one() {
    int c = ::accept(fd_, nullptr, nullptr);
    accepted_.push_back(c);
    return c;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::reset_process_state(); }
  void TearDown() override { platform::testing::reset_process_state(); }
};

// Elapsed milliseconds of a call.
template <typename F>
std::int64_t timed(F f) {
  std::int64_t t0 = platform::monotonic_ms();
  f();
  return platform::monotonic_ms() - t0;
}

TEST_F(SocketTest, ConnectsSendsAndReceivesBothWays) {
  Listener l;
  Socket s;
  ASSERT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, s), Err::None);
  int peer = l.accept_one();
  ASSERT_EQ(s.send_all("USER x\r\n", 8, 1000), Err::None);
  char buf[64];
  ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 8);
  EXPECT_EQ(std::string(buf, 8), "USER x\r\n");
  ASSERT_EQ(::send(peer, "+OK\r\n", 5, 0), 5);
  std::size_t got = 0;
  ASSERT_EQ(s.recv_some(buf, sizeof buf, 1000, got), Err::None);
  EXPECT_EQ(std::string(buf, got), "+OK\r\n");
  ::close(peer);
  ASSERT_EQ(s.recv_some(buf, sizeof buf, 1000, got), Err::None);
  EXPECT_EQ(got, 0u) << "an orderly close reads as 0 bytes";
}

TEST_F(SocketTest, ResolvesHostNamesAndRefusesUnknownOnes) {
  Listener l;
  Socket s;
  EXPECT_EQ(platform::tcp_connect("localhost", l.port(), 1000, s), Err::None);
  EXPECT_EQ(platform::tcp_connect("no-such-host.invalid", l.port(), 1000, s), Err::NotFound);
  EXPECT_FALSE(s.is_open());
  EXPECT_EQ(platform::tcp_connect("127.0.0.1", 0, 1000, s), Err::NotFound);
  EXPECT_EQ(platform::tcp_connect("127.0.0.1", 70000, 1000, s), Err::NotFound);
}

TEST_F(SocketTest, ConnectToClosedPortFailsAtOnce) {
  int port;
  {
    Listener l;
    port = l.port();
  }
  Socket s;
  EXPECT_EQ(platform::tcp_connect("127.0.0.1", port, 2000, s), Err::Other);
  EXPECT_FALSE(s.is_open());
}

TEST_F(SocketTest, ConnectGivesUpAtItsDeadline) {
  // A listener that accepts nothing and whose queue is full drops further
  // handshakes, so the next connect waits for ever unless bounded.
  Listener l(0);
  std::vector<Socket> queued;
  Err e = Err::None;
  std::int64_t ms = 0;
  for (int i = 0; i < 16 && e == Err::None; ++i) {
    Socket s;
    ms = timed([&] { e = platform::tcp_connect("127.0.0.1", l.port(), 200, s); });
    queued.push_back(std::move(s));
  }
  EXPECT_EQ(e, Err::TimedOut);
  EXPECT_GE(ms, 150);
  EXPECT_LT(ms, 1500);
}

TEST_F(SocketTest, ReceiveGivesUpAtItsDeadline) {
  Listener l;
  Socket s;
  ASSERT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, s), Err::None);
  l.accept_one();
  char buf[16];
  std::size_t got = 99;
  Err e = Err::None;
  std::int64_t ms = timed([&] { e = s.recv_some(buf, sizeof buf, 150, got); });
  EXPECT_EQ(e, Err::TimedOut);
  EXPECT_EQ(got, 0u);
  EXPECT_GE(ms, 140);
  EXPECT_LT(ms, 1000);
}

TEST_F(SocketTest, SendGivesUpWhenThePeerReadsNothing) {
  Listener l;
  Socket s;
  ASSERT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, s), Err::None);
  l.accept_one();
  std::string big(64 << 20, 'x');  // more than both socket buffers hold
  Err e = Err::None;
  std::int64_t ms = timed([&] { e = s.send_all(big.data(), big.size(), 200); });
  EXPECT_EQ(e, Err::TimedOut);
  EXPECT_LT(ms, 1500);
}

TEST_F(SocketTest, SendToAClosedPeerIsAnErrorNotASignal) {
  Listener l;
  Socket s;
  ASSERT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, s), Err::None);
  ::close(l.accept_one());
  std::string data(1 << 20, 'x');
  Err e = Err::None;
  for (int i = 0; i < 50 && e == Err::None; ++i) e = s.send_all(data.data(), data.size(), 1000);
  EXPECT_EQ(e, Err::Other);  // still running: SIGPIPE did not end the process
}

TEST_F(SocketTest, InjectedFaultsFailTheNthCall) {
  Listener l;
  Socket s;
  platform::testing::fail_nth(platform::testing::Op::Connect, 1);
  EXPECT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, s), Err::Other);
  ASSERT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, s), Err::None);
  int peer = l.accept_one();
  ASSERT_EQ(::send(peer, "ab", 2, 0), 2);
  platform::testing::fail_nth(platform::testing::Op::Recv, 1, Err::TimedOut);
  platform::testing::fail_nth(platform::testing::Op::Send, 1);
  char buf[8];
  std::size_t got = 0;
  EXPECT_EQ(s.recv_some(buf, sizeof buf, 1000, got), Err::TimedOut);
  EXPECT_EQ(s.send_all("x", 1, 1000), Err::Other);
  EXPECT_EQ(s.recv_some(buf, sizeof buf, 1000, got), Err::None);
  EXPECT_EQ(std::string(buf, got), "ab");
  EXPECT_EQ(platform::testing::calls(platform::testing::Op::Recv), 2);
}

TEST_F(SocketTest, ScriptedPeerSendsItsRepliesThenEndsUntilCleared) {
  Listener l;
  platform::testing::set_scripted_peer(std::string("+OK hi\r\n"));
  Socket s;
  ASSERT_EQ(platform::tcp_connect("192.0.2.1", 110, 1000, s), Err::None);  // no address is reached
  EXPECT_EQ(s.send_all("USER a\r\n", 8, 1000), Err::None);
  std::string got_all;
  char buf[4];
  std::size_t got = 0;
  while (s.recv_some(buf, sizeof buf, 1000, got) == Err::None && got > 0) got_all.append(buf, got);
  EXPECT_EQ(got, 0u);  // the end of the stream after the replies
  EXPECT_EQ(got_all, "+OK hi\r\n");
  // Replies larger than the pair holds are refused, not cut.
  platform::testing::set_scripted_peer(std::string(8 << 20, 'x'));
  Socket big;
  EXPECT_EQ(platform::tcp_connect("127.0.0.1", 110, 1000, big), Err::Other);
  platform::testing::set_scripted_peer(std::nullopt);
  Socket real;
  ASSERT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, real), Err::None);
  EXPECT_GE(l.accept_one(), 0);
}

}  // namespace
