// Approval through the real operations: an add that asks, the
// participants' answers on their copies, the walks after each answer and
// a change that asks again; what each copy stores as datafile.py reads it.
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "schedule/approval.h"
#include "schedule/schedule_crash_test_support.h"
#include "schedule/schedule_test_support.h"
#include "schedule/shared_changes.h"
#include "store/data_file_test_support.h"
#include "store/codes.h"
#include "store/data_object_list.h"

namespace tlv {
namespace {

class ApprovalOperationsTest : public schedule_test::ScheduleTest {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    schedule_crash::set_clock();
    for (const auto& [rel, lines] : schedule_crash::base_files()) put_lines(rel, lines);
  }

  // approvreq/approvsts of the first record of user 8's and user 9's
  // files, as datafile.py reads them ("-" for a key not there).
  std::pair<std::string, std::string> copy_states() {
    const std::string script =
        "import contextlib,importlib.util,io,json,sys\n"
        "s=importlib.util.spec_from_file_location('datafile',sys.argv[1])\n"
        "d=importlib.util.module_from_spec(s)\n"
        "s.loader.exec_module(d)\n"
        "for f in sys.argv[2:]:\n"
        " o=io.StringIO()\n"
        " with contextlib.redirect_stdout(o): d.main(['datafile.py','dump',f])\n"
        " r=dict(json.loads(o.getvalue())[0]['fields'])\n"
        " print(r.get('approvreq','-')+'/'+r.get('approvsts','-'))\n";
    const std::string command = std::string(TLV_PYTHON) + " -c \"" + script + "\" " +
                                datafile_test::datafile_tool() + " " + data("user/8/schedule") + " " +
                                data("user/9/schedule");
    std::pair<std::string, std::string> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char eight[32] = "", nine[32] = "";
    EXPECT_EQ(std::fscanf(pipe, "%31s %31s", eight, nine), 2);
    ::pclose(pipe);
    return {eight, nine};
  }

