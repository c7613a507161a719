// A process that dies in the middle of a store operation. Takes the
// installation directory, the operation and the platform call to die at:
//   data_store_crash_helper <base> <op> <n> [unmarked]  runs <op> through
//     one store and ends itself with _exit(3) at the nth platform call (0:
//     never, and says "calls <count>" after the store is gone); unmarked:
//     created files get backup records, as where marks are not kept
// The loops say "ready", go on until they are killed, and kill themselves
// <us> microseconds after "ready":
//   data_store_crash_helper <base> loop <big> <us>  updates record 2 of <big>
//     again and again, its name alternating between a long and a short text
//   data_store_crash_helper <base> loop-create <path> <us>  creates <path>
//     with one record and removes it again
//   data_store_crash_helper <base> loop-three <us>  for i = 1, 2, ... names
//     record 1 of recs/a and recs/b "g<i>" (with a tail of a length that
//     changes) and creates recs/new/c with that name for an odd i, removes it
//     for an even one, in one store
//   data_store_crash_helper <base> loop-three call <n>  the same loop, ended
//     with _exit(3) right before its nth platform call after "ready"
//   data_store_crash_helper serve  makes each run a child of this process
//     (main_or_serve, fork_server_test_support.h)
// Operations: those of store_ops_test_support.h.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "store/backup_file.h"
#include "store/crash_point_test_support.h"
#include "store/data_store.h"
#include "store/fork_server_test_support.h"
#include "store/install_paths.h"
#include "store/store_ops_test_support.h"
#include "store/store_test_support.h"

namespace {

using tlv::DataStore;
using tlv::store_test::TestRecord;

int loop_create(const char* path, long us) {
  platform::stdout_write("ready\n");
  tlv::store_test::kill_self_after(us);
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
  tlv::store_test::kill_self_after(us);
  for (int i = 0;; ++i) {
    DataStore store;
    TestRecord rec(path);
    rec.name.set(i % 2 == 0 ? std::string(3000, 'L').c_str() : "short");
    if (store.update(rec, 2) != 0) return 1;
  }
}

// arm() picks the moment the loop ends.
template <typename Arm>
int loop_three(Arm&& arm) {
  platform::stdout_write("ready\n");
  arm();
  for (int i = 1;; ++i) {
    DataStore store;
    const std::string name = "g" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 3) * 700, 'x');
    TestRecord a("recs/a"), b("recs/b"), c("recs/new/c");
    for (TestRecord* r : {&a, &b, &c}) r->name.set(name.c_str());
    if (store.update(a, 1) != 0) return 1;
    if ((i % 2 == 1 ? store.insert(c) : store.remove_file(c)) != 0) return 1;
    if (store.update(b, 1) != 0) return 1;
    if (store.commit_all() != 0) return 1;
  }
}

// One run of the program: its arguments as above.
int run(int argc, char** argv) {
  if (argc < 4) return 2;
  tlv::app_set_directories(argv[1]);
  std::string_view op = argv[2];
  if (op == "loop" && argc > 4) return loop(argv[3], std::atol(argv[4]));
  if (op == "loop-create" && argc > 4) return loop_create(argv[3], std::atol(argv[4]));
  if (op == "loop-three" && argc > 4 && std::string_view(argv[3]) == "call") {
    const int n = std::atoi(argv[4]);
    return loop_three([n] { tlv::store_test::die_at_call(n); });
  }
  if (op == "loop-three") {
    const long us = std::atol(argv[3]);
    return loop_three([us] { tlv::store_test::kill_self_after(us); });
  }
  if (argc > 4 && std::string_view(argv[4]) == "unmarked") tlv::created_files_unmarked();
  return tlv::store_test::run_dying_at(std::atoi(argv[3]), [&] { return tlv::store_test::run_store_op(op); });
}

}  // namespace

int main(int argc, char** argv) { return tlv::store_test::main_or_serve(argc, argv, run); }
