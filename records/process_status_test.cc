/*
 * These tests check the status file both as a lock, which lasts as long as a process holds the
 * file open for update, and as a record with a status and a pid. The lock tests start a second
 * process through StatusHelper, wait until it reports ready and only then probe from here, so the
 * probe meets a file held elsewhere. The record tests work within one process and compare fields
 * or exact bytes. Where a test opens the file and reads it back, its DataStore lives in an inner
 * block, so it is gone before the bytes are compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/codes.h"
#include "records/process_status.h"
#include "records/process_status_test_support.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_store.h"
#include "store/store_fixture_test_support.h"

namespace tlv::process_status_test {
namespace {

using store_test::StoreTest;
namespace fs = std::filesystem;

// The helper program holding or reading the status file in a process of its
// own until it is released or killed; it says "ready" only once its open
// succeeded.
class StatusHelper : public store_test::HelperProcess {
 public:
  StatusHelper(const std::string& base, const std::string& mode)
      : HelperProcess({base, mode}, "process_status_helper") {}
};

class ProcessStatusTest : public StoreTest {};

TEST_F(ProcessStatusTest, NoFileIsNoLockAndOpenForUpdateCreatesIt) {
  StatusFile status;
  // Asking about a missing file answers false and must not create it, which the next check
  // confirms.
  EXPECT_FALSE(status.is_locked());
  EXPECT_FALSE(there("cvv41status"));
  {
    DataStore store;
    EXPECT_EQ(status.open_for_update(store), 0);
    EXPECT_TRUE(there("cvv41status"));
    EXPECT_TRUE(store.share());
  }
  // The file outlives its store and is still empty: opening for update creates it but writes no
  // record.
  EXPECT_EQ(get("cvv41status"), "");
}

TEST_F(ProcessStatusTest, UnheldFileIsNoLockAndStaysUnchanged) {
  // The record is filled in, yet nobody has the file open. The answer depends on a holder, not on
  // what the record says.
  const std::string before = "object 1\r\nstatus=1\r\npid=0\r\nend\r\n";
  put("cvv41status", before);
  StatusFile status;
  EXPECT_FALSE(status.is_locked());
  EXPECT_EQ(get("cvv41status"), before);
}

TEST_F(ProcessStatusTest, HolderInAnotherProcessIsSeenAtOnce) {
  put("cvv41status", "object 1\r\nstatus=1\r\nend\r\n");
  StatusHelper holder(base_, "hold");
  ASSERT_TRUE(holder.wait_ready());

  // At once: a probe that waited would sleep between its tries.
  EXPECT_TRUE(StatusFile().is_locked());
  EXPECT_EQ(sleeps_, std::vector<int>{});

  StatusFile second;
  DataStore store;
  // A second opener is turned away at once as well: kBusy comes back with no sleep recorded.
  EXPECT_EQ(second.open_for_update(store), kBusy);
  EXPECT_EQ(sleeps_, std::vector<int>{});

  // The held file cannot be removed from here.
  EXPECT_EQ(platform::remove_file(data("cvv41status")), platform::Err::Busy);
  {
    DataStore remover;
    StatusFile status;
    EXPECT_NE(remover.remove_file(status), 0);
  }
  EXPECT_TRUE(there("cvv41status"));

  // The release only asks the helper to finish. Without the wait, the probe below could run while
  // the file is still held.
  holder.release();
  holder.wait();
  EXPECT_FALSE(StatusFile().is_locked());
}

TEST_F(ProcessStatusTest, ReaderInAnotherProcessIsNoLock) {
  put("cvv41status", "object 1\r\nstatus=1\r\nend\r\n");
  // Reading does not count as holding: the file stays unlocked and can be loaded here while the
  // other process reads it.
  StatusHelper reader(base_, "read");
  ASSERT_TRUE(reader.wait_ready());
  EXPECT_FALSE(StatusFile().is_locked());
  StatusFile status;
  EXPECT_EQ(status.load(), 0);
  EXPECT_STREQ(status.status().c_str(), "1");
}

TEST_F(ProcessStatusTest, KilledHolderReleasesTheLock) {
  StatusHelper holder(base_, "hold");
  ASSERT_TRUE(holder.wait_ready());
  EXPECT_TRUE(StatusFile().is_locked());
  // A killed process gets no chance to let go of the file itself, so the lock has to end with the
  // process.
  holder.kill_hard();
  holder.wait();
  EXPECT_FALSE(StatusFile().is_locked());
  remove_backups();  // the killed holder's backup copy
}

TEST_F(ProcessStatusTest, SaveWritesRecordOneIntoTheHeldFile) {
  // The rows cover creation, update and insertion. In "old outcome" the msg line stays where it
  // was and pid, which was not there, is added at the end. In "no record 1" the new record goes in
  // front of record 2, which is left as it was.
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"new file", "", "object 1\r\nstatus=-3\r\npid=42\r\nend\r\n"},
      {"old outcome", "object 1\r\nstatus=1\r\nmsg=kept\r\nend\r\n",
       "object 1\r\nstatus=-3\r\nmsg=kept\r\npid=42\r\nend\r\n"},
      {"no record 1", "object 2\r\nstatus=1\r\nend\r\n",
       "object 1\r\nstatus=-3\r\npid=42\r\nend\r\nobject 2\r\nstatus=1\r\nend\r\n"},
  };
  for (const Case& c : cases) {
    // An empty text stands for no file at all, so the file of an earlier row has to go.
    if (c.before.empty()) {
      fs::remove(data("cvv41status"));
    } else {
      put("cvv41status", c.before);
    }
    {
      DataStore store;
      StatusFile status;
      ASSERT_EQ(status.open_for_update(store), 0) << c.what;
      status.set_field("status", "-3");
      status.set_field("pid", "42");
      ASSERT_EQ(status.save(store), 0) << c.what;
      EXPECT_EQ(status.id(), 1);
    }
    EXPECT_EQ(get("cvv41status"), c.after) << c.what;
  }
}

TEST_F(ProcessStatusTest, SaveNeedsTheFileOpenInThatStore) {
  DataStore store;
  StatusFile status;
  // The file was never opened for update in this store, so save has nothing to write into.
  EXPECT_EQ(status.save(store), kNotAttached);
}

TEST_F(ProcessStatusTest, Keys) {
  // Keys match in any case, and values must be whole numbers. 1234567890 would fit a 32-bit int,
  // so its refusal comes from the number of digits and not from overflow.
  struct Case {
    const char* key;
    const char* text;
    int code;
  } cases[] = {
      {"STATUS", "5", 0},     {"Pid", "12", 0},          {"status", "1.5", kDecimalPoint},
      {"status", "a", kNotNumber}, {"pid", "1234567890", kIntegerTooLong}, {"msg", "x", kUnknownKey},
  };
  for (const Case& c : cases) {
    StatusFile status;
    EXPECT_EQ(status.set_field(c.key, c.text), c.code) << c.key << " " << c.text;
  }
  StatusFile status;
  status.set_field("STATUS", "-7");
  EXPECT_STREQ(status.status().c_str(), "-7");
}

TEST_F(ProcessStatusTest, WriteLeavesOutAnEmptyStatusAndWritesAnEmptyPidAsZero) {
  struct Case {
    const char* status;
    const char* pid;
    const char* bytes;
  } cases[] = {
      {"", "", "object 1\r\npid=0\r\nend\r\n"},
      {"-3", "", "object 1\r\nstatus=-3\r\npid=0\r\nend\r\n"},
      {"1", "77", "object 1\r\nstatus=1\r\npid=77\r\nend\r\n"},
  };
  for (const Case& c : cases) {
    StatusFile status;
    status.set_field("status", c.status);
    status.set_field("pid", c.pid);
    DataFile file;
    // write_fields works on the file's current record, so one has to be added first; the same
    // record is formatted below.
    file.add_record("1");
    ASSERT_EQ(status.write_fields(file), 0);
    std::string out;
    ASSERT_EQ(format_record(out, *file.current()), 0);
    EXPECT_EQ(out, c.bytes);
  }
}

TEST_F(ProcessStatusTest, ReadKeepsFieldsOfMissingOrRefusedValues) {
  DataFile file;
  // The status here is refused and the pid is missing. Neither counts as a failed read, and the
  // values set before, 4 and 9, survive.
  ASSERT_EQ(read_data_text(file, "object 1\r\nstatus=abc\r\nend\r\n"), 0);
  StatusFile status;
  status.set_field("status", "4");
  status.set_field("pid", "9");
  EXPECT_EQ(status.read_fields(file), 0);
  EXPECT_STREQ(status.status().c_str(), "4");
  EXPECT_STREQ(status.pid().c_str(), "9");
  status.clear();
  EXPECT_STREQ(status.status().c_str(), "");
  EXPECT_STREQ(status.pid().c_str(), "");
}

}  // namespace
}  // namespace tlv::process_status_test
