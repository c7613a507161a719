/*
 * Checks ScheduleEntry from setting single fields up to its behaviour inside a stored file. Tests
 * on the fixture put text into sch/test, act on it through a DataStore and compare the bytes left
 * behind; the others work on entries in memory or on a DataFile read from a string. Field results,
 * validate, check_repeat and the double-booking check are mostly driven by tables that pair input
 * with the expected code. Double booking is asked by several routes, through an insert, over
 * records parsed at once and over records whose lines still wait, and the routes have to agree. A
 * test that updates or rewrites the file closes the store's files before it reads the text back.
 */
#include "schedule/schedule_entry.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "schedule/calendar_settings.h"
#include "schedule/codes.h"
#include "schedule/schedule_occurrences.h"
#include "schedule/schedule_test_support.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using schedule_test::crlf;

// An owner class with a file: sch/test.
class TestEntry : public ScheduleEntry {
 public:
  // The insert, update and purge tests reach the file through this path, so it has to match the
  // name given to put_lines and get.
  int path(std::string& out) const override {
    out = "sch/test";
    return 0;
  }
  // The directory depends on the id the object holds at the time of the call; with id text 1 the
  // result is sch/att/1.
  int attachment_dir(std::string& out) const override {
    out = "sch/att/" + std::string(id_text());
    return 0;
  }
  // Gives back the derived type rather than a plain ScheduleEntry, so an object made this way
  // still answers sch/test as its path.
  std::unique_ptr<DataObject> new_empty() const override { return std::make_unique<TestEntry>(); }
};

// Adds the two steps the file-backed tests share: filling in a one-day timed entry and inserting
// it through a store of its own.
class ScheduleEntryTest : public schedule_test::ScheduleTest {
 protected:
  // The ASSERT macros need a function returning void, and a failure leaves only this helper, so
  // the calling test carries on with a partly filled entry. The entry field is set on the member
  // itself because set_field answers kUnknownKey for that key, as SetByKey shows.
  static void one_day(ScheduleEntry& e, const char* date, const char* from, const char* to) {
    ASSERT_EQ(e.set_field("startdate", date), 0);
    ASSERT_EQ(e.set_field("enddate", date), 0);
    ASSERT_EQ(e.set_field("starttime", from), 0);
    ASSERT_EQ(e.set_field("endtime", to), 0);
    ASSERT_EQ(e.entry.set("3"), 0);
  }
  // The store lives only for this call. The caller reads sch/test straight after it, so the new
  // record has to be in the file by the time the store is destroyed.
  int insert(ScheduleEntry& e) {
    DataStore store;
    return store.insert(e);
  }
};

// Written with bare LF for reading; crlf turns it into the CRLF text the file holds. Key order is
// part of the expectation, and so are the lists: an empty one still appears as an object line
// followed by end. The last end closes the record itself.
const char* const kOneDayRecord =
    "object 1\nstartdate=20240105\nenddate=20240105\nstarttime=0900\nendtime=1000\nlank=\nlevel=0\nevent=会議\n"
    "entry=3\ncreuser=3\nflag=0\ndaycolor=#6464ff\nobject dates\nend\nobject deldates\nend\n"
    "object otherto\n_item=4\n_item=5\nend\nobject otherscheduleid\n_item=11\n_item=12\nend\n"
    "object gids\nend\nobject gsids\nend\nobject pids\nend\nobject psids\nend\nend\n";

// Shows which lines depend on the data: this entry was given no times and no creuser, so those
// three keys are absent, while lank stays as an empty line. The event field was never set and is
// written as two hyphens.
const char* const kWeeklyRecord =
    "object 2\nstartdate=20240106\nenddate=20240301\nlank=\nlevel=0\nevent=--\nrepeat=2\neveryweek=0\n"
    "everyweekday=6\nrepeatlimit=2\nentry=3\nflag=0\ndaycolor=#6464ff\napprovreq=1\nobject dates\nend\n"
    "object deldates\n_item=20240113\nend\nobject otherto\n_item=3\n_item=4\nend\n"
    "object otherscheduleid\n_item=21\n_item=22\nend\n"
    "object gids\nend\nobject gsids\nend\nobject pids\nend\nobject psids\nend\nend\n";

// Both inserts go to the same file, so the second entry becomes object 2 and the file must equal
// the two constants joined. A change to key order, default values or line ends shows up here
// first.
TEST_F(ScheduleEntryTest, WritesRecordsByteForByte) {
  TestEntry e;
  one_day(e, "20240105", "0900", "1000");
  e.set_field("event", "会議");
  e.creuser.set("3");
  // The repeated 4 is dropped and the first order kept, leaving 4 and 5. That matches the two
  // otherscheduleid items set next, which matters because the reader empties both lists when their
  // lengths differ.
  for (const char* id : {"4", "5", "4"}) e.set_field("otherto", id);
  for (const char* id : {"11", "12"}) e.set_field("otherscheduleid", id);
  ASSERT_EQ(insert(e), 0);
  TestEntry r;
  // Dates are stored as eight digits whatever form they arrive in: 2024/01/06 is written as
  // 20240106, and 2024-01-13 in the list below as 20240113.
  ASSERT_EQ(r.set_field("startdate", "2024/01/06"), 0);
  // Describes every Saturday from 20240106 until 20240301 with 20240113 left out: weekday 6 is
  // Saturday, and repeatlimit 2 is the value that makes enddate the end of the series.
  for (const auto& [key, text] : {std::pair{"repeat", "2"}, {"everyweek", "0"}, {"everyweekday", "6"},
                                  {"repeatlimit", "2"}, {"enddate", "20240301"}, {"deldates", "2024-01-13"}}) {
    ASSERT_EQ(r.set_field(key, text), 0) << key;
  }
  // Approval is asked of participants; the registrant takes part.
  r.approvreq.set("1");
  for (const char* id : {"3", "4"}) r.set_field("otherto", id);
  for (const char* id : {"21", "22"}) r.set_field("otherscheduleid", id);
  ASSERT_EQ(r.entry.set("3"), 0);
  ASSERT_EQ(insert(r), 0);
  EXPECT_EQ(get("sch/test"), crlf(std::string(kOneDayRecord) + kWeeklyRecord));
  // The insert fills in the object as well as the text it writes, so the caller sees the replaced
  // event value afterwards.
  EXPECT_STREQ(r.event.c_str(), "--");
  expect_canonical("sch/test");
}

