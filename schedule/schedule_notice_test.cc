/*
 * Checks that reminders follow their schedule entry through adding, changing and removing. The
 * tests work on real files under a set clock and compare two separate records of the same
 * reminders: the spool files, where the moment is in the folder names, and the user's alarm index,
 * where it opens the key. Both are reduced to sets of 14-digit moments, so one expected set serves
 * for both. Other tests ask the entry directly for its next reminder date and hold the answer
 * against the repeat engine and against dates written out by hand.
 */
#include "schedule/schedule_notice.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "records/date_format.h"
#include "records/user_record.h"
#include "alarm/alarm_spool.h"
#include "schedule/repeat_rules.h"
#include "schedule/schedule_test_support.h"
#include "schedule/user_schedule_entry.h"
#include "store/date_values.h"
#include "store/dates.h"

namespace tlv {
namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::pair<const char*, const char*>>;
using Moments = std::set<std::string>;
using schedule_test::Snapshot;

// Today is 2 January 2024 unless a test moves it, and user 7 is both the owner and the acting
// user. The helpers expect a test to keep a single entry with id 1, which modify(), remove() and
// the "sid=1" checks name outright.
class ScheduleNoticeTest : public schedule_test::ScheduleTest {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    set_today(2024, 1, 2);
    owner_.set_id(7);
  }
  std::unique_ptr<UserScheduleEntry> entry(const Fields& fields) {
    auto e = std::make_unique<UserScheduleEntry>();
    e->set_owner("7");
    // One try without waiting, so a store step that is made to fail is reported at once.
    e->store_retry = {.tries = 1, .wait_seconds = 0};
    // Fields go in one by one and in order, so a key such as "dates" may occur twice and add a
    // date each time.
    for (const auto& [key, text] : fields) EXPECT_EQ(e->set_field(key, text), 0) << key << "=" << text;
    return e;
  }
  int add(const Fields& fields) { return entry(fields)->add(owner_, nullptr, &owner_, nullptr, true, nullptr); }
  // The fields describe the whole new entry, not a difference, which is why callers build them
  // from the full list with with().
  int modify(const Fields& fields) {
    return entry(fields)->modify(1, owner_, 0, &owner_, "", "", nullptr, true, nullptr);
  }
  int remove() { return entry({})->remove(1, owner_, nullptr, &owner_, nullptr, nullptr, 0, nullptr); }

  // The moments of every entry in the spool files, walked on disk.
  Moments spool_moments(std::string* texts = nullptr) {
    // A file at 2024/0110/08/30/2 gives the moment 20240110083000: the folder names without
    // slashes, then "00" for the seconds. A missing spool folder simply means that nothing is
    // filed.
    Moments out;
    const fs::path root = data("scheduler/alarm");
    if (!fs::exists(root)) return out;
    for (const auto& f : fs::recursive_directory_iterator(root)) {
      if (f.path().filename() != "2") continue;
      const std::string rel = fs::relative(f.path(), data("")).string();
      const std::string bytes = get(rel);
      const std::string minute = fs::relative(f.path().parent_path(), root).string();  // YYYY/MMDD/hh/mm
      std::string moment;
      for (char c : minute) {
        if (c != '/') moment += c;
      }
      for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t eol = bytes.find('\n', at);
        // Without a closing newline eol is npos, and the oversized length makes substr take the
        // rest of the text.
        const std::string line = bytes.substr(at, eol - at);
        at = eol == std::string::npos ? bytes.size() : eol + 1;
        // A line opening with a tab does not start an entry, so it adds no moment.
        if (line.empty() || line[0] == '\t') continue;
        EXPECT_NE(line.find("\t1\t7\tsid=1&id=7&seldate=\t7\t"), std::string::npos) << line;
        out.insert(moment + "00");
      }
      if (texts != nullptr) *texts += bytes;
    }
    return out;
  }
  // The moments the user's alarm index lists for the entry.
  Moments index_moments() {
    Moments out;
    const std::string bytes = get("user/7/alarm/index");
    // Stepping on by 6 moves past the "_item=" just found; otherwise the search would find the
    // same one again.
    for (std::size_t at = 0; (at = bytes.find("_item=", at)) != std::string::npos; at += 6) {
      const std::string key = bytes.substr(at + 6, bytes.find('\r', at) - at - 6);
      EXPECT_NE(key.find("_2_"), std::string::npos) << key;
      // 22 is the length of the expected ending, which ties the key to entry 1 of user 7.
      EXPECT_EQ(key.substr(key.size() - 22), "_1_sid=1&id=7&seldate=") << key;
      out.insert(key.substr(0, 14));
    }
    return out;
  }
  void expect_filed(const Moments& wanted, const char* step) {
    // Comparing both with the same set also catches a reminder that was removed from one place and
    // left in the other.
    EXPECT_EQ(spool_moments(), wanted) << step;
    EXPECT_EQ(index_moments(), wanted) << step;
  }
  // The same for the moments still to come: the past ones were delivered.
  void expect_filed_ahead(const Moments& wanted, const char* step) {
    std::string now;
    date_now_stamp(now);
    const auto ahead = [&now](const Moments& all) {
      Moments out;
      for (const std::string& m : all) {
        // The moments are fixed-width digits, largest unit first, so comparing them as text
        // compares them in time.
        if (m > now) out.insert(m);
      }
      return out;
    };
    EXPECT_EQ(ahead(spool_moments()), wanted) << step;
    EXPECT_EQ(ahead(index_moments()), wanted) << step;
  }

  UserRecord owner_;
};

