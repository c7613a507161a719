/*
 * Checks a work system's rules for times and rests, its loading by id and its saved form. Values
 * go in as text through set_field or join_time, or from files put in place, and the answering code
 * is compared along with what the object or file then holds. Where the time comparison takes the
 * system's day change, the test needs that cached value to be unread at its start.
 */
#include "records/work_system.h"

#include <gtest/gtest.h>

#include "records/codes.h"
#include "records/settings_test_support.h"

namespace tlv {
namespace {

using settings_test::crlf;

class WorkSystemTest : public settings_test::SettingsTest {
 protected:
};

TEST_F(WorkSystemTest, ValidationRules) {
  struct Case {
    const char* start;
    const char* end;
    const char* day_change;
    const char* in_base;
    const char* in_time;
    const char* out_base;
    const char* out_time;
    int code;
  };
  // With a base of 360 and a rest of 400, the rest exceeds both the 360-minute limit and its base;
  // the range code wins because it is tested first. 30 and 60 break the base rule alone.
  const Case cases[] = {
      {"0900", "1800", "0400", "", "", "", "", 0},
      {"2200", "0300", "0400", "", "", "", "", 0},  // the end lies in the next day
      {"0300", "2200", "0400", "", "", "", "", kWorkTimesRefused},
      {"1800", "0900", "0400", "", "", "", "", kWorkTimesRefused},
      {"0400", "1800", "0400", "", "", "", "", kWorkTimesRefused},
      {"0900", "0400", "0400", "", "", "", "", kWorkTimesRefused},
      {"0900", "0900", "0400", "", "", "", "", 0},
      {"0900", "1800", "0400", "360", "60", "", "", 0},
      {"0900", "1800", "0400", "360", "400", "", "", kRestOutOfRange},
      {"0900", "1800", "0400", "360", "-1", "", "", kRestOutOfRange},
      {"0900", "1800", "0400", "-10", "0", "", "", kRestOutOfRange},
      {"0900", "1800", "0400", "30", "60", "", "", kRestOverBase},
      {"0900", "1800", "0400", "360", "", "", "", kRestRuleHalfSet},
      {"0900", "1800", "0400", "", "60", "", "", kRestRuleHalfSet},
      {"0900", "1800", "0400", "360", "6x", "", "", kRestNotInteger},
      {"0900", "1800", "0400", "3.5", "1", "", "", kRestNotInteger},
      {"0900", "1800", "0400", "480 ", "60\r\n", "", "", 0},
      {"0900", "1800", "0400", "", "", "100", "", kRestRuleHalfSet},
      {"0900", "1800", "0400", "", "", "100", "361", kRestOutOfRange},
      {"0900", "1800", "0400", "", "", "10", "20", kRestOverBase},
      {"0900", "1800", "0400", "", "", "ten", "5", kRestNotInteger},
      {"0900", "1800", "0400", "480", "45", "360", "360", 0},
      // The times come first, then the in-work rest, then the other.
      {"1800", "0900", "0400", "1", "", "1", "", kWorkTimesRefused},
      {"0900", "1800", "0400", "1", "", "x", "1", kRestRuleHalfSet},
  };
  // Each row gets a fresh object, since validate may rewrite its rest values. Malformed rests such
  // as 6x pass set_field with 0 and are refused in validate.
  for (const Case& c : cases) {
    WorkSystem ws;
    ASSERT_EQ(ws.set_field("starttime", c.start), 0);
    ASSERT_EQ(ws.set_field("endtime", c.end), 0);
    ASSERT_EQ(ws.set_field("daychangetime", c.day_change), 0);
    ASSERT_EQ(ws.set_field("inrestbase", c.in_base), 0);
    ASSERT_EQ(ws.set_field("inresttime", c.in_time), 0);
    ASSERT_EQ(ws.set_field("outrestbase", c.out_base), 0);
    ASSERT_EQ(ws.set_field("outresttime", c.out_time), 0);
    EXPECT_EQ(ws.validate(), c.code) << c.start << "-" << c.end << " in " << c.in_base << "/" << c.in_time
                                     << " out " << c.out_base << "/" << c.out_time;
  }
}

TEST_F(WorkSystemTest, ValidationTrimsRestValuesInPlace) {
  WorkSystem ws;
  ASSERT_EQ(ws.set_field("inrestbase", "480 "), 0);
  ASSERT_EQ(ws.set_field("inresttime", "60\r\n"), 0);
  ASSERT_EQ(ws.validate(), 0);
  // The blank and the line ending are gone from the stored values themselves, so write_fields,
  // which validates first, writes the trimmed text.
  EXPECT_STREQ(ws.inrestbase().c_str(), "480");
  EXPECT_STREQ(ws.inresttime().c_str(), "60");
}

TEST_F(WorkSystemTest, WorkTimeComparison) {
  struct Case {
    const char* start;
    const char* end;
    int result;
  };
  // With the day starting at 0400, 0300 lies in the next day, so it comes after 0500. 0400 itself
  // opens the day as a start but closes it as an end: 0400-0900 gives -1, 0900-0400 gives 1.
  for (const Case& c : {Case{"", "", 0}, Case{"", "0900", -1}, Case{"0900", "", 1}, Case{"0400", "0900", -1},
                        Case{"0400", "0400", 0}, Case{"0900", "0400", 1}, Case{"0300", "0500", 1},
                        Case{"0500", "0300", -1}, Case{"0900", "1800", -1}, Case{"1800", "0900", 1},
                        Case{"0100", "0300", -1}, Case{"0900", "0900", 0}}) {
    EXPECT_EQ(timecard_check_work_times(c.start, c.end, "0400"), c.result) << c.start << "-" << c.end;
  }
}

TEST_F(WorkSystemTest, SystemDayChangeIsReadOncePerProcess) {
  put_lines("timecard/setting", "object 1\ndaychangetime=0500\nend\n");
  // With 0500: 0430 is the next day's, 0600 today's.
  EXPECT_EQ(timecard_check_work_times("0430", "0600", ""), 1);
  put_lines("timecard/setting", "object 1\ndaychangetime=0300\nend\n");
  // Still 1, because the cached 0500 outlives the rewritten file. An explicit 0300 bypasses the
  // cache; both times then fall in the same day, giving -1.
  EXPECT_EQ(timecard_check_work_times("0430", "0600", nullptr), 1);
  EXPECT_EQ(timecard_check_work_times("0430", "0600", "0300"), -1);
}

TEST_F(WorkSystemTest, SystemDayChangeDefaultsWithoutSettings) {
  // Under the default 0400, 0300 belongs to the next day and 0500 to the current one, so the start
  // is later.
  EXPECT_EQ(timecard_check_work_times("0300", "0500", ""), 1);
  EXPECT_EQ(timecard_check_work_times("0500", "0600", ""), -1);
}

TEST_F(WorkSystemTest, LoadByIdFallsBackToTheDefaultWorkSystem) {
  put_lines("timecard/setting", "object 1\nstarttime=0830\nendtime=1730\ndaychangetime=0300\nend\n");
  WorkSystem ws;
  EXPECT_EQ(ws.load_by_id(4), 0);
  EXPECT_EQ(ws.id(), 4);
  EXPECT_STREQ(ws.starttime().c_str(), "0830");
  EXPECT_STREQ(ws.daychangetime().c_str(), "0300");

  put_lines("timecard/worksystem/4/info", "object 4\nName=Night\nstarttime=2200\nendtime=0600\nend\n");
  WorkSystem own;
  EXPECT_EQ(own.load_by_id(4), 0);
  EXPECT_STREQ(own.name().c_str(), "Night");
  EXPECT_STREQ(own.starttime().c_str(), "2200");
  EXPECT_STREQ(own.display_text(), "Night");
}

TEST_F(WorkSystemTest, LoadByIdWithoutAnyFile) {
  WorkSystem ws;
  // 1000 is set so that 0900 below proves the object was cleared; the id asked for stays even
  // though both files are missing.
  ws.set_field("starttime", "1000");
  EXPECT_EQ(ws.load_by_id(4), kMissing);
  EXPECT_EQ(ws.id(), 4);
  EXPECT_STREQ(ws.starttime().c_str(), "0900");
}

TEST_F(WorkSystemTest, OwnFileWritesNameDefaultDoesNot) {
  WorkSystem ws;
  ASSERT_EQ(ws.set_field("NAME", "Day"), 0);
  ASSERT_EQ(ws.set_id(3), 0);
  std::string path;
  ASSERT_EQ(ws.path(path), 0);
  EXPECT_EQ(path, "timecard/worksystem/3/info");
  // Saving as record one changes the path too: id 3 was set, yet the file is that of work system
  // 1. Name comes last, as in the field table.
  EXPECT_EQ(ws.save_as_record_one(), 0);  // record 1 of its own file
  EXPECT_EQ(get("timecard/worksystem/1/info"),
            crlf("object 1\nstarttime=0900\nendtime=1800\ndaychangetime=0400\nName=Day\nend\n"));

  WorkSystem default_one;
  ASSERT_EQ(default_one.path(path), 0);
  EXPECT_EQ(path, "timecard/setting");
}

TEST_F(WorkSystemTest, RefusedTimesAreNotWritten) {
  WorkSystem ws;
  ASSERT_EQ(ws.set_field("starttime", "1900"), 0);
  EXPECT_EQ(ws.save_as_record_one(), kWorkTimesRefused);
  EXPECT_FALSE(there("timecard/worksystem/1/info"));
}

TEST_F(WorkSystemTest, SetFieldAndJoinTime) {
  WorkSystem ws;
  EXPECT_EQ(ws.set_field("Name", ""), kRequiredEmpty);
  EXPECT_EQ(ws.set_field("breaktime", "1"), kUnknownKey);
  EXPECT_EQ(ws.join_time("starttime", "9", "5"), 0);
  EXPECT_STREQ(ws.starttime().c_str(), "0905");
  EXPECT_EQ(ws.join_time("EndTime", "17", "30x"), 0);
  EXPECT_STREQ(ws.endtime().c_str(), "1730");
  // The hour and minute are joined unchecked into 2570, and the refusal comes from set_field.
  EXPECT_NE(ws.join_time("endtime", "25", "70"), 0);
  EXPECT_EQ(ws.join_time("lunch", "12", "00"), kUnknownKey);
}

}  // namespace
}  // namespace tlv
