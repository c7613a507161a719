// A process that forks the children a crash matrix runs: a copy of the test
// process made while it is still small, or a helper program started once.
// Under the sanitizer a test process grows by its quarantine of freed
// memory to hundreds of megabytes, and a fork copies the page tables of all
// of it; a helper program's start costs more than most of its runs. A child
// starts as its server was, so every child of a matrix starts alike, as a
// new process after a cut does.
//
//   ForkServer server([](const std::string& request, std::string& said) { ...; return 0; });
//   int status = server.run("12", &said);
//   int killed = server.run("12", &said, "ready");  // SIGKILLed once it says "ready"
//
// A helper program serves with `<program> serve` when its main is
// main_or_serve(argc, argv, run) (ForkServer(path) starts it so).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/crash_point_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator(void);
#endif

extern char** environ;

namespace tlv::store_test {

class ForkServer {
 public:
  // job(request, said) runs in a child for each request: its answer is the
  // child's exit status. What the child tells the test is what it writes to
  // its standard output, then `said` (which a child that ends itself, as
  // die_at_call does, never gets to tell).
  using Job = std::function<int(const std::string& request, std::string& said)>;

  explicit ForkServer(Job job) : job_(std::move(job)) {
    Pipes p;
    if (!p.open()) return;
    // Nothing this process has yet to write is written again by a copy.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = ::fork();
    if (pid_ == 0) {
      close_each({p.to[1], p.from[0]});
      shed_freed_memory();
      serve(p.to[0], p.from[1], job_, false);
    }
    keep_ends(p);
  }
  // The helper program at `path`, serving on its standard input and output.
  explicit ForkServer(const std::string& path) {
    Pipes p;
    if (!p.open()) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p.to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, p.from[1], 1);
    std::string program = path, serve = "serve";
    char* argv[] = {program.data(), serve.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    keep_ends(p);
  }
  ~ForkServer() {
    close_each({requests_, answers_});  // the server ends at the end of its requests
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ForkServer(const ForkServer&) = delete;
  ForkServer& operator=(const ForkServer&) = delete;

  bool started() const { return requests_ >= 0; }

  // Runs the job in a new child, under the power cut this process's
  // environment asks for now (PowerCutPattern): the child's exit status,
  // -1 when it was killed or could not be had. With `kill_once_said`, the
  // server SIGKILLs the child as soon as its output holds that text: a kill
  // from outside, landing anywhere after the moment the child told.
  int run(const std::string& request, std::string* said = nullptr, const std::string& kill_once_said = "") {
    if (!started()) return -1;
    std::string message;
    put_text(message, request);
    put_text(message, variable(kPowerCutVariable));
    put_text(message, variable(kPowerModelVariable));
    put_text(message, kill_once_said);
    if (!write_all(requests_, message)) return -1;
    std::int32_t status = -1;
    std::string told;
    if (!read_all(answers_, &status, sizeof status) || !read_text(answers_, told)) return -1;
    if (said != nullptr) *said = std::move(told);
    return status;
  }

 private:
  // The requests' pipe (to the server) and the answers' (from it).
  struct Pipes {
    int to[2] = {-1, -1};
    int from[2] = {-1, -1};
    bool open() {
      if (::pipe2(to, O_CLOEXEC) == 0 && ::pipe2(from, O_CLOEXEC) == 0) return true;
      close_each({to[0], to[1], from[0], from[1]});
      return false;
    }
  };
  // Once the server is started (or not): this side's ends, the others closed.
  void keep_ends(const Pipes& p) {
    close_each({p.to[0], p.from[1]});
    if (pid_ < 0) {
      close_each({p.to[1], p.from[0]});
      return;
    }
    requests_ = p.to[1];
    answers_ = p.from[0];
  }
  static void close_each(std::initializer_list<int> fds) {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  static std::string variable(const char* name) {
    const char* v = ::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
  }
  static void set_variable(const char* name, const std::string& value) {
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  static void put_text(std::string& out, const std::string& text) {
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += text;
  }
  static bool write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  static bool read_all(int fd, void* to, std::size_t size) {
    char* p = static_cast<char*>(to);
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::read(fd, p + done, size - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  static bool read_text(int fd, std::string& out) {
    std::uint32_t n = 0;
    if (!read_all(fd, &n, sizeof n)) return false;
    out.assign(n, '\0');
    return n == 0 || read_all(fd, out.data(), n);
  }
  // What the child writes until it ends, the child killed once that holds
  // `kill_word` (never when it is empty).
  static std::string read_child(int fd, pid_t child, const std::string& kill_word) {
    std::string out;
    bool killed = kill_word.empty();
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      out.append(buf, static_cast<std::size_t>(n));
      if (killed || out.find(kill_word) == std::string::npos) continue;
      ::kill(child, SIGKILL);
      killed = true;
    }
    return out;
  }

  // The memory the sanitizer holds back from reuse (its quarantine) goes
  // back to the system: freed memory of this process's past that every
  // child's fork would copy.
  static void shed_freed_memory() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#endif
  }

 public:
  // The server's loop on its requests and answers, never returning: each
  // child ends with _exit, or with exit (what a program's main returning
  // does, its leak check included) when `exit_normally`.
  [[noreturn]] static void serve(int requests, int answers, const Job& job, bool exit_normally) {
    for (;;) {
      std::string request, cut, model, kill_word;
      if (!read_text(requests, request) || !read_text(requests, cut) || !read_text(requests, model) ||
          !read_text(requests, kill_word)) {
        ::_exit(0);
      }
      int told[2];
      if (::pipe(told) != 0) ::_exit(1);
      const pid_t child = ::fork();
      if (child == 0) {
        close_each({answers, told[0]});
        ::dup2(told[1], 1);
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, requests);  // its standard input, for a helper program
        close_each({nothing});
        set_variable(kPowerCutVariable, cut);
        set_variable(kPowerModelVariable, model);
        std::string said;
        const int status = job(request, said);
        (void)write_all(told[1], said);
        close_each({told[1]});
        if (exit_normally) std::exit(status);
        ::_exit(status);
      }
      ::close(told[1]);
      const std::string said = child > 0 ? read_child(told[0], child, kill_word) : std::string();
      ::close(told[0]);
      int wait_status = 0;
      std::int32_t status = -1;
      if (child > 0 && ::waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status)) {
        status = WEXITSTATUS(wait_status);
      }
      std::string answer(reinterpret_cast<const char*>(&status), sizeof status);
      put_text(answer, said);
      if (!write_all(answers, answer)) ::_exit(1);
    }
  }

 private:
  Job job_;
  pid_t pid_ = -1;
  int requests_ = -1;
  int answers_ = -1;
};

// A helper program's main: `<program> serve` serves requests (each the
// arguments of a run, each ended by a NUL) in children of this process,
// which run(argc, argv) as the program's own start would; any other
// arguments are one run.
inline int main_or_serve(int argc, char** argv, int (*run)(int, char**)) {
  if (argc != 2 || std::string_view(argv[1]) != "serve") return run(argc, argv);
  const std::string program = argv[0];
  ForkServer::serve(
      0, 1,
      [&](const std::string& request, std::string&) {
        std::vector<std::string> args = {program};
        for (std::size_t at = 0; at < request.size();) {
          const std::size_t end = request.find('\0', at);
          args.push_back(request.substr(at, end - at));
          at = end + 1;
        }
        std::vector<char*> child_argv;
        for (std::string& a : args) child_argv.push_back(a.data());
        child_argv.push_back(nullptr);
        return run(static_cast<int>(args.size()), child_argv.data());
      },
      true);
}

}  // namespace tlv::store_test
