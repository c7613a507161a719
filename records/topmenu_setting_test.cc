/*
 * Checks the top menu settings by the records they leave: the system's values copied to a user, a
 * record saved again in its own line order, and the codes for refused keys and values. The copy
 * tests differ in what exists beforehand, which may be no file, the system's alone, or one on both
 * sides. Expected texts are compared whole, so a lost or moved line fails.
 */
#include "records/topmenu_setting.h"

#include <gtest/gtest.h>

#include "records/codes.h"
#include "records/settings_test_support.h"
#include "store/field_table_test_support.h"

namespace tlv {
namespace {

using settings_test::crlf;

class TopMenuSettingTest : public settings_test::SettingsTest {};

// The order is that of the key table, as a new file gets it.
constexpr const char* kDefaults =
    "object 1\n"
    "info=5\nmail=5\nmemo=5\ncircle=5\nflow=5\nkoubai=5\nforum=5\ntodo=5\nmemp=5\ncab=5\nreport=5\n"
    "enq=5\niconmenu=0\nsch=1\nschgrp=1\n"
    "end\n";

TEST_F(TopMenuSettingTest, CopyWithoutSystemFileWritesTheDefaults) {
  TopMenuSetting user;
  ASSERT_EQ(user.set_user_id("12"), 0);
  // The 2 set in memory must be gone after the copy, which gives each key the system's value, here
  // the default 5.
  ASSERT_EQ(user.set_field("info", "2"), 0);
  ASSERT_EQ(user.copy_from_system(), 0);
  EXPECT_EQ(get("user/12/topmenu/setting"), crlf(kDefaults));
  EXPECT_FALSE(there("topmenu/setting"));
}

// Without a user id the object's path is the system's own file, so a save would fill that record
// with all the keys; the unchanged text shows that none took place.
TEST_F(TopMenuSettingTest, CopyWithoutOwnerWritesNothing) {
  put_lines("topmenu/setting", "object 1\ninfo=3\nend\n");
  TopMenuSetting system;
  EXPECT_EQ(system.copy_from_system(), 0);
  EXPECT_EQ(get("topmenu/setting"), crlf("object 1\ninfo=3\nend\n"));
  EXPECT_FALSE(there("user"));
}

TEST_F(TopMenuSettingTest, CopyTakesSystemValuesOverTheUsersRecord) {
  // The system's record names three keys, so the others are copied as defaults. Its extra line
  // stays behind, since the copy goes by the key table.
  put_lines("topmenu/setting", "object 1\ninfo=2\nsch=3\niconmenu=1\nextra=system only\nend\n");
  // The line mine is unknown to the class and is kept; info is changed in place from 9 to 2, and
  // the keys this record lacked are put after it in table order.
  put_lines("user/7/topmenu/setting", "object 1\nmine=kept\ninfo=9\nend\n");
  TopMenuSetting user;
  ASSERT_EQ(user.set_user_id("7"), 0);
  ASSERT_EQ(user.copy_from_system(), 0);
  EXPECT_EQ(get("user/7/topmenu/setting"),
            crlf("object 1\nmine=kept\ninfo=2\n"
                 "mail=5\nmemo=5\ncircle=5\nflow=5\nkoubai=5\nforum=5\ntodo=5\nmemp=5\ncab=5\nreport=5\n"
                 "enq=5\niconmenu=1\nsch=3\nschgrp=1\n"
                 "end\n"));
}

TEST_F(TopMenuSettingTest, RoundTripAndPathByOwnerText) {
  // Starts with sch, unlike the table, and ends with an unknown line: saving over an existing
  // record keeps its line order and its foreign lines.
  const char* record =
      "object 1\n"
      "sch=2\nschgrp=1\ninfo=1\nmail=2\nmemo=3\ncircle=4\nflow=5\nkoubai=6\nforum=7\ntodo=8\nmemp=9\n"
      "cab=10\nreport=11\nenq=12\niconmenu=1\nmore=kept\n"
      "end\n";
  put_lines("user/0012/topmenu/setting", record);
  TopMenuSetting user;
  ASSERT_EQ(user.set_user_id("0012"), 0);
  std::string path;
  ASSERT_EQ(user.path(path), 0);
  EXPECT_EQ(path, "user/0012/topmenu/setting");
  ASSERT_EQ(user.load(), 0);
  EXPECT_STREQ(user.field("ENQ")->c_str(), "12");
  ASSERT_EQ(user.save_as_record_one(), 0);
  EXPECT_EQ(get("user/0012/topmenu/setting"), crlf(record));

  TopMenuSetting system;
  ASSERT_EQ(system.path(path), 0);
  EXPECT_EQ(path, "topmenu/setting");
}

TEST_F(TopMenuSettingTest, SetFieldRules) {
  TopMenuSetting menu;
  EXPECT_EQ(menu.set_field("Report", "3"), 0);
  EXPECT_EQ(menu.set_field("report", "x"), kNotNumber);
  // The refused "x" left the earlier 3 in place.
  EXPECT_STREQ(menu.field("report")->c_str(), "3");
  // The flag also takes the word "checked" and stores it as 1.
  EXPECT_EQ(menu.set_field("iconmenu", "checked"), 0);
  EXPECT_STREQ(menu.field("iconmenu")->c_str(), "1");
  EXPECT_EQ(menu.set_field("plant", "1"), kUnknownKey);
  EXPECT_EQ(menu.field("plant"), nullptr);
  EXPECT_EQ(menu.set_user_id("a"), kNotNumber);
}

TEST_F(TopMenuSettingTest, MissingFileKeepsDefaults) {
  TopMenuSetting menu;
  // A value set before the load does not outlast it: kMissing is answered and sch is back at 1.
  menu.set_field("sch", "4");
  EXPECT_EQ(menu.load(), kMissing);
  EXPECT_STREQ(menu.field("sch")->c_str(), "1");
  EXPECT_STREQ(menu.field("enq")->c_str(), "5");
}

TEST_F(TopMenuSettingTest, EveryKeySetReadsBackToTheSameBytes) {
  field_table_test::KeyTexts fields;
  for (const char* key : {"info", "mail", "memo", "circle", "flow", "koubai", "forum", "todo", "memp", "cab", "report",
                          "enq", "sch", "schgrp"}) {
    // 3 is the default of none of these keys, so a key that was not written could not read back as
    // right. The flag gets 1 for the same reason, its default being 0.
    fields.emplace_back(key, "3");
  }
  fields.emplace_back("iconmenu", "1");
  field_table_test::expect_round_trip([] { return std::make_unique<TopMenuSetting>(); }, fields);
}

}  // namespace
}  // namespace tlv
