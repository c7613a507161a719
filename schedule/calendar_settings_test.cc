/*
 * Checks the settings objects by key and by file: what a refused value leaves behind, which lines
 * a system and a personal record write, and which record each value comes from after a load. The
 * key tests work on objects in memory. The file tests put record files in place, load or save a
 * settings object and compare its fields or the exact file text.
 */
#include "schedule/calendar_settings.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "schedule/codes.h"
#include "schedule/schedule_test_support.h"
#include "store/codes.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using schedule_test::crlf;

class CalendarSettingsTest : public schedule_test::ScheduleTest {
 protected:
  int save(CalendarSettings& s) {
    DataStore store;
    return store.save_or_create(s);
  }
};

// Refusals do not treat the field alike, so each row names the text left behind: unit falls back
// to "10", start keeps the refused "24", openperm ends empty and othercolor keeps its earlier
// colour.
TEST(CalendarSettingsKeysTest, SetByKeyValidatesEachKey) {
  using Field = FieldValue& (*)(ScheduleSettings&);
  struct Case {
    const char* key;
    const char* text;
    int rc;
    // A lambda without captures converts to this function pointer, which lets a row pick the field
    // to look at.
    Field field;
    const char* after;
  } cases[] = {
      {"unit", "20", kNotAllowed, [](ScheduleSettings& s) -> FieldValue& { return s.unit; }, "10"},
      {"UNIT", "15", 0, [](ScheduleSettings& s) -> FieldValue& { return s.unit; }, "15"},
      {"start", "24", kNotAllowed, [](ScheduleSettings& s) -> FieldValue& { return s.start; }, "24"},
      {"start", "23", 0, [](ScheduleSettings& s) -> FieldValue& { return s.start; }, "23"},
      {"sunday", "checked", 0, [](ScheduleSettings& s) -> FieldValue& { return s.sunday; }, "1"},
      {"sunday", "yes", kNotAllowed, [](ScheduleSettings& s) -> FieldValue& { return s.sunday; }, "0"},
      {"othercolor", "#1234", kScheduleValueRefused, [](ScheduleSettings& s) -> FieldValue& { return s.othercolor; }, "#123456"},
      {"reservlimit", "25", kNotAllowed, [](ScheduleSettings& s) -> FieldValue& { return s.reservlimit; }, "25"},
      {"openperm", "3", kScheduleValueRefused, [](ScheduleSettings& s) -> FieldValue& { return s.openperm; }, ""},
      {"dupperm", "2", 0, [](ScheduleSettings& s) -> FieldValue& { return s.dupperm; }, "2"},
      {"Group", "0", 0, [](ScheduleSettings& s) -> FieldValue& { return s.Group; }, "0"},
      {"row", "-1", kNotAllowed, [](ScheduleSettings& s) -> FieldValue& { return s.row_value(); }, "-1"},
      {"nosuchkey", "1", kUnknownKey, [](ScheduleSettings& s) -> FieldValue& { return s.todo; }, "1"},
  };
  for (const Case& c : cases) {
    // A fresh object per row, since a refused value that stays stored would carry over into the
    // next.
    ScheduleSettings s;
    // othercolor has no default, so a valid colour is set first; the "#1234" row can then show
    // that it survives the refusal.
    ASSERT_EQ(s.set_field("othercolor", "#123456"), 0);
    EXPECT_EQ(s.set_field(c.key, c.text), c.rc) << c.key << "=" << c.text;
    EXPECT_STREQ(c.field(s).c_str(), c.after) << c.key << "=" << c.text;
  }
}

// Both answers are yes on a cleared object, where Group and dupperm are "1". Group turns its
// answer at "0", dupperm at "2".
TEST(CalendarSettingsKeysTest, TheQuestionsTheEntriesAsk) {
  ScheduleSettings s;
  EXPECT_TRUE(s.group_view());
  EXPECT_TRUE(s.overlaps_allowed());
  s.set_field("dupperm", "2");
  s.set_field("Group", "0");
  EXPECT_FALSE(s.overlaps_allowed());
  EXPECT_FALSE(s.group_view());
  FacilitySettings f;
  EXPECT_EQ(f.set_field("title", ""), kNotAllowed);
  EXPECT_STREQ(f.title.c_str(), "0");
  EXPECT_EQ(f.set_field("datadel", "0"), 0);
}

// The files are compared whole, so a table entry added, moved or given another default changes the
// text expected here. othercolor and the facility's Group have no default and leave no line.
TEST_F(CalendarSettingsTest, SystemRecordWritesEveryKey) {
  ScheduleSettings s;
  ASSERT_EQ(save(s), 0);
  EXPECT_EQ(get("schedule/setting"),
            crlf("object 1\nrow=100\nsave=24\nsunday=0\nholiday=1\ninfomation=1\ndisptotime=1\ntoppage=schweekgrp\n"
                 "rowother=100\nstart=7\nunit=10\nopenperm=1\ngsync=0\ntodo=1\nGroup=1\ndupperm=1\nend\n"));
  expect_canonical("schedule/setting");
  FacilitySettings f;
  ASSERT_EQ(f.set_field("reservlimit", "6"), 0);
  ASSERT_EQ(save(f), 0);
  EXPECT_EQ(get("setubi/setting"),
            crlf("object 1\nrow=100\nsave=24\nsunday=0\nholiday=1\ninfomation=1\ndisptotime=1\nrowother=100\n"
                 "start=7\nunit=10\nopenperm=1\ngsync=0\ntodo=1\ntitle=0\nreservlimit=6\ndatadel=1\nend\n"));
  expect_canonical("setubi/setting");
}

