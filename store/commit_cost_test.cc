// What a commit costs the disk: its syncs, and the bytes it puts in the
// backup directory, which follow the change, never the files' sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/backup_file.h"
#include "store/store_fixture_test_support.h"
#include "store/store_ops_test_support.h"

namespace tlv::store_test {
namespace {

std::string records(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "object " + std::to_string(i) + "\r\nname=record " + std::to_string(i) + "\r\nend\r\n";
  return out;
}

class CommitCostTest : public StoreTest {
 protected:
  // Runs `op` with the backup directory's bytes looked at before every
  // platform call: the most it held at once.
  std::uintmax_t peak_backup_bytes(const char* op) {
    std::uintmax_t peak = 0;
    const std::string tmp = base_ + "/data/tmp";
    platform::testing::set_call_hook([&](platform::testing::Op) {
      std::uintmax_t now = 0;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(tmp, ec)) now += e.is_regular_file(ec) ? e.file_size(ec) : 0;
      peak = std::max(peak, now);
    });
    EXPECT_EQ(run_store_op(op), 0) << op;
    platform::testing::set_call_hook(nullptr);
    return peak;
  }
  int syncs_of(const char* op) {
    platform::testing::reset_faults();
    EXPECT_EQ(run_store_op(op), 0) << op;
    return platform::testing::calls(platform::testing::Op::Sync);
  }
};

// A change of existing files: the journal's group, the backup directory
// and the seal, each file (or, from three files on, one sync of their
// file system for all), and the journal's removal.
TEST_F(CommitCostTest, AChangeOfExistingFilesSyncsTheJournalTheFilesAndTheRemoval) {
  struct Case {
    const char* op;
    int file_syncs;
  } cases[] = {{"update", 1}, {"append", 1}, {"move", 1}, {"update-two", 2}, {"three", 1}};
  for (const Case& c : cases) {
    put("recs/data", records(3));
    put("recs/a", records(3));
    put("recs/b", records(3));
    EXPECT_EQ(syncs_of(c.op), 3 + c.file_syncs + 1) << c.op;
  }
}

// A store that opened a file for update and wrote nothing syncs nothing.
TEST_F(CommitCostTest, AStoreThatWroteNothingSyncsNothing) {
  put("recs/data", records(3));
  platform::testing::reset_faults();
  DataStore store;
  TestRecord rec("recs/data");
  ASSERT_EQ(store.open_update(rec, nullptr, true), 0);
  ASSERT_EQ(store.commit_all(), 0);
  EXPECT_EQ(platform::testing::calls(platform::testing::Op::Sync), 0);
  EXPECT_EQ(get("recs/data"), records(3));
}

// An append saves only the old length, a change in place the bytes from
// the record on: neither grows with the records before it.
TEST_F(CommitCostTest, TheBackupDirectoryHoldsWhatTheChangeOverwritesNotTheFile) {
  for (const char* op : {"append", "update"}) {
    put("recs/data", records(3));
    const std::uintmax_t small = peak_backup_bytes(op);
    // Record 2 is the one updated: the records added go after it... and for
    // the update, the bytes from record 2 on are the same three records.
    std::string big = records(3);
    for (int i = 0; i < 2000; ++i) big = "object " + std::to_string(100 + i) + "\r\nname=x\r\nend\r\n" + big;
    put("recs/data", big);
    const std::uintmax_t large = peak_backup_bytes(op);
    EXPECT_GT(small, 0u) << op;
    EXPECT_LT(large, small + 64) << op << ": " << small << " then " << large;
  }
}

// Each read between the updates of a change looks for its file's backup:
// the backup directory, where the change's own records are, is listed again
// only when an entry went, so that a change's looks grow with its files,
// not their square.
TEST_F(CommitCostTest, AChangeOfMoreFilesLooksAtTheBackupDirectoryAsOftenPerFile) {
  const auto stats_of_change = [&](int files) {
    std::vector<std::unique_ptr<TestRecord>> recs;
    for (int i = 0; i < files; ++i) {
      const std::string rel = "recs/f" + std::to_string(i);
      put(rel, records(3));
      recs.push_back(std::make_unique<TestRecord>(rel));
    }
    reset_backup_watch();
    platform::testing::reset_faults();
    DataStore store;
    for (auto& r : recs) {
      r->name.set("changed");
      EXPECT_EQ(store.update(*r, 2), 0);
      DataStore reader;  // a setting the change looks for, as a schedule add does
      TestRecord setting("recs/setting");
      EXPECT_EQ(reader.load_by_id(setting, 1), kMissing);
    }
    EXPECT_EQ(store.commit_all(), 0);
    return platform::testing::system_calls(platform::testing::Sys::Stat);
  };
  const int four = stats_of_change(4);
  const int eight = stats_of_change(8);
  const int twelve = stats_of_change(12);
  EXPECT_EQ(twelve - eight, eight - four) << four << " " << eight << " " << twelve;
}

}  // namespace
}  // namespace tlv::store_test
