// Share modes and standard streams between processes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_test_util.h"

// Starts helper programs as real processes and checks what holds between processes: which share
// modes exclude one another, when a hold ends, which temporary files a signal takes along, and how
// bytes pass through the standard streams. Child owns one helper and the pipes to it; ProcessTest
// adds hold(), which returns once the helper has the file open, and try_in_child(), which reports
// the result of a single open. A test reads "ready" before it acts on a holder, so the helper is
// known to be set up. Where the result depends on the helper being gone, the test waits for it
// first.
extern char** environ;

namespace {

using namespace platform_test;  // NOLINT: the tests' shared names

// A helper program with its standard input and output on pipes.
class Child {
 public:
  // keep_reader false: the child's output goes to a pipe whose reader is
  // already closed.
  explicit Child(std::vector<std::string> args, bool keep_reader = true) {
    // O_CLOEXEC keeps the original pipe descriptors out of the child; just the copies made on 0
    // and 1 survive the exec. A child that inherited in[1] would hold its own input open and not
    // see it end when close_stdin() runs.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with the default actions whatever this process did
    // (or the shell that started it: nohup ignores SIGHUP).
    sigset_t def;
    sigemptyset(&def);
    // An ignored signal stays ignored across an exec, and SetUp ignores SIGPIPE. Without this
    // reset the flood helper would survive a closed reader whatever the platform code does, and
    // that test would prove nothing.
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&def, sig);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    // Closed before the spawn, so even the child's first write finds no reader.
    if (!keep_reader) ::close(out[0]);
    std::vector<char*> argv;
    // The pointers refer into args, which lives until the constructor returns, so they are valid
    // for the whole spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns its error instead of setting errno. A pid_ of -1 marks "no child" for
    // started(), wait(), send_signal() and the destructor.
    if (posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = keep_reader ? out[0] : -1;
  }
  ~Child() {
    // A test that stops at a failed assertion ends here too: the helper is killed and reaped, so
    // it neither keeps its files held nor stays behind as a zombie.
    close_stdin();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (from_child_ >= 0) ::close(from_child_);
  }

  bool started() const { return pid_ > 0; }

