/*
 * Checks the settings record through its file: which keys are written and in what order, which
 * combinations are refused, and what survives a load followed by a save. The tests set fields by
 * key, save with save_as_record_one() and compare the bytes or the return code. The record path is
 * the same for all of them, so a test that saves repeatedly has to remove the file in between.
 */
#include "records/portal_setting.h"

#include <gtest/gtest.h>

#include "records/codes.h"
#include "records/settings_test_support.h"
#include "store/field_table_test_support.h"

namespace tlv {
namespace {

using settings_test::crlf;
using settings_test::ids_of;

class PortalSettingTest : public settings_test::SettingsTest {};

TEST_F(PortalSettingTest, NewRecordIsClearedWithMailIconHiddenAndWritesItsKeysInOrder) {
  PortalSetting portal;
  EXPECT_EQ(ids_of(portal.hideicon()), std::vector<int>{10});
  EXPECT_STREQ(portal.portalsetting().c_str(), "2");
  EXPECT_STREQ(portal.menurefresh().c_str(), "0");
  EXPECT_STREQ(portal.maillink().c_str(), "1");
  // The capitals show that keys are matched without regard to case. The empty refreshtime and
  // helplocaleurl are absent from the expected text, while menurefresh and helplocale are written
  // with their 0.
  ASSERT_EQ(portal.set_field("LOG", "20240102030405"), 0);
  ASSERT_EQ(portal.set_field("nochgitem", "menucolor"), 0);
  ASSERT_EQ(portal.save_as_record_one(), 0);
  EXPECT_EQ(get("module/setting"), crlf("object 1\n"
                                        "menurefresh=0\n"
                                        "helplocale=0\n"
                                        "log=20240102030405\n"
                                        "row=100\n"
                                        "save=24\n"
                                        "maillink=1\n"
                                        "imageuse=1\n"
                                        "menusts=1\n"
                                        "menucolor=1\n"
                                        "javascript=1\n"
                                        "tagtarget=1\n"
                                        "nochgitem=menucolor\n"
                                        "portalsetting=2\n"
                                        "object hideicon\n"
                                        "_item=10\n"
                                        "end\n"
                                        "end\n"));
}

TEST_F(PortalSettingTest, RoundTripKeepsOtherClassesKeys) {
  // The key nodispitem is unknown to this class, as set_field() shows further down, yet its line
  // must survive the save. The doubled comma in nochgitem must come back unchanged as well. Local
  // help and menu refresh are both on, so their address and time are present, or the save would be
  // refused.
  const char* record =
      "object 1\n"
      "nodispitem=maillink\n"
      "menurefresh=1\n"
      "refreshtime=30\n"
      "helplocale=1\n"
      "helplocaleurl=http://help.example/\n"
      "log=20231231235959\n"
      "row=40\n"
      "save=10\n"
      "maillink=0\n"
      "imageuse=1\n"
      "menusts=0\n"
      "menucolor=4\n"
      "javascript=1\n"
      "tagtarget=0\n"
      "nochgitem=menucolor,,maillink\n"
      "portalsetting=0\n"
      "object hideicon\n"
      "end\n"
      "end\n";
  put_lines("module/setting", record);
  PortalSetting portal;
  ASSERT_EQ(portal.load(), 0);
  EXPECT_STREQ(portal.log().c_str(), "20231231235959");
  // The empty hideicon list in the file replaces the mail icon that the constructor put there.
  EXPECT_EQ(portal.hideicon().count(), 0);
  ASSERT_EQ(portal.save_as_record_one(), 0);
  EXPECT_EQ(get("module/setting"), crlf(record));
}

TEST_F(PortalSettingTest, LocalHelpWithoutAddressComesBeforeRefreshCheck) {
  // Both rules are broken at once, as neither an address nor a refresh time is set. The returned
  // code shows which check runs first, and no file may be created.
  PortalSetting portal;
  ASSERT_EQ(portal.set_field("helplocale", "1"), 0);
  ASSERT_EQ(portal.set_field("menurefresh", "1"), 0);
  EXPECT_EQ(portal.save_as_record_one(), kNoHelpAddress);
  EXPECT_FALSE(there("module/setting"));
}

TEST_F(PortalSettingTest, MenuRefreshNeedsARefreshTime) {
  struct Case {
    const char* refreshtime;
    int code;
  };
  // The refresh time is judged by its leading number: "", "abc" and " 0x" all give 0 and are
  // refused. "5min" gives 5 and "-1" gives -1, and both pass because the rule refuses nothing but
  // zero.
  for (const Case& c : {Case{"", kNoRefreshTime}, Case{"0", kNoRefreshTime}, Case{"abc", kNoRefreshTime}, Case{" 0x", kNoRefreshTime},
                        Case{"30", 0}, Case{"5min", 0}, Case{"-1", 0}}) {
    PortalSetting portal;
    ASSERT_EQ(portal.set_field("menurefresh", "1"), 0);
    ASSERT_EQ(portal.set_field("refreshtime", c.refreshtime), 0);
    EXPECT_EQ(portal.save_as_record_one(), c.code) << c.refreshtime;
    // The file must exist exactly when the save succeeded.
    EXPECT_EQ(there("module/setting"), c.code == 0) << c.refreshtime;
    // The next case has to start without a file, or its existence check would find the one saved
    // here.
    remove_backups();
    std::filesystem::remove(data("module/setting"));
  }
}

TEST_F(PortalSettingTest, RefreshTimeWithoutMenuRefreshIsLeftOut) {
  put_lines("module/setting", "object 1\nmenurefresh=1\nrefreshtime=15\nend\n");
  PortalSetting portal;
  ASSERT_EQ(portal.load(), 0);
  ASSERT_EQ(portal.set_field("menurefresh", "0"), 0);
  // The time is set after menu refresh is switched off, so the save itself has to drop it. Neither
  // this 30 nor the 15 already in the file may remain.
  ASSERT_EQ(portal.set_field("refreshtime", "30"), 0);
  ASSERT_EQ(portal.save_as_record_one(), 0);
  EXPECT_TRUE(portal.refreshtime().is_empty());
  const std::string file = get("module/setting");
  EXPECT_EQ(file.find("refreshtime"), std::string::npos);
  EXPECT_NE(file.find("menurefresh=0\r\n"), std::string::npos);
}

TEST_F(PortalSettingTest, ItemChangeableUnlessListedByteForByte) {
  PortalSetting portal;
  ASSERT_EQ(portal.set_field("nochgitem", "menucolor,,maillink"), 0);
  struct Case {
    const char* name;
    bool changeable;
  };
  // The list holds an empty item between its two commas, yet an empty name counts as changeable,
  // and so does a null one. "mail" shows that part of an item is no match, and "menucolor," that
  // the separator does not belong to an item.
  for (const Case& c : {Case{"menucolor", false}, Case{"maillink", false}, Case{"", true}, Case{nullptr, true},
                        Case{"MenuColor", true}, Case{"mail", true}, Case{"menucolor,", true}}) {
    EXPECT_EQ(portal.is_item_changeable(c.name), c.changeable) << (c.name ? c.name : "(null)");
  }
  // The walks leave the list at its start.
  EXPECT_STREQ(portal.nochgitem().next(), "menucolor");
}

TEST_F(PortalSettingTest, SetFieldKnowsOwnAndPreferenceKeys) {
  struct Case {
    const char* key;
    const char* text;
    int code;
  };
  // At 64 characters the text is already too long for refreshtime.
  const std::string too_long(64, '1');
  // A checkbox accepts "checked" as well as digits but refuses "2", and the log stamp refuses 12
  // digits where 14 are accepted elsewhere in these tests. The preference keys menucolor and row
  // go through the same call as the portal's own.
  for (const Case& c : {Case{"MenuRefresh", "checked", 0}, Case{"refreshtime", "30", 0},
                        Case{"helplocale", "2", kNotAllowed}, Case{"log", "202401020304", kNotAllowed},
                        Case{"portalsetting", "3", kNotAllowed}, Case{"menucolor", "2", 0}, Case{"row", "10", 0},
                        Case{"nodispitem", "x", kUnknownKey}, Case{"refreshtime", too_long.c_str(), kTooLong}}) {
    PortalSetting portal;
    EXPECT_EQ(portal.set_field(c.key, c.text), c.code) << c.key;
  }
}

TEST_F(PortalSettingTest, MissingFileLoadsDefaultsWithMailIconHidden) {
  PortalSetting portal;
  // A value other than the default is set first, so that the 2 found after the load proves the
  // field was reset. The load still reports kMissing, unlike a portal list, which turns a missing
  // file into success.
  ASSERT_EQ(portal.set_field("portalsetting", "0"), 0);
  EXPECT_EQ(portal.load(), kMissing);
  EXPECT_STREQ(portal.portalsetting().c_str(), "2");
  EXPECT_EQ(ids_of(portal.hideicon()), std::vector<int>{10});
  std::string path;
  // A user id has no influence on the path, since the record is system-wide.
  ASSERT_EQ(portal.setting_set_user_id("5"), 0);
  portal.path(path);
  EXPECT_EQ(path, "module/setting");
}

TEST_F(PortalSettingTest, EveryKeySetReadsBackToTheSameBytes) {
  // The factory supplies new records for the round trip. With menurefresh and helplocale both at
  // 1, refreshtime and helplocaleurl must be in the list too, or writing would return an error
  // code.
  field_table_test::expect_round_trip([] { return std::make_unique<PortalSetting>(); },
                                      {{"menurefresh", "1"},
                                       {"refreshtime", "30"},
                                       {"helplocale", "1"},
                                       {"helplocaleurl", "http://help.example/"},
                                       {"log", "20231231235959"},
                                       {"nochgitem", "menucolor,maillink"},
                                       {"portalsetting", "0"},
                                       {"row", "40"},
                                       {"menucolor", "4"}});
}

}  // namespace
}  // namespace tlv
