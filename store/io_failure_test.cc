// A file operation of the store that fails leaves one line in the trace log
// naming the operation, the file and the system's reason.
#include "store/io_failure.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "store/data_store.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"
#include "store/trace_log.h"
#include "store/trace_log_test_support.h"

namespace tlv {
namespace {

using platform::testing::Op;
using store_test::StoreTest;
using store_test::TestRecord;

constexpr const char* kTwo = "object 1\r\nname=one\r\nend\r\nobject 2\r\nname=two\r\nend\r\n";

class IoFailureTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    log_ = store_test::trace_log_on_day(base_, kNoon);
  }
  void TearDown() override {
    trace_log_reset();
    StoreTest::TearDown();
  }
  // The log's lines of failed file operations.
  std::vector<std::string> failure_lines() const {
    std::vector<std::string> out;
    std::istringstream in(platform_test::file_bytes(log_));
    for (std::string line; std::getline(in, line);) {
      if (line.find(" store: ") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  static constexpr std::time_t kNoon = 1709640000;
  std::string log_;
};

TEST_F(IoFailureTest, AFailedOperationLeavesOneLineWithItsFileAndReason) {
  struct Case {
    const char* what;
    Op fault;
    const char* line;  // what the line says of the operation
    int code;
    std::function<int(DataStore&, TestRecord&)> call;
  };
  const Case cases[] = {
      {"read of a load", Op::Read, "store: read failed (-101) ", kReadFailed,
       [](DataStore& s, TestRecord& r) { return s.load_by_id(r, 1); }},
      {"seek of a load", Op::Seek, "store: seek failed (-103) ", kSeekFailed,
       [](DataStore& s, TestRecord& r) { return s.load_by_id(r, 1); }},
      {"sync of an update's commit", Op::Sync, "store: sync failed (-102) ", kBackupCopyFailed,
       [](DataStore& s, TestRecord& r) {
         r.name.set("changed");
         const int rc = s.update(r, 1);
         return rc != 0 ? rc : s.commit_all();
       }},
      {"removal", Op::Remove, "store: remove failed (-108) ", kRemoveFailed,
       [](DataStore& s, TestRecord& r) { return s.remove_file(r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("recs/data", kTwo);
    std::filesystem::remove(log_);
    platform::testing::reset_faults();
    platform::testing::fail_nth(c.fault, 1);
    {
      DataStore store;
      TestRecord record;
      EXPECT_EQ(c.call(store, record), c.code);
      store.mark_failed();
      (void)store.close_all_files();
    }
    const std::vector<std::string> lines = failure_lines();
    ASSERT_EQ(lines.size(), 1u) << platform_test::file_bytes(log_);
    const std::string& line = lines[0];
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
    EXPECT_NE(line.find("[" + base_), std::string::npos) << line;  // a file of the installation
    // An injected fault carries the system's usual number for its kind.
    EXPECT_NE(line.find(std::string("]: ") + std::strerror(EIO)), std::string::npos) << line;
  }
}

// Whichever call of an update fails, a failure the update answers is traced:
// the backup's copy, its sync and the write-back as much as the file's own.
TEST_F(IoFailureTest, EveryFailedCallOfAnUpdateLeavesALine) {
  for (const Op op : {Op::Open, Op::Read, Op::Write, Op::Seek, Op::Sync, Op::Truncate, Op::Mark, Op::Remove}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "call " << n << " of kind " << static_cast<int>(op));
      put("recs/data", kTwo);
      std::filesystem::remove(log_);
      platform::testing::reset_faults();
      platform::testing::fail_nth(op, n);
      int rc = 0;
      {
        DataStore store;
        TestRecord record;
        record.name.set("changed");
        rc = store.update(record, 1);
        if (rc == 0) rc = store.commit_all();
        else {
          store.mark_failed();
          (void)store.close_all_files();
        }
      }
      platform::testing::reset_faults();
      // A backup a failed removal had to leave is the next open's: not this case's.
      std::error_code none;
      for (const auto& left : std::filesystem::directory_iterator(data("tmp"), none)) std::filesystem::remove(left);
      if (rc == 0) break;  // past the update's last call of this kind
      EXPECT_FALSE(failure_lines().empty()) << "answered " << rc;
      ASSERT_LT(n, 200);
    }
  }
}

// The data file itself is named where its own bytes fail.
TEST_F(IoFailureTest, NamesTheDataFileWhoseReadFailed) {
  put("recs/data", kTwo);
  platform::testing::fail_nth(Op::Read, 1);
  DataStore store;
  TestRecord record;
  EXPECT_EQ(store.load_by_id(record, 1), kReadFailed);
  const std::vector<std::string> lines = failure_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[" + data("recs/data") + "]: "), std::string::npos) << lines[0];
}

TEST(IoFailure, AnswersTheCodeItWasGiven) {
  EXPECT_EQ(io_failure(IoOp::Rename, "a -> b", kRemoveFailed), kRemoveFailed);
}

}  // namespace
}  // namespace tlv