TEST_F(ScheduleEntryTest, ReadsBackWhatItWroteAndKeepsUnknownKeys) {
  // Position 9 is just past "object 1" and its line break, so the extra key becomes the first line
  // inside the record. No field of the class has that key, and it must survive the update.
  put_lines("sch/test", std::string(kOneDayRecord).insert(9, "custom=kept\n"));
  TestEntry e;
  ASSERT_EQ(e.open(1, "3"), 0);
  EXPECT_STREQ(e.event.c_str(), "会議");
  EXPECT_EQ(e.otherto.count(), 2);
  EXPECT_EQ(e.otherscheduleid.count(), 2);
  // The stored record has no detail line, so the update has to add a key as well as carry over the
  // ones it read.
  ASSERT_EQ(e.set_field("detail", "x"), 0);
  DataStore update;
  ASSERT_EQ(update.update(e, 1), 0);
  // Unlike in insert() above, the store is still alive when the file is read back, so its files
  // have to be closed first.
  ASSERT_EQ(update.close_all_files(), 0);
  const std::string written = get("sch/test");
  EXPECT_NE(written.find("custom=kept\r\n"), std::string::npos);
  EXPECT_NE(written.find("detail=x\r\n"), std::string::npos);
  expect_canonical("sch/test");
}

TEST_F(ScheduleEntryTest, ReaderMendsOldForms) {
  // The record has the old lank value, an old icon number, and three otherto items against two
  // otherscheduleid items. Each is put right while reading, and the update then writes the mended
  // form.
  put_lines("sch/test",
            "object 1\nstartdate=20240105\nenddate=20240105\nlank=2\niconno=24\n"
            "object otherto\n_item=1\n_item=2\n_item=3\nend\nobject otherscheduleid\n_item=7\n_item=8\nend\nend\n");
  TestEntry e;
  ASSERT_EQ(e.open(1, "3"), 0);
  // The value of lank moves to rankflg on reading, and icon number 24 is read as 22.
  EXPECT_STREQ(e.rankflg.c_str(), "2");
  EXPECT_STREQ(e.iconno.c_str(), "22");
  // With three items on one side and two on the other, neither list is kept. The two-and-two
  // record in the test above keeps both.
  EXPECT_EQ(e.otherto.count(), 0);
  EXPECT_EQ(e.otherscheduleid.count(), 0);
  ASSERT_EQ(e.entry.set("3"), 0);
  DataStore update;
  ASSERT_EQ(update.update(e, 1), 0);
  ASSERT_EQ(update.close_all_files(), 0);
  // The expected order follows from how an update treats keys: lank and iconno were in the record
  // and stay where they were, lank now empty, while rankflg is new and comes after them.
  const std::string written = get("sch/test");
  // An existing key keeps its place in the record.
  EXPECT_NE(written.find("lank=\r\niconno=22\r\nrankflg=2\r\n"), std::string::npos) << datafile_test::show(written);
  EXPECT_NE(written.find("object otherto\r\nend\r\n"), std::string::npos);
}

// Covers what set_field takes by key. Keys match without regard to case. Dates are checked against
// the calendar, so 2024/2/29 passes in a leap year while month 13 and day 32 are refused. An
// endtime of 2400 is accepted, but a starttime of 2430 or of 2460 is not. Fields such as entry,
// srcsid and creuser exist as members yet are unknown as keys, so code that owns them has to set
// them directly.
TEST(ScheduleEntryKeysTest, SetByKey) {
  struct Case {
    const char* key;
    const char* text;
    int rc;
  } cases[] = {
      {"id", "12", 0},          {"id", "x1", kNotNumber},      {"STARTDATE", "2024/2/29", 0},
      {"startdate", "", kRequiredEmpty}, {"startdate", "20241301", kDateRefusedInteger}, {"enddate", "20240232", kDateRefusedInteger},
      {"starttime", "2460", kTimeRefusedInteger}, {"starttime", "2430", kTimeRefusedInteger}, {"endtime", "2400", 0},
      {"repeat", "7", kScheduleValueRefused},  {"entry", "5", kUnknownKey},       {"srcsid", "5", kUnknownKey},
      {"srctarget", "5", kUnknownKey},  {"srctype", "u", kUnknownKey},     {"approvsts", "1", kUnknownKey},
      {"creuser", "4", kUnknownKey},    {"dates", "20240230", kDateRefusedInteger}, {"otherto", "abc", kNotNumber},
      {"place", "x", 0},        {"nosuch", "x", kUnknownKey},
  };
  for (const Case& c : cases) {
    // A new entry for each case keeps a value accepted earlier from influencing a later result.
    ScheduleEntry e;
    EXPECT_EQ(e.set_field(c.key, c.text), c.rc) << c.key << "=" << c.text;
  }
  ScheduleEntry e;
  // A refused value does not leave the earlier one standing: after 2 is accepted and 7 refused,
  // repeat is empty. A caller that ignores the code loses the old value.
  e.set_field("repeat", "2");
  EXPECT_EQ(e.set_field("repeat", "7"), kScheduleValueRefused);
  EXPECT_TRUE(e.repeat.is_empty());
  // The dates list drops duplicates, so three calls with two different days leave two items.
  for (const char* d : {"20240105", "20240105", "20240106"}) e.set_field("dates", d);
  EXPECT_EQ(e.dates.count(), 2);
  // The gsids list, unlike dates, keeps duplicates: the same id given twice counts as two.
  for (const char* id : {"9", "9"}) e.set_field("gsids", id);
  EXPECT_EQ(e.gsids.count(), 2);
  // Each part is padded to two digits before they are joined, so 9 and 5 give 0905. A key that
  // does not name one of the time fields is answered with kUnknownKey.
  EXPECT_EQ(e.set_time_parts("starttime", "9", "5"), 0);
  EXPECT_STREQ(e.starttime.c_str(), "0905");
  EXPECT_EQ(e.set_time_parts("other", "9", "5"), kUnknownKey);
}

