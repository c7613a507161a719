/*
 * Checks the status record and its list against files in the test's data directory: the exact
 * bytes written, what a load gives back, and how the lock test answers. The writing tests go
 * through write_outcome, while the load tests put their bytes down by hand, so writer and reader
 * are checked apart. The lock is tried with no file, with an unheld file and with one held by a
 * second process.
 */
#include "converter/codes.h"
#include "converter/conversion_status.h"

#include <time.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "converter/converter_test_support.h"
#include "store/data_file_test_support.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using converter_test::ConverterTest;
using converter_test::record;
using converter_test::StatusHolder;

class ConversionStatusTest : public ConverterTest {
 protected:
  // The one record a run leaves, written through a held file.
  std::string write_outcome(int kind, int code, const char* msg) {
    DataStore store;
    ConversionStatus status;
    EXPECT_EQ(status.open_for_update(store), 0);
    status.status().set_int(code);
    status.msg().set(msg);
    EXPECT_EQ(store.append_record(status, kind), 0);
    // The bytes are read before the locals are destroyed, so the record must be in the file as
    // soon as append_record returns, with the store still open.
    return get("cvv41status");
  }
};

TEST_F(ConversionStatusTest, RecordWritesPidZeroAndLeavesOutAnEmptyMsg) {
  EXPECT_EQ(write_outcome(1, 1, ""), record("1", {"status=1", "pid=0"}));
}

TEST_F(ConversionStatusTest, RecordOfAFailedUserCarriesTheMsg) {
  EXPECT_EQ(write_outcome(3, kBusy, "ユーザーID[12]"),
            record("3", {"status=-114", "pid=0", "msg=ユーザーID[12]"}));
}

TEST_F(ConversionStatusTest, WrittenFileIsCanonicalForTheIndependentReader) {
  TLV_NEED_DATAFILE_TOOL();
  write_outcome(3, kMissing, "ユーザーID[7]");
  std::string cmd = std::string(TLV_PYTHON) + " " + datafile_test::datafile_tool() + " check " +
                    data("cvv41status") + " >/dev/null 2>&1";
  // The result is 0 only when the command ran and exited with 0. The store inside write_outcome is
  // already destroyed when the tool starts.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(ConversionStatusTest, MsgIsNotSettableByKeyButStatusIsInAnyCase) {
  ConversionStatus status;
  EXPECT_EQ(status.set_field("msg", "x"), kUnknownKey);
  EXPECT_EQ(status.set_field("STATUS", "-3"), 0);
  EXPECT_STREQ(status.status().c_str(), "-3");
  status.msg().set("m");
  status.clear();
  EXPECT_TRUE(status.status().is_empty());
  EXPECT_TRUE(status.pid().is_empty());
  EXPECT_TRUE(status.msg().is_empty());
}

TEST_F(ConversionStatusTest, MissingFileListsNothingWithMinus110AndIsNoRun) {
  ConversionStatusList list;
  EXPECT_EQ(list.load(), kMissing);
  EXPECT_EQ(list.count(), 0);
  ConversionStatus status;
  EXPECT_FALSE(status.is_locked());
  // Asking for the lock must not create the file, or a later load would find one that no run has
  // left.
  EXPECT_FALSE(there("cvv41status"));
}

TEST_F(ConversionStatusTest, ListHoldsEveryRecordNumberedByKind) {
  // The third record's status "abc" is not a number. The load still answers 0 and still reads the
  // msg after it, so one bad value costs neither the record nor its later keys.
  put("cvv41status", record("1", {"status=1", "pid=0"}) + record("2", {"status=-1073", "pid=0"}) +
                         record("3", {"status=abc", "pid=0", "msg=ユーザーID[4]"}));
  ConversionStatusList list;
  ASSERT_EQ(list.load(), 0);
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.status_at(0)->id(), 1);
  EXPECT_STREQ(list.status_at(0)->status().c_str(), "1");
  EXPECT_EQ(list.status_at(1)->id(), 2);
  EXPECT_STREQ(list.status_at(1)->status().c_str(), "-1073");
  EXPECT_EQ(list.status_at(2)->id(), 3);
  // A refused stored value leaves the cleared field.
  EXPECT_TRUE(list.status_at(2)->status().is_empty());
  EXPECT_STREQ(list.status_at(2)->msg().c_str(), "ユーザーID[4]");
}

TEST_F(ConversionStatusTest, UnheldFileIsNoRunAndStaysAsItWas) {
  std::string bytes = record("1", {"status=1", "pid=0"});
  put("cvv41status", bytes);
  ConversionStatus status;
  EXPECT_FALSE(status.is_locked());
  EXPECT_EQ(get("cvv41status"), bytes);
}

TEST_F(ConversionStatusTest, FileHeldByAnotherProcessIsARunAnsweredAtOnce) {
  StatusHolder holder(base_);
  // Without this wait the lock test could run before the other process holds the file, and find it
  // free.
  ASSERT_TRUE(holder.wait_ready());
  ConversionStatus status;
  converter_test::MillisecondSleeps waits;
  EXPECT_TRUE(status.is_locked());
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(waits.slept.empty());
  // The load comes after the sleep checks, which thus cover is_locked alone.
  ConversionStatusList list;
  EXPECT_EQ(list.load(), kBusy);
}

}  // namespace
}  // namespace tlv