  static schedule_crash::Fields asking_fields(const char* start, const char* end) {
    return {{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", start}, {"endtime", end},
            {"event", "review"},       {"otherto", "8"},        {"otherto", "9"},    {"approvreq", "1"}};
  }
  // User 7's entry with 8 and 9 asking for approval ("1").
  void add_asking() {
    ASSERT_EQ(schedule_crash::log_in("7"), 0);
    schedule_crash::Users users;
    UserScheduleEntry e;
    schedule_crash::fill(e, "7", asking_fields("1000", "1100"), 1, 0);
    ASSERT_EQ(e.add(users.seven, nullptr, &users.seven, nullptr, true, nullptr), 0);
  }
  int answer(const char* user, const char* state) {
    UserRecord u;
    u.load_by_id(std::atoi(user));
    return sched_answer_approval(u, schedule_crash::copy_id_of(user), state, {1, 0});
  }
  struct Walks {
    bool all_approved;
    std::vector<int> refused;
    bool everybody_refused;
  };
  Walks walks() {
    UserScheduleEntry source;
    source.set_load_details(true);
    EXPECT_EQ(source.open(1, "7"), 0);
    Walks w{};
    int error = 0;
    IdList refused;
    w.all_approved = sched_all_approved(nullptr, &source, error, &refused);
    EXPECT_EQ(error, 0);
    for (int i = 0; i < refused.count(); ++i) w.refused.push_back(refused.item(i)->id());
    w.everybody_refused = sched_approval_walk(source, nullptr);
    return w;
  }
};

TEST_F(ApprovalOperationsTest, CopiesCarryTheRequestAndEachAnswerIsStoredAsGiven) {
  TLV_NEED_DATAFILE_TOOL();
  struct Step {
    const char* user;
    const char* state;
    const char* eight;  // approvreq/approvsts of each copy after the step
    const char* nine;
    bool all_approved;
    std::vector<int> refused;
    bool everybody_refused;
  };
  const struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"one approves, one refuses",
       {{"8", "1", "1/1", "1/0", false, {}, false}, {"9", "2", "1/1", "1/2", true, {9}, false}}},
      {"both refuse", {{"9", "2", "1/0", "1/2", false, {9}, false}, {"8", "2", "1/2", "1/2", true, {8, 9}, true}}},
      {"both approve", {{"8", "1", "1/1", "1/0", false, {}, false}, {"9", "1", "1/1", "1/1", true, {}, false}}},
      {"a changed mind", {{"8", "2", "1/2", "1/0", false, {8}, false}, {"8", "1", "1/1", "1/0", false, {}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restore({});
    for (const auto& [rel, lines] : schedule_crash::base_files()) put_lines(rel, lines);
    add_asking();
    EXPECT_EQ(copy_states(), std::make_pair(std::string("1/0"), std::string("1/0")));
    Walks w = walks();
    EXPECT_FALSE(w.all_approved);
    EXPECT_FALSE(w.everybody_refused);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::string(s.user) + " answers " + s.state);
      EXPECT_EQ(answer(s.user, s.state), 0);
      EXPECT_EQ(copy_states(), std::make_pair(std::string(s.eight), std::string(s.nine)));
      w = walks();
      EXPECT_EQ(w.all_approved, s.all_approved);
      EXPECT_EQ(w.refused, s.refused);
      EXPECT_EQ(w.everybody_refused, s.everybody_refused);
    }
    // The owner moves the entry and asks again: every answer is pending anew.
    ASSERT_EQ(schedule_crash::log_in("7"), 0);
    schedule_crash::Users users;
    UserScheduleEntry moved;
    schedule_crash::fill(moved, "7", asking_fields("1400", "1500"), 1, 0);
    EXPECT_EQ(moved.modify(1, users.seven, 0, &users.seven, "", "", nullptr, true, nullptr), 0);
    EXPECT_EQ(copy_states(), std::make_pair(std::string("1/0"), std::string("1/0")));
    w = walks();
    EXPECT_FALSE(w.all_approved);
    EXPECT_FALSE(w.everybody_refused);
  }
}

// User 9 may not delete in user 7's schedule: once he has refused the
// entry his copy goes, and the source no longer names him; while his answer
// is pending or an approval, the deletion is refused and nothing changes.
// User 8, who may delete there, leaves with his answer pending.
TEST_F(ApprovalOperationsTest, AParticipantWhoRefusedDeletesHisCopyTheOthersMayNot) {
  const struct Case {
    const char* user;
    const char* answer;  // none: pending
    bool leave;          // through sched_leave_copy, else a removal of the copy
    int want;
  } cases[] = {{"9", "2", false, 0},
               {"9", "2", true, 0},
               {"9", nullptr, false, kLeaveRefusedApproval},
               {"9", "1", false, kLeaveRefusedApproval},
               {"9", "1", true, kLeaveRefusedApproval},
               {"8", nullptr, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + (c.answer != nullptr ? c.answer : " pending") + (c.leave ? " leave" : " remove"));
    restore({});
    for (const auto& [rel, lines] : schedule_crash::base_files()) put_lines(rel, lines);
    add_asking();
    if (c.answer != nullptr) {
      ASSERT_EQ(answer(c.user, c.answer), 0);
    }
    const char* other = std::string(c.user) == "9" ? "8" : "9";
    const int mine = schedule_crash::copy_id_of(c.user);
    const int theirs = schedule_crash::copy_id_of(other);
    const schedule_test::Snapshot before = snapshot();
    ASSERT_EQ(schedule_crash::log_in(c.user), 0);
    UserRecord leaving;
    leaving.load_by_id(std::atoi(c.user));
    int rc = 0;
    if (c.leave) {
      rc = sched_leave_copy(leaving, mine, {1, 0});
    } else {
      UserScheduleEntry w;
      schedule_crash::fill(w, c.user, {}, 1, 0);
      rc = w.remove(mine, leaving, nullptr, &leaving, "", "", 0, nullptr);
    }
    EXPECT_EQ(rc, c.want);
    if (c.want != 0) {
      EXPECT_EQ(snapshot(), before);
      continue;
    }
    EXPECT_EQ(schedule_crash::copy_id_of(c.user), 0);
    UserScheduleEntry source;
    source.set_load_details(true);
    ASSERT_EQ(source.open(1, "7"), 0);
    EXPECT_EQ(source.otherto.count(), 1);
    EXPECT_EQ(source.otherto.count() == 1 ? source.otherto.item(0)->id() : 0, std::atoi(other));
    EXPECT_EQ(source.otherscheduleid.count() == 1 ? source.otherscheduleid.item(0)->id() : 0, theirs);
    EXPECT_STREQ(source.approvreq.c_str(), "1");
    // The other participant's answer is still asked for.
    UserScheduleEntry copy;
    ASSERT_EQ(copy.open(theirs, other), 0);
    EXPECT_STREQ(copy.approvsts.c_str(), "0");
    for (const char* rel : {"user/7/schedule", "user/8/schedule", "user/9/schedule"}) expect_canonical(rel);
  }
}

// User 8 holds an entry that user 7 registered for 8 and 10 (handed over to
// his copy) and that he refused, as stored. He may not delete in 10's
// schedule, only change there, so his removal passes the entry on to 10's
// copy; had he approved it, the removal is refused and nothing changes.
TEST_F(ApprovalOperationsTest, AnOwnerWhoRefusedAnEntryHandedToHimPassesItOn) {
  for (const char* state : {"2", "1"}) {
    SCOPED_TRACE(std::string("answered ") + state);
    restore({});
    for (const auto& [rel, lines] : schedule_crash::base_files()) put_lines(rel, lines);
    put_lines("user/10/schacc",
              "object 1\naccesskind=3\nobject user\n_item=8\nend\nobject uaccess\n_item=4\nend\nend\n");
    ASSERT_EQ(schedule_crash::log_in("7"), 0);
    schedule_crash::Users users;
    UserScheduleEntry e;
    schedule_crash::Fields fields = asking_fields("1000", "1100");
    fields[6] = {"otherto", "10"};
    schedule_crash::fill(e, "7", fields, 1, 0);
    ASSERT_EQ(e.add(users.seven, nullptr, &users.seven, nullptr, true, nullptr), 0);
    const int copy8 = schedule_crash::copy_id_of("8");
    const int copy10 = schedule_crash::copy_id_of("10");
    ASSERT_EQ(sched_hand_over_entry(users.seven, users.seven, e.id(), {1, 0}), 1);
    std::string text = get("user/8/schedule");
    const std::size_t at = text.find("approvsts=0\r\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 11, std::string("approvsts=") + state);
    put("user/8/schedule", text);
    UserScheduleEntry held;
    ASSERT_EQ(held.open(copy8, "8"), 0);
    ASSERT_TRUE(held.srctype.is_empty());
    ASSERT_STREQ(held.entry.c_str(), "7");
    ASSERT_STREQ(held.approvsts.c_str(), state);
    const schedule_test::Snapshot before = snapshot();
    ASSERT_EQ(schedule_crash::log_in("8"), 0);
    UserScheduleEntry w;
    schedule_crash::fill(w, "8", {}, 1, 0);
    const int rc = w.remove(copy8, users.eight, nullptr, &users.eight, "", "", 0, nullptr);
    if (std::string(state) != "2") {
      EXPECT_EQ(rc, kLeaveRefusedApproval);
      EXPECT_EQ(snapshot(), before);
      continue;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(schedule_crash::copy_id_of("8"), 0);
    UserScheduleEntry next;
    ASSERT_EQ(next.open(copy10, "10"), 0);
    EXPECT_TRUE(next.srctype.is_empty()) << "user 10's copy holds the entry now";
    for (const char* rel : {"user/8/schedule", "user/10/schedule"}) expect_canonical(rel);
  }
}

TEST_F(ApprovalOperationsTest, AnswersOnlyTheirOwnCopyOfAnEntryThatAsks) {
  add_asking();
  const schedule_test::Snapshot before = snapshot();
  EXPECT_EQ(answer("8", "0"), kMissingArgument);
  EXPECT_EQ(answer("8", "3"), kMissingArgument);
  // The source itself is no copy to answer on.
  UserRecord seven;
  seven.load_by_id(7);
  EXPECT_EQ(sched_answer_approval(seven, 1, "1", {1, 0}), kMissingArgument);
  // User 10 has no copy.
  UserRecord ten;
  ten.load_by_id(10);
  EXPECT_EQ(sched_answer_approval(ten, 1, "1", {1, 0}), kMissing);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace tlv
