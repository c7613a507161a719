/*
 * Checks the text lists and step menus mostly against real files: a test puts a record in place,
 * runs the menu code and compares either the list in memory or the file's exact bytes. lines_file
 * builds such records and texts_of flattens a list, so that order and repeats count in the
 * comparison. Module lists and the mail setting are made in memory by the fixture. The last test
 * runs two helper processes at once to show that added steps get distinct numbers.
 */
#include "records/step_menu.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "records/app_config.h"
#include "records/codes.h"
#include "records/mail_setting.h"
#include "records/menu_test_support.h"
#include "records/module_list.h"
#include "records/portal_index.h"
#include "records/settings_test_support.h"
#include "records/topmenu_index.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using menu_test::index;
using menu_test::path_of;

// An index record of texts, "_item" lines only.
std::string lines_file(std::initializer_list<std::string> texts) {
  // The records are compared byte for byte, so the CR LF line ends matter: one text "a" gives
  // "object 1\r\n_item=a\r\nend\r\n".
  std::string out = "object 1\r\n";
  for (const std::string& t : texts) out += "_item=" + t + "\r\n";
  return out + "end\r\n";
}

std::vector<std::string> texts_of(const TextLineList& list) {
  std::vector<std::string> out;
  // An item without a text shows as "?", because a string cannot be made from a null pointer.
  for (int i = 0; i < list.count(); ++i) out.push_back(list.text_at(i) != nullptr ? list.text_at(i) : "?");
  return out;
}

// Appends by insert, which skips a text already listed, so a list with repeats cannot be built
// this way. A failed ASSERT leaves just this helper, and the calling test goes on.
void fill(TextLineList& list, std::initializer_list<const char*> texts) {
  for (const char* t : texts) ASSERT_EQ(list.insert(t, nullptr), 0);
}

// A text line list with a file of its own.
class LinesList : public TextLineList {
 public:
  // A fixed name without owner or number, so that the plain list can be saved and loaded on its
  // own.
  int path(std::string& out) const override {
    out = "lines";
    return 0;
  }
};

class StepMenuTest : public menu_test::MenuTest {
 protected:
  // Saves the list as the only record of its file.
  static int save(DataObject& list) {
    // The save and the close are both checked, so a test reads the file back only after the store
    // has finished with it.
    DataStore store;
    if (int rc = store.save_or_create(list); rc != 0) return rc;
    return store.close(list);
  }
  // A module list in memory: each module with its off value and top page.
  static void add_module(ModuleIndexList& modules, int id, const char* off, const char* toppage) {
    // The ASSERT macros return without a value, which is why this helper and the next are void.
    ASSERT_EQ(modules.add_id(id, false), 0);
    auto* entry = dynamic_cast<ModuleEntry*>(modules.find_by_id(id));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->set_off(off), 0);
    ASSERT_EQ(entry->set_toppage(toppage), 0);
  }
  // The request's configuration with mail in use or not.
  static void configure_mail(bool on) {
    // Module 10 is listed in both cases, so the mailuse value alone decides whether mail is in
    // use. The configuration stays loaded until the test unloads it.
    ASSERT_EQ(app_load_config(), 0);
    AppConfig* cfg = app_config();
    cfg->module_list = std::make_unique<ModuleGroupList>();
    ASSERT_EQ(cfg->module_list->add_id(10, false), 0);
    cfg->mail_setting = std::make_unique<MailSetting>();
    ASSERT_EQ(cfg->mail_setting->mailuse.set(on ? "1" : "0"), 0);
  }
};

