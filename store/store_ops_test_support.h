// The store operations the crash tests stop at every call: run by the crash
// helper (data_store_crash_helper) in a process that dies, and by the fault
// tests in process. Files: recs/data, or recs/a and recs/b, and the new
// files recs/new/sub/data, recs/b (create-two) and recs/new/c (three,
// reopen).
#pragma once

#include <string_view>

#include "store/data_store.h"
#include "store/store_test_support.h"

namespace tlv::store_test {

// Runs `op` through `store` (left open for the caller to commit): the
// operation's code, -1 for an unknown one.
inline int store_op(DataStore& store, std::string_view op) {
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
  if (op == "delete-two") {
    // The last record goes, then the first: the second write lies below
    // what the record saved for the first.
    if (int rc = store.open_update(rec, nullptr, true); rc != 0) return rc;
    if (int rc = store.delete_record(rec, 3); rc != 0) return rc;
    return store.delete_record(rec, 1);
  }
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
  if (op == "open-each") {
    // The next opens of the files of "three", each in a store of its own,
    // as later requests make them: they finish what a dead store left.
    for (const char* path : {"recs/a", "recs/new/c", "recs/b"}) {
      DataStore reader;
      reader.set_tries(1);
      TestRecord r(path);
      if (int rc = reader.load_by_id(r, 1); rc != 0 && rc != kMissing) return rc;
    }
    return 0;
  }
  // Changes of several files.
  TestRecord a("recs/a"), b("recs/b"), c("recs/new/c");
  for (TestRecord* r : {&a, &b, &c}) r->name.set("after");
  if (op == "update-two") {
    if (int rc = store.update(a, 2); rc != 0) return rc;
    return store.update(b, 2);
  }
  if (op == "remove-update") {
    if (int rc = store.remove_file(a); rc != 0) return rc;
    return store.update(b, 2);
  }
  if (op == "three") {
    if (int rc = store.update(a, 2); rc != 0) return rc;
    if (int rc = store.insert(c); rc != 0) return rc;
    return store.update(b, 2);
  }
  if (op == "reopen") {
    // Each file closed on its own, one taken up again as this store left
    // it: the last close commits all of them.
    if (int rc = store.update(a, 2); rc != 0) return rc;
    if (int rc = store.insert(c); rc != 0) return rc;
    if (int rc = store.close(a); rc != 0) return rc;
    if (int rc = store.update(b, 2); rc != 0) return rc;
    TestRecord again("recs/a");
    again.name.set("again");
    if (int rc = store.update(again, 3); rc != 0) return rc;
    if (int rc = store.close(again); rc != 0) return rc;
    if (int rc = store.close(c); rc != 0) return rc;
    // Committed, a record left undoes nothing: the operation is done (a
    // commit that may not be durable is answered).
    const int rc = store.close(b);
    return store.committed() && rc != kSyncFailed ? 0 : rc;
  }
  return -1;
}

// The operation in a store of its own, committed when it succeeds: the
// operation's code, or the commit's.
inline int run_store_op(std::string_view op) {
  DataStore store;
  store.set_tries(1);
  if (int rc = store_op(store, op); rc != 0) {
    store.mark_failed();
    (void)store.close_all_files();
    return rc;
  }
  return store.commit_all();
}

}  // namespace tlv::store_test
