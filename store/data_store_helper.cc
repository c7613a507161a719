// Second process for the data store tests. Every mode takes the installation
// directory first; waits between tries sleep a millisecond, not a second
// (cross: 50 ms).
//   data_store_helper hold <base> <path>            holds <path> for update, says "ready",
//                                                   lets go when its standard input ends
//   data_store_helper update-and-wait <base> <path> writes record 1 of <path> and stops
//                                                   at its commit point (the file written,
//                                                   its journal not yet gone), says "ready"
//                                                   and waits to be killed
//   data_store_helper remove-and-wait <base> <path> removes <path> uncommitted, says
//                                                   "ready", rolls back when its standard
//                                                   input ends
//   data_store_helper writer <base> <path> <n>      n times: writes record 1, then rolls back
//   data_store_helper reader <base> <path> <n>      n times: reads record 1; exit 1 when it
//                                                   ever sees what the writer rolls back,
//                                                   else says how often it waited
//   data_store_helper register <base>               after its standard input ends: registers
//                                                   one record in idx/index
//   data_store_helper update-record <base> <path> <id>  after its standard input ends:
//                                                   sets the name of record <id>
//   data_store_helper cross <base> <first> <second> <name>  in one transaction run
//                                                   with the store's own retry settings:
//                                                   names record 1 of <first>, the first
//                                                   time says "ready" and waits for its
//                                                   standard input to end, then names
//                                                   record 2 of <second>; says "runs <n>"
//   data_store_helper read-as-nobody <base> <path>  as the account nobody (started as
//                                                   root): reads record 1 of <path>; says
//                                                   "rc <code> name <name>"
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "store/data_store.h"
#include "store/install_paths.h"
#include "store/store_test_support.h"
#include "store/transaction.h"

namespace {

using tlv::DataStore;
using tlv::store_test::OwnFileRecord;
using tlv::store_test::TestIndex;
using tlv::store_test::TestRecord;

constexpr const char* kUncommitted = "uncommitted";

void wait_for_end_of_input() {
  char c;
  while (platform::stdin_read(&c, 1) > 0) {
  }
}

void patient(DataStore& store) {
  store.set_tries(100000);
  store.set_wait_seconds(1);
}

int hold(const char* path) {
  DataStore store;
  TestRecord rec(path);
  if (store.open_update_or_create(rec) != 0) return 1;
  platform::stdout_write("ready\n");
  wait_for_end_of_input();
  return 0;
}

int update_and_wait(const char* path) {
  DataStore store;
  TestRecord rec(path);
  rec.name.set(kUncommitted);
  if (store.update(rec, 1) != 0) return 1;
  // The commit's first removal is its journal's: the commit point.
  platform::testing::set_call_hook([](platform::testing::Op op) {
    if (op != platform::testing::Op::Remove) return;
    platform::testing::set_call_hook(nullptr);
    platform::stdout_write("ready\n");
    wait_for_end_of_input();
    ::_exit(0);
  });
  (void)store.commit_all();
  return 1;
}

int remove_and_wait(const char* path) {
  DataStore store;
  TestRecord rec(path);
  if (store.remove_file(rec) != 0) return 1;
  platform::stdout_write("ready\n");
  wait_for_end_of_input();
  store.mark_failed();
  return store.close_all_files() == 0 ? 0 : 1;
}

int writer(const char* path, int loops) {
  for (int i = 0; i < loops; ++i) {
    DataStore store;
    patient(store);
    TestRecord rec(path);
    rec.name.set(kUncommitted);
    rec.memo.set(std::string(static_cast<std::size_t>(i % 7) * 500, 'x').c_str());
    if (store.update(rec, 1) != 0) return 1;
    // Let the readers run into the held file before it is put back.
    ::usleep(300);
    store.mark_failed();
  }
  return 0;
}

int waits = 0;

int reader(const char* path, int loops) {
  for (int i = 0; i < loops; ++i) {
    DataStore store;
    patient(store);
    TestRecord rec(path);
    if (int rc = store.load_by_id(rec, 1); rc != 0) return 2;
    if (rec.name.compare(kUncommitted) == 0) return 1;
  }
  // How often the writer's hold made it wait: proof that the two met.
  platform::stdout_write("waited " + std::to_string(waits) + "\n");
  return 0;
}

int register_one() {
  wait_for_end_of_input();
  DataStore store;
  patient(store);
  TestIndex index;
  OwnFileRecord rec;
  rec.name.set(std::to_string(platform::process_id()).c_str());
  if (store.register_indexed(index, rec) != 0) return 1;
  return store.commit_all() == 0 ? 0 : 1;
}

int update_record(const char* path, int id) {
  wait_for_end_of_input();
  DataStore store;
  patient(store);
  TestRecord rec(path);
  rec.name.set(("changed" + std::to_string(id)).c_str());
  return store.update(rec, id) == 0 ? 0 : 1;
}

int cross(const char* first, const char* second, const char* name) {
  // The real settings, their seconds made 50 ms: a first open that holds
  // nothing waits longer than the other's whole change takes.
  platform::testing::set_sleep_hook([](int seconds) { platform::sleep_milliseconds(seconds * 50); });
  int runs = 0;
  const int rc = tlv::run_transaction(tlv::TransactionSettings{}, [&](DataStore& store) {
    TestRecord a(first), b(second);
    a.name.set(name);
    b.name.set(name);
    if (int rc = store.update(a, 1); rc != 0) return rc;
    if (++runs == 1) {
      platform::stdout_write("ready\n");
      wait_for_end_of_input();
    }
    return store.update(b, 2);
  });
  platform::stdout_write("runs " + std::to_string(runs) + "\n");
  return rc == 0 ? 0 : 1;
}

// Another account's process, as a web server's would be: no group of
// root's left, then the group and the user, in that order (a user that is
// no longer root can change neither).
bool become_nobody() {
  const passwd* pw = ::getpwnam("nobody");
  return pw != nullptr && ::setgroups(0, nullptr) == 0 && ::setgid(pw->pw_gid) == 0 && ::setuid(pw->pw_uid) == 0 &&
         ::geteuid() == pw->pw_uid;
}

int read_as_nobody(const char* path) {
  if (!become_nobody()) return 3;
  DataStore store;
  TestRecord rec(path);
  const int rc = store.load_by_id(rec, 1);
  std::string name;
  if (rc == 0 && rec.name.c_str() != nullptr) name = rec.name.c_str();
  platform::stdout_write("rc " + std::to_string(rc) + " name " + name + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string_view mode = argv[1];
  tlv::app_set_directories(argv[2]);
  platform::testing::set_sleep_hook(
      [](int) {
        ++waits;
        ::usleep(1000);
      });
  if (mode == "register") return register_one();
  if (argc < 4) return 2;
  if (mode == "hold") return hold(argv[3]);
  if (mode == "update-and-wait") return update_and_wait(argv[3]);
  if (mode == "remove-and-wait") return remove_and_wait(argv[3]);
  if (mode == "read-as-nobody") return read_as_nobody(argv[3]);
  if (argc < 5) return 2;
  if (mode == "writer") return writer(argv[3], std::atoi(argv[4]));
  if (mode == "reader") return reader(argv[3], std::atoi(argv[4]));
  if (mode == "update-record") return update_record(argv[3], std::atoi(argv[4]));
  if (argc < 6) return 2;
  if (mode == "cross") return cross(argv[3], argv[4], argv[5]);
  return 2;
}