TEST(ScheduleEntryValidationTest, Codes) {
  // Each row differs from a valid entry in one respect, so its code points at one rule. Start and
  // end time are compared only within a single day: 1800 to 0900 passes over three days and fails
  // on one. For the unit, the minutes must be a multiple of it, so 0915 fits 15 but 0910 does not,
  // and an end of 1003 fails a unit of 5. Units 5, 10 and 15 have codes of their own; 30 gets the
  // general one.
  struct Case {
    const char* what;
    const char* start;
    const char* end;
    const char* from;
    const char* to;
    int unit;         // 0: no settings attached
    const char* level;
    int rc;
  } cases[] = {
      {"no end date", "20240105", "", "", "", 0, "0", kRequiredEmpty},
      {"end before start", "20240105", "20240104", "", "", 0, "0", kEntryEndBeforeStart},
      {"three days, late start time", "20240105", "20240107", "1800", "0900", 0, "0", 0},
      {"one day, late start time", "20240105", "20240105", "1800", "0900", 0, "0", kEntryEndTimeBeforeStart},
      {"unit 15, 0910", "20240105", "20240105", "0910", "", 15, "0", kEntryNot15Minutes},
      {"unit 15, 0915", "20240105", "20240105", "0915", "", 15, "0", 0},
      {"unit 10, 0930", "20240105", "20240105", "0930", "", 10, "0", 0},
      {"unit 10, 0935", "20240105", "20240105", "0935", "", 10, "0", kEntryNot10Minutes},
      {"unit 5, end 1003", "20240105", "20240105", "1000", "1003", 5, "0", kEntryNot5Minutes},
      {"unit 30, 1015", "20240105", "20240105", "1015", "", 30, "0", kEntryNotUnit},
      {"private forbidden", "20240105", "20240105", "", "", 10, "1", kEntryPrivateRefused},
  };
  for (const Case& c : cases) {
    ScheduleSettings settings;
    // For a unit of 0 the settings object is still filled in, with 10, but it is never attached,
    // so validate runs without one.
    settings.set_field("unit", std::to_string(c.unit == 0 ? 10 : c.unit).c_str());
    // With this value a level of 1 is refused once the settings are attached; the rows with level
    // 0 are not affected by it.
    settings.set_field("openperm", "2");
    settings.keep_period().set_int(0);  // no retention cutoff against the real clock
    ScheduleEntry e;
    // Setter results are not looked at here, since one row passes an empty end date on purpose and
    // it is validate that must report it.
    e.set_field("startdate", c.start);
    e.set_field("enddate", c.end);
    e.set_field("starttime", c.from);
    e.set_field("endtime", c.to);
    e.set_field("level", c.level);
    // Attached by pointer, so settings is declared before the entry and outlives it in each round.
    if (c.unit != 0) e.attach_settings(&settings);
    EXPECT_EQ(e.validate(), c.rc) << c.what;
  }
}

TEST(ScheduleEntryValidationTest, OldestDateAndReservationLimit) {
  ScheduleEntry e;
  e.set_field("startdate", "20240105");
  e.set_field("enddate", "20240105");
  // The entry ends on 20240105, before this date, and is refused. Setting the field back to 0
  // switches the rule off for the rest of the test.
  e.oldest_date = 20240201;
  EXPECT_EQ(e.validate(), kEntryEndBeforeOldest);
  e.oldest_date = 0;
  FacilitySettings settings;
  settings.set_field("reservlimit", "2");
  // As in the test above, a keep period of 0 rules out a retention cutoff, so the answers below
  // come from the reservation limit alone.
  settings.keep_period().set_int(0);
  e.attach_settings(&settings);
  // The current day is given as a field, which keeps the result independent of the clock. Two
  // months from 20231105 is 20240105, the entry's own day, and that is already refused; with
  // 20231106 the limit moves to 20240106 and the entry passes. The limit day itself is therefore
  // outside.
  e.today = "20231105";
  EXPECT_EQ(e.validate(), kEntryBeyondLimit);
  // validate also leaves the limit that applied in the entry, as text.
  EXPECT_STREQ(e.limit_months.c_str(), "2");
  e.today = "20231106";
  EXPECT_EQ(e.validate(), 0);
  // Repeating without an end while a limit applies.
  e.set_field("repeat", "1");
  EXPECT_EQ(e.validate(), kEntryBeyondLimit);
}

TEST(ScheduleEntryRepeatTest, RepeatCheckCodes) {
  // Rows give only the fields that matter, on top of a start of 20240105. The setters accept a
  // weekday of 9, an interval of 0 and a repeat of 6; it is check_repeat that refuses them. A rule
  // can be complete and still name no day: from 20240105 to 20240228 the Fridays are 5, 12, 19 and
  // 26 January and 2, 9, 16 and 23 February, so no month has a fifth, and in the last refused row
  // both days of the range are deleted.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> fields;
    int oldest;
    int rc;
  } cases[] = {
      {"weekly without weekday", {{"repeat", "2"}, {"everyweek", "1"}}, 0, kEntryNoWeek},
      {"weekly with weekday 9", {{"repeat", "2"}, {"everyweek", "1"}, {"everyweekday", "9"}}, 0, kEntryNoWeek},
      {"monthly without day", {{"repeat", "3"}}, 0, kEntryNoMonthDay},
      {"dates without dates", {{"repeat", "4"}}, 0, kEntryNoDates},
      {"interval without unit", {{"repeat", "5"}, {"interval", "2"}}, 0, kEntryNotInterval},
      {"interval of 0", {{"repeat", "5"}, {"intervalkind", "d"}, {"interval", "0"}}, 0, kEntryNoInterval},
      {"limited without end", {{"repeat", "1"}, {"repeatlimit", "2"}}, 0, kEntryNoRepeatEnd},
      {"end before start", {{"repeat", "1"}, {"repeatlimit", "2"}, {"enddate", "20240101"}}, 0, kEntryRepeatEndBeforeStart},
      {"end before oldest", {{"repeat", "1"}, {"repeatlimit", "2"}, {"enddate", "20240201"}}, 20240301, kEntryEndBeforeOldest},
      {"weekday set", {{"repeat", "6"}}, 0, kEntryNoOccurrence},
      {"fifth Friday in no month of the range",
       {{"repeat", "2"}, {"everyweek", "5"}, {"everyweekday", "5"}, {"repeatlimit", "2"}, {"enddate", "20240228"}}, 0, kEntryNoOccurrence},
      {"every day excluded",
       {{"repeat", "1"}, {"repeatlimit", "2"}, {"enddate", "20240106"}, {"deldates", "20240105"}, {"deldates", "20240106"}}, 0, kEntryNoOccurrence},
      {"daily", {{"repeat", "1"}}, 0, 0},
      {"dates", {{"repeat", "4"}, {"dates", "20240301"}, {"dates", "20240201"}}, 0, 0},
  };
  for (const Case& c : cases) {
    ScheduleEntry e;
    e.set_field("startdate", "20240105");
    // Asserted so that the code checked below comes from check_repeat and not from a field that
    // was never set.
    for (const auto& [key, text] : c.fields) ASSERT_EQ(e.set_field(key, text), 0) << c.what << " " << key;
    e.oldest_date = c.oldest;
    EXPECT_EQ(e.check_repeat(), c.rc) << c.what;
  }
  // For a list of dates the check also rewrites the entry: startdate moves from 20240105 to the
  // earliest date, 20240201, although that one was added second, and repeatlimit becomes 1.
  ScheduleEntry d;
  d.set_field("startdate", "20240105");
  for (const auto& [key, text] : {std::pair{"repeat", "4"}, {"dates", "20240301"}, {"dates", "20240201"}}) d.set_field(key, text);
  ASSERT_EQ(d.check_repeat(), 0);
  EXPECT_STREQ(d.startdate.c_str(), "20240201");
  EXPECT_STREQ(d.repeatlimit.c_str(), "1");
}