// User 5 has no file, so even his personal keys come from the system record at first. The save
// then writes those as his own, row=30 and dupperm=2 among them, and leaves out save, start, unit,
// openperm and gsync.
TEST_F(CalendarSettingsTest, UserWithoutFileGetsTheSystemValuesAndWritesOnlyPersonalKeys) {
  put_lines("schedule/setting", "object 1\nrow=30\nsave=12\nsunday=1\nstart=9\nunit=15\nopenperm=2\ngsync=1\ndupperm=2\nend\n");
  ScheduleSettings s;
  ASSERT_EQ(s.setting_set_user_id("5"), 0);
  ASSERT_EQ(s.load(), 0);
  EXPECT_STREQ(s.row_value().c_str(), "30");
  EXPECT_STREQ(s.keep_period().c_str(), "12");
  EXPECT_STREQ(s.sunday.c_str(), "1");
  EXPECT_STREQ(s.start.c_str(), "9");
  EXPECT_STREQ(s.unit.c_str(), "15");
  EXPECT_STREQ(s.openperm.c_str(), "2");
  EXPECT_STREQ(s.dupperm.c_str(), "2");
  // load() changes the owner for its second read and has to put it back, or the save below would
  // go to the system's file.
  EXPECT_STREQ(s.owner().c_str(), "5");
  ASSERT_EQ(save(s), 0);
  EXPECT_EQ(get("user/5/schgen"),
            crlf("object 1\nrow=30\nsunday=1\nholiday=1\ninfomation=1\ndisptotime=1\ntoppage=schweekgrp\nrowother=100\n"
                 "todo=1\nGroup=1\ndupperm=2\nend\n"));
  expect_canonical("user/5/schgen");
}

TEST_F(CalendarSettingsTest, EachCombinationOfFiles) {
  // The values differ so that a result tells its source: unit is 15 from the system, 30 from the
  // personal file and 10 by default. start is left out here, so the personal start=3 must give way
  // to the default 7.
  const std::string system = "object 1\nrow=30\nsunday=1\ninfomation=0\nunit=15\nend\n";
  const std::string personal = "object 1\nrow=40\nsunday=0\ninfomation=1\nunit=30\nstart=3\nend\n";
  struct Case {
    const char* what;
    bool with_system, with_personal;
    const char *row, *sunday, *infomation, *unit, *start;
  } cases[] = {
      {"neither", false, false, "100", "0", "1", "10", "7"},
      {"system only", true, false, "30", "1", "0", "15", "7"},
      // The system's keys come from the system record, whatever the personal file holds.
      {"personal only", false, true, "40", "0", "1", "10", "7"},
      {"both", true, true, "40", "0", "0", "15", "7"},
  };
  for (const Case& c : cases) {
    remove_backups();
    // Files left by the previous row would otherwise count as present in this one.
    std::filesystem::remove_all(data(""));
    if (c.with_system) put_lines("schedule/setting", system);
    if (c.with_personal) put_lines("user/5/schgen", personal);
    ScheduleSettings s;
    s.setting_set_user_id("5");
    // One file of the two is enough for a load to succeed; with neither, kMissing is answered and
    // the defaults stand.
    EXPECT_EQ(s.load(), c.with_system || c.with_personal ? 0 : kMissing) << c.what;
    EXPECT_STREQ(s.row_value().c_str(), c.row) << c.what;
    EXPECT_STREQ(s.sunday.c_str(), c.sunday) << c.what;
    EXPECT_STREQ(s.infomation.c_str(), c.infomation) << c.what;
    EXPECT_STREQ(s.unit.c_str(), c.unit) << c.what;
    EXPECT_STREQ(s.start.c_str(), c.start) << c.what;
  }
}

TEST_F(CalendarSettingsTest, FacilitySystemRecordWithoutDatadelReadsOne) {
  put_lines("setubi/setting", "object 1\ndatadel=\nreservlimit=3\nGroup=12\ntitle=2\nend\n");
  FacilitySettings f;
  ASSERT_EQ(f.load(), 0);
  EXPECT_STREQ(f.datadel.c_str(), "1");
  EXPECT_STREQ(f.reservlimit.c_str(), "3");
  EXPECT_STREQ(f.Group.c_str(), "12");
  EXPECT_STREQ(f.title.c_str(), "2");
  // A user's facility settings take the reservation limit of the system.
  FacilitySettings mine;
  mine.setting_set_user_id("8");
  // The limit of 24 is within the allowed range, so it is its place in a personal file that keeps
  // it from being taken.
  put_lines("user/8/setubi/setting", "object 1\ntitle=1\nreservlimit=24\nend\n");
  ASSERT_EQ(mine.load(), 0);
  EXPECT_STREQ(mine.title.c_str(), "1");
  EXPECT_STREQ(mine.reservlimit.c_str(), "3");
}

}  // namespace
}  // namespace tlv
