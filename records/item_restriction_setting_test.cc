/*
 * Writes setting files as text, loads them into the record, changes it through set_field and
 * compares the saved bytes. The cases cover what a save leaves alone in the system's file, how a
 * user's record takes the system's lists, how names are matched against a list and which keys are
 * known.
 */
#include "records/item_restriction_setting.h"

#include <gtest/gtest.h>

#include "records/codes.h"
#include "records/settings_test_support.h"

namespace tlv {
namespace {

using settings_test::crlf;

class ItemRestrictionSettingTest : public settings_test::SettingsTest {};

TEST_F(ItemRestrictionSettingTest, SystemSaveChangesOnlyItsKeys) {
  put_lines("module/setting",
            "object 1\n"
            "row=30\n"
            "save=5\n"
            "maillink=2\n"
            "nochgitem=menucolor\n"
            "menucolor=3\n"
            "object hideicon\n"
            "_item=4\n"
            "end\n"
            "end\n");
  ItemRestrictionSetting items;
  ASSERT_EQ(items.load(), 0);
  EXPECT_STREQ(items.nochgitem().c_str(), "menucolor");
  EXPECT_TRUE(items.maillink().is_empty());  // not this class's key
  ASSERT_EQ(items.set_field("ROW", "60"), 0);
  ASSERT_EQ(items.set_field("nochgitem", ""), 0);
  // The file has no nodispitem yet: the new key lands after the record's last plain field and
  // before the nested object, whose lines must stay as they were.
  ASSERT_EQ(items.set_field("NoDispItem", "imageuse,maillink"), 0);
  ASSERT_EQ(items.save_as_record_one(), 0);
  EXPECT_EQ(get("module/setting"), crlf("object 1\n"
                                        "row=60\n"
                                        "save=5\n"
                                        "maillink=2\n"
                                        "menucolor=3\n"
                                        "nodispitem=imageuse,maillink\n"
                                        "object hideicon\n"
                                        "_item=4\n"
                                        "end\n"
                                        "end\n"));
}

TEST_F(ItemRestrictionSettingTest, UserRecordHoldsRowAloneAndFallsBackToSystemLists) {
  put_lines("module/setting", "object 1\nrow=30\nsave=5\nnochgitem=a,b\nnodispitem=c\nend\n");
  ItemRestrictionSetting items;
  ASSERT_EQ(items.setting_set_user_id("12"), 0);
  ASSERT_EQ(items.load(), 0);
  EXPECT_STREQ(items.nochgitem().c_str(), "a,b");
  EXPECT_STREQ(items.nodispitem().c_str(), "c");
  // The record is a user's, so write_fields hands over to the paging part: save=5 and both lists,
  // though loaded, stay out of the new file.
  ASSERT_EQ(items.save_as_record_one(), 0);
  EXPECT_EQ(get("user/12/setting"), crlf("object 1\nrow=30\nend\n"));

  // Once the user has a file, the lists come from nowhere.
  put_lines("user/12/setting", "object 1\nrow=30\nnochgitem=x\nend\n");
  ItemRestrictionSetting again;
  ASSERT_EQ(again.setting_set_user_id("12"), 0);
  ASSERT_EQ(again.load(), 0);
  EXPECT_TRUE(again.nochgitem().is_empty());
}

TEST_F(ItemRestrictionSettingTest, ItemTestsByListMembership) {
  ItemRestrictionSetting items;
  // The extra commas make empty items, yet the empty name in the cases must not count as listed.
  ASSERT_EQ(items.set_field("nochgitem", ",menucolor,,maillink,"), 0);
  ASSERT_EQ(items.set_field("nodispitem", "imageuse"), 0);
  struct Case {
    const char* name;
    bool changeable;
    bool displayed;
  };
  for (const Case& c : {Case{nullptr, true, true}, Case{"", true, true}, Case{"menucolor", false, true},
                        Case{"maillink", false, true}, Case{"imageuse", true, false}, Case{"MAILLINK", true, true}}) {
    const char* shown = c.name ? c.name : "(null)";
    EXPECT_EQ(items.is_item_changeable(c.name), c.changeable) << shown;
    EXPECT_EQ(items.is_item_displayed(c.name), c.displayed) << shown;
  }
  // The checks above walked both lists; getting the first item here shows that the cursor was put
  // back.
  EXPECT_STREQ(items.nochgitem().next(), "menucolor");
  EXPECT_STREQ(items.nodispitem().next(), "imageuse");
}

TEST_F(ItemRestrictionSettingTest, KnowsOnlyItsListsAndPaging) {
  ItemRestrictionSetting items;
  // A key of the preferences class, which the field table passes over by building on the paging
  // part.
  EXPECT_EQ(items.set_field("maillink", "1"), kUnknownKey);
  EXPECT_EQ(items.set_field("save", "-1"), kNotAllowed);
  EXPECT_EQ(items.set_field("nodispitem", "a"), 0);
  // No file exists, yet the load still clears the list set just before and puts row at its
  // default.
  EXPECT_EQ(items.load(), kMissing);
  EXPECT_TRUE(items.nodispitem().is_empty());
  EXPECT_EQ(items.row_value().as_int(), 100);
}

}  // namespace
}  // namespace tlv
