// The store between processes, and under every fault the platform can inject.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/codes.h"
#include "store/data_store.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

using platform::testing::Op;

class ProcessTest : public StoreTest {
 protected:
  std::unique_ptr<HelperProcess> helper(std::vector<std::string> args) {
    args.insert(args.begin() + 1, base_);
    auto h = std::make_unique<HelperProcess>(args);
    EXPECT_TRUE(h->started());
    return h;
  }
};

TEST_F(ProcessTest, OpensOfAFileAnotherProcessHoldsWaitThenFail) {
  put("recs/data", "object 1\r\nname=a\r\nend\r\n");
  auto holder = helper({"hold", "recs/data"});
  ASSERT_TRUE(holder->wait_ready());
  // The default policy's tries: a read answers after its last, an update
  // sleeps once more.
  const std::size_t tries = static_cast<std::size_t>(RetryPolicy{}.tries);
  {
    DataStore store;
    TestRecord r;
    EXPECT_EQ(store.load_by_id(r, 1), kBusy);
    EXPECT_EQ(sleeps_.size(), tries - 1);
  }
  sleeps_.clear();
  {
    DataStore store;
    TestRecord r;
    EXPECT_EQ(store.update(r, 1), kBusy);
    EXPECT_EQ(sleeps_.size(), tries);
  }
  holder->release();
  EXPECT_EQ(holder->wait(), 0);
  DataStore store;
  store.set_tries(1);
  TestRecord r;
  EXPECT_EQ(store.load_by_id(r, 1), 0);
}

TEST_F(ProcessTest, ReaderNeverSeesWhatTheWriterRollsBack) {
  std::string committed = "object 1\r\nname=committed\r\nend\r\nobject 2\r\nname=b\r\nend\r\n";
  put("recs/data", committed);
  auto writer = helper({"writer", "recs/data", "150"});
  std::vector<std::unique_ptr<HelperProcess>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(helper({"reader", "recs/data", "200"}));
  int waited = 0;
  for (auto& r : readers) {
    std::string said = r->read_rest();
    EXPECT_EQ(r->wait(), 0);
    if (said.rfind("waited ", 0) == 0) waited += std::atoi(said.c_str() + 7);
  }
  EXPECT_EQ(writer->wait(), 0);
  // Whether the readers ran into the writer's hold depends on scheduling;
  // it is recorded, not asserted, so a loaded machine cannot fail the test.
  RecordProperty("reader_waits", waited);
  EXPECT_EQ(get("recs/data"), committed);
}

TEST_F(ProcessTest, KilledWriterLeavesNoHoldAndItsChangeIsUndoneByTheNextOpen) {
  put("recs/data", "object 1\r\nname=a\r\nend\r\n");
  auto writer = helper({"update-and-wait", "recs/data"});
  ASSERT_TRUE(writer->wait_ready());
  EXPECT_NE(get("recs/data").find("uncommitted"), std::string::npos);
  EXPECT_EQ(backups_left().size(), 2u);  // its record and journal
  writer->kill_hard();
  EXPECT_EQ(writer->wait(), -1);
  DataStore store;
  store.set_tries(1);
  TestRecord r;
  EXPECT_EQ(store.open_update(r, nullptr, true), 0);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(get("recs/data"), "object 1\r\nname=a\r\nend\r\n");
  EXPECT_EQ(backups_left().size(), 2u);  // this store's own record and journal
  EXPECT_EQ(store.close(r), 0);
}

// A web server's account reads beside a transaction of root's that died:
// the dead store's record (mode 0600) cannot be looked at, so the file is
// busy for that reader, never read with the uncommitted bytes; the same
// when the backup directory itself cannot be read. A record it may read but
// a file it may not write back is a denied permission, told at once.
struct OtherAccountCase {
  const char* what;
  fs::perms backup_dir;  // the backup directory's rights while the other account reads
  bool record_readable;  // the record made readable to all: the file's update hold is what the reader lacks
  int said;             // the code in the reader's answer
};

constexpr fs::perms kReadableDir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;

class OtherAccountTest : public ProcessTest, public ::testing::WithParamInterface<OtherAccountCase> {};