// The cases fix that the first "_" separates and later ones stay in m, that an empty id is allowed
// and that m falls back to "1".
TEST_F(StepMenuTest, SplitItem) {
  struct Case {
    const char* text;
    const char* id;
    const char* m;
  } cases[] = {
      {"10_2", "10", "2"}, {"10", "10", "1"}, {"10_2_3", "10", "2_3"}, {"_5", "", "5"},
      // The second byte of ダ is "_"; it is no separator.
      {"ダ_3", "ダ", "3"}, {"ダ", "ダ", "1"},
  };
  for (const Case& c : cases) {
    TopMenuItem item;
    item.set_text(c.text);
    std::string id, m;
    ASSERT_EQ(topmenu_split_item(&item, &id, &m), 0) << c.text;
    EXPECT_EQ(id, c.id) << c.text;
    EXPECT_EQ(m, c.m) << c.text;
  }
  TopMenuItem item;
  std::string out;
  // One argument is missing at a time, so each check is proved on its own.
  EXPECT_EQ(topmenu_split_item(&item, &out, nullptr), kMissingArgument);
  EXPECT_EQ(topmenu_split_item(&item, nullptr, &out), kMissingArgument);
  EXPECT_EQ(topmenu_split_item(nullptr, &out, &out), kMissingArgument);
}

// Shows how far the search for an equal text goes: up to the after item, through the whole list
// when the after text is null or not listed, and not at all when it is empty.
TEST_F(StepMenuTest, InsertPositions) {
  struct Case {
    std::initializer_list<const char*> before;
    const char* text;
    const char* after;
    std::vector<std::string> expected;
  } cases[] = {
      {{"a", "c"}, "b", "a", {"a", "b", "c"}},
      {{"c", "a"}, "c", "a", {"c", "a"}},
      {{"b", "a"}, "a", "b", {"b", "a", "a"}},  // only the items up to the after item count
      {{"b", "a"}, "a", "", {"a", "b", "a"}},   // empty after text: first, listed or not
      {{"b", "a"}, "a", nullptr, {"b", "a"}},
      {{"b", "a"}, "c", nullptr, {"b", "a", "c"}},
      {{"b", "a"}, "c", "z", {"b", "a", "c"}},  // an after text not listed: the end
  };
  for (const Case& c : cases) {
    TextLineList list;
    fill(list, c.before);
    ASSERT_EQ(list.insert(c.text, c.after), 0);
    EXPECT_EQ(texts_of(list), c.expected) << c.text << " after " << (c.after ? c.after : "(none)");
    // Holds for the unchanged lists as well, since the text is noted before the search.
    EXPECT_EQ(list.last_inserted(), c.text);
  }
}

TEST_F(StepMenuTest, InsertAfterAnItemOfTheList) {
  struct Case {
    std::initializer_list<const char*> before;
    const char* text;
    bool duplicates;
    int after;  // index of the item to insert after; -1 none, 9 an item of another list
    std::vector<std::string> expected;
  } cases[] = {
      {{"a", "c"}, "b", false, 0, {"a", "b", "c"}},
      {{"a", "c"}, "b", false, -1, {"a", "c", "b"}},
      {{"a", "c"}, "c", false, 0, {"a", "c"}},  // listed anywhere: unchanged
      {{"a", "c"}, "c", true, 0, {"a", "c", "c"}},
      {{"a", "c"}, "b", false, 9, {"a", "c", "b"}},
      {{}, "b", false, -1, {"b"}},
  };
  TextLineList other;
  fill(other, {"z"});
  for (const Case& c : cases) {
    TextLineList list;
    fill(list, c.before);
    // The value 9 picks an item that is real but not in this list; it must be treated as no place
    // at all, so the text lands at the end.
    const DataObject* after = c.after == 9 ? other.item(0) : c.after >= 0 ? list.item(c.after) : nullptr;
    // The static_cast is sound because both lists make their items with TextLineList::new_item;
    // null stays null.
    ASSERT_EQ(list.insert(c.text, c.duplicates, static_cast<const TextLineItem*>(after)), 0);
    EXPECT_EQ(texts_of(list), c.expected) << c.text << " after " << c.after;
  }
}

TEST_F(StepMenuTest, RemoveAndAppend) {
  TextLineList list;
  fill(list, {"a", "b", "c"});
  // Removing a text that is not listed changes nothing.
  list.remove("x");
  EXPECT_EQ(texts_of(list), (std::vector<std::string>{"a", "b", "c"}));
  list.remove("b");
  EXPECT_EQ(texts_of(list), (std::vector<std::string>{"a", "c"}));
  TextLineList other;
  fill(other, {"d", "a"});
  ASSERT_EQ(list.append_all(other), 0);
  // The second "a" stays: appending moves the items as they are and merges nothing.
  EXPECT_EQ(texts_of(list), (std::vector<std::string>{"a", "c", "d", "a"}));
  EXPECT_EQ(other.count(), 0);
}

