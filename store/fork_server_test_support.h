// A copy of the test process, made while it is still small, that forks the
// children a crash matrix runs. Under the sanitizer a test process grows
// by its quarantine of freed memory to hundreds of megabytes, and a fork
// copies the page tables of all of it: forked from the copy, a child costs
// what one from a fresh process does. A child starts as the copy was, so
// every child of a matrix starts alike, as a new process after a cut does.
//
//   ForkServer server([](const std::string& request, std::string& said) { ...; return 0; });
//   int status = server.run("12", &said);
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "store/crash_point_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator(void);
#endif

namespace tlv::store_test {

class ForkServer {
 public:
  // job(request, said) runs in a child for each request: its answer is the
  // child's exit status. What the child tells the test is what it writes to
  // its standard output, then `said` (which a child that ends itself, as
  // die_at_call does, never gets to tell).
  using Job = std::function<int(const std::string& request, std::string& said)>;

  explicit ForkServer(Job job) : job_(std::move(job)) {
    int to[2] = {-1, -1}, from[2] = {-1, -1};
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) {
      close_each({to[0], to[1], from[0], from[1]});
      return;
    }
    // Nothing this process has yet to write is written again by a copy.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = ::fork();
    if (pid_ == 0) {
      close_each({to[1], from[0]});
      shed_freed_memory();
      serve(to[0], from[1]);
    }
    close_each({to[0], from[1]});
    if (pid_ < 0) {
      close_each({to[1], from[0]});
      return;
    }
    requests_ = to[1];
    answers_ = from[0];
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
  // -1 when it was killed or could not be had.
  int run(const std::string& request, std::string* said = nullptr) {
    if (!started()) return -1;
    std::string message;
    put_text(message, request);
    put_text(message, variable(kPowerCutVariable));
    put_text(message, variable(kPowerModelVariable));
    if (!write_all(requests_, message)) return -1;
    std::int32_t status = -1;
    std::string told;
    if (!read_all(answers_, &status, sizeof status) || !read_text(answers_, told)) return -1;
    if (said != nullptr) *said = std::move(told);
    return status;
  }

 private:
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
  static std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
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

  // The server's loop: never returns.
  [[noreturn]] void serve(int requests, int answers) {
    for (;;) {
      std::string request, cut, model;
      if (!read_text(requests, request) || !read_text(requests, cut) || !read_text(requests, model)) ::_exit(0);
      int told[2];
      if (::pipe(told) != 0) ::_exit(1);
      const pid_t child = ::fork();
      if (child == 0) {
        close_each({requests, answers, told[0]});
        ::dup2(told[1], 1);
        set_variable(kPowerCutVariable, cut);
        set_variable(kPowerModelVariable, model);
        std::string said;
        const int status = job_(request, said);
        (void)write_all(told[1], said);
        ::_exit(status);
      }
      ::close(told[1]);
      const std::string said = child > 0 ? read_to_end(told[0]) : std::string();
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

  Job job_;
  pid_t pid_ = -1;
  int requests_ = -1;
  int answers_ = -1;
};

}  // namespace tlv::store_test
