/*
 * Feeds small literal forms to the field scan and the command choice, with no page, store or
 * environment behind them. form_of turns name and value pairs into a FormInput,
 * scan_standard_fields reads that into StandardFields, and choose_standard_command reduces the
 * result to one StandardCommand. The first test checks the command that comes out of both steps,
 * the others the fields of the scan itself. The order of the fields matters throughout, since some
 * fields end the scan and a later value can replace an earlier one.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cgi/form_input.h"
#include "page/page_process.h"

namespace tlv {
namespace {

// Fills two parallel vectors, so names[i] and values[i] belong together and the scan meets the
// fields in the order of the list. Repeated names stay separate entries, which the last-value
// tests need.
FormInput form_of(std::vector<std::pair<std::string, std::string>> fields) {
  FormInput form;
  for (auto& [n, v] : fields) {
    form.names.push_back(n);
    form.values.push_back(v);
  }
  return form;
}

struct CommandCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> fields;
  bool admin_menu;
  StandardCommand command;
};

TEST(StandardScanTest, CommandChosenByTheFieldsOfTheForm) {
  using C = StandardCommand;
  // Two rules are told apart here: where the scan stops and which command ranks higher. With
  // hmemomod.x first, s_htagpopup is not reached and kWhereabouts results; with s_hsearch first,
  // s_hmenuchg.x is still read and kModuleMenu outranks the header search.
  const CommandCase cases[] = {
      {"nothing", {{"cmd", "x"}, {"lc", "y"}}, false, C::kPageCommands},
      {"empty help button is skipped", {{"s_helpdisp", ""}, {"s_search", ""}}, false, C::kListSearch},
      {"help button wins whatever follows", {{"s_helpdisp", "1"}, {"s_search", ""}}, false, C::kSubwindow},
      {"tag window before the memo button",
       {{"s_htagpopup", "1"}, {"hmemomod.x", "3"}, {"s_htagpopdown", "1"}},
       false,
       C::kTagWindowOpen},
      {"fields after the memo button are not read", {{"hmemomod.x", "3"}, {"s_htagpopup", "1"}}, false, C::kWhereabouts},
      {"memo button any case", {{"HMEMOMOD.X", "1"}}, false, C::kWhereabouts},
      {"empty tag button counts nothing", {{"s_htagpopup", ""}}, false, C::kPageCommands},
      {"tag window closed", {{"s_htagpopdown.x", "4"}}, false, C::kTagWindowClose},
      {"admin fields on an ordinary page", {{"s_setmenu", "1"}, {"hadminmenu", "u"}}, false, C::kPageCommands},
      {"admin button on an admin page", {{"s_setmenu.x", "1"}}, true, C::kAdminMenu},
      {"admin change by script", {{"h_changeadmin", "1"}}, true, C::kAdminMenu},
      {"empty admin script value", {{"h_changeadmin", ""}}, true, C::kPageCommands},
      {"confirm alone", {{"confirm", "1"}, {"s_subwindisp", "1"}}, false, C::kConfirmed},
      {"confirm with the module menu", {{"confirm", "1"}, {"s_hmenuchg", ""}}, false, C::kModuleMenu},
      {"confirm with the menu script", {{"confirm", ""}, {"h_hmenuchg", "1"}}, false, C::kModuleMenu},
      {"confirm with the admin button", {{"confirm", ""}, {"s_setmenu", ""}}, true, C::kAdminMenu},
      {"confirm with admin fields on an ordinary page", {{"confirm", ""}, {"s_setmenu", ""}}, false, C::kConfirmed},
      {"header image button", {{"s_hsearch.x", "0"}, {"s_hsearch.y", "0"}}, false, C::kHeaderSearch},
      {"plain header button", {{"S_HSEARCH", ""}}, false, C::kHeaderSearch},
      {"header button name is exact", {{"s_hsearch.xx", "1"}}, false, C::kPageCommands},
      {"outside search", {{"s_hsearchother.x", "1"}}, false, C::kOutsideSearch},
      {"sub-window search", {{"sw_s_search", ""}}, false, C::kPageCommands},
      {"list search before the memo button", {{"s_search.x", "1"}, {"hmemomod", "1"}}, false, C::kListSearch},
      {"module menu before the header search", {{"s_hsearch", ""}, {"s_hmenuchg.x", "1"}}, false, C::kModuleMenu},
  };
  for (const CommandCase& c : cases) {
    const StandardFields found = scan_standard_fields(form_of(c.fields), c.admin_menu);
    EXPECT_EQ(choose_standard_command(found), c.command) << c.what;
  }
}

// The leading field puts the button at index 1, so neither 0 nor the default -1 can pass for the
// right index. The trailing s_subwinhide would give index 2 if the scan went on after the first
// button.
TEST(StandardScanTest, SubwindowStatesAndTheirField) {
  struct Case {
    const char* name;
    int state;
  };
  const Case cases[] = {{"s_helpdisp.x", 3},
                        {"s_subwinhide", 2},
                        {"S_SUBWINDISP.y", 1},
                        {"s_subwinlinkdisp12.x", 4},
                        {"s_subwinlinkdisp", 4}};
  for (const Case& c : cases) {
    const StandardFields f = scan_standard_fields(form_of({{"a", "1"}, {c.name, "5"}, {"s_subwinhide", "1"}}), false);
    EXPECT_EQ(f.subwindow_state, c.state) << c.name;
    EXPECT_EQ(f.subwindow_field, 1) << c.name;
  }
}

// Of a, b and c, just a and c stand under the exact name, and c replaces a. Button names are
// looser: HMEMOMOD.X counts as the memo button.
TEST(StandardScanTest, PlaceIsMatchedExactlyAndTheLastValueCounts) {
  StandardFields f = scan_standard_fields(form_of({{"hplace", "a"}, {"HPLACE", "b"}, {"hplace", "c"}}), false);
  EXPECT_TRUE(f.place_found);
  EXPECT_EQ(f.place, "c");
  f = scan_standard_fields(form_of({{"HPLACE", "b"}, {"hmemomod", "1"}}), false);
  EXPECT_FALSE(f.place_found);
  EXPECT_EQ(f.place, "");
}

// HModule is accepted in spite of its capitals, unlike HPLACE. Both coordinates must arrive, so
// s_hsearch.x may not end the scan.
TEST(StandardScanTest, SearchFieldsKeepTheirValues) {
  const StandardFields f = scan_standard_fields(
      form_of({{"hsearch", "one"}, {"HModule", "7"}, {"hsearch", "two"}, {"s_hsearch.x", "4"}, {"s_hsearch.y", "9"}}),
      false);
  EXPECT_EQ(f.keywords, "two");
  EXPECT_EQ(f.module, "7");
  EXPECT_EQ(f.hsearch_x, "4");
  EXPECT_EQ(f.hsearch_y, "9");
  EXPECT_TRUE(f.keywords_found && f.module_found);
}

// The admin choice is read because the second argument is true. An empty s_hmenuchg still sets
// menu_change, while an empty s_helpdisp is skipped.
TEST(StandardScanTest, MenuChoicesKeepTheirValues) {
  const StandardFields f = scan_standard_fields(
      form_of({{"hmenusel", "7"}, {"hadminmenu", "tlvn.exe?page=x"}, {"s_hmenuchg", ""}}), true);
  EXPECT_TRUE(f.menu_choice_found);
  EXPECT_EQ(f.menu_choice, "7");
  EXPECT_TRUE(f.admin_choice_found);
  EXPECT_EQ(f.admin_choice, "tlvn.exe?page=x");
  EXPECT_TRUE(f.menu_change);
}

}  // namespace
}  // namespace tlv