TEST_F(ScheduleEntryTest, DoubleBookingAgainstTheFile) {
  // One setup serves all the cases: record 1 is all-day, record 2 is timed, and record 3 is
  // all-day but refused through approvsts 2.
  put_lines("sch/test",
            "object 1\nstartdate=20240105\nenddate=20240105\nend\n"
            "object 2\nstartdate=20240106\nenddate=20240106\nstarttime=0900\nendtime=1000\nend\n"
            "object 3\nstartdate=20240107\nenddate=20240107\napprovsts=2\nend\n");
  // All-day entries conflict only with all-day ones and timed entries only with timed ones, so the
  // second and third rows pass on days that are already taken. 0930 to 1030 collides with record 2
  // because that one runs until 1000.
  struct Case {
    const char* what;
    const char* date;
    const char* from;
    const char* to;
    int rc;
  } cases[] = {
      {"two all-day entries", "20240105", "", "", kEntryOverlaps},
      {"timed against all-day", "20240105", "0900", "1000", 0},
      {"all-day against timed", "20240106", "", "", 0},
      {"timed against timed", "20240106", "0930", "1030", kEntryOverlaps},
      {"refused entry never conflicts", "20240107", "", "", 0},
  };
  for (const Case& c : cases) {
    TestEntry e;
    e.set_field("startdate", c.date);
    e.set_field("enddate", c.date);
    e.set_field("starttime", c.from);
    e.set_field("endtime", c.to);
    e.entry.set("3");
    // The double-booking check takes part in the insert only with this flag off. The insert then
    // returns the check's code in place of 0.
    e.skip_conflict_check = false;
    DataStore store;
    EXPECT_EQ(store.insert(e), c.rc) << c.what;
    store.mark_failed();
  }
}

// The double-booking answer for one entry asking against one other record
// of the file, through an add into the store and through the check over
// the same text parsed at once: each case the same code both ways.
TEST_F(ScheduleEntryTest, DoubleBookingTable) {
  using Fields = std::vector<std::pair<const char*, const char*>>;
  const Fields all_day_5 = {{"startdate", "20240105"}, {"enddate", "20240105"}};
  const Fields morning_5 = {{"startdate", "20240105"}, {"enddate", "20240105"}, {"starttime", "0930"},
                            {"endtime", "1030"}};
  // Start and end are equal, which makes an entry of no length; the rows using it settle what such
  // an entry overlaps.
  const Fields instant_5 = {{"startdate", "20240105"}, {"enddate", "20240105"}, {"starttime", "0900"},
                            {"endtime", "0900"}};
  // Falls on each Friday from 20240105 on, without an end. Of the one-offs it is asked against,
  // 20240112 is a Friday and 20240111 a Thursday.
  const Fields weekly_fri = {{"startdate", "20240101"}, {"repeat", "2"}, {"everyweek", "0"},
                             {"everyweekday", "5"}, {"starttime", "0930"}, {"endtime", "1030"}};
  // A null other means that the file holds nothing but record 5; otherwise the lines become record
  // 9.
  struct Case {
    const char* what;
    Fields asking;
    const char* other;  // the other record's lines after its object line
    int rc;
  };
  // Timed entries overlap when each starts before the other ends, so 0930 to 1030 does not meet
  // one ending at 0930 or starting at 1030. By the same comparison an instant at 0900 falls inside
  // 0830 to 0930 but not in 0900 to 1000; two equal instants overlap as a case of their own. An
  // entry with only one of its times still counts as timed. A waiting entry (approvsts 1) blocks,
  // a refused one (2) does not, and a deleted day takes that occurrence out of a series.
  const Case cases[] = {
      {"all-day on the same day", all_day_5, "startdate=20240105\nenddate=20240105\n", kEntryOverlaps},
      {"all-day on the next day", all_day_5, "startdate=20240106\nenddate=20240106\n", 0},
      {"all-day within a span of days", all_day_5, "startdate=20240104\nenddate=20240106\n", kEntryOverlaps},
      {"all-day against a span ending the day before", all_day_5, "startdate=20240102\nenddate=20240104\n", 0},
      {"all-day against timed", all_day_5, "startdate=20240105\nenddate=20240105\nstarttime=0900\nendtime=1000\n",
       0},
      {"timed against all-day", morning_5, "startdate=20240105\nenddate=20240105\n", 0},
      {"timed overlapping", morning_5, "startdate=20240105\nenddate=20240105\nstarttime=0900\nendtime=1000\n",
       kEntryOverlaps},
      {"timed inside", morning_5, "startdate=20240105\nenddate=20240105\nstarttime=0945\nendtime=1000\n",
       kEntryOverlaps},
      {"timed ending as it starts", morning_5,
       "startdate=20240105\nenddate=20240105\nstarttime=0830\nendtime=0930\n", 0},
      {"timed starting as it ends", morning_5,
       "startdate=20240105\nenddate=20240105\nstarttime=1030\nendtime=1130\n", 0},
      {"timed on another day", morning_5, "startdate=20240106\nenddate=20240106\nstarttime=0900\nendtime=1000\n",
       0},
      {"timed in other date forms", morning_5,
       "startdate=2024/01/05\nenddate=2024/1/5\nstarttime=9:30\nendtime=10:30\n", kEntryOverlaps},
      {"timed over the night before", morning_5, "startdate=20240104\nenddate=20240105\nstarttime=2300\n",
       kEntryOverlaps},
      {"timed with an end time alone", morning_5, "startdate=20240105\nenddate=20240105\nendtime=1000\n",
       kEntryOverlaps},
      {"the same instant", instant_5, "startdate=20240105\nenddate=20240105\nstarttime=0900\nendtime=0900\n",
       kEntryOverlaps},
      {"an instant at an hour's start", instant_5,
       "startdate=20240105\nenddate=20240105\nstarttime=0900\nendtime=1000\n", 0},
      {"an instant inside an hour", instant_5,
       "startdate=20240105\nenddate=20240105\nstarttime=0830\nendtime=0930\n", kEntryOverlaps},
      {"refused", morning_5, "startdate=20240105\nenddate=20240105\nstarttime=0900\nendtime=1000\napprovsts=2\n", 0},
      {"waiting for approval", morning_5,
       "startdate=20240105\nenddate=20240105\nstarttime=0900\nendtime=1000\napprovsts=1\n", kEntryOverlaps},
      {"the entry's own record", morning_5, nullptr, 0},
      {"weekly on its weekday", morning_5,
       "startdate=20240101\nrepeat=2\neveryweek=0\neveryweekday=5\nstarttime=0900\nendtime=1000\n", kEntryOverlaps},
      {"weekly on another weekday", morning_5,
       "startdate=20240101\nrepeat=2\neveryweek=0\neveryweekday=4\nstarttime=0900\nendtime=1000\n", 0},
      {"weekly without that day", morning_5,
       "startdate=20240101\nrepeat=2\neveryweek=0\neveryweekday=5\nstarttime=0900\nendtime=1000\n"
       "object deldates\n_item=20240105\nend\n",
       0},
      {"weekly ended before", morning_5,
       "startdate=20231201\nrepeat=2\neveryweek=0\neveryweekday=5\nrepeatlimit=2\nenddate=20231231\n"
       "starttime=0900\nendtime=1000\n",
       0},
      {"daily all-day", all_day_5, "startdate=20240101\nrepeat=1\n", kEntryOverlaps},
      {"dates naming the day", all_day_5, "startdate=20240101\nrepeat=4\nobject dates\n_item=20240105\nend\n",
       kEntryOverlaps},
      {"dates not naming the day", all_day_5, "startdate=20240101\nrepeat=4\nobject dates\n_item=20240108\nend\n",
       0},
      {"weekly asking against a one-off on its day", weekly_fri,
       "startdate=20240112\nenddate=20240112\nstarttime=1000\nendtime=1100\n", kEntryOverlaps},
      {"weekly asking against a one-off on another day", weekly_fri,
       "startdate=20240111\nenddate=20240111\nstarttime=1000\nendtime=1100\n", 0},
      {"weekly asking against weekly", weekly_fri,
       "startdate=20240201\nrepeat=2\neveryweek=0\neveryweekday=5\nstarttime=1000\nendtime=1100\n", kEntryOverlaps},
      {"a date its setter refuses", all_day_5, "startdate=20241340\nenddate=20240105\n", 0},
      {"a line begun by blanks", morning_5,
       "startdate=20240105\n  enddate=20240105\nstarttime=0900\nendtime=1000\n", kEntryOverlaps},
  };
  for (const Case& c : cases) {
    // Record 9 is the other entry; the entry asking is record 5.
    const std::string other = c.other != nullptr ? std::string("object 9\n") + c.other + "end\n" : "";
    // Record 5 is all-day on 20240301 and decides no case: the one-offs ask about 20240105, and
    // the weekly entry, which does fall on that Friday, is timed.
    put_lines("sch/test", "object 5\nstartdate=20240301\nenddate=20240301\nend\n" + other);
    TestEntry e;
    // Asserted here because a field that failed to set would change the question; the second copy
    // below is given the same values.
    for (const auto& [key, text] : c.asking) ASSERT_EQ(e.set_field(key, text), 0) << c.what << " " << key;
    ASSERT_EQ(e.entry.set("3"), 0);
    e.skip_conflict_check = false;
    DataStore store;
    EXPECT_EQ(store.insert(e), c.rc) << c.what;
    store.mark_failed();
    // The same over the record read at once, asked as record 5.
    DataFile parsed;
    // The text is built from the same pieces as the file above, so a difference between the two
    // answers can only come from the route taken.
    ASSERT_EQ(read_data_text(parsed, crlf("object 5\nstartdate=20240301\nenddate=20240301\nend\n" + other), {},
                             FieldReading::AtOnce),
              0);
    TestEntry asking;
    for (const auto& [key, text] : c.asking) asking.set_field(key, text);
    // The id makes record 5 the asking entry's own, which the check must not hold against it.
    asking.set_id(5);
    EXPECT_EQ(asking.check_conflicts(parsed), c.rc) << c.what << ", parsed at once";
  }
}