// Starting at 09:00 with a lead of 30 minutes and a count of 2, this entry is expected to file
// 08:30 on 10 and 11 January. The tab and the line break are there to show that the texts are
// flattened.
const Fields kEntry = {{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "0900"},
                       {"endtime", "1000"},       {"event", "Meet\tA"},    {"detail", "plan"},
                       {"place", "Room\r\n2"},    {"alarm", "1"},          {"alarmtime", "30"},
                       {"alarmcnt", "2"}};

// Works on a copy, so the base list stays usable. A change replaces the text wherever its key
// occurs and is appended when the key is new.
Fields with(Fields base, const Fields& changes) {
  for (const auto& [key, text] : changes) {
    bool found = false;
    for (auto& kv : base) {
      if (std::string(kv.first) == key) {
        kv.second = text;
        found = true;
      }
    }
    if (!found) base.emplace_back(key, text);
  }
  return base;
}

TEST_F(ScheduleNoticeTest, AddMoveLeadTimeAndRemoveKeepSpoolAndIndexInStep) {
  ASSERT_EQ(add(kEntry), 0);
  std::string texts;
  EXPECT_EQ(spool_moments(&texts), (Moments{"20240110083000", "20240111083000"}));
  EXPECT_EQ(index_moments(), (Moments{"20240110083000", "20240111083000"}));
  // Titles and places are one line of the reminder.
  EXPECT_NE(texts.find("Meet A/plan"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Room  2"), std::string::npos) << texts;

  // Date and time both move: 14:00 less 30 minutes gives 13:30 on the 12th and 13th, and the
  // moments of the 10th and 11th must be gone.
  const Fields moved = with(kEntry, {{"startdate", "20240112"}, {"enddate", "20240112"}, {"starttime", "1400"},
                                     {"endtime", "1500"}});
  ASSERT_EQ(modify(moved), 0);
  expect_filed({"20240112133000", "20240113133000"}, "moved");

  ASSERT_EQ(modify(with(moved, {{"alarmtime", "60"}})), 0);
  expect_filed({"20240112130000", "20240113130000"}, "lead time");

  // The entry itself stays when its alarm goes off, so the next change can file the same moments
  // again.
  ASSERT_EQ(modify(with(moved, {{"alarm", "0"}})), 0);
  expect_filed({}, "switched off");
  ASSERT_EQ(modify(moved), 0);
  expect_filed({"20240112133000", "20240113133000"}, "switched on");

  ASSERT_EQ(remove(), 0);
  expect_filed({}, "removed");
}

// Answer 0 comes with a date, answer 1 means that no reminder is left. Seen from 2 January 2024,
// two-week steps from 20 December reach 3 January, which is deleted, and so give 17 January.
TEST_F(ScheduleNoticeTest, NextReminderDates) {
  struct Case {
    const char* what;
    Fields fields;
    int answer;
    const char* date;
  } const cases[] = {
      {"a past one-off entry keeps its start date", {{"startdate", "20231201"}, {"enddate", "20231201"}}, 0,
       "20231201"},
      {"every 2 weeks from the past, a deleted day skipped",
       {{"startdate", "20231220"}, {"enddate", "20241231"}, {"repeat", "5"}, {"intervalkind", "w"},
        {"interval", "2"}, {"deldates", "20240103"}, {"alarm", "1"}, {"alarmtime", "30"}},
       0, "20240117"},
      {"an interval series that ended", {{"startdate", "20231201"}, {"enddate", "20231215"}, {"repeat", "5"},
        {"repeatlimit", "2"}, {"intervalkind", "d"}, {"interval", "3"}}, 1, nullptr},
      {"explicit dates all past", {{"startdate", "20231201"}, {"repeat", "4"}, {"dates", "20231201"},
        {"dates", "20231205"}}, 1, nullptr},
      {"explicit dates, the first ahead", {{"startdate", "20231201"}, {"repeat", "4"}, {"dates", "20231201"},
        {"dates", "20240105"}}, 0, "20240105"},
  };
  for (const Case& c : cases) {
    auto e = entry(c.fields);
    DateValue date;
    EXPECT_EQ(e->next_notice_date(date), c.answer) << c.what;
    if (c.date != nullptr) {
      EXPECT_STREQ(date.c_str(), c.date) << c.what;
    }
  }
}

// Monthly series from the days that short months lack and a yearly one from
// 29 February: before and after each occurrence's reminder, the next
// reminder date is that occurrence, then the series' next one, as the
// repeat engine counts them (a month step from the first day, cut to the
// month's length), never a day the series has no occurrence on.
TEST_F(ScheduleNoticeTest, RemindersFallOnTheOccurrencesOfMonthEndAndLeapDaySeries) {
  struct Case {
    const char* start;
    const char* unit;
    int years;               // how long the reminders are followed
    std::vector<int> first;  // the first occurrences, as a calendar has them
  } const cases[] = {
      {"20240129", "m", 2, {20240129, 20240229, 20240329, 20240429}},
      {"20230129", "m", 2, {20230129, 20230228, 20230329, 20230429}},
      {"20240130", "m", 2, {20240130, 20240229, 20240330, 20240430}},
      {"20240131", "m", 2, {20240131, 20240229, 20240331, 20240430, 20240531, 20240630}},
      {"20240229", "y", 5, {20240229, 20250228, 20260228, 20270228, 20280229, 20290228}},
  };
  // Splits the number: 20240229 gives year 2024, month 2 and day 29.
  const auto at = [](int date, int hour) { set_now(date / 10000, date / 100 % 100, date % 100, hour); };
  for (const Case& c : cases) {
    auto e = entry({{"startdate", c.start}, {"enddate", c.start}, {"starttime", "0900"}, {"repeat", "5"},
                    {"intervalkind", c.unit}, {"interval", "1"}, {"alarm", "1"}, {"alarmtime", "30"}});
    EntrySummary series;
    ASSERT_EQ(e->make_summary(series), 0);
    std::vector<int> occurrences;
    const int start = std::atoi(c.start);
    // The last day asked for is one below the start's number in the end year: 20240229 plus 50000
    // less 1 is 20290228, which still takes in the occurrence of 2029.
    ASSERT_EQ(sched_occurrences(series, start, start + c.years * 10000 - 1, occurrences), 0);
    ASSERT_GE(occurrences.size(), c.first.size()) << c.start;
    // Comparing with hand-written dates keeps the engine from being measured only against itself.
    // The size check above must come first, or the slice could run past the end.
    EXPECT_EQ(std::vector<int>(occurrences.begin(), occurrences.begin() + c.first.size()), c.first) << c.start;
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
      DateValue date;
      at(occurrences[i], 8);  // its reminder at 08:30 still to come
      ASSERT_EQ(e->next_notice_date(date), 0) << c.start << " at " << occurrences[i];
      EXPECT_EQ(date.as_int(), occurrences[i]) << c.start;
      // At 09:00 the 08:30 reminder is over although its day is not, so the answer has to move on
      // to the next occurrence.
      at(occurrences[i], 9);  // past: the next occurrence's
      ASSERT_EQ(e->next_notice_date(date), 0) << c.start << " after " << occurrences[i];
      // Adding 1 may give no calendar day, as 20240132, but the number still lies above this
      // occurrence and below the next month.
      EXPECT_EQ(date.as_int(), sched_next_occurrence(series, occurrences[i] + 1)) << c.start;
      // The last occurrence has no successor in the list, so there the engine's answer is the sole
      // measure.
      if (i + 1 < occurrences.size()) {
        EXPECT_EQ(date.as_int(), occurrences[i + 1]) << c.start;
      }
    }
  }
}

// A yearly series from 29 February, with its reminder on and off: it is
// changed and removed after its first day, and added once its start has
// passed; a common year's reminder is filed on 28 February (those whose
// moment has passed count as delivered).
TEST_F(ScheduleNoticeTest, LeapDaySeriesIsChangedAndRemovedAfterItsFirstDay) {
  const Fields leap = {{"startdate", "20240229"}, {"enddate", "20240229"}, {"starttime", "0900"},
                       {"endtime", "1000"},       {"event", "Day"},        {"repeat", "5"},
                       {"intervalkind", "y"},     {"interval", "1"},       {"alarmtime", "30"},
                       {"alarmcnt", "1"}};
  // Going back to this state makes the next added entry number 1 again, as modify() and remove()
  // require.
  const Snapshot clean = snapshot();
  for (const char* alarm : {"1", "0"}) {
    restore(clean);
    const Fields series = with(leap, {{"alarm", alarm}});
    // With the alarm off the same steps must run through and file nothing.
    const auto filed = [alarm](const char* moment) { return *alarm == '1' ? Moments{moment} : Moments{}; };
    set_today(2024, 1, 2);
    ASSERT_EQ(add(series), 0) << alarm;
    expect_filed_ahead(filed("20240229083000"), "added");
    set_today(2024, 3, 1);
    ASSERT_EQ(modify(with(series, {{"event", "Day 2"}})), 0) << alarm;
    expect_filed_ahead(filed("20250228083000"), "changed after its first day");
    // After 28 February in 2025, 2026 and 2027 the series returns to the 29th in 2028, because the
    // steps count from the first day and not from the last occurrence.
    set_today(2027, 3, 1);
    ASSERT_EQ(modify(series), 0) << alarm;
    expect_filed_ahead(filed("20280229083000"), "changed in the year before a leap year");
    set_today(2028, 3, 1);
    ASSERT_EQ(remove(), 0) << alarm;
    expect_filed_ahead({}, "removed");

    restore(clean);
    // Here the series is already a year old when added: its days in 2024 and 2025 are past, so 28
    // February 2026 comes next.
    set_today(2025, 3, 1);
    ASSERT_EQ(add(series), 0) << alarm;
    expect_filed_ahead(filed("20260228083000"), "added after its start");
    ASSERT_EQ(remove(), 0) << alarm;
    expect_filed_ahead({}, "removed after its start");
  }
}

// The reminder of a monthly series from the 31st names the occurrence it
// stands for: 31 March, not the 28th that a step from February would give.
TEST_F(ScheduleNoticeTest, MonthEndReminderNamesTheOccurrence) {
  // On 1 March the occurrences of 31 January and 29 February are over, which leaves 31 March as
  // the next one.
  set_today(2024, 3, 1);
  ASSERT_EQ(add({{"startdate", "20240131"}, {"enddate", "20240131"}, {"starttime", "0900"}, {"event", "Close"},
                 {"repeat", "5"}, {"intervalkind", "m"}, {"interval", "1"}, {"alarm", "1"}, {"alarmtime", "30"},
                 {"alarmcnt", "1"}}),
            0);
  std::string texts;
  EXPECT_EQ(spool_moments(&texts), Moments{"20240331083000"});
  DateValue when;
  std::string named;
  ASSERT_EQ(when.set("20240331"), 0);
  // The expected text comes from the formatter the notice itself uses, so the check does not
  // depend on how dates are written.
  ASSERT_EQ(date_value_format_ymd(when, named), 0);
  EXPECT_NE(texts.find(named), std::string::npos) << texts;
}

TEST_F(ScheduleNoticeTest, EveryFaultLeavesEntrySpoolAndIndexesAsTheyWere) {
  // The user's first entry: the schedule index is created too.
  inject_every_fault([&] { return add(with(kEntry, {{"alarm", "0"}})); }, [&] { expect_filed({}, "add"); });
  inject_every_fault([&] { return add(kEntry); }, [&] { expect_filed({"20240110083000", "20240111083000"}, "add"); });
  // Moving and removing need an entry to work on, so this one is added without faults first.
  ASSERT_EQ(add(kEntry), 0);
  // Only the date changes here; the start stays at 09:00, hence 08:30 on the 12th and 13th.
  const Fields moved = with(kEntry, {{"startdate", "20240112"}, {"enddate", "20240112"}});
  inject_every_fault([&] { return modify(moved); },
                     [&] { expect_filed({"20240112083000", "20240113083000"}, "move"); });
  inject_every_fault([&] { return remove(); }, [&] { expect_filed({}, "remove"); });
}

}  // namespace
}  // namespace tlv
