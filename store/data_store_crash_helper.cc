// A process that dies in the middle of a store operation. Takes the
// installation directory, the operation and the platform call to die at:
//   data_store_crash_helper <base> <op> <n> [unmarked]  runs <op> through
//     one store and ends itself with _exit(3) at the nth platform call (0:
//     never, and says "calls <count>" after the store is gone); unmarked:
//     created files get backup records, as where marks are not kept
//   data_store_crash_helper <base> loop <big> <us>  says "ready", then updates
//     record 2 of <big> again and again, its name alternating between a
//     long and a short text, until it is killed: SIGKILL <us> microseconds
//     after "ready"
//   data_store_crash_helper <base> loop-create <path> <us>  says "ready", then
//     creates <path> with one record and removes it again, until it is
//     killed the same way
// Operations: update, create, remove, move, append, remove-dir, remove-create,
// create-two (two new files, one in a new directory), create-update (a new
// file and an update of recs/data).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "store/backup_file.h"
#include "store/data_store.h"
#include "store/install_paths.h"
#include "store/store_test_support.h"

namespace {

using tlv::DataStore;
using tlv::store_test::OwnFileRecord;
using tlv::store_test::TestIndex;
using tlv::store_test::TestRecord;

int run(std::string_view op) {
  DataStore store;
  store.set_tries(1);
  TestRecord rec(op.rfind("create", 0) == 0 ? "recs/new/sub/data" : "recs/data");
  rec.name.set("after");
  if (op == "update") return store.update(rec, 2);
  if (op == "create-two" || op == "create-update") {
    TestRecord first(op == "create-two" ? "recs/b" : "recs/data");
    first.name.set("after");
    if (int rc = store.insert(rec); rc != 0) return rc;
    return op == "create-two" ? store.insert(first) : store.update(first, 2);
  }
  if (op == "create" || op == "append") return store.insert(rec);
  if (op == "remove") return store.remove_file(rec);
  if (op == "move") return store.update_and_move(rec, 1, "3", false);
  if (op == "remove-dir") {
    TestIndex index;
    OwnFileRecord own;
    return store.remove_indexed(index, own, 2, true);
  }
  if (op == "remove-create") {
    // The status file's way: the old one goes, a new one is held and written.
    if (int rc = store.remove_file(rec); rc != 0) return rc;
    if (int rc = store.open_update_or_create(rec); rc != 0) return rc;
    return store.append_record(rec, 1);
  }
  return -1;
}

// SIGKILL in `us` microseconds: the moment is the test's random pick, and the
// test only waits for the exit.
void kill_self_after(long us) {
  timer_t timer;
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGKILL;
  itimerspec at{};
  at.it_value.tv_sec = us / 1000000;
  at.it_value.tv_nsec = us % 1000000 * 1000 + 1;  // never 0, which disarms
  if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0 || ::timer_settime(timer, 0, &at, nullptr) != 0) {
    ::_exit(4);
  }
}

int loop_create(const char* path, long us) {
  platform::stdout_write("ready\n");
  kill_self_after(us);
  for (;;) {
    {
      DataStore store;
      TestRecord rec(path);
      rec.name.set(std::string(5000, 'N').c_str());
      if (store.insert(rec) != 0) return 1;
    }
    DataStore store;
    TestRecord rec(path);
    if (store.remove_file(rec) != 0) return 1;
  }
}

int loop(const char* path, long us) {
  platform::stdout_write("ready\n");
  kill_self_after(us);
  for (int i = 0;; ++i) {
    DataStore store;
    TestRecord rec(path);
    rec.name.set(i % 2 == 0 ? std::string(3000, 'L').c_str() : "short");
    if (store.update(rec, 2) != 0) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  tlv::app_set_directories(argv[1]);
  std::string_view op = argv[2];
  if (op == "loop" && argc > 4) return loop(argv[3], std::atol(argv[4]));
  if (op == "loop-create" && argc > 4) return loop_create(argv[3], std::atol(argv[4]));
  if (argc > 4 && std::string_view(argv[4]) == "unmarked") tlv::created_files_unmarked();
  static int die_at = std::atoi(argv[3]);
  static int calls = 0;
  platform::testing::set_call_hook([](platform::testing::Op) {
    if (++calls == die_at) ::_exit(3);
  });
  int rc = run(op);
  if (rc != 0) return 1;
  platform::stdout_write("calls " + std::to_string(calls) + "\n");
  return 0;
}