TEST(ScheduleEntryOccurrenceTest, OnADayAndInARange) {
  // Saturdays from 20240101 at 0900 to 1000, without 20240113.
  ScheduleEntry weekly;
  for (const auto& [key, text] : {std::pair{"startdate", "20240101"}, {"repeat", "2"}, {"everyweek", "0"},
                                  {"everyweekday", "6"}, {"deldates", "20240113"}, {"starttime", "0900"},
                                  {"endtime", "1000"}}) {
    weekly.set_field(key, text);
  }
  // The last argument is the weekday of the date, counted from 0 for Sunday, so 20240106 goes with
  // 6 and 20240107 with 0. The caller passes the two together and they have to agree. 20240113 has
  // the right weekday but is a deleted day.
  EXPECT_TRUE(sched_occurs_on(weekly, 20240106, 6));
  EXPECT_FALSE(sched_occurs_on(weekly, 20240113, 6));
  EXPECT_FALSE(sched_occurs_on(weekly, 20240107, 0));
  // Over one day the exact test finds the timed entry.
  EXPECT_TRUE(sched_occurs_in_range(weekly, 20240120, 20240120, true));
  // Monday to Friday holds no Saturday. Without the exact test the answer is still true, because
  // the range lies within the life of the series; false in the last argument therefore means "may
  // occur".
  EXPECT_TRUE(sched_occurs_in_range(weekly, 20240108, 20240112, false));
  // With the exact test the days themselves are looked at and none is a Saturday. A range that
  // ends before the start date, as in the next line, is ruled out even without it.
  EXPECT_FALSE(sched_occurs_in_range(weekly, 20240108, 20240112, true));
  EXPECT_FALSE(sched_occurs_in_range(weekly, 20231201, 20231231, false));

  ScheduleEntry set;
  set.set_field("startdate", "20240101");
  set.set_field("repeat", "6");
  EXPECT_FALSE(sched_occurs_on(set, 20240101, 1));  // no weekday is ever selected

  // A one-off over several days occurs on each day from its start to its end, whatever the
  // weekday: 20240107 is inside, 20240109 is one day past the end.
  ScheduleEntry trip;
  trip.set_field("startdate", "20240105");
  trip.set_field("enddate", "20240108");
  EXPECT_TRUE(sched_occurs_on(trip, 20240107, 0));
  EXPECT_FALSE(sched_occurs_on(trip, 20240109, 2));
  // A change to one day needs a date on which the entry occurs. For AllDays the same date is
  // accepted, since the change does not hang on it.
  EXPECT_EQ(trip.check_occurrence(trip, ChangeScope::ThisDay, "20240109"), kEntryNotOccurrence);
  EXPECT_EQ(trip.check_occurrence(trip, ChangeScope::AllDays, "20240109"), 0);
}

