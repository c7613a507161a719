// Second process for the forum's crash tests, a small one that forks
// cheaply: for each number n read from its standard input (one a line) it
// runs the change in a child process that ends itself right before its nth
// platform call (0: never; one past its last: after it), or that is SIGKILLed -n microseconds after it
// starts (n below 0), and writes "<exit status> <calls made>" on a line;
// status 3 is a death at the call, -1 a kill. With TLV_POWER_CUT set the
// death is a power cut (store/crash_point_test_support.h).
//   forum_crash_helper <base> delete   deletes article 1 with its replies
//   forum_crash_helper <base> purge    loads forum 1 on June 1, 2027, so
//                                      that its expired threads go
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "memo/forum_purge.h"
#include "platform/platform.h"
#include "store/crash_point_test_support.h"
#include "store/data_store.h"
#include "store/install_paths.h"

namespace {

int calls = 0;
int die_at = 0;
tlv::store_test::AskedCut cut;

int change(const std::string& op) {
  if (op == "delete") return tlv::forum_delete_article(nullptr, "1", "1", true);
  tlv::ForumRecord forum;
  return forum.load_by_id(1);
}

// Ends through the system call itself: a sanitizer's exit handlers would
// look through the heap for leaks each time.
[[noreturn]] void end(int status) {
  ::syscall(SYS_exit_group, status);
  ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  tlv::app_set_directories(argv[1]);
  platform::testing::set_sleep_hook([](int) {});
  const std::string op = argv[2];
  if (op != "delete" && op != "purge") return 2;
  std::tm day{};
  day.tm_year = 2027 - 1900;
  day.tm_mon = 5;
  day.tm_mday = 1;
  day.tm_hour = 12;
  platform::testing::set_clock(std::mktime(&day));
  std::string line;
  char c;
  bool warm = false;
  while (::read(0, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    die_at = std::atoi(line.c_str());
    line.clear();
    if (!warm) {
      // One read first, so that each child takes up the store's buffer as
      // it stands instead of making its own.
      tlv::ForumRecord forum;
      tlv::DataStore().load_by_id(forum, 1);
      warm = true;
    }
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      ::close(fds[0]);
      if (die_at < 0) tlv::store_test::kill_self_after(-static_cast<long>(die_at));
      // Under a power cut pattern, what no sync made durable is cut first.
      cut = tlv::store_test::asked_cut();
      if (cut.pattern >= 0) platform::testing::start_power_log();
      platform::testing::set_call_hook([](platform::testing::Op) {
        if (++calls != die_at) return;
        tlv::store_test::cut_as_asked(cut);
        end(tlv::store_test::kDiedAtCall);
      });
      const int rc = change(op);
      platform::testing::set_call_hook(nullptr);
      // One past the last call: the end comes after the change.
      if (die_at == calls + 1) {
        tlv::store_test::cut_as_asked(cut);
        end(tlv::store_test::kDiedAtCall);
      }
      const std::string counted = std::to_string(calls);
      if (::write(fds[1], counted.data(), counted.size()) < 0) end(1);
      end(rc == 0 ? 0 : 1);
    }
    ::close(fds[1]);
    std::string counted;
    while (::read(fds[0], &c, 1) == 1) counted += c;
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return 1;
    const std::string said =
        std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " + (counted.empty() ? "0" : counted) + "\n";
    if (::write(1, said.data(), said.size()) < 0) return 1;
  }
  return 0;
}
