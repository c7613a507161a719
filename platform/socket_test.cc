// TCP sockets against listeners on loopback.
#include "platform/process_state.h"
#include "platform/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::Err;
using platform::Socket;
using platform::testing::SocketWait;
using platform::testing::WaitKind;

// A loopback listener on a free port (raw calls: the code under test is the
// client side).
class Listener {
 public:
  // The zeroed address leaves the port at 0, so bind picks a free one and parallel test runs do
  // not fight over a fixed number.
  explicit Listener(int backlog = 8) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, backlog);
    // Only after bind is the port known: getsockname overwrites a with the address really bound,
    // and the port is taken from there.
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    for (int c : accepted_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // The listening socket blocks, so this waits until a client is queued. Call it after a
  // tcp_connect that succeeded.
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
  // Reset on both sides, because a stopped clock, a hook or a scripted peer is process-wide and
  // would otherwise reach the next test.
  void SetUp() override { platform::testing::reset_process_state(); }
  void TearDown() override { platform::testing::reset_process_state(); }
  // A socket connected to l, its peer accepted and saying nothing.
  static Socket connected_to_silent_peer(Listener& l) {
    Socket s;
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The callers assert
    // is_open() themselves.
    EXPECT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, s), Err::None);
    l.accept_one();
    return s;
  }
};

// The socket waits logged from here on, with the monotonic clock stopped: a
// wait that gives up then had exactly its time-out, and says so.
void log_waits_on_a_stopped_clock() {
  // With the clock held at 1000000, a call with a time-out of 150 has its deadline at 1000150 and
  // sees 150 left at every wait. The poll itself still takes real time.
  platform::testing::set_monotonic_clock(1000000);
  platform::testing::log_socket_waits(true);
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
  // A name goes through the lookup thread, unlike a dotted address, which is taken directly.
  EXPECT_EQ(platform::tcp_connect("localhost", l.port(), 1000, s), Err::None);
  // s is still open from the connect above. tcp_connect closes it before anything else, so a
  // failed call leaves it closed and not on the old connection.
  EXPECT_EQ(platform::tcp_connect("no-such-host.invalid", l.port(), 1000, s), Err::NotFound);
  EXPECT_FALSE(s.is_open());
  EXPECT_EQ(platform::tcp_connect("127.0.0.1", 0, 1000, s), Err::NotFound);
  // The range is tested before the port is narrowed to 16 bits, where 70000 would turn into 4464.
  EXPECT_EQ(platform::tcp_connect("127.0.0.1", 70000, 1000, s), Err::NotFound);
}

TEST_F(SocketTest, ConnectToClosedPortFailsAtOnce) {
  int port;
  {
    // The listener lives only in this block, which leaves a port that was just free and that
    // nobody listens on.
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
  log_waits_on_a_stopped_clock();
  std::vector<Socket> queued;
  Err e = Err::None;
  // How many connects a queue of length 0 takes is up to the system, so the loop runs until the
  // first error. 16 only bounds it.
  for (int i = 0; i < 16 && e == Err::None; ++i) {
    Socket s;
    e = platform::tcp_connect("127.0.0.1", l.port(), 200, s);
    queued.push_back(std::move(s));
  }
  EXPECT_EQ(e, Err::TimedOut);
  const std::vector<SocketWait> waits = platform::testing::socket_waits();
  ASSERT_FALSE(waits.empty());
  // queued also holds the socket of the failed attempt, so its size is the number of connects. One
  // that completes at once logs no wait, hence fewer waits are fine.
  EXPECT_LE(waits.size(), queued.size()) << "a connect waits once at most";
  EXPECT_EQ(waits.back(), (SocketWait{WaitKind::Connect, 200, true}));
  for (std::size_t i = 0; i + 1 < waits.size(); ++i) {
    EXPECT_EQ(waits[i], (SocketWait{WaitKind::Connect, 200, false})) << "the connects that were queued";
  }
}

TEST_F(SocketTest, NameServerThatNeverAnswersIsWaitedOnOnlyToTheDeadline) {
  // Shared with the lookup's thread, which outlives the call given up on.
  auto answer = std::make_shared<std::atomic<bool>>(false);
  auto asked = std::make_shared<std::atomic<int>>(0);
  // The lambda owns a share of both values, and run_lookup calls its own copy of the hook, so
  // clearing the hook in TearDown takes nothing away from a thread still inside it.
  platform::testing::set_resolve_hook([answer, asked](const std::string&) {
    ++*asked;
    while (!*answer) ::usleep(1000);
  });
  log_waits_on_a_stopped_clock();
  Socket s;
  // It has to be a name, since a dotted address starts no lookup and never reaches the hook. The
  // call ends in the lookup, so port 110 is not contacted.
  EXPECT_EQ(platform::tcp_connect("localhost", 110, 300, s), Err::TimedOut);
  *answer = true;
  EXPECT_EQ(platform::testing::socket_waits(), (std::vector<SocketWait>{{WaitKind::Resolve, 300, true}}));
  EXPECT_EQ(*asked, 1);
  EXPECT_FALSE(s.is_open());
}

TEST_F(SocketTest, ReceiveGivesUpAtItsDeadlineAndTheWaitIsLoggedWhileAsked) {
  Listener l;
  Socket s = connected_to_silent_peer(l);
  ASSERT_TRUE(s.is_open());
  char buf[16];
  // Starts at 99 so that the 0 below shows that recv_some sets got on failure too.
  std::size_t got = 99;
  // Started after the connection is made, or a wait of the connect could stand in the log as well.
  log_waits_on_a_stopped_clock();
  EXPECT_EQ(platform::monotonic_ms(), 1000000);
  EXPECT_EQ(s.recv_some(buf, sizeof buf, 150, got), Err::TimedOut);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(platform::testing::socket_waits(), (std::vector<SocketWait>{{WaitKind::Receive, 150, true}}));
  platform::testing::log_socket_waits(false);
  EXPECT_EQ(s.recv_some(buf, sizeof buf, 10, got), Err::TimedOut);
  platform::testing::log_socket_waits(true);
  EXPECT_TRUE(platform::testing::socket_waits().empty()) << "a new log starts empty, and none was kept while off";
}

TEST_F(SocketTest, SendGivesUpWhenThePeerReadsNothing) {
  Listener l;
  Socket s = connected_to_silent_peer(l);
  ASSERT_TRUE(s.is_open());
  std::string big(64 << 20, 'x');  // more than both socket buffers hold
  log_waits_on_a_stopped_clock();
  EXPECT_EQ(s.send_all(big.data(), big.size(), 200), Err::TimedOut);
  // Every wait for room counts to the one deadline of the call; the last one meets it.
  const std::vector<SocketWait> waits = platform::testing::socket_waits();
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.back(), (SocketWait{WaitKind::Send, 200, true}));
  // The stopped clock makes each wait begin with the full 200 left. On a running clock the later
  // ones would show less, as the deadline is set once per call.
  for (std::size_t i = 0; i + 1 < waits.size(); ++i) EXPECT_EQ(waits[i], (SocketWait{WaitKind::Send, 200, false}));
}