TEST(ScheduleEntryMiscTest, SortKeyCopyAndCompletedTimes) {
  // The key is padded text in a fixed order, not the order of the setters: the 3 of repeat comes
  // first, then the 2 of reserve, then the 7 of iconno, with zeros standing for fields that were
  // not set.
  ScheduleEntry e;
  e.set_field("repeat", "3");
  e.set_field("iconno", "7");
  e.set_field("reserve", "2");
  std::string key;
  e.sort_key(key);
  EXPECT_EQ(key, "003  0  0  20007");

  ScheduleEntry source;
  source.set_field("startdate", "20240105");
  source.set_field("event", "x");
  source.entry.set("3");
  source.srcsid.set("9");
  source.set_field("otherto", "4");
  ScheduleEntry target;
  // The second argument receives the copy. The event and entry fields come across, while srcsid
  // and the otherto list stay empty, so the copy is not tied to the source's links.
  EXPECT_EQ(source.copy_from(source, &target), 0);
  EXPECT_STREQ(target.event.c_str(), "x");
  EXPECT_STREQ(target.entry.c_str(), "3");
  EXPECT_TRUE(target.srcsid.is_empty());
  EXPECT_EQ(target.otherto.count(), 0);
  // Without a target the call is answered with a code before anything is copied.
  EXPECT_EQ(source.copy_from(source, nullptr), kMissingArgument);

  // Within one day a missing end becomes the start plus 30 minutes, held at 2400: 0900 gives 0930,
  // while 2350 would pass midnight and gives 2400. Over several days a missing end is 2400 of the
  // last day and a missing start is 0000 of the first.
  struct Case {
    const char *start, *end, *from, *to, *want_from, *want_to;
  } cases[] = {
      {"20240105", "20240105", "0900", "", "0900", "0930"},
      {"20240105", "20240105", "", "0010", "0000", "0010"},
      {"20240105", "20240105", "2350", "", "2350", "2400"},
      {"20240105", "20240107", "0900", "", "0900", "2400"},
      {"20240105", "20240107", "", "0900", "0000", "0900"},
  };
  for (const Case& c : cases) {
    ScheduleEntry t;
    t.set_field("startdate", c.start);
    t.set_field("enddate", c.end);
    t.set_field("starttime", c.from);
    t.set_field("endtime", c.to);
    EXPECT_EQ(t.complete_times(), 0);
    EXPECT_STREQ(t.starttime.c_str(), c.want_from) << c.start << c.end << c.from << c.to;
    EXPECT_STREQ(t.endtime.c_str(), c.want_to) << c.start << c.end << c.from << c.to;
  }
}

TEST_F(ScheduleEntryTest, PurgeDropsEntriesThatEndedBeforeTheOldestDate) {
  // Against 20240101, record 1 ended in 2023 and record 3 is a daily series limited to 20230110,
  // so both go. Record 2 has repeatlimit 1 and no end, record 4 still names 20240301, and record 5
  // lies after the date, so these stay although three of them or their series began earlier.
  const std::string lines =
      "object 1\nstartdate=20230105\nenddate=20230105\nend\n"
      "object 2\nstartdate=20230105\nrepeat=1\nrepeatlimit=1\nend\n"
      "object 3\nstartdate=20230105\nrepeat=1\nrepeatlimit=2\nenddate=20230110\nend\n"
      "object 4\nstartdate=20230105\nrepeat=4\nobject dates\n_item=20230105\n_item=20240301\nend\nend\n"
      "object 5\nstartdate=20240205\nenddate=20240205\nend\n";
  // Without a purge date the filter can drop nothing and is not asked:
  // the file stays as it was.
  const struct {
    // The gone strings include the line end, so that a search for one id cannot match the
    // beginning of a longer one.
    int oldest;
    bool may_drop;
    std::vector<const char*> gone;
  } cases[] = {
      {20240101, true, {"object 1\r\n", "object 3\r\n"}},
      {0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oldest);
    put_lines("sch/test", lines);
    const std::string before = get("sch/test");
    // This entry stands for no record. It only carries the purge date and is asked about the
    // others as the file is rewritten.
    TestEntry filter;
    filter.oldest_date = c.oldest;
    EXPECT_EQ(filter.may_drop_on_rewrite(), c.may_drop);
    DataStore store;
    // The file has to be opened for update before the rewrite, and closed before its text is read
    // back.
    ASSERT_EQ(store.open_update(filter, false), 0);
    ASSERT_EQ(store.rewrite_filtered(filter), 0);
    ASSERT_EQ(store.close_all_files(), 0);
    const std::string left = get("sch/test");
    if (c.gone.empty()) {
      EXPECT_EQ(left, before);
    }
    for (const char* gone : c.gone) EXPECT_EQ(left.find(gone), std::string::npos) << gone;
    for (const char* id : {"object 1\r\n", "object 2\r\n", "object 3\r\n", "object 4\r\n", "object 5\r\n"}) {
      // Compared as string_view because two const char pointers would be compared by address
      // rather than by content.
      const bool dropped = std::find_if(c.gone.begin(), c.gone.end(), [&](const char* g) {
                             return std::string_view(g) == id;
                           }) != c.gone.end();
      if (!dropped) {
        EXPECT_NE(left.find(id), std::string::npos) << id;
      }
    }
  }
}

// ---- The double-booking check over a file's lines ------------------------------------

// Other entries of every form a file may hold them in: one-offs over one day
// and several, timed and not, in dates and times their setters read or
// refuse, refused ones, and repeating ones.
const std::vector<std::string>& other_entries() {
  // Built once and handed out by reference, so callers may hold references to the strings in their
  // loops. Each string is only the inside of a record; the caller adds the object line and the
  // closing end. Repeated keys, a repeat of x and bare LF line ends are there on purpose, since
  // only agreement between readings is tested, not a particular answer.
  static const std::vector<std::string> entries = {
      "startdate=20240105\r\nenddate=20240105\r\n",
      "startdate=20240105\r\nenddate=20240105\r\nstarttime=0900\r\nendtime=1000\r\n",
      "startdate=20240105\r\nenddate=20240107\r\nstarttime=2300\r\n",
      "startdate=20240104\r\nenddate=20240106\r\n",
      "startdate=2024/01/05\r\nenddate=2024/1/5\r\nstarttime=9:30\r\nendtime=10:30\r\n",
      "startdate=20240105\r\nenddate=\r\nstarttime=0000\r\nendtime=0000\r\n",
      "startdate=20240105\r\nendtime=0930\r\n",
      "startdate=20241340\r\nenddate=20240105\r\nstarttime=0900\r\nendtime=1000\r\n",
      "startdate=20240105\r\nenddate=20240105\r\nstarttime=0960\r\nendtime=2500\r\n",
      "startdate=20240105\r\nenddate=20240105\r\napprovsts=2\r\n",
      "startdate=20240105\r\nenddate=20240105\r\napprovsts=1\r\nstarttime=1000\r\nendtime=1000\r\n",
      "enddate=20240105\r\nstarttime=0900\r\nendtime=1000\r\n",
      "startdate=20240105\r\nstartdate=20240301\r\nenddate=20240105\r\nenddate=20240301\r\n",
      "startdate=20240105\r\nenddate=20240105\r\nobject dates\r\n_item=20240301\r\nend\r\n",
      "startdate=20240105\r\nenddate=20240105\r\nrepeat=\r\nstarttime=0930\r\nendtime=1030\r\n",
      "startdate=20240101\r\nrepeat=2\r\neveryweek=0\r\neveryweekday=4\r\nstarttime=0900\r\nendtime=1000\r\n",
      "startdate=20240101\r\nrepeat=1\r\nrepeatlimit=2\r\nenddate=20240104\r\n",
      "startdate=20240101\r\nrepeat=4\r\nobject dates\r\n_item=20240105\r\nend\r\n",
      "startdate=20240101\r\nrepeat=x\r\nenddate=20240105\r\n",
      "startdate=20240105\r\n  enddate=20240105\r\n",
      "startdate=20240105\nenddate=20240105\n",
  };
  return entries;
}

