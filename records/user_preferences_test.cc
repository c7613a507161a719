/*
 * Checks which setting file the preferences load from and save to, what a save writes or leaves
 * alone, and which texts the keys accept. The file tests put a record into the store, load it,
 * perhaps change it by key, save it and compare the text, so that order and line ends count as
 * well as values. The others work on a fresh object and look at its fields, codes and path.
 */
#include "records/user_preferences.h"

#include <gtest/gtest.h>

#include "records/codes.h"
#include "records/settings_test_support.h"
#include "store/field_table_test_support.h"

namespace tlv {
namespace {

using settings_test::crlf;
using settings_test::ids_of;

class UserPreferencesTest : public settings_test::SettingsTest {};

// The system record as an installation keeps it: other classes' keys and an
// unknown one among the preferences.
constexpr const char* kSystemRecord =
    "object 1\n"
    "menurefresh=0\n"
    "row=50\n"
    "save=12\n"
    "maillink=2\n"
    "imageuse=0\n"
    "menusts=2\n"
    "menucolor=3\n"
    "extra=kept\n"
    "javascript=0\n"
    "tagtarget=0\n"
    "portalsetting=1\n"
    "object hideicon\n"
    "_item=4\n"
    "_item=-2\n"
    "end\n"
    "end\n";

TEST_F(UserPreferencesTest, NoFileAtAllLoadsClearedValuesWithMailIconHidden) {
  UserPreferences prefs;
  ASSERT_EQ(prefs.setting_set_user_id("12"), 0);
  EXPECT_EQ(prefs.load(), kMissing);
  // 10 is the number behind kMailModule, the id that load adds when neither the user nor the
  // system has a file.
  EXPECT_EQ(ids_of(prefs.hideicon()), std::vector<int>{10});
  for (const FieldValue* v : std::initializer_list<const FieldValue*>{
           &prefs.maillink(), &prefs.menucolor(), &prefs.javascript(), &prefs.tagtarget(), &prefs.imageuse(),
           &prefs.subwindow(), &prefs.menusts()})
    EXPECT_STREQ(v->c_str(), "1");
  // These two come from the base part of the table, not from the preferences' own rows.
  EXPECT_EQ(prefs.row_value().as_int(), 100);
  EXPECT_EQ(prefs.keep_period().as_int(), 24);
  // The owner has to outlive the clearing done by load, or the next save would go to
  // module/setting.
  EXPECT_STREQ(prefs.owner().c_str(), "12");
}

TEST_F(UserPreferencesTest, UserWithoutFileLoadsSystemValuesAndSavesOwnFileWithoutSave) {
  put_lines("module/setting", kSystemRecord);
  UserPreferences prefs;
  ASSERT_EQ(prefs.setting_set_user_id("0012"), 0);
  ASSERT_EQ(prefs.load(), 0);
  EXPECT_STREQ(prefs.maillink().c_str(), "2");
  EXPECT_STREQ(prefs.menucolor().c_str(), "3");
  EXPECT_EQ(prefs.row_value().as_int(), 50);
  EXPECT_EQ(ids_of(prefs.hideicon()), (std::vector<int>{4, -2}));

  ASSERT_EQ(prefs.save_as_record_one(), 0);
  // The user's file is new, so it gets just what the record writes: menurefresh, extra and
  // portalsetting are not carried over from the system's file. save=12 is missing too, although
  // row=50, from the same base part, is there. The owner "0012" is read as a number, hence
  // user/12.
  EXPECT_EQ(get("user/12/setting"), crlf("object 1\n"
                                         "row=50\n"
                                         "maillink=2\n"
                                         "imageuse=0\n"
                                         "menusts=2\n"
                                         "menucolor=3\n"
                                         "javascript=0\n"
                                         "tagtarget=0\n"
                                         "object hideicon\n"
                                         "_item=4\n"
                                         "_item=-2\n"
                                         "end\n"
                                         "end\n"));
  // Saving for a user must not touch the record the values came from.
  EXPECT_EQ(get("module/setting"), crlf(kSystemRecord));
}

TEST_F(UserPreferencesTest, RoundTripKeepsOtherKeysAndTheirPlaces) {
  put_lines("module/setting", kSystemRecord);
  UserPreferences prefs;
  ASSERT_EQ(prefs.load(), 0);
  ASSERT_EQ(prefs.save_as_record_one(), 0);
  // Here there is no owner, so the save goes back into the file that was loaded. Known keys are
  // replaced where they stand, and save=12 is kept, unlike in a user's file.
  EXPECT_EQ(get("module/setting"), crlf(kSystemRecord));

  // A second pass with a fresh object shows that saving is stable: lines that moved or doubled on
  // rewriting would show up here.
  UserPreferences again;
  ASSERT_EQ(again.load(), 0);
  ASSERT_EQ(again.save_as_record_one(), 0);
  EXPECT_EQ(get("module/setting"), crlf(kSystemRecord));
}

TEST_F(UserPreferencesTest, NewSystemFileHoldsOwnKeysInWriteOrder) {
  UserPreferences prefs;
  EXPECT_EQ(prefs.load(), kMissing);
  // The key is matched without regard to case, but the file gets the table's spelling, menucolor.
  ASSERT_EQ(prefs.set_field("MenuColor", "6"), 0);
  ASSERT_EQ(prefs.save_as_record_one(), 0);
  // The mail icon that load hid for want of a file is now stored as _item=10, so later loads read
  // it from the file instead of adding it.
  EXPECT_EQ(get("module/setting"), crlf("object 1\n"
                                        "row=100\n"
                                        "save=24\n"
                                        "maillink=1\n"
                                        "imageuse=1\n"
                                        "menusts=1\n"
                                        "menucolor=6\n"
                                        "javascript=1\n"
                                        "tagtarget=1\n"
                                        "object hideicon\n"
                                        "_item=10\n"
                                        "end\n"
                                        "end\n"));
}

TEST_F(UserPreferencesTest, EmptiedValueRemovesItsKey) {
  put_lines("module/setting", kSystemRecord);
  UserPreferences prefs;
  ASSERT_EQ(prefs.load(), 0);
  // An empty text is accepted with 0; it is the save that then drops the line.
  ASSERT_EQ(prefs.set_field("maillink", ""), 0);
  ASSERT_EQ(prefs.save_as_record_one(), 0);
  EXPECT_EQ(get("module/setting").find("maillink="), std::string::npos);
}

TEST_F(UserPreferencesTest, SetFieldByKey) {
  struct Case {
    const char* key;
    const char* text;
    int code;
    const char* after;  // the field's text afterwards, or null for no field
  };
  // The last column shows that a refusal does not always leave the field alone. Starting from "1",
  // maillink keeps the refused "5" but stays "1" after the overlong "12", menucolor stays "1"
  // after "7", and tagtarget falls to "0" after "x". "checked" is accepted and stored as "1".
  const Case cases[] = {
      {"MAILLINK", "2", 0, "2"},     {"maillink", "5", kNotAllowed, "5"},  {"maillink", "12", kTooLong, "1"},
      {"menucolor", "7", kNotAllowed, "1"}, {"javascript", "checked", 0, "1"}, {"tagtarget", "x", kNotAllowed, "0"},
      {"imageuse", "0", 0, "0"},     {"menusts", "3", kNotAllowed, "1"},   {"Row", "-5", kNotAllowed, nullptr},
      {"save", "30", 0, nullptr},    {"hideicon", "3", kUnknownKey, nullptr}, {"subwindow", "2", kUnknownKey, nullptr},
      {"rows", "5", kUnknownKey, nullptr},
  };
  for (const Case& c : cases) {
    UserPreferences prefs;
    // A new object's fields are empty; clearing first gives each case the same start, "1".
    prefs.clear();
    EXPECT_EQ(prefs.set_field(c.key, c.text), c.code) << c.key << "=" << c.text;
    // Null stands for keys with no entry in the map below: row and save belong to the base class,
    // and the other three cannot be set by key.
    if (c.after == nullptr) continue;
    FieldValue* field = field_table_test::field_named(c.key, {{"maillink", &prefs.maillink()},
                                                             {"menucolor", &prefs.menucolor()},
                                                             {"javascript", &prefs.javascript()},
                                                             {"tagtarget", &prefs.tagtarget()},
                                                             {"imageuse", &prefs.imageuse()},
                                                             {"menusts", &prefs.menusts()}});
    // Ends the test before the dereference below if a case names a key that the map lacks.
    ASSERT_NE(field, nullptr) << c.key;
    EXPECT_STREQ(field->c_str(), c.after) << c.key << "=" << c.text;
  }
}

TEST_F(UserPreferencesTest, PathByOwnerNumber) {
  struct Case {
    const char* owner;
    const char* path;
  };
  // "" and "0" both read as the number 0 and mean the system's file; "0012" loses its leading
  // zeros and becomes 12.
  for (const Case& c : {Case{"", "module/setting"}, Case{"0", "module/setting"}, Case{"0012", "user/12/setting"},
                        Case{"7", "user/7/setting"}}) {
    UserPreferences prefs;
    ASSERT_EQ(prefs.setting_set_user_id(c.owner), 0);
    std::string path;
    EXPECT_EQ(prefs.path(path), 0);
    EXPECT_EQ(path, c.path) << c.owner;
  }
}

// Construction does not apply the table's cleared values: maillink is empty here, and "1" only
// after clear or load.
TEST_F(UserPreferencesTest, ConstructorLeavesFieldsUnsetUntilCleared) {
  UserPreferences prefs;
  EXPECT_TRUE(prefs.maillink().is_empty());
  EXPECT_TRUE(prefs.menusts().is_empty());
  EXPECT_EQ(prefs.hideicon().count(), 0);
}

}  // namespace
}  // namespace tlv