TEST_F(StepMenuTest, WritingDuplicates) {
  for (bool allow : {true, false}) {
    LinesList list;
    fill(list, {"y", "x"});
    // The search ends at "y", before it meets the "x" behind it, which is how a repeat gets into
    // the list.
    ASSERT_EQ(list.insert("x", "y"), 0);
    EXPECT_EQ(texts_of(list), (std::vector<std::string>{"y", "x", "x"}));
    // Set after the inserts, as it governs the writing and not what the list in memory may hold.
    list.set_allow_duplicates(allow);
    if (allow) {
      ASSERT_EQ(save(list), 0);
      EXPECT_EQ(get("lines"), lines_file({"y", "x", "x"}));
    } else {
      DataStore store;
      // "x" was inserted last and is listed twice, so the save itself reports it; save_or_create
      // is called directly to see the code where it arises.
      EXPECT_EQ(store.save_or_create(list), kDuplicateEntry);
    }
  }
}

TEST_F(StepMenuTest, ReadsEveryFieldWhateverItsName) {
  // The field named other becomes an item like the rest, in file order.
  put("lines", "object 1\r\n_item=a b\r\nother=c\r\n_item=10_2\r\nend\r\n");
  LinesList list;
  ASSERT_EQ(list.load(), 0);
  EXPECT_EQ(texts_of(list), (std::vector<std::string>{"a b", "c", "10_2"}));
}

TEST_F(StepMenuTest, TextBlockLines) {
  LinesList list;
  fill(list, {"ignored"});
  // Mixes CR LF, an empty line, a bare LF and a last line without an end.
  std::string block = "one\r\n\r\ntwo\nthree";
  list.set_text_block(&block);
  ASSERT_EQ(save(list), 0);
  // The item "ignored" is absent, because the block replaces the items.
  EXPECT_EQ(get("lines"), lines_file({"one", "two", "three"}));

  put("lines", lines_file({"kept"}));
  // The long line is one byte over the limit and follows a valid one, so a writer that checked
  // line by line would already have added "short".
  std::string too_long = "short\n" + std::string(256, 'x') + "\n";
  list.set_text_block(&too_long);
  DataStore store;
  EXPECT_EQ(store.save_or_create(list), kTooLong);
  EXPECT_EQ(store.close_all_files(), 0);
  // The old content must survive both the refused save and the closing of the store.
  EXPECT_EQ(get("lines"), lines_file({"kept"}));
  // Exactly 255 bytes before the CR LF, which do not count towards the limit.
  std::string longest = std::string(255, 'x') + "\r\n";
  list.set_text_block(&longest);
  EXPECT_EQ(save(list), 0);
}

TEST_F(StepMenuTest, Paths) {
  UserStepMenu user;
  // Without a path, path_of gives the return code as text, hence the comparison with the number of
  // kNoOwner.
  EXPECT_EQ(path_of(user), std::to_string(kNoOwner));
  user.set_step_number("3");
  EXPECT_EQ(path_of(user), std::to_string(kNoOwner));
  user.set_user_id("12");
  EXPECT_EQ(path_of(user), "user/12/topmenu/step3");
  StepMenu system;
  EXPECT_EQ(path_of(system), std::to_string(kNoOwner));
  EXPECT_EQ(system.set_user_id("12"), 0);
  system.set_step_number("200001");
  EXPECT_EQ(path_of(system), "topmenu/step200001");
  // The call above returned 0, yet a system menu keeps no user.
  EXPECT_TRUE(system.user_id().is_empty());
}