// The entries whose overlap is asked: one-offs and repeating ones, timed and not.
std::vector<std::unique_ptr<ScheduleEntry>> asking_entries() {
  // Spread so that different records decide the answer: a plain day, two adjoining hours, the hour
  // just after midnight, a day far off, a short daily slot and a Thursday series, which falls on
  // 20240104 but not on 20240105.
  const std::vector<std::vector<std::pair<const char*, const char*>>> fields = {
      {{"startdate", "20240105"}, {"enddate", "20240105"}},
      {{"startdate", "20240105"}, {"enddate", "20240105"}, {"starttime", "0930"}, {"endtime", "1030"}},
      {{"startdate", "20240105"}, {"enddate", "20240105"}, {"starttime", "1000"}, {"endtime", "1100"}},
      {{"startdate", "20240106"}, {"enddate", "20240106"}, {"starttime", "0000"}, {"endtime", "0100"}},
      {{"startdate", "20240301"}, {"enddate", "20240301"}},
      {{"startdate", "20240101"}, {"repeat", "1"}, {"starttime", "0900"}, {"endtime", "0915"}},
      {{"startdate", "20240101"}, {"repeat", "2"}, {"everyweek", "0"}, {"everyweekday", "4"}},
  };
  std::vector<std::unique_ptr<ScheduleEntry>> out;
  for (const auto& entry : fields) {
    out.push_back(std::make_unique<ScheduleEntry>());
    for (const auto& [key, text] : entry) out.back()->set_field(key, text);
  }
  return out;
}

// The check over a record whose lines wait as read (peeked where they are
// plain) answers as over the same record parsed, for each entry asking.
TEST(ScheduleConflictCheckTest, PeekedRecordsAnswerAsParsedOnes) {
  const auto asking = asking_entries();
  for (const std::string& other : other_entries()) {
    const std::string text = "object 7\r\n" + other + "end\r\n";
    DataFile waiting;
    DataFile parsed;
    ASSERT_EQ(read_data_text(waiting, text, {}, FieldReading::OnUse), 0);
    ASSERT_EQ(read_data_text(parsed, text, {}, FieldReading::AtOnce), 0);
    // Establishes that the two files really hold the record in different states; otherwise the
    // comparison below would ask the same route twice. std::as_const keeps the look read-only, so
    // it gives the record no reason to be parsed.
    ASSERT_TRUE(std::as_const(waiting).current()->waiting());
    ASSERT_FALSE(std::as_const(parsed).current()->waiting());
    for (std::size_t i = 0; i < asking.size(); ++i) {
      // Only equality is required. A new record in other_entries needs no expected code, but it
      // cannot show that both answers are right.
      EXPECT_EQ(asking[i]->check_conflicts(waiting), asking[i]->check_conflicts(parsed))
          << "entry asking " << i << " against\n" << other;
    }
  }
}

// The lines of records that a reading by the lines' first bytes, or by
// the dates alone, could get wrong: each answers as the record parsed, for
// each entry asking, and the dates decide some of them.
TEST(ScheduleConflictCheckTest, CheapReadingsAnswerAsParsedOnes) {
  struct Case {
    const char* what;
    const char* lines;  // after the object line, before the record's end
  };
  // Each record is built so that a shortcut would go wrong. In "longer keys first" a match on the
  // beginning startdate alone would take 20240301 from startdatex and miss 20240105. Keys inside a
  // list belong to the list and not to the record, while a field may still follow a list and make
  // the record repeat. A line begun by a tab or blank, or ended by LF alone, breaks the plain form
  // the shortcuts count on.
  const Case cases[] = {
      {"keys in another order",
       "endtime=1000\r\nrepeat=\r\nstarttime=0900\r\nenddate=20240105\r\nstartdate=20240105\r\n"},
      {"longer keys first", "startdatex=20240301\r\nstartdate=20240105\r\nenddatex=20240301\r\nenddate=20240105\r\n"
                            "starttimes=0000\r\nrepeatlimit=2\r\nrepeat=\r\napprovstsx=2\r\n"},
      {"longer keys alone", "startdatex=20240105\r\nenddates=20240105\r\nrepeats=2\r\n"},
      {"a key without a value", "startdate=20240105\r\nenddate\r\nrepeat\r\n"},
      {"a key line in a list", "startdate=20240301\r\nenddate=20240301\r\nobject dates\r\n_item=20240105\r\n"
                               "startdate=20240105\r\nrepeat=1\r\nend\r\n"},
      {"an item naming the day", "startdate=20240301\r\nenddate=20240301\r\nobject dates\r\n_item=20240105\r\nend\r\n"},
      {"a field after a list", "startdate=20240301\r\nenddate=20240301\r\nobject dates\r\nend\r\nrepeat=1\r\n"},
      {"all-day", "startdate=20240105\r\nenddate=20240105\r\nevent=all day\r\n"},
      {"all-day far off", "startdate=20240801\r\nenddate=20240801\r\n"},
      {"weekly", "startdate=20240101\r\nrepeat=2\r\neveryweek=0\r\neveryweekday=5\r\n"},
      {"monthly", "startdate=20240101\r\nrepeat=3\r\neverymonth=5\r\nstarttime=0900\r\nendtime=1000\r\n"},
      {"dates without a deleted one", "startdate=20240101\r\nrepeat=4\r\nobject dates\r\n_item=20240105\r\n"
                                      "_item=20240301\r\nend\r\nobject deldates\r\n_item=20240105\r\nend\r\n"},
      {"a repeat begun long before", "startdate=20230101\r\nenddate=20230101\r\nrepeat=1\r\n"},
      {"over midnight into the day", "startdate=20240104\r\nenddate=20240105\r\nstarttime=2300\r\nendtime=0100\r\n"},
      {"over several days", "startdate=20240228\r\nenddate=20240302\r\n"},
      {"ending the day before", "startdate=20240103\r\nenddate=20240104\r\nstarttime=2200\r\nendtime=2400\r\n"},
      {"touching at the end", "startdate=20240105\r\nenddate=20240105\r\nstarttime=1030\r\nendtime=1130\r\n"},
      {"touching at the start", "startdate=20240105\r\nenddate=20240105\r\nstarttime=0800\r\nendtime=0930\r\n"},
      {"touching the next day", "startdate=20240105\r\nenddate=20240105\r\nstarttime=2300\r\nendtime=2400\r\n"},
      {"an end day its setter refuses", "startdate=20240105\r\nenddate=20240100\r\n"},
      {"an end before the start", "startdate=20240105\r\nenddate=20231231\r\n"},
      {"no start", "enddate=20240105\r\nstarttime=0900\r\nendtime=1000\r\n"},
      {"a start of other digits", "startdate=2024010\r\nenddate=20240105\r\n"},
      {"refused far off", "startdate=20240801\r\nenddate=20240801\r\napprovsts=2\r\n"},
      {"refused on the day", "startdate=20240105\r\nenddate=20240105\r\napprovsts=2\r\n"},
      {"lines ended by LF", "startdate=20240301\nenddate=20240301\nstarttime=0900\nendtime=1000\n"},
      {"one line ended by LF", "startdate=20240301\r\nenddate=20240301\nrepeat=1\r\n"},
      {"a continued date", "startdate=20240301\r\n\t0105\r\nenddate=20240105\r\n"},
      {"a continued memo", "startdate=20240301\r\nenddate=20240301\r\nmemo=a\r\n\tb\r\n"},
      {"a line begun by a blank", "startdate=20240301\r\n enddate=20240105\r\n"},
  };
  const auto asking = asking_entries();
  // Adds up how often the dates alone settled an answer, for the check after the loops.
  int by_dates = 0;
  int kept_as_written = 0;  // records whose lines the first bytes tell
  for (const Case& c : cases) {
    const std::string text = "object 7\r\n" + std::string(c.lines) + "end\r\n";
    DataFile waiting;
    DataFile parsed;
    ASSERT_EQ(read_data_text(waiting, text, {}, FieldReading::OnUse), 0) << c.what;
    // Taken right after reading, before a check has worked on the record. Non-empty bytes mean
    // that the lines were kept as written.
    kept_as_written += std::as_const(waiting).current()->clean_bytes().empty() ? 0 : 1;
    ASSERT_EQ(read_data_text(parsed, text, {}, FieldReading::AtOnce), 0) << c.what;
    for (std::size_t i = 0; i < asking.size(); ++i) {
      EXPECT_EQ(asking[i]->check_conflicts(waiting), asking[i]->check_conflicts(parsed))
          << "entry asking " << i << ": " << c.what;
      by_dates += asking[i]->conflict_work.by_dates;
      // With one record in the file, exactly one of the three counters is 1 after a check: passed
      // by its dates, probed in its lines, or read in full. The sum stays at 1 over repeated
      // checks because each check starts its counts afresh.
      EXPECT_EQ(asking[i]->conflict_work.by_dates + asking[i]->conflict_work.probed +
                    asking[i]->conflict_work.read,
                1)
          << "entry asking " << i << ": " << c.what;
    }
  }
  // These two guard the table itself: if no record took the cheap routes any more, the comparisons
  // above would still hold but would no longer test them.
  EXPECT_GT(by_dates, 0);
  EXPECT_GT(kept_as_written, 0);
}