  // Takes one byte at a time so that nothing behind the newline is lost to a later read. If the
  // helper dies first, the line ends early: a missing "ready" shows as an empty string, not as a
  // hang.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(from_child_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // Returns when the last write end is closed, normally at the child's exit. For large output call
  // it before wait(): a child blocked on a full pipe does not exit.
  std::string read_all() {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(from_child_, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  // Expects a single write to take everything, so it suits short data. If the helper is already
  // gone the write fails and the expectation reports it, because SIGPIPE is ignored here.
  void send(const std::string& data) {
    ssize_t n = ::write(to_child_, data.data(), data.size());
    EXPECT_EQ(n, static_cast<ssize_t>(data.size()));
  }
  void close_stdin() {
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
  }
  // The raw wait status; the child is gone afterwards.
  int wait() {
    // Stays -1 when there is no child to wait for, also on a second call; that value passes
    // neither the WIFEXITED nor the WIFSIGNALED checks of the tests.
    int status = -1;
    if (pid_ > 0) {
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      // The system may reuse the number once the child is reaped, so it is forgotten here;
      // otherwise the destructor could kill an unrelated process.
      pid_ = -1;
    }
    return status;
  }
  void kill_now() { send_signal(SIGKILL); }
  void send_signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

std::string helper(const char* name) { return std::string(TLV_BIN_DIR) + "/" + name; }

class ProcessTest : public platform_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ::signal(SIGPIPE, SIG_IGN);  // a helper that died must not take the test along
  }
  // Starts a helper holding path in share mode and waits until it holds it.
  std::unique_ptr<Child> hold(const std::string& p, Share s) {
    // The helper prints "ready" after its open succeeded, so reading that line removes the race
    // between its open and the test's next step. A failed open prints "error" and the name
    // instead, which the expectation shows.
    auto c = std::make_unique<Child>(std::vector<std::string>{helper("platform_holder_helper"), "hold", p, share_name(s)});
    EXPECT_TRUE(c->started());
    EXPECT_EQ(c->read_line(), "ready");
    return c;
  }
  // Returns the error name the helper printed. The helper exits with 0 even when the open is
  // refused, so the status check covers the run of the helper and not the open.
  std::string try_in_child(const std::string& p, Share s) {
    Child c({helper("platform_holder_helper"), "try", p, share_name(s)});
    EXPECT_TRUE(c.started());
    std::string line = c.read_line();
    int status = c.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return line;
  }
};

// Another account over this one's files: every refusal is Denied, which the
// layers above never wait on, never Busy.
TEST_F(ProcessTest, WhatAnotherAccountMayNotTouchIsDeniedNotBusy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another account";
  // 0755 lets the other account search the directory but not change its entries, so the create,
  // remove and rename cases fail on permission and not on a missing path.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  put("private", "x");
  ASSERT_EQ(::chmod(path("private").c_str(), 0600), 0);
  put("readable", "x");
  ASSERT_EQ(::chmod(path("readable").c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::function<Err()> call;
  };
  // The inner lambda copies name, share and disp, since these parameters are gone by the time the
  // case is called in the forked child.
  const auto open = [this](const char* name, Share share, Disposition disp) {
    return [=, this] {
      File f;
      return platform::open_file(path(name), share, disp, f);
    };
  };
  // Built before the fork, so both processes have the same list in the same order. The child sends
  // one byte per case, and the parent matches the bytes to the cases by position.
  const std::vector<Case> cases = {
      {"read a private file", open("private", Share::R, Disposition::OpenExisting)},
      {"update a readable file", open("readable", Share::U, Disposition::OpenExisting)},
      {"create where it may not write", open("new", Share::U, Disposition::OpenAlways)},
      {"create a new file there", open("new", Share::U, Disposition::CreatePending)},
      {"make a directory there", [this] { return platform::make_dir(path("d")); }},
      {"remove a file there", [this] { return platform::remove_file(path("readable")); }},
      {"rename there", [this] { return platform::rename_path(path("readable"), path("r2"), false); }},
  };
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const gid_t nogroup = 65534;
    // The user id has to go last: after setuid the process no longer has the right to change its
    // groups. The _exit calls skip destructors and exit handlers, which belong to the parent's
    // copy of the test.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0) ::_exit(2);
    for (const Case& c : cases) {
      const char e = static_cast<char>(c.call());
      if (::write(fds[1], &e, 1) != 1) ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  // Waiting before reading cannot block the child, as its seven bytes fit into the pipe.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const Case& c : cases) {
    char e = -1;
    ASSERT_EQ(::read(fds[0], &e, 1), 1);
    EXPECT_EQ(platform::err_name(static_cast<Err>(e)), std::string("Denied")) << c.name;
  }
  ::close(fds[0]);
}

// A request the server stops (SIGTERM, or SIGINT and SIGHUP from a
// terminal) takes its temporary files along and still ends by that signal;
// SIGKILL leaves them to the next request's look.
TEST_F(ProcessTest, TerminationRemovesTheFilesNamedForIt) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    put("upload", "half");
    put("kept", "mine");
    Child c({helper("platform_holder_helper"), "doomed", path("upload"), path("kept")});
    ASSERT_TRUE(c.started());
    // Printed after both paths were registered and the second one forgotten, so the signal cannot
    // arrive too early.
    ASSERT_EQ(c.read_line(), "ready");
    c.send_signal(sig);
    const int status = c.wait();
    // Dying by the signal itself is required; a helper that cleaned up and then called exit would
    // fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    // SIGKILL cannot be caught, so no cleanup runs and the half upload stays. "kept" was forgotten
    // again and has to survive all four signals.
    EXPECT_EQ(platform::exists(path("upload")), sig == SIGKILL);
    EXPECT_TRUE(platform::exists(path("kept")));
    (void)platform::remove_file(path("upload"));
  }
}

// A watch that nothing reached reads no event; a change another process
// made before an answer of this one (here: it died removing a file, and the
// wait saw it die) is reported by the next look.
TEST_F(ProcessTest, DirWatchReadsOnlyOnceAnotherProcessChangedTheDirectory) {
  ASSERT_EQ(platform::make_dir(path("d")), Err::None);
  put("d/upload", "half");
  platform::DirWatch watch;
  ASSERT_TRUE(watch.start(path("d")));
  platform::testing::reset_faults();
  // Three looks without a change must cost no read at all, which the counter set back just above
  // shows.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(watch.changed());
  EXPECT_EQ(platform::testing::system_calls(platform::testing::Sys::WatchRead), 0);
  Child c({helper("platform_holder_helper"), "doomed", path("d/upload"), path("kept")});
  ASSERT_TRUE(c.started());
  ASSERT_EQ(c.read_line(), "ready");
  c.send_signal(SIGTERM);
  // The helper removes the file before it dies, so once wait() returns, the change lies before the
  // next changed().
  c.wait();
  ASSERT_FALSE(platform::exists(path("d/upload")));
  EXPECT_TRUE(watch.changed());
  EXPECT_GT(platform::testing::system_calls(platform::testing::Sys::WatchRead), 0);
  platform::testing::reset_faults();
  EXPECT_FALSE(watch.changed());
  EXPECT_EQ(platform::testing::system_calls(platform::testing::Sys::WatchRead), 0);
}

TEST_F(ProcessTest, ShareMatrixHolderInAnotherProcess) {
  put("f", "data");
  for (Share held : kShares) {
    auto child = hold(path("f"), held);
    for (Share next : kShares) {
      SCOPED_TRACE(std::string("held ") + share_name(held) + " new " + share_name(next));
      File f;
      Err want = platform_test::may_coexist(held, next) ? Err::None : Err::Busy;
      EXPECT_EQ(platform::open_file(path("f"), next, Disposition::OpenExisting, f), want);
    }
    // The holder lets go when its input ends.
    child->close_stdin();
    int status = child->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    File f;
    // After the holder's exit nothing of its hold may remain, whichever mode it had.
    EXPECT_EQ(platform::open_file(path("f"), Share::U, Disposition::OpenExisting, f), Err::None);
  }
}

TEST_F(ProcessTest, ShareMatrixNewOpenInAnotherProcess) {
  put("f", "data");
  for (Share held : kShares) {
    File h;
    ASSERT_EQ(platform::open_file(path("f"), held, Disposition::OpenExisting, h), Err::None);
    for (Share next : kShares) {
      SCOPED_TRACE(std::string("held ") + share_name(held) + " new " + share_name(next));
      // The same matrix with the roles swapped: this process holds and the helper asks. The
      // helper's printed name stands in for the Err value.
      EXPECT_EQ(try_in_child(path("f"), next), platform_test::may_coexist(held, next) ? "None" : "Busy");
    }
  }
}

TEST_F(ProcessTest, KilledHolderReleasesAtOnce) {
  put("f", "data");
  auto child = hold(path("f"), Share::U);
  File f;
  EXPECT_EQ(platform::open_file(path("f"), Share::R, Disposition::OpenExisting, f), Err::Busy);
  child->kill_now();
  // Waiting makes the next open certain to come after the kernel has closed the dead process's
  // files.
  int status = child->wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(platform::open_file(path("f"), Share::U, Disposition::OpenExisting, f), Err::None);
}

TEST_F(ProcessTest, FilesHeldElsewhereStay) {
  put("f", "data");
  put("g", "other");
  for (Share held : kShares) {
    SCOPED_TRACE(share_name(held));
    auto child = hold(path("f"), held);
    EXPECT_EQ(platform::remove_file(path("f")), Err::Busy);
    EXPECT_EQ(platform::rename_path(path("f"), path("moved"), false), Err::Busy);
    // Here the held file is the target, and replacing it would take it from its holder just as
    // removing it would. Both files must keep their bytes.
    EXPECT_EQ(platform::rename_path(path("g"), path("f"), true), Err::Busy);
    EXPECT_EQ(platform_test::raw_read(path("f")), "data");
    EXPECT_EQ(platform_test::raw_read(path("g")), "other");
    EXPECT_FALSE(platform::exists(path("moved")));
  }
  // The last round's Child has been destroyed, and with it the holder, so the removal goes
  // through.
  EXPECT_EQ(platform::remove_file(path("f")), Err::None);
}

TEST_F(ProcessTest, HandlesAreNotInherited) {
  put("f", "data");
  put("g", "other");
  File h;
  ASSERT_EQ(platform::open_file(path("f"), Share::U, Disposition::OpenExisting, h), Err::None);
  auto child = hold(path("g"), Share::R);  // started while f is held here
  // The helper is still running at this point. Had it inherited the descriptor of f, its copy
  // could keep the hold alive and the open below would be Busy.
  h.close();
  File f;
  EXPECT_EQ(platform::open_file(path("f"), Share::U, Disposition::OpenExisting, f), Err::None);
}

TEST_F(ProcessTest, StandardOutputThroughAPipeIsTextMode) {
  Child c({helper("platform_stdout_helper"), "text", "Status: 302\nLocation: x\n\n\x95\x5C\n"});
  ASSERT_TRUE(c.started());
  // Each "\n" gains a "\r" and the other bytes pass unchanged.
  EXPECT_EQ(c.read_all(), "Status: 302\r\nLocation: x\r\n\r\n\x95\x5C\r\n");
  int status = c.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Collected output leaves in blocks, the last of them when the process exits.
TEST_F(ProcessTest, CollectedOutputLeavesInBlocksAndAtExit) {
  struct Case {
    long bytes;
    int most_writes;
  } const cases[] = {
      {16, 1},
      {4000, 1},  // a page of ordinary size: one write
      {200000, static_cast<int>(200000 * 17 / 16 / platform::kStdoutBlock) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Child child({helper("platform_stdout_helper"), "collect", std::to_string(c.bytes)});
    ASSERT_TRUE(child.started());
    std::string out = child.read_all();
    int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string lines;
    // Rebuilds the helper's output with the same step of 16, for example 250 lines for 4000 bytes.
    for (long n = 0; n < c.bytes; n += 16) lines += std::string(15, 'x') + "\r\n";
    ASSERT_EQ(out.substr(0, lines.size()), lines);
    std::string trailer = out.substr(lines.size());
    // The helper writes this trailer after its flush and then returns from main, so its arrival
    // shows that the exit writes what was still pending. Its number does not include the write of
    // the trailer itself.
    ASSERT_EQ(trailer.rfind("writes ", 0), 0u) << trailer;
    ASSERT_EQ(trailer.substr(trailer.size() - 2), "\r\n");
    int writes = std::atoi(trailer.c_str() + 7);
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, c.most_writes);
  }
}

TEST_F(ProcessTest, StandardInputIsBinary) {
  Child c({helper("platform_stdout_helper"), "echo"});
  ASSERT_TRUE(c.started());
  // The length is given because the data holds a zero byte. Neither that byte nor 0x1A may end the
  // input.
  c.send(std::string("a\r\nb\x1a\0\n", 7));
  c.close_stdin();
  // Output adds a "\r" before each "\n" even where one already stands, so the seven bytes come
  // back as nine.
  EXPECT_EQ(c.read_all(), std::string("a\r\r\nb\x1a\0\r\n", 9));
  int status = c.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ProcessTest, ClosedReaderIsAWriteFailureNotADeath) {
  Child c({helper("platform_stdout_helper"), "flood"}, /*keep_reader=*/false);
  ASSERT_TRUE(c.started());
  int status = c.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // The helper returns 3 when stdout_write reports an error, so the failure reached the caller as
  // a result.
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
