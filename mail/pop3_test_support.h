// Shared by the mail tests and benchmarks: a private dovecot (started through
// dovecot_ctl.py, with poplib as the independent client) and the scripted
// POP3 server of pop3_script_server.py, both on loopback.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/scratch_dir_test_support.h"
#include "platform/socket.h"

extern char** environ;

namespace tlv::pop3_test {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

inline void pause_ms(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// One second of an account's time-out in tests (pop3_testing_set_second_ms).
// An exchange that must succeed gets ten real seconds a second: no load of
// the machine brings a reply that late. Only a wait for a server that never
// answers may have a short one, its time-out being the outcome anyway.
inline constexpr int kPatientSecondMs = 10000;
inline constexpr int kRealSecondMs = 1000;
inline constexpr int kShortSecondMs = 200;

// The socket waits of a kind logged since platform::testing::log_socket_waits.
inline std::vector<platform::testing::SocketWait> waits_of(platform::testing::WaitKind kind) {
  std::vector<platform::testing::SocketWait> out;
  for (const platform::testing::SocketWait& w : platform::testing::socket_waits()) {
    if (w.kind == kind) out.push_back(w);
  }
  return out;
}

// How many logged waits ended by their deadline, and the longest one given.
struct WaitSummary {
  int timed_out = 0;
  std::int64_t longest_ms = 0;
};
inline WaitSummary summary_of_waits() {
  WaitSummary s;
  for (const platform::testing::SocketWait& w : platform::testing::socket_waits()) {
    s.timed_out += w.timed_out ? 1 : 0;
    s.longest_ms = std::max(s.longest_ms, w.ms);
  }
  return s;
}

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// A private temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() { (void)dir_.make("tlvpop3"); }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }

 private:
  platform_test::ScratchDir dir_;
};

// Runs a command through the shell: its exit status and standard output.
inline int run(const std::string& command, std::string* out = nullptr) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = ::pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string script(const char* name) { return std::string(TLV_SOURCE_DIR) + "/mail/" + name; }

// dovecot on a free loopback port, its configuration and maildir in a
// directory of its own. The user is "tuser", password "secret".
class Dovecot {
 public:
  Dovecot() = default;
  ~Dovecot() { stop(); }
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  // True when it runs; else why not in error().
  bool start() {
    std::string out;
    int rc = run(ctl() + " start " + dir_.path() + " 2>" + dir_.file("start.err"), &out);
    if (rc != 0) {
      error_ = slurp(dir_.file("start.err"));
      return false;
    }
    port_ = std::atoi(out.c_str());
    return port_ > 0;
  }
  // wait: until the master has exited (it takes about two seconds).
  void stop(bool wait = false) {
    if (port_ == 0) return;
    run(ctl() + " stop " + dir_.path() + (wait ? "" : " nowait"));
    port_ = 0;
  }
  int port() const { return port_; }
  const std::string& error() const { return error_; }

  // Puts messages into the maildir, numbered in this order after those there.
  bool deliver(const std::vector<std::string>& messages) {
    std::string args;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      std::string f = dir_.file("in" + std::to_string(++delivered_));
      spit(f, messages[i]);
      args += " " + f;
    }
    bool ok = run(ctl() + " deliver " + dir_.path() + args) == 0;
    for (int i = delivered_ - static_cast<int>(messages.size()) + 1; i <= delivered_; ++i) {
      std::remove(dir_.file("in" + std::to_string(i)).c_str());
    }
    return ok;
  }
  bool clear() { return run(ctl() + " clear " + dir_.path()) == 0; }
  // What poplib sees: the unique ids in message order (empty on failure).
  std::vector<std::pair<int, std::string>> uidl(int* count = nullptr) {
    std::string out;
    std::vector<std::pair<int, std::string>> rows;
    if (run(ctl() + " list " + dir_.path(), &out) != 0) return rows;
    std::istringstream in(out);
    int n = 0;
    in >> n;
    if (count != nullptr) *count = n;
    int no;
    std::string uid;
    while (in >> no >> uid) rows.emplace_back(no, uid);
    return rows;
  }
  // Each message's lines as the server sends them (dot-stuffed, without the
  // final "." line), each ended by LF.
  std::vector<std::string> retrieve_all() {
    std::string out_dir = dir_.file("poplib");
    std::filesystem::create_directories(out_dir);
    std::vector<std::string> msgs;
    int count = 0;
    uidl(&count);
    if (run(ctl() + " retr " + dir_.path() + " " + out_dir) != 0) return msgs;
    for (int i = 1; i <= count; ++i) msgs.push_back(slurp(out_dir + "/" + std::to_string(i)));
    return msgs;
  }

 private:
  static std::string ctl() { return std::string(TLV_PYTHON) + " " + script("dovecot_ctl.py"); }
  ScratchDir dir_;
  int port_ = 0;
  int delivered_ = 0;
  std::string error_;
};

// Skips the test outside CI when dovecot cannot run; fails under CI=true.
#define TLV_NEED_DOVECOT(server)                                                      \
  do {                                                                                \
    if ((server) == nullptr || (server)->port() == 0) {                               \
      if (::tlv::pop3_test::running_in_ci()) FAIL() << "dovecot did not start";       \
      GTEST_SKIP() << "dovecot did not start";                                        \
    }                                                                                 \
  } while (0)

// The scripted server, one scenario per instance (see pop3_script_server.py).
class ScriptServer {
 public:
  explicit ScriptServer(const std::string& scenario) {
    std::string py = TLV_PYTHON, path = script("pop3_script_server.py");
    std::vector<std::string> args = {py, path, scenario, dir_.path()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, py.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 1000 && pid_ > 0 && port_ == 0; ++i) {
      port_ = std::atoi(slurp(dir_.file("port")).c_str());
      if (port_ == 0) pause_ms(5);
    }
  }
  ~ScriptServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;
  int port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }
  // Every command line the server received, each ended by LF.
  std::string commands() const { return slurp(dir_.file("commands")); }
  // Scenario "deleting": the next connection finds every message again.
  void refill() const { spit(dir_.file("refill"), ""); }

 private:
  ScratchDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tlv::pop3_test

namespace tlv::pop3_test {

// One dovecot for the whole test program, started when first asked for;
// nullptr when it would not start (the reason is printed once).
inline Dovecot* shared_dovecot() {
  static Dovecot* server = [] {
    auto* d = new Dovecot();
    if (d->start()) return d;
    std::fprintf(stderr, "dovecot did not start: %s\n", d->error().c_str());
    delete d;
    return static_cast<Dovecot*>(nullptr);
  }();
  static struct Stopper {
    ~Stopper() { delete server; }
  } stopper;
  return server;
}

}  // namespace tlv::pop3_test
