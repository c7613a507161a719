#include "schedule/alarm_reset.h"

#include <string>

#include <gtest/gtest.h>

#include "alarm/alarm_spool.h"
#include "schedule/schedule_test_support.h"
#include "store/codes.h"

namespace tlv {
namespace {

using schedule_test::crlf;
using schedule_test::Snapshot;

// Switched-on settings with a count of 2, which files one reminder on the event's day and one on
// the next, both the given minutes ahead. For 20261215 at 10:00 and a lead of "90" the moments are
// 20261215083000 and 20261216083000.
AlarmSettings two_days(const char* lead) {
  AlarmSettings s;
  s.set_field("alarm", "1");
  s.set_field("alarmtime", lead);
  s.set_field("alarmcnt", "2");
  return s;
}

// Gives each test the same stored sources. The removal helpers must name the date, kind and query
// under which the series was filed.
class AlarmResetTest : public schedule_test::ScheduleTest {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    // Item 2 has an end date and can have reminders. Item 3 has none, and as the neighbour in the
    // same file it also shows whether a reset touches a record it should leave alone.
    put_lines("user/5/todo/todo",
              "object 2\nsubject=call\nedate=20261215\nalarm=1\nalarmtime=90\nalarmcnt=2\nalarminterval=2\n"
              "entry=5\nmemo=keep\nend\n"
              "object 3\nsubject=other\nalarm=1\nalarmtime=90\nalarmcnt=1\nentry=5\nend\n");
    // User 6 has an item with the same number 2, so a reset that looked only at the item number
    // and ignored the user would find a record to change.
    put_lines("user/6/todo/todo", "object 2\nsubject=theirs\nedate=20261215\nalarm=1\nalarmtime=90\nentry=6\nend\n");
    put_lines("user/5/schedule",
              "object 4\nstartdate=20261215\nenddate=20261215\nstarttime=1000\nevent=meet\nplace=room\n"
              "alarm=1\nalarmtime=30\nalarmcnt=1\nentry=5\nend\n");
  }
  // Files the ToDo reminders (event 10:00, lead 90 minutes: 08:30 on both days).
  void file_todo(const char* user, const char* query) {
    // This entry does not ask for a source reset; only the removing entries below do.
    AlarmEntry work;
    work.recipients.set(user);
    AlarmSettings s = two_days("90");
    ASSERT_EQ(work.add_series(kAlarmEntryType, kAlarmKindTodo, user, query, "20261215", "1000", s), 0);
  }
  // Removes the reminder at the given moment, or the whole series when moment is null. The flag
  // set here is what lets the removal go on to the source record. The return value is the
  // removal's code, so callers can check for failure.
  int remove_one(const char* user, const char* query, const char* moment, int kind = kAlarmKindTodo) {
    AlarmEntry work;
    work.set_reset_source(true);
    AlarmSettings s = two_days("90");
    return work.remove_series(kAlarmEntryType, kind, user, query, "20261215", s, moment);
  }
};

// In "uid=5&id=12" the letters "id" also occur inside "uid"; a plain text search would answer 5
// where 12 is right. A name that is present without digits, such as "seldate=", gives 0 just like
// a missing one.
TEST_F(AlarmResetTest, QueryValuesAreFoundByWholeName) {
  struct Case {
    const char* query;
    const char* name;
    int value;
  } const cases[] = {
      {"uid=5&id=12", "id", 12}, {"uid=5&id=12", "uid", 5}, {"uid=5&id=12", "sid", 0},
      {"sid=4&id=5&seldate=", "sid", 4}, {"sid=4&id=5&seldate=", "seldate", 0}, {"", "id", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(alarm_query_int(c.query, c.name), c.value) << c.query << " " << c.name;
}

TEST_F(AlarmResetTest, TheLastReminderOfAToDoItemSwitchesItOffAndOnlyItsReminderKeys) {
  file_todo("5", "uid=5&id=2");
  // The text is kept after filing, so the comparison below covers just the first removal.
  const std::string file_before = get("user/5/todo/todo");
  // One of two left: the item keeps its reminder.
  ASSERT_EQ(remove_one("5", "uid=5&id=2", "20261215083000"), 0);
  // The reminder of 16 December is still filed, so the item may not be rewritten at all.
  EXPECT_EQ(get("user/5/todo/todo"), file_before);
  // The last one: switched off, lead time and count copy emptied, nothing else.
  ASSERT_EQ(remove_one("5", "uid=5&id=2", "20261216083000"), 0);
  // The count goes back to 1 rather than being emptied, while lead and interval become empty. The
  // memo, the subject and all of item 3 must come back unchanged and in the same order.
  EXPECT_EQ(get("user/5/todo/todo"),
            crlf("object 2\nsubject=call\nedate=20261215\nalarm=0\nalarmtime=\nalarmcnt=1\nalarminterval=\n"
                 "entry=5\nmemo=keep\nend\n"
                 "object 3\nsubject=other\nalarm=1\nalarmtime=90\nalarmcnt=1\nentry=5\nend\n"));
  expect_canonical("user/5/todo/todo");
}

TEST_F(AlarmResetTest, TheReminderOfAScheduleEntryIsSwitchedOff) {
  AlarmEntry work;
  work.recipients.set("5");
  AlarmSettings s = two_days("30");
  // With a count of 1 the single removal below is already the last one. The event at 10:00 with 30
  // minutes of lead puts that reminder at 09:30.
  s.set_field("alarmcnt", "1");
  ASSERT_EQ(work.add_series(kAlarmEntryType, kAlarmKindSchedule, "5", "sid=4&id=5&seldate=", "20261215", "1000", s),
            0);
  AlarmEntry remover;
  remover.set_reset_source(true);
  ASSERT_EQ(remover.remove_series(kAlarmEntryType, kAlarmKindSchedule, "5", "sid=4&id=5&seldate=", "20261215", s,
                                  "20261215093000"),
            0);
  EXPECT_EQ(get("user/5/schedule"),
            crlf("object 4\nstartdate=20261215\nenddate=20261215\nstarttime=1000\nevent=meet\nplace=room\n"
                 "alarm=0\nalarmtime=\nalarmcnt=1\nentry=5\nend\n"));
}

// Nothing changes and the answer is 0: the source is not the reminder
// user's, is gone, or was reset already.
TEST_F(AlarmResetTest, ForeignMissingAndRepeatedResetsChangeNothing) {
  // Resetting entry 4 first sets up the repeated case in the table. It has to happen before the
  // snapshot, or the snapshot would hold the entry while still switched on.
  ASSERT_EQ(alarm_reset_schedule("5", 4), 0);
  struct Case {
    const char* what;
    int kind;
    const char* user;
    const char* query;
  } const cases[] = {
      {"another user's item", kAlarmKindTodo, "5", "uid=6&id=2"},
      {"another user's entry", kAlarmKindSchedule, "5", "sid=4&id=6&seldate="},
      {"a missing item", kAlarmKindTodo, "5", "uid=5&id=9"},
      {"a missing entry", kAlarmKindSchedule, "5", "sid=9&id=5&seldate="},
      {"a user without files", kAlarmKindTodo, "8", "uid=8&id=2"},
      {"an entry reset already", kAlarmKindSchedule, "5", "sid=4&id=5&seldate="},
      {"another kind", 3, "5", "uid=5&id=2"},
  };
  // The snapshot is compared after every case, so a change is reported for the case that caused
  // it.
  const Snapshot before = snapshot();
  for (const Case& c : cases) {
    AlarmEntry removed;
    removed.type.set_int(kAlarmEntryType);
    removed.moment.set("20261216083000");
    removed.kind.set_int(c.kind);
    removed.user_id.set(c.user);
    removed.query.set(c.query);
    EXPECT_EQ(alarm_reset_source(removed, c.kind, c.user, c.query), 0) << c.what;
    EXPECT_EQ(snapshot(), before) << c.what;
  }
  // This entry is left blank for the two calls without a user, which must answer with an error,
  // unlike the table's cases.
  AlarmEntry removed;
  EXPECT_EQ(alarm_reset_source(removed, kAlarmKindTodo, "", "uid=5&id=2"), kMissingArgument);
  EXPECT_EQ(alarm_reset_schedule("", 4), kMissingArgument);
  // A ToDo item without end date has no reminder moments.
  removed.moment.set("20261216083000");
  removed.type.set_int(kAlarmEntryType);
  EXPECT_EQ(alarm_reset_todo(removed, "5", 3), kMissingArgument);
  EXPECT_EQ(snapshot(), before);
}

// A null moment takes both reminders in one removal.
TEST_F(AlarmResetTest, RemovingEveryReminderAtOnceSwitchesTheItemOffOnce) {
  file_todo("5", "uid=5&id=2");
  ASSERT_EQ(remove_one("5", "uid=5&id=2", nullptr), 0);
  EXPECT_NE(get("user/5/todo/todo").find("alarm=0\r\nalarmtime=\r\nalarmcnt=1\r\nalarminterval=\r\n"),
            std::string::npos);
  // The index record itself stays, but with no reminder listed in it.
  EXPECT_EQ(get("user/5/alarm/index"), crlf("object 1\nend\n"));
}

TEST_F(AlarmResetTest, EveryFaultDuringAResetLeavesEveryFileAsItWas) {
  file_todo("5", "uid=5&id=2");
  ASSERT_EQ(remove_one("5", "uid=5&id=2", "20261215083000"), 0);
  inject_every_fault([&] { return remove_one("5", "uid=5&id=2", "20261216083000"); },
                     [&] { EXPECT_NE(get("user/5/todo/todo").find("alarm=0"), std::string::npos); });
}

}  // namespace
}  // namespace tlv