TEST_P(OtherAccountTest, NeverReadsWhatADeadRootStoreLeftUncommitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the reader as another account";
  const std::string committed = "object 1\r\nname=a\r\nend\r\n";
  put("recs/data", committed);
  fs::permissions(base_, kReadableDir);
  auto writer = helper({"update-and-wait", "recs/data"});
  ASSERT_TRUE(writer->wait_ready());
  writer->kill_hard();
  EXPECT_EQ(writer->wait(), -1);
  ASSERT_NE(get("recs/data").find("uncommitted"), std::string::npos);
  fs::permissions(base_ + "/data/tmp", GetParam().backup_dir);
  if (GetParam().record_readable) {
    for (const std::string& record : backups_left()) {
      fs::permissions(record, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    }
  }
  auto reader = helper({"read-as-nobody", "recs/data"});
  const std::string said = reader->read_rest();
  EXPECT_EQ(reader->wait(), 0);
  EXPECT_EQ(said, "rc " + std::to_string(GetParam().said) + " name \r\n");
  EXPECT_NE(get("recs/data").find("uncommitted"), std::string::npos);
  // Root's next open puts the file back.
  fs::permissions(base_ + "/data/tmp", fs::perms::owner_all);
  DataStore store;
  store.set_tries(1);
  TestRecord r;
  EXPECT_EQ(store.load_by_id(r, 1), 0);
  EXPECT_EQ(get("recs/data"), committed);
}

INSTANTIATE_TEST_SUITE_P(
    BackupDirectory, OtherAccountTest,
    ::testing::Values(OtherAccountCase{"readable", kReadableDir, false, kBusy},
                      OtherAccountCase{"searchable_only", fs::perms::owner_all | fs::perms::others_exec, false,
                                       kBusy},
                      OtherAccountCase{"closed", fs::perms::owner_all, false, kBusy},
                      OtherAccountCase{"record_readable", kReadableDir, true, kOpenFailed}),
    [](const ::testing::TestParamInfo<OtherAccountCase>& info) { return std::string(info.param.what); });

TEST_F(ProcessTest, RemovalOfAnotherProcessIsHeldUntilItsStoreEnds) {
  const std::string committed = "object 1\r\nname=a\r\nend\r\n";
  for (bool killed : {false, true}) {
    put("recs/data", committed);
    auto remover = helper({"remove-and-wait", "recs/data"});
    ASSERT_TRUE(remover->wait_ready());
    EXPECT_FALSE(there("recs/data"));
    {
      // Neither missing to a reader nor free to a writer while not committed.
      DataStore store;
      store.set_tries(2);
      TestRecord r;
      EXPECT_EQ(store.load_by_id(r, 1), kBusy);
      r.name.set("b's record");
      EXPECT_EQ(store.insert(r), kBusy);
    }
    if (killed) {
      remover->kill_hard();
      EXPECT_EQ(remover->wait(), -1);
    } else {
      remover->release();
      EXPECT_EQ(remover->wait(), 0);
    }
    DataStore store;
    store.set_tries(1);
    TestRecord r;
    EXPECT_EQ(store.load_by_id(r, 1), 0) << killed;
    EXPECT_EQ(get("recs/data"), committed) << killed;
  }
}

TEST_F(ProcessTest, TwentyProcessesRegisterAtOnce) {
  std::vector<std::unique_ptr<HelperProcess>> helpers;
  for (int i = 0; i < 20; ++i) helpers.push_back(helper({"register"}));
  for (auto& h : helpers) h->release();
  for (auto& h : helpers) EXPECT_EQ(h->wait(), 0);
  std::string index = get("idx/index");
  EXPECT_EQ(index.find("_lastid=20\r\n"), std::string("object 1\r\n").size());
  std::multiset<int> items;
  for (std::size_t at = 0; (at = index.find("_item=", at)) != std::string::npos; at += 6) {
    items.insert(std::atoi(index.c_str() + at + 6));
  }
  std::multiset<int> expected;
  for (int i = 1; i <= 20; ++i) {
    expected.insert(i);
    std::string own = get("idx/" + std::to_string(i) + "/info");
    EXPECT_EQ(own.find("object " + std::to_string(i) + "\r\n"), 0u) << i;
    EXPECT_EQ(own.find("object ", 1), std::string::npos) << i;
  }
  EXPECT_EQ(items, expected);
}

TEST_F(ProcessTest, TwentyProcessesUpdateRecordsOfOneFile) {
  std::string file;
  for (int i = 1; i <= 20; ++i) file += "object " + std::to_string(i) + "\r\nname=old" + std::to_string(i) + "\r\nend\r\n";
  put("recs/data", file);
  std::vector<std::unique_ptr<HelperProcess>> helpers;
  for (int i = 1; i <= 20; ++i) helpers.push_back(helper({"update-record", "recs/data", std::to_string(i)}));
  for (auto& h : helpers) h->release();
  for (auto& h : helpers) EXPECT_EQ(h->wait(), 0);
  std::string expected;
  for (int i = 1; i <= 20; ++i) expected += "object " + std::to_string(i) + "\r\nname=changed" + std::to_string(i) + "\r\nend\r\n";
  EXPECT_EQ(get("recs/data"), expected);
}

// ---- Injected faults ---------------------------------------------------------

class FaultTest : public StoreTest, public ::testing::WithParamInterface<Op> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    put("recs/a", "object 1\r\nname=a1\r\nend\r\nobject 2\r\nname=a2\r\nend\r\nobject 3\r\nname=a3\r\nend\r\n");
    put("recs/old", "object 1\r\nname=old\r\nend\r\n");
    put("idx/index", "object 1\r\n_lastid=2\r\n_item=1\r\n_item=2\r\nend\r\n");
    put("idx/1/info", "object 1\r\nname=i1\r\nend\r\n");
    put("idx/2/info", "object 2\r\nname=i2\r\nend\r\n");
    put("recs/made", "object 1\r\nname=m1\r\nend\r\nobject 2\r\nname=m2\r\nend\r\n");
    put("recs/moved", "object 1\r\nname=v1\r\nend\r\nobject 2\r\nname=v2\r\nend\r\nobject 3\r\nname=v3\r\nend\r\n");
    put("idx2/index", "object 1\r\n_lastid=1\r\n_item=1\r\nend\r\n");
    put("idx2/1/info", "object 1\r\nname=g\r\nend\r\n");
    put("recs/single", "object 1\r\nname=s\r\nmemo=m\r\nend\r\nobject 2\r\nname=t\r\nend\r\n");
  }
  // Every data file's bytes, the backup directory left out.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    std::string root = base_ + "/data";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() || it->path().parent_path().filename() == "tmp") continue;
      out[it->path().lexically_relative(root).string()] = get(it->path().lexically_relative(root).string());
    }
    return out;
  }
  void restore_state(const std::map<std::string, std::string>& files) {
    fs::remove_all(base_ + "/data");
    for (const auto& [rel, bytes] : files) put(rel, bytes);
    platform::testing::reset_faults();
  }
  // Every writing operation of the store in one transaction: an update in
  // place, a registration (index and a new file in a new directory), a
  // create, an update with a move, a save that replaces a file, a removal,
  // a removal from the index with the record's directory. `calls` receives
  // how often `op` ran before the store rolls back.
  static int operation(Op op, int* calls) {
    DataStore store;
    store.set_tries(2);
    TestRecord a("recs/a"), old("recs/old"), made("recs/made"), moved("recs/moved"), single("recs/single");
    TestIndex index, other_index("idx2/index");
    OwnFileRecord added, gone("idx2");
    a.name.set("changed");
    added.name.set("new");
    made.name.set("made");
    moved.name.set("moved");
    single.name.set("single");
    int rc = store.update(a, 2);
    if (rc == 0) rc = store.register_indexed(index, added);
    if (rc == 0) rc = store.create(made, "1", false);
    if (rc == 0) rc = store.update_and_move(moved, 1, "2", true);
    if (rc == 0) rc = store.save_or_create(single);
    if (rc == 0) rc = store.remove_file(old);
    if (rc == 0) rc = store.remove_indexed(other_index, gone, 1, true);
    if (calls != nullptr) *calls = platform::testing::calls(op);
    platform::testing::reset_faults();  // the roll-back itself runs unharmed
    if (rc != 0) {
      store.mark_failed();
      EXPECT_EQ(store.close_all_files(), 0);
      return rc;
    }
    return store.commit_all();
  }
};