TEST_F(StepMenuTest, HasModuleLooksAtTheUsersStepThreeElseTheSystems) {
  struct Case {
    const char* what;
    const char* user_file;    // null: none
    const char* system_file;  // null: none
    bool expected;
  };
  const std::string with_mail = lines_file({"1_1", "10_2"});
  // The id 100 begins with the digits of 10, so this case also proves that whole ids are compared.
  const std::string without = lines_file({"1_1", "100_1"});
  const Case cases[] = {
      {"user's own with mail", with_mail.c_str(), without.c_str(), true},
      {"user's own without mail", without.c_str(), with_mail.c_str(), false},
      {"system's", nullptr, with_mail.c_str(), true},
      {"system's without mail", nullptr, without.c_str(), false},
      {"neither", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left; removing a file that is not there is no error.
    std::filesystem::remove(data("user/12/topmenu/step3"));
    std::filesystem::remove(data("topmenu/step3"));
    if (c.user_file != nullptr) put("user/12/topmenu/step3", c.user_file);
    if (c.system_file != nullptr) put("topmenu/step3", c.system_file);
    UserStepMenu menu;
    EXPECT_EQ(menu.topmenu_has_module("12"), c.expected) << c.what;
  }
  UserStepMenu menu;
  // An empty user id gives no path for the user's file, and the answer is false.
  EXPECT_FALSE(menu.topmenu_has_module(""));
}

TEST_F(StepMenuTest, ModuleListFiltersTheItems) {
  // With the modules below, 5 goes because it is off, 4 for want of a top page and 100010 because
  // module 1 is off. 77 has no module entry and stays, 3 is on and stays, and 10 follows the mail
  // setting.
  put("topmenu/step2", lines_file({"10_1", "5_1", "4_1", "100010_1", "77_1", "3_1"}));
  ModuleIndexList modules;
  add_module(modules, 10, "", "mail.exe");
  add_module(modules, 5, "1", "memo.exe");
  add_module(modules, 4, "0", "");
  add_module(modules, 1, "1", "sch.exe");
  add_module(modules, 3, "0", "plant.exe");
  for (bool mail : {true, false}) {
    configure_mail(mail);
    StepMenu menu;
    menu.set_step_number("2");
    menu.set_module_list(&modules);
    ASSERT_EQ(menu.load(), 0);
    const std::vector<std::string> expected =
        mail ? std::vector<std::string>{"10_1", "77_1", "3_1"} : std::vector<std::string>{"77_1", "3_1"};
    EXPECT_EQ(texts_of(menu), expected) << "mail " << mail;
    // Each pass starts from a newly loaded configuration, so the first pass's mail setting cannot
    // reach the second.
    app_unload_config();
  }
}

TEST_F(StepMenuTest, MissingUserStepCopiesTheSystemsWhenAsked) {
  put("topmenu/step1", lines_file({"1_1", "5_1"}));
  UserStepMenu menu;
  menu.set_user_id("12");
  menu.set_step_number("1");
  menu.set_copy_system_when_missing(true);
  ASSERT_EQ(menu.load(), 0);
  EXPECT_EQ(texts_of(menu), (std::vector<std::string>{"1_1", "5_1"}));
  // The copy lives in memory; loading creates no file for the user.
  EXPECT_FALSE(there("user/12/topmenu/step1"));
  UserStepMenu plain;
  plain.set_user_id("12");
  plain.set_step_number("1");
  ASSERT_EQ(plain.load(), 0);
  // Without the flag and without entries the missing file just gives an empty menu.
  EXPECT_EQ(plain.count(), 0);
}

TEST_F(StepMenuTest, ReconcileFollowsTheEntries) {
  // On step 3 the entries of kind "2" count. 200001 is dropped as no entry names it, 1 stays
  // although unnamed because it is no user-defined step, and 10 and 200004 are appended with the
  // system's texts in the order of the entries. 7 has another kind, and 55 has no system item to
  // copy.
  put("topmenu/step3", lines_file({"1_1", "10_1", "7_2", "200004_1"}));
  put("user/12/topmenu/step3", lines_file({"200001_1", "1_1", "200002_1"}));
  const StepMenuEntryList entries = {
      {"200002", "2", 0},  // still a step on step 3
      {"10", "2", 0},      // missing in the user's menu
      {"7", "1", 3},       // another kind
      {"200004", "2", 0},
      {"55", "2", 0},  // not on the system's step
  };
  UserStepMenu menu;
  menu.set_user_id("12");
  menu.set_step_number("3");
  menu.set_entry_list(&entries);
  ASSERT_EQ(menu.load(), 0);
  EXPECT_EQ(texts_of(menu), (std::vector<std::string>{"1_1", "200002_1", "10_1", "200004_1"}));
  std::vector<int> added;
  for (int i = 0; i < menu.added().count(); ++i) added.push_back(menu.added().item(i)->id());
  // 200002 is not among them: the user had it already.
  EXPECT_EQ(added, (std::vector<int>{10, 200004}));
  // Nothing is saved.
  EXPECT_EQ(get("user/12/topmenu/step3"), lines_file({"200001_1", "1_1", "200002_1"}));

  DataObjectList still;
  // 10 is not in this list, so its item is taken back; 1 and 200002 were not added by the
  // reconcile and stay, listed or not.
  still.add_id(200004, false);
  ASSERT_EQ(menu.remove_added_missing_from(still), 0);
  EXPECT_EQ(texts_of(menu), (std::vector<std::string>{"1_1", "200002_1", "200004_1"}));
}

TEST_F(StepMenuTest, ReconcileOfAMissingStepNeedsTheStepList) {
  put("topmenu/step6", lines_file({"4_1", "9_1"}));
  // Both items are on the system's step 6, but the entry for 9 belongs to step 7, so it adds
  // nothing even when step 6 is listed.
  const StepMenuEntryList entries = {{"4", "1", 6}, {"9", "1", 7}};
  for (bool listed : {true, false}) {
    DataObjectList steps;
    // The user has no file for step 6. When the step list names 6 the entries apply; when it names
    // 5 the load stops short of the reconcile and the menu stays empty.
    steps.add_id(listed ? 6 : 5, false);
    UserStepMenu menu;
    menu.set_user_id("12");
    menu.set_step_number("6");
    menu.set_entry_list(&entries);
    menu.set_step_list(&steps);
    ASSERT_EQ(menu.load(), 0);
    EXPECT_EQ(texts_of(menu), listed ? std::vector<std::string>{"4_1"} : std::vector<std::string>{}) << listed;
  }
}

TEST_F(StepMenuTest, ResetFromSystemReplacesTheUsersFile) {
  // "4_1" stands twice to show that the reset merges equal texts.
  put("topmenu/step2", lines_file({"4_1", "9_1", "4_1"}));
  put("user/12/topmenu/step2", lines_file({"1_1"}));
  UserStepMenu menu;
  menu.set_user_id("12");
  ASSERT_EQ(menu.reset_from_system("2"), 0);
  EXPECT_EQ(get("user/12/topmenu/step2"), lines_file({"4_1", "9_1"}));
  // A user without a file gets one; an empty system step leaves none.
  UserStepMenu fresh;
  fresh.set_user_id("13");
  ASSERT_EQ(fresh.reset_from_system("2"), 0);
  EXPECT_EQ(get("user/13/topmenu/step2"), lines_file({"4_1", "9_1"}));
  // Step 8 has neither a system file nor a user's file; the reset still returns 0 and creates
  // nothing.
  ASSERT_EQ(menu.reset_from_system("8"), 0);
  EXPECT_FALSE(there("user/12/topmenu/step8"));
}

TEST_F(StepMenuTest, MakeUserPortalSavesTheSystemsList) {
  put("topmenu/portalindex3", index({5, 7}));
  UserStepMenu menu;
  menu.set_user_id("12");
  ASSERT_EQ(menu.make_user_portal("3"), 0);
  PortalIndex system;
  system.set_portal_number("3");
  // The expected ids come from the same load_with_defaults that make_user_portal copies from,
  // rather than from the two ids in the file.
  ASSERT_EQ(system.load_with_defaults(), 0);
  UserPortalIndex own;
  own.set_user_id("12");
  own.set_portal_number("3");
  DataStore store;
  // Reads the user's own file directly, so an unsaved copy would fail here as missing.
  ASSERT_EQ(store.load_first(own), 0);
  ASSERT_GE(own.count(), 2);
  EXPECT_EQ(settings_test::ids_of(own), settings_test::ids_of(system));
  EXPECT_EQ(own.item(0)->id(), 5);
}

TEST_F(StepMenuTest, AddStepNumbersFromTheStepIndex) {
  StepMenu menu;
  StepIndex fresh;
  std::string next;
  // No step index exists yet, so the number is the counter's starting value.
  ASSERT_EQ(menu.next_step_number(&fresh, &next), 0);
  EXPECT_EQ(next, "200000");
  EXPECT_EQ(menu.next_step_number(nullptr, &next), kMissingArgument);

  ASSERT_EQ(menu.add_step(12, nullptr), 0);
  // Asking for the next number above reserved nothing, so the first add gets that same number.
  EXPECT_STREQ(menu.step_number_text(), "200000");
  EXPECT_EQ(get("topmenu/step200000"), lines_file({"12_1"}));
  EXPECT_EQ(get("topmenu/stepindex"), "object 1\r\n_lastid=200000\r\nend\r\n");
  EXPECT_EQ(get("topmenu/index"), lines_file({"200000"}));

  StepMenu second;
  ASSERT_EQ(second.add_step(5, nullptr), 0);
  EXPECT_STREQ(second.step_number_text(), "200001");
  EXPECT_EQ(get("topmenu/step200001"), lines_file({"5_1"}));
  EXPECT_EQ(get("topmenu/index"), lines_file({"200000", "200001"}));
  StepIndex counted;
  ASSERT_EQ(menu.next_step_number(&counted, &next), 0);
  EXPECT_EQ(next, "200002");

  // Deleting removes the step's file and its line in the index, while the later step keeps its
  // number.
  ASSERT_EQ(menu.delete_step(200000, nullptr), 0);
  EXPECT_FALSE(there("topmenu/step200000"));
  EXPECT_EQ(get("topmenu/index"), lines_file({"200001"}));
  EXPECT_EQ(menu.delete_step(0, nullptr), kMissingArgument);
}

TEST_F(StepMenuTest, AFailedAddLeavesTheStepIndexAlone) {
  put("topmenu/stepindex", "object 1\r\n_lastid=200003\r\nend\r\n");
  // topmenu/index cannot be opened: a directory stands in its place.
  std::filesystem::create_directories(data("topmenu/index"));
  // Waits between tries return at once, so the failing open does not slow the test.
  platform::testing::set_sleep_hook([](int) {});
  StepMenu menu;
  // The new step's file is handed to the store before topmenu/index is opened, so the failure
  // comes with one file already pending.
  EXPECT_NE(menu.add_step(12, nullptr), 0);
  EXPECT_EQ(get("topmenu/stepindex"), "object 1\r\n_lastid=200003\r\nend\r\n");
  // 200004 is the number the add would have used; its file has to be taken back with the rest.
  EXPECT_FALSE(there("topmenu/step200004"));
}

TEST_F(StepMenuTest, ConcurrentAddsGetDistinctSteps) {
  const std::set<int> seen = store_test::numbers_from_two_helpers({base_, "8"}, "step_menu_helper");
  // Two helpers add 8 steps each. Had both read the same last number, the set would hold fewer
  // than 16.
  ASSERT_EQ(seen.size(), 16u);
  EXPECT_EQ(*seen.begin(), 200000);
  // 200000 plus 15: the numbers run on without gaps.
  EXPECT_EQ(*seen.rbegin(), 200015);
  for (int n : seen) EXPECT_EQ(get("topmenu/step" + std::to_string(n)), lines_file({"12_1"})) << n;
  TopMenuIndex top;
  ASSERT_EQ(top.load(), 0);
  // A lost update of the shared index would show as fewer than 16 entries, even with all step
  // files in place.
  EXPECT_EQ(top.count(), 16);
  EXPECT_EQ(get("topmenu/stepindex"), "object 1\r\n_lastid=200015\r\nend\r\n");
}

}  // namespace
}  // namespace tlv
