#include "schedule/shared_changes.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/access_rights.h"
#include "records/user_record.h"
#include "schedule/schedule_test_support.h"
#include "schedule/user_schedule_entry.h"
#include "store/data_format.h"

namespace tlv {
namespace {

class SharedChangesTest : public schedule_test::ScheduleTest {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    set_today(2024, 1, 2);
    put_lines("user/index", "object 1\n_lastid=9\n_item=7\n_item=8\n_item=9\nend\n");
    for (const char* id : {"7", "8", "9"}) {
      put_lines(std::string("user/") + id + "/info", std::string("object ") + id + "\nName=user" + id + "\nend\n");
    }
    ASSERT_EQ(owner_.load_by_id(7), 0);
  }

  // User 7's entry shared with users 8 and 9; answers its id.
  int shared_entry(const char* approvreq) {
    UserScheduleEntry e;
    e.set_owner("7");
    e.store_tries = 1;
    e.store_wait_seconds = 0;
    for (auto [key, text] : std::vector<std::pair<const char*, const char*>>{
             {"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1000"}, {"endtime", "1100"},
             {"otherto", "8"}, {"otherto", "9"}, {"event", "meeting"}, {"approvreq", approvreq}}) {
      EXPECT_EQ(e.set_field(key, text), 0) << key;
    }
    EXPECT_EQ(e.add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
    return e.id();
  }
  // The record of file `rel` with id `id`: field texts and list items.
  std::map<std::string, std::vector<std::string>> record(const std::string& rel, int id) {
    std::map<std::string, std::vector<std::string>> out;
    DataFile file;
    if (read_data_text(file, get(rel)) != 0) return out;
    for (const DataRecord& r : file.records()) {
      if (r.id != std::to_string(id)) continue;
      out["present"].push_back("1");
      for (const DataField& f : r.fields) out[f.key].push_back(f.value);
      for (const DataSubObject& s : r.subs) {
        for (const DataItem& i : s.items) out[s.name].push_back(i.value);
      }
    }
    return out;
  }
  // The id of the only copy in user `u`'s schedule.
  int copy_of(const char* u) {
    DataFile file;
    EXPECT_EQ(read_data_text(file, get(std::string("user/") + u + "/schedule")), 0);
    EXPECT_EQ(file.records().size(), 1u);
    return file.records().empty() ? 0 : std::stoi(file.records().front().id);
  }
  // User 8, the participant who leaves.
  const UserRecord& user(int) {
    if (eight_.id() != 8) {
      EXPECT_EQ(eight_.load_by_id(8), 0);
    }
    return eight_;
  }

  UserRecord owner_;
  UserRecord eight_;
};

TEST_F(SharedChangesTest, ALeavingParticipantTakesOnlyHisCopyAndHisNameAway) {
  const int id = shared_entry("0");
  const int copy8 = copy_of("8");
  const std::string nine_before = get("user/9/schedule");
  auto before = record("user/7/schedule", id);
  ASSERT_EQ(sched_leave_copy(user(8), copy8, 1, 0), 0);

  EXPECT_TRUE(record("user/8/schedule", copy8).empty());
  EXPECT_EQ(get("user/9/schedule"), nine_before);
  auto after = record("user/7/schedule", id);
  EXPECT_EQ(after["otherto"], std::vector<std::string>{"9"});
  EXPECT_EQ(after["otherscheduleid"], std::vector<std::string>{before["otherscheduleid"].at(1)});
  // Nothing else of the source changed.
  for (const char* key : {"otherto", "otherscheduleid"}) {
    before.erase(key);
    after.erase(key);
  }
  EXPECT_EQ(after, before);
  expect_canonical("user/7/schedule");
  expect_canonical("user/8/schedule");
}

TEST_F(SharedChangesTest, LeavingWhenTheSourceIsGoneRemovesOnlyTheCopy) {
  const int id = shared_entry("0");
  const int copy8 = copy_of("8");
  // The source vanished behind the copies' back.
  UserScheduleEntry gone;
  gone.set_owner("7");
  gone.is_copy = true;
  gone.store_tries = 1;
  gone.store_wait_seconds = 0;
  ASSERT_EQ(gone.remove(id, owner_, nullptr, &owner_, "", "", 0, nullptr), 0);
  const std::string nine_before = get("user/9/schedule");
  ASSERT_EQ(sched_leave_copy(user(8), copy8, 1, 0), 0);
  EXPECT_TRUE(record("user/8/schedule", copy8).empty());
  EXPECT_EQ(get("user/9/schedule"), nine_before);
}

TEST_F(SharedChangesTest, RefusalsLeaveEveryFileAsItWas) {
  struct Row {
    const char* what;
    const char* approvreq;
    bool grant;  // user 7's list grants user 8 delete
    bool own_entry;
    int want;
  };
  const Row rows[] = {
      {"no delete right, approval requested", "1", false, false, kLeaveRefusedApproval},
      {"no delete right, approval pending", "2", false, false, kLeaveRefusedApproval},
      {"not a copy", "0", true, true, -99},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const schedule_test::Snapshot empty = snapshot();
    if (row.grant) {
      put_lines("user/7/schacc",
                "object 1\naccesskind=3\nobject user\n_item=8\nend\nobject uaccess\n_item=15\nend\nend\n");
    } else {
      put_lines("user/7/schacc", "object 1\naccesskind=3\nend\n");
    }
    const int id = shared_entry(row.approvreq);
    const schedule_test::Snapshot before = snapshot();
    if (row.own_entry) {
      EXPECT_EQ(sched_leave_copy(owner_, id, 1, 0), row.want);
    } else {
      EXPECT_EQ(sched_leave_copy(user(8), copy_of("8"), 1, 0), row.want);
    }
    EXPECT_EQ(snapshot(), before);
    restore(empty);
  }
}

TEST_F(SharedChangesTest, EveryFaultDuringALeaveLeavesEveryFileAsItWas) {
  const int id = shared_entry("0");
  const int copy8 = copy_of("8");
  inject_every_fault([&] { return sched_leave_copy(user(8), copy8, 1, 0); },
                     [&] {
                       EXPECT_TRUE(record("user/8/schedule", copy8).empty());
                       EXPECT_EQ(record("user/7/schedule", id)["otherto"], std::vector<std::string>{"9"});
                     });
}

}  // namespace
}  // namespace tlv
