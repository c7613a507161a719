// Files removed or replaced behind a store by a program that ignores the
// locks (an editor, mv, a restore script): at its commit the store finds
// that what it holds is no longer at the path, and puts every file back.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "store/backup_file.h"
#include "store/codes.h"
#include "store/data_store.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

using platform::testing::Op;

const std::string kThreeRecords = rec("1", "one") + rec("2", "two") + rec("3", "three");
const std::string kOutsider = "written by another program\r\n";

enum class Behind { RenameOver, Remove };

struct SwapCase {
  const char* what;
  std::vector<std::string> updated;  // the files the store changes, in order
  std::string target;                // the file swapped: a data file, or "record:" and its data file
  Behind how;
};

class SwapTest : public StoreTest, public ::testing::WithParamInterface<SwapCase> {
 protected:
  std::string target_path(const SwapCase& c) const {
    const std::string prefix = "record:";
    if (c.target.rfind(prefix, 0) == 0) return backup_path_of(c.target.substr(prefix.size()));
    return data(c.target);
  }
  // What another program does to `path`, without any lock.
  static void behind(const std::string& path, Behind how) {
    if (how == Behind::Remove) {
      fs::remove(path);
      return;
    }
    std::ofstream(path + ".new", std::ios::binary) << kOutsider;
    fs::rename(path + ".new", path);
  }
};

TEST_P(SwapTest, CommitAnswersTheSwapAndEveryFileStaysOld) {
  const SwapCase& c = GetParam();
  for (const std::string& rel : c.updated) put(rel, kThreeRecords);
  {
    DataStore store;
    std::vector<std::unique_ptr<TestRecord>> recs;
    for (const std::string& rel : c.updated) {
      recs.push_back(std::make_unique<TestRecord>(rel));
      recs.back()->name.set("changed");
      ASSERT_EQ(store.update(*recs.back(), 1), 0);
    }
    behind(target_path(c), c.how);
    EXPECT_EQ(store.commit_all(), kFileSwapped);
    EXPECT_FALSE(store.committed());
  }
  for (const std::string& rel : c.updated) {
    SCOPED_TRACE(rel);
    if (rel != c.target) {
      EXPECT_EQ(get(rel), kThreeRecords);
    } else if (c.how == Behind::RenameOver) {
      EXPECT_EQ(get(rel), kOutsider);  // the other program's file is left alone
    } else {
      EXPECT_FALSE(there(rel));
    }
  }
  if (c.target.rfind("record:", 0) == 0 && c.how == Behind::RenameOver) {
    EXPECT_EQ(platform_test::file_bytes(target_path(c)), kOutsider);
    fs::remove(target_path(c));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwapTest,
    ::testing::Values(SwapCase{"OneFileRenamedOver", {"recs/a"}, "recs/a", Behind::RenameOver},
                      SwapCase{"OneFileRemoved", {"recs/a"}, "recs/a", Behind::Remove},
                      SwapCase{"OneFilesRecordRenamedOver", {"recs/a"}, "record:recs/a", Behind::RenameOver},
                      SwapCase{"FirstOfTwoRenamedOver", {"recs/a", "recs/b"}, "recs/a", Behind::RenameOver},
                      SwapCase{"FirstOfTwoRemoved", {"recs/a", "recs/b"}, "recs/a", Behind::Remove},
                      SwapCase{"SecondOfTwoRenamedOver", {"recs/a", "recs/b"}, "recs/b", Behind::RenameOver},
                      SwapCase{"AnchorRecordRemoved", {"recs/a", "recs/b"}, "record:recs/a", Behind::Remove},
                      SwapCase{"OtherRecordRenamedOver", {"recs/a", "recs/b"}, "record:recs/b",
                               Behind::RenameOver}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.what); });

TEST_F(StoreTest, ACreatedFileRemovedBehindTheStoreIsNotCommitted) {
  put("recs/a", kThreeRecords);
  {
    DataStore store;
    TestRecord a("recs/a"), created("recs/new/c");
    a.name.set("changed");
    created.name.set("new");
    ASSERT_EQ(store.update(a, 1), 0);
    ASSERT_EQ(store.insert(created), 0);
    fs::remove(data("recs/new/c"));
    EXPECT_EQ(store.commit_all(), kFileSwapped);
  }
  EXPECT_EQ(get("recs/a"), kThreeRecords);
  EXPECT_FALSE(there("recs/new/c"));
  EXPECT_FALSE(there("recs/new"));
}

// The other program acts while the store is at work on its second file.
TEST_F(StoreTest, AFileReplacedWhileTheStoreWritesAnotherIsPutBackWithIt) {
  put("recs/a", kThreeRecords);
  put("recs/b", kThreeRecords);
  {
    DataStore store;
    TestRecord a("recs/a"), b("recs/b");
    a.name.set("changed");
    b.name.set("changed");
    ASSERT_EQ(store.update(a, 1), 0);
    bool swapped = false;
    platform::testing::set_call_hook([&](Op op) {
      if (op != Op::Write || swapped) return;
      swapped = true;
      std::ofstream(data("recs/a.new"), std::ios::binary) << kOutsider;
      fs::rename(data("recs/a.new"), data("recs/a"));
    });
    ASSERT_EQ(store.update(b, 1), 0);
    platform::testing::set_call_hook(nullptr);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(store.commit_all(), kFileSwapped);
  }
  EXPECT_EQ(get("recs/a"), kOutsider);
  EXPECT_EQ(get("recs/b"), kThreeRecords);
}

// A store's own removal, or the undoing of its own creation, is no swap.
TEST_F(StoreTest, AFileCreatedAndRemovedAgainInOneStoreCommits) {
  for (bool marks : {true, false}) {
    SCOPED_TRACE(marks);
    if (!marks) created_files_unmarked();
    put("recs/a", kThreeRecords);
    put("recs/b", kThreeRecords);
    {
      DataStore store;
      TestRecord a("recs/a"), b("recs/b"), created("recs/new");
      a.name.set("changed");
      created.name.set("new");
      ASSERT_EQ(store.update(a, 1), 0);
      ASSERT_EQ(store.insert(created), 0);
      ASSERT_EQ(store.close(created), 0);
      TestRecord again("recs/new");
      ASSERT_EQ(store.remove_file(again), 0);
      ASSERT_EQ(store.remove_file(b), 0);
      EXPECT_EQ(store.commit_all(), 0);
    }
    EXPECT_NE(get("recs/a"), kThreeRecords);
    EXPECT_FALSE(there("recs/new"));
    EXPECT_FALSE(there("recs/b"));
  }
  reset_backup_watch();
}

}  // namespace
}  // namespace tlv::store_test