TEST_P(FaultTest, EveryFaultLeavesEveryFileAsItWas) {
  const Op op = GetParam();
  const std::map<std::string, std::string> before = snapshot();
  int total = 0;
  platform::testing::reset_faults();
  ASSERT_EQ(operation(op, &total), 0);
  const std::map<std::string, std::string> after = snapshot();
  ASSERT_NE(after, before);
  int failures = 0;
  for (int nth = 1; nth <= total; ++nth) {
    restore_state(before);
    platform::testing::fail_nth(op, nth);
    int rc = operation(op, nullptr);
    if (rc != 0) {
      ++failures;
      EXPECT_EQ(snapshot(), before) << "fault " << nth << " of " << total << ": " << rc;
    } else {
      EXPECT_EQ(snapshot(), after) << "fault " << nth << " of " << total;
    }
    EXPECT_EQ(backups_left(), std::vector<std::string>{}) << "fault " << nth << " of " << total;
    remove_backups();
  }
  if (total > 0) {
    EXPECT_GT(failures, 0);
  }
}

std::string op_name(const ::testing::TestParamInfo<Op>& info) {
  static const char* const names[] = {"Open", "Read", "Write", "Copy", "Rename", "Remove",
                                      "Mkdir", "Truncate", "Seek", "CopyRead", "CopyWrite"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ops, FaultTest,
                         ::testing::Values(Op::Open, Op::Read, Op::Write, Op::Remove, Op::Seek, Op::Truncate,
                                           Op::Mkdir),
                         op_name);

// A fault in the roll-back itself: the store reports it, and the next open
// of the file finishes the roll-back.
TEST_P(FaultTest, FaultInTheRollBackIsReportedAndTheNextOpenFinishesIt) {
  const Op op = GetParam();
  const std::map<std::string, std::string> before = snapshot();
  int faults_seen = 0;
  for (int nth = 1; nth <= 12; ++nth) {
    restore_state(before);
    int rc = 0;
    {
      DataStore store;
      TestRecord a("recs/a"), old("recs/old");
      TestIndex index;
      OwnFileRecord added;
      a.name.set("changed");
      ASSERT_EQ(store.update(a, 2), 0);
      ASSERT_EQ(store.register_indexed(index, added), 0);
      ASSERT_EQ(store.remove_file(old), 0);
      store.mark_failed();
      platform::testing::reset_faults();
      platform::testing::fail_nth(op, nth);
      rc = store.close_all_files();
      platform::testing::reset_faults();
    }
    if (rc != 0) ++faults_seen;
    for (const char* rel : {"recs/a", "recs/old", "idx/index", "idx/3/info"}) {
      DataStore next;
      TestRecord r(rel);
      next.load_first(r);
    }
    EXPECT_EQ(snapshot(), before) << "fault " << nth << ": " << rc;
    EXPECT_EQ(backups_left(), std::vector<std::string>{}) << "fault " << nth;
    remove_backups();
  }
  if (op != Op::Mkdir && op != Op::Seek) {
    EXPECT_GT(faults_seen, 0);
  }
}

// Two users naming each other: each takes his own file first and the
// other's second, both holding the first when they reach for the second.
// With the real retry settings (their sleeps shortened) both get through
// every time: one gives way, backs off and runs again.
TEST_F(ProcessTest, TwoTransactionsTakingTheirFilesInOppositeOrderBothSucceed) {
  const std::string two = "object 1\r\nname=a\r\nend\r\nobject 2\r\nname=b\r\nend\r\n";
  int reruns = 0;
  for (int run = 0; run < 30; ++run) {
    put("recs/a", two);
    put("recs/b", two);
    auto first = helper({"cross", "recs/a", "recs/b", "A"});
    auto second = helper({"cross", "recs/b", "recs/a", "B"});
    ASSERT_TRUE(first->wait_ready());
    ASSERT_TRUE(second->wait_ready());
    first->release();
    second->release();
    for (auto* h : {first.get(), second.get()}) {
      const std::string said = h->read_rest();
      EXPECT_EQ(h->wait(), 0) << "run " << run << ": " << said;
      if (std::size_t at = said.find("runs "); at != std::string::npos) reruns += std::atoi(said.c_str() + at + 5) - 1;
    }
    EXPECT_EQ(get("recs/a"), "object 1\r\nname=A\r\nend\r\nobject 2\r\nname=B\r\nend\r\n") << "run " << run;
    EXPECT_EQ(get("recs/b"), "object 1\r\nname=B\r\nend\r\nobject 2\r\nname=A\r\nend\r\n") << "run " << run;
    EXPECT_EQ(backups_left(), std::vector<std::string>{}) << "run " << run;
    if (HasFailure()) break;
  }
  EXPECT_GE(reruns, 30) << "every run met the other in the middle";
}

}  // namespace
}  // namespace tlv::store_test