TEST_F(SocketTest, SendToAClosedPeerIsAnErrorNotASignal) {
  Listener l;
  Socket s;
  ASSERT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, s), Err::None);
  ::close(l.accept_one());
  std::string data(1 << 20, 'x');
  Err e = Err::None;
  // The first sends may still succeed into the socket buffers before the peer's reset arrives, so
  // sending is repeated until an error shows, 50 times at most.
  for (int i = 0; i < 50 && e == Err::None; ++i) e = s.send_all(data.data(), data.size(), 1000);
  EXPECT_EQ(e, Err::Other);  // still running: SIGPIPE did not end the process
}

TEST_F(SocketTest, InjectedFaultsFailTheNthCall) {
  Listener l;
  Socket s;
  platform::testing::fail_nth(platform::testing::Op::Connect, 1);
  // The fault is answered before any address is tried, so the listener sees nothing of this call
  // and accept_one below gets the second connect.
  EXPECT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, s), Err::Other);
  ASSERT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, s), Err::None);
  int peer = l.accept_one();
  ASSERT_EQ(::send(peer, "ab", 2, 0), 2);
  platform::testing::fail_nth(platform::testing::Op::Recv, 1, Err::TimedOut);
  platform::testing::fail_nth(platform::testing::Op::Send, 1);
  char buf[8];
  std::size_t got = 0;
  // The injected failure returns before the real recv, so "ab" stays in the socket buffer for the
  // later call.
  EXPECT_EQ(s.recv_some(buf, sizeof buf, 1000, got), Err::TimedOut);
  EXPECT_EQ(s.send_all("x", 1, 1000), Err::Other);
  EXPECT_EQ(s.recv_some(buf, sizeof buf, 1000, got), Err::None);
  EXPECT_EQ(std::string(buf, got), "ab");
  // The call that was made to fail counts too: one injected, one real.
  EXPECT_EQ(platform::testing::calls(platform::testing::Op::Recv), 2);
}

TEST_F(SocketTest, ScriptedPeerSendsItsRepliesThenEndsUntilCleared) {
  Listener l;
  platform::testing::set_scripted_peer(std::string("+OK hi\r\n"));
  Socket s;
  ASSERT_EQ(platform::tcp_connect("192.0.2.1", 110, 1000, s), Err::None);  // no address is reached
  // The far end has ended only its sending half and is kept open, so this send succeeds though
  // nobody reads it.
  EXPECT_EQ(s.send_all("USER a\r\n", 8, 1000), Err::None);
  std::string got_all;
  // Smaller than the replies on purpose: the 8 bytes arrive as 4 and 4, and a third call returns
  // 0.
  char buf[4];
  std::size_t got = 0;
  while (s.recv_some(buf, sizeof buf, 1000, got) == Err::None && got > 0) got_all.append(buf, got);
  EXPECT_EQ(got, 0u);  // the end of the stream after the replies
  EXPECT_EQ(got_all, "+OK hi\r\n");
  // Replies larger than the pair holds are refused, not cut.
  platform::testing::set_scripted_peer(std::string(8 << 20, 'x'));
  Socket big;
  // The 8 MiB do not fit, the non-blocking far end stops short, and the connect closes both ends
  // and fails.
  EXPECT_EQ(platform::tcp_connect("127.0.0.1", 110, 1000, big), Err::Other);
  platform::testing::set_scripted_peer(std::nullopt);
  Socket real;
  ASSERT_EQ(platform::tcp_connect("127.0.0.1", l.port(), 1000, real), Err::None);
  // The earlier connects never reached the listener, so a connection to accept proves that this
  // one was real.
  EXPECT_GE(l.accept_one(), 0);
}

}  // namespace