// A deleted record is asked nothing, however its lines are read.
TEST(ScheduleConflictCheckTest, DeletedRecordsAreNotAsked) {
  const std::string text =
      "object 7\r\nstartdate=20240105\r\nenddate=20240105\r\nend\r\n"
      "object 8\r\nstartdate=20240801\r\nenddate=20240801\r\nend\r\n";
  // Record 7 shares the asking entry's day and record 8 does not, so the answer turns on record 7
  // alone.
  for (const FieldReading reading : {FieldReading::OnUse, FieldReading::AtOnce}) {
    DataFile file;
    ASSERT_EQ(read_data_text(file, text, {}, reading), 0);
    ScheduleEntry asking;
    asking.set_field("startdate", "20240105");
    asking.set_field("enddate", "20240105");
    EXPECT_EQ(asking.check_conflicts(file), kEntryOverlaps);
    // After this the same question gives 0, and the work counters add up to 1, for record 8: the
    // deleted record is passed over before its lines or dates are looked at.
    ASSERT_EQ(file.mark_record_deleted(7), 0);
    EXPECT_EQ(asking.check_conflicts(file), 0);
    const auto& work = asking.conflict_work;
    EXPECT_EQ(work.by_dates + work.probed + work.read, 1);
  }
}

// The check reads no one-off entry of the file (its record stays unparsed),
// however many the file holds: only the repeating ones are read.
TEST(ScheduleConflictCheckTest, OneOffEntriesAreNotParsed) {
  // Two sizes, so that the counts are shown to follow the number of entries and not to hold for a
  // small file only.
  for (const int n : {100, 3000}) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
      // Months run from 01 to 12, with a zero put in front while i % 12 is below 9, and days from
      // 10 to 18. So i = 1 gives 20240211 and i = 12 gives 20240113. Each date is valid and none
      // is 20240105, the day asked about.
      const std::string date = "2024" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(1 + i % 12) + "1" +
                               std::to_string(i % 9);
      text += "object " + std::to_string(i) + "\r\nstartdate=" + date + "\r\nenddate=" + date +
              "\r\nstarttime=0900\r\nendtime=1000\r\nevent=meeting\r\nobject dates\r\nend\r\nend\r\n";
    }
    for (int i = 1; i <= 3; ++i) {
      // Series on Monday, Tuesday and Wednesday. The day asked about is a Friday, so they do not
      // conflict, but their rule has to be read to know that.
      text += "object r" + std::to_string(i) + "\r\nstartdate=20240101\r\nrepeat=2\r\neveryweek=0\r\n"
              "everyweekday=" + std::to_string(i) + "\r\nstarttime=0900\r\nendtime=1000\r\nend\r\n";
    }
    DataFile file;
    ASSERT_EQ(read_data_text(file, text, {}, FieldReading::OnUse), 0);
    ScheduleEntry asking;
    for (const auto& [key, text] : {std::pair{"startdate", "20240105"}, {"enddate", "20240105"},
                                    {"starttime", "1200"}, {"endtime", "1300"}}) {
      asking.set_field(key, text);
    }
    ASSERT_EQ(asking.check_conflicts(file), 0);
    int parsed = 0;
    // A record that no longer waits has been parsed by the check, in place in the file. Going
    // through const references keeps the count itself from parsing more.
    for (const DataRecord& record : file.records()) parsed += record.waiting() ? 0 : 1;
    EXPECT_EQ(parsed, 3) << n << " entries";
    // The one-offs on other days are passed by their dates, none probed.
    EXPECT_EQ(asking.conflict_work.by_dates, n);
    EXPECT_EQ(asking.conflict_work.probed, 0);
    // Together the three counters account for the n one-offs and the 3 series, so each record was
    // dealt with once.
    EXPECT_EQ(asking.conflict_work.read, 3);
  }
}

}  // namespace
}  // namespace tlv
