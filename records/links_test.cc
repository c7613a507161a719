/*
 * Exercises link, web link and tab window records, their lists and the web link setting through
 * the files they leave behind. A test puts record and index files under the data directory, runs a
 * load, add, update or delete, and compares the return code, the object or the file's exact text.
 * An index file names the entries and fixes their sequence, while a separate dispindex file names
 * those to show. Much of the checking concerns how these two files and the entry's own file stay
 * in step, also when a step fails.
 */
#include "records/links.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "records/app_config.h"
#include "records/codes.h"
#include "records/group_cache.h"
#include "records/menu_test_support.h"
#include "records/settings_test_support.h"
#include "records/user_record.h"
#include "store/data_store.h"
#include "store/fault_matrix_test_support.h"
#include "store/field_table_test_support.h"

namespace tlv {
namespace {

using menu_test::index;
using menu_test::path_of;
using menu_test::record;
using settings_test::ids_of;

class LinksTest : public menu_test::MenuTest {};

TEST_F(LinksTest, WebLinkFieldsAndDefaults) {
  WebLinkItem w;
  EXPECT_STREQ(w.winh().c_str(), "500");
  EXPECT_STREQ(w.off().c_str(), "0");
  EXPECT_STREQ(w.target().c_str(), "0");
  // The cases run in sequence on one item, so each starts from what the one before left. Keys
  // match in any letter case, and "urlopen" is taken as well as "url". The height ends at 300
  // because no later row touches it.
  struct Case {
    const char* key;
    const char* text;
    int rc;
  } cases[] = {
      {"WINH", "0", kWindowHeightNotPositive}, {"winh", "-3", kWindowHeightNotPositive}, {"winh", "", kRequiredEmpty}, {"winh", "300", 0},
      {"URL", "http://x/", 0}, {"urlopen", "http://y/", 0}, {"LoginOff", "1", 0}, {"off", "2", kNotAllowed},
      {"name", "N", 0}, {"sso", "1", kUnknownKey},
  };
  for (const Case& c : cases) EXPECT_EQ(w.set_field(c.key, c.text), c.rc) << c.key << "=" << c.text;
  EXPECT_STREQ(w.winh().c_str(), "300");
  // A fresh item is needed here, since the 300 set last on the shared one hides what a refused
  // height leaves behind.
  WebLinkItem zero;
  EXPECT_EQ(zero.set_field("winh", "0"), kWindowHeightNotPositive);
  EXPECT_STREQ(zero.winh().c_str(), "0");  // the refused height stays set
  zero.clear();
  EXPECT_STREQ(zero.winh().c_str(), "500");
}

TEST_F(LinksTest, Paths) {
  LinkItem l;
  EXPECT_EQ(path_of(l), std::to_string(kNoOwner));
  // An id of "0" counts as no id, so the path still fails with kNoOwner.
  l.set_id_text("0");
  EXPECT_EQ(path_of(l), std::to_string(kNoOwner));
  l.set_id(4);
  EXPECT_EQ(path_of(l), "link/4");
  // The owner changes only the directory: link 4 moves from link/4 to user/12/link/4.
  l.set_owner("12");
  EXPECT_EQ(path_of(l), "user/12/link/4");
  WebLinkItem w;
  w.set_id(4);
  EXPECT_EQ(path_of(w), "wlink/4");
  LinkList list;
  EXPECT_EQ(path_of(list), "link/index");
  list.set_owner("12");
  EXPECT_EQ(path_of(list), "user/12/link/index");
  WebLinkList wl;
  EXPECT_EQ(path_of(wl), "wlink/index");
  EXPECT_EQ(path_of(WebLinkOrder()), "wlink/dispindex");
  EXPECT_EQ(path_of(TabWindowOrder()), "tabwin/dispindex");
}

TEST_F(LinksTest, LoginOffBelongsToSystemLinksOnly) {
  // Both files hold the same text, so a difference after loading can come only from the owner.
  put("link/1", record("1", {{"Name", "L"}, {"Url", "u"}, {"loginoff", "1"}}));
  put("user/12/link/1", record("1", {{"Name", "L"}, {"Url", "u"}, {"loginoff", "1"}}));
  LinkItem system;
  ASSERT_EQ(system.load_by_id(1), 0);
  EXPECT_STREQ(system.loginoff().c_str(), "1");
  LinkItem own;
  // The owner has to be set before the load, since it decides both the path read and whether
  // loginoff is taken from the file.
  own.set_owner("12");
  ASSERT_EQ(own.load_by_id(1), 0);
  EXPECT_STREQ(own.loginoff().c_str(), "0");
  own.set_field("loginoff", "1");
  own.set_field("Name", "M");
  ASSERT_EQ(own.update(1, nullptr), 0);
  // Lines already in the file keep their places; target and off, which it lacked, come after them.
  EXPECT_EQ(get("user/12/link/1"), record("1", {{"Name", "M"}, {"Url", "u"}, {"loginoff", "1"}, {"target", "0"},
                                                {"off", "0"}}));
  system.set_field("loginoff", "0");
  ASSERT_EQ(system.update(1, nullptr), 0);
  EXPECT_NE(get("link/1").find("loginoff=0\r\n"), std::string::npos);
}

TEST_F(LinksTest, WritingNeedsNameAndForWebLinksUrl) {
  WebLinkItem w;
  // With neither name nor address the save is refused. The second attempt has a name, so there the
  // same code can only mean the address.
  w.set_id(1);
  EXPECT_EQ(DataStore().save_single(w), kRequiredEmpty);
  w.set_field("Name", "N");
  EXPECT_EQ(DataStore().save_single(w), kRequiredEmpty);
  // A refused save must not leave an empty or partial file behind.
  EXPECT_FALSE(there("wlink/1"));
}

TEST_F(LinksTest, ListItemsTakeTheListsOwner) {
  // Entry 2 stands first in the index but has no file, while entry 1 has one. This shows both
  // index order and the handling of a missing entry in one load.
  put("user/12/wlink/index", index({2, 1}, 2));
  put("user/12/wlink/1", record("1", {{"Name", "one"}, {"Url", "u1"}, {"winh", "200"}}));
  WebLinkList list;
  list.set_owner("12");
  // With details on, load also reads each entry's own file. The height 200 differs from the
  // default 500 and so proves that the file was read.
  list.set_load_details(true);
  ASSERT_EQ(list.load(), 0);
  ASSERT_EQ(list.count(), 2);
  auto* first = dynamic_cast<WebLinkItem*>(list.item(0));
  auto* second = dynamic_cast<WebLinkItem*>(list.item(1));
  ASSERT_NE(first, nullptr);
  // The items got no owner of their own; the "12" can only have come from the list.
  EXPECT_STREQ(first->owner().c_str(), "12");
  EXPECT_EQ(first->id(), 2);
  EXPECT_STREQ(first->name().c_str(), "");  // a missing link file keeps the defaults
  EXPECT_STREQ(second->winh().c_str(), "200");
}

// Follows two links through one sequence in which each step builds on the files of the step
// before. The index keeps an entry whatever its off value, and the display order holds it only
// while off is "0".
TEST_F(LinksTest, DisplayOrderFollowsOffThroughAddUpdateDelete) {
  WebLinkList list;
  WebLinkItem w;
  w.set_field("Name", "W");
  w.set_field("Url", "http://w/");
  // Added while switched off, the link gets its file and its index entry, but no display order
  // file is created for it.
  w.set_field("off", "1");
  ASSERT_EQ(w.add(list, nullptr), 0);
  EXPECT_EQ(w.id(), 1);
  EXPECT_TRUE(there("wlink/1"));
  EXPECT_EQ(get("wlink/index"), index({1}, 1));
  EXPECT_FALSE(there("wlink/dispindex"));

  // Switching the link on is what first creates the display order.
  w.set_field("off", "0");
  ASSERT_EQ(w.update(1, nullptr), 0);
  EXPECT_EQ(get("wlink/dispindex"), index({1}));
  ASSERT_EQ(w.update(1, nullptr), 0);  // listed once
  EXPECT_EQ(get("wlink/dispindex"), index({1}));

  // The off value is left at its default "0", so the add itself lists this link, behind the one
  // already there: {1} becomes {1, 2}.
  WebLinkItem second;
  second.set_field("Name", "S");
  second.set_field("Url", "http://s/");
  ASSERT_EQ(second.add(list, nullptr), 0);
  EXPECT_EQ(get("wlink/dispindex"), index({1, 2}));

  // Deleting takes the id out of three places: its own file, the index and the display order.
  ASSERT_EQ(w.delete_entry(1, list, nullptr), 0);
  EXPECT_FALSE(there("wlink/1"));
  EXPECT_EQ(get("wlink/index"), index({2}, 2));
  EXPECT_EQ(get("wlink/dispindex"), index({2}));

  second.set_field("off", "1");
  ASSERT_EQ(second.update(2, nullptr), 0);
  // Removing the last shown link leaves a display order with no entries; the file itself stays.
  EXPECT_EQ(get("wlink/dispindex"), index({}));
}

TEST_F(LinksTest, AFailedUpdateLeavesTheOrderAlone) {
  // Id 7 is listed although it has no file. An update with off "1" that touched the order before
  // finding the link missing would turn {7} into an empty list.
  put("wlink/dispindex", index({7}));
  WebLinkItem w;
  w.set_field("Name", "W");
  w.set_field("Url", "u");
  w.set_field("off", "1");
  EXPECT_EQ(w.update(7, nullptr), kMissing);  // no such link file
  EXPECT_EQ(get("wlink/dispindex"), index({7}));
}

// A change of a link, its index and the display order answers 0 only when
// every file of it committed, whatever platform call fails.
TEST_F(LinksTest, EveryFaultLeavesALinkChangeAllDoneOrUndone) {
  auto web_link = [](const char* name, const char* off) {
    WebLinkItem w;
    w.set_field("Name", name);
    w.set_field("Url", "http://w/");
    w.set_field("off", off);
    return w;
  };
  struct Change {
    const char* label;
    std::function<int()> run;
  };
  // Each change builds its lists and items inside its own function, so no state in memory passes
  // from one run to the next. The ids 1 and 2 refer to the web links added below.
  const std::vector<Change> changes = {
      {"WebLinkAdd",
       [&] {
         WebLinkList list;
         WebLinkItem w = web_link("new", "0");
         return w.add(list, nullptr);
       }},
      {"WebLinkUpdate",
       [&] {
         // Link 2 is already shown and stays so; the next change switches link 1 off, which must
         // also take it out of the display order.
         WebLinkItem w = web_link("renamed", "0");
         return w.update(2, nullptr);
       }},
      {"WebLinkUpdateSwitchedOff",
       [&] {
         WebLinkItem w = web_link("off now", "1");
         return w.update(1, nullptr);
       }},
      {"WebLinkDelete",
       [&] {
         WebLinkList list;
         WebLinkItem w;
         return w.delete_entry(1, list, nullptr);
       }},
      {"LinkAdd",
       [&] {
         LinkList list;
         LinkItem l;
         l.set_field("Name", "L");
         l.set_field("Url", "http://l/");
         return l.add(list, nullptr);
       }},
  };
  // Two shown web links and one plain link are stored first, so the changes act on existing
  // indexes and not only on an empty directory.
  WebLinkList list;
  for (const char* name : {"one", "two"}) {
    WebLinkItem w = web_link(name, "0");
    ASSERT_EQ(w.add(list, nullptr), 0);
  }
  LinkList links;
  LinkItem first;
  first.set_field("Name", "first");
  first.set_field("Url", "http://f/");
  ASSERT_EQ(first.add(links, nullptr), 0);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.label);
    EXPECT_GT(store_test::expect_all_or_nothing_at_every_fault(base_ + "/data", c.run), 0);
    // Stops at the first change that fails, since the later ones work in the same data directory.
    if (HasFailure()) break;
  }
}

// Adds helpers for tab files and for loading as a given user. The file helper writes neither index
// nor display order, so a test must put those itself.
class TabWindowTest : public menu_test::MenuTest {
 protected:
  // A tab window file; extra fields after the required ones.
  void tab(int id, std::initializer_list<std::pair<std::string, std::string>> extra = {},
           std::initializer_list<std::pair<std::string, std::initializer_list<std::string>>> subs = {}) {
    // Builds the file text by hand: tab(4, {{"accesskind", "0"}}, {{"user", {"20"}}}) gives object
    // 4 with Name=T4, the address and accesskind=0, then a nested "object user" block holding
    // _item=20. Each block has its own end line.
    std::string file = "object " + std::to_string(id) + "\r\nName=T" + std::to_string(id) + "\r\nUrl=http://t/\r\n";
    for (const auto& [k, v] : extra) file += k + "=" + v + "\r\n";
    for (const auto& [name, items] : subs) {
      file += "object " + name + "\r\n";
      for (const std::string& item : items) file += "_item=" + item + "\r\n";
      file += "end\r\n";
    }
    put("tabwin/" + std::to_string(id), file + "end\r\n");
  }
  // Returns the ids in list order and hands out the load's code when rc is given. The list gets a
  // pointer to the user, who must therefore live through the load; being declared first, it also
  // outlives the list.
  static std::vector<int> loaded_for(int user_id, int* rc = nullptr) {
    UserRecord user;
    user.set_id(user_id);
    TabWindowList list;
    list.set_user(&user);
    const int code = list.load();
    if (rc != nullptr) *rc = code;
    return ids_of(list);
  }
};

TEST_F(TabWindowTest, FieldsDefaultsAndPath) {
  TabWindowItem t;
  EXPECT_STREQ(t.sso().c_str(), "0");
  EXPECT_STREQ(t.rights().accesskind().c_str(), "1");
  EXPECT_EQ(t.set_field("SSO", "4"), kNotAllowed);
  EXPECT_STREQ(t.sso().c_str(), "4");  // the refused kind stays set
  EXPECT_EQ(t.set_field("ssodomain", "example.jp"), 0);
  EXPECT_EQ(t.set_field("winh", "0"), kWindowHeightNotPositive);
  // The access kind belongs to the rights object, so the tab refuses the key when it is set
  // directly.
  EXPECT_EQ(t.set_field("accesskind", "3"), kUnknownKey);
  EXPECT_EQ(path_of(t), std::to_string(kNoOwner));
  t.set_id(5);
  // Unlike a link, a tab window keeps its path when an owner is set: it stays tabwin/5.
  t.set_owner("12");
  EXPECT_EQ(path_of(t), "tabwin/5");
  EXPECT_EQ(path_of(TabWindowList()), "tabwin/index");
  // clear keeps the domain and the rights' lists.
  t.rights().set_field("accesskind", "3");
  t.rights().set_field("user", "7");
  t.clear();
  EXPECT_STREQ(t.sso().c_str(), "0");
  EXPECT_STREQ(t.ssodomain().c_str(), "example.jp");
  EXPECT_STREQ(t.rights().accesskind().c_str(), "1");
  EXPECT_EQ(t.rights().users().count(), 1);
}

TEST_F(TabWindowTest, WritesAndReadsItsRights) {
  TabWindowItem t;
  t.set_field("Name", "Tab");
  t.set_field("Url", "http://t/");
  t.set_field("sso", "2");
  t.set_field("ssodomain", "d");
  t.rights().set_field("user", "7");
  t.rights().set_field("uaccess", "1");
  t.set_id(3);
  {
    // The inner block ends the store's life before the file is read back.
    DataStore store;
    ASSERT_EQ(store.open_update_or_create(t), 0);
    ASSERT_EQ(store.append_record(t, 3), 0);
  }
  // The group and gaccess lists are empty and still get their blocks. The rights' fields follow
  // the tab's own in the same record.
  EXPECT_EQ(get("tabwin/3"), record("3", {{"Name", "Tab"}, {"Url", "http://t/"}, {"target", "0"}, {"off", "0"},
                                          {"loginoff", "0"}, {"winh", "500"}, {"sso", "2"}, {"ssodomain", "d"},
                                          {"accesskind", "1"}},
                                    {{"user", {"7"}}, {"uaccess", {"1"}}, {"group", {}}, {"gaccess", {}}}));
  TabWindowItem read;
  ASSERT_EQ(read.load_by_id(3), 0);
  EXPECT_STREQ(read.sso().c_str(), "2");
  EXPECT_EQ(ids_of(read.rights().users()), (std::vector<int>{7}));

  tab(4);
  TabWindowItem bare;
  // The file written for tab 4 has no accesskind, so the 3 set here must give way to the default
  // "1" and not survive the load.
  bare.rights().set_field("accesskind", "3");
  ASSERT_EQ(bare.load_by_id(4), 0);
  EXPECT_STREQ(bare.rights().accesskind().c_str(), "1");
  // A value that the setter refuses also fails the load, with the same code.
  tab(5, {{"sso", "9"}});
  EXPECT_EQ(TabWindowItem().load_by_id(5), kNotAllowed);
}

TEST_F(TabWindowTest, AddKeepsTheTabOrderList) {
  TabWindowList list;
  TabWindowItem t;
  t.set_field("Name", "T");
  t.set_field("Url", "http://t/");
  ASSERT_EQ(t.add(list, nullptr), 0);
  EXPECT_TRUE(there("tabwin/1"));
  // The new tab goes into the tab windows' own display order; the web links' order must not even
  // be created.
  EXPECT_EQ(get("tabwin/dispindex"), index({1}));
  EXPECT_FALSE(there("wlink/dispindex"));
}

TEST_F(TabWindowTest, UserSeesTheListedAllowedTabsInIndexOrder) {
  // The display order only selects and the index gives the sequence: {3, 1, 2} filtered by {2, 3}
  // yields {3, 2}, not {2, 3}.
  put("tabwin/index", index({3, 1, 2}, 3));
  put("tabwin/dispindex", index({2, 3}));
  for (int id : {1, 2, 3}) tab(id);
  EXPECT_EQ(loaded_for(20), (std::vector<int>{3, 2}));
}

TEST_F(TabWindowTest, TabsLeftOutForAUser) {
  struct Case {
    const char* what;
    const char* dispindex;  // null: no file
    std::vector<int> expected;
  };
  put("tabwin/index", index({1, 2, 3, 4, 5, 6}, 6));
  // Each tab is left out for a different reason: 2 is switched off and 3 has access kind "0" with
  // no user named. Tab 4 has the same kind but names user 20, so it stays, as does tab 1 with the
  // default rights.
  tab(1);
  tab(2, {{"off", "1"}});
  tab(3, {{"accesskind", "0"}});
  tab(4, {{"accesskind", "0"}}, {{"user", {"20"}}, {"uaccess", {"1"}}});
  // 5 has no file; 6 is not listed in the display order.
  tab(6);
  // Listed in descending order, so the expected {1, 4} again shows that the index sets the
  // sequence.
  const std::string listed = index({5, 4, 3, 2, 1});
  const std::string empty = index({});
  const Case cases[] = {
      {"listed", listed.c_str(), {1, 4}},
      {"empty display order", empty.c_str(), {}},
      {"no display order", nullptr, {}},
  };
  for (const Case& c : cases) {
    if (c.dispindex != nullptr) {
      put("tabwin/dispindex", c.dispindex);
    } else {
      // The case before left a display order file, which has to go before its absence can be
      // tested. No file and an empty one give the same result: no tabs and code 0.
      std::filesystem::remove(data("tabwin/dispindex"));
    }
    int rc = -1;
    EXPECT_EQ(loaded_for(20, &rc), c.expected) << c.what;
    EXPECT_EQ(rc, 0) << c.what;
  }
  // Another user is refused tab 4.
  put("tabwin/dispindex", listed);
  EXPECT_EQ(loaded_for(21), (std::vector<int>{1}));
}

TEST_F(TabWindowTest, ABrokenTabFailsTheLoadAndEmptiesTheList) {
  // Tab 1 is sound and comes first, yet it must not remain in the list once tab 2 fails. A tab
  // whose file is absent is skipped, but one with a refused value stops the load.
  put("tabwin/index", index({1, 2}, 2));
  put("tabwin/dispindex", index({1, 2}));
  tab(1);
  tab(2, {{"sso", "9"}});
  int rc = 0;
  EXPECT_EQ(loaded_for(20, &rc), (std::vector<int>{}));
  EXPECT_EQ(rc, kNotAllowed);
}

TEST_F(TabWindowTest, WithoutAUserTheWholeIndexLoads) {
  TabWindowList none;
  ASSERT_EQ(none.load(), 0);
  EXPECT_EQ(none.count(), 0);
  // Neither tab has a file and there is no display order, so the ids 3 and 1 can come from the
  // index alone.
  put("tabwin/index", index({3, 1}, 3));
  TabWindowList list;
  ASSERT_EQ(list.load(), 0);
  EXPECT_EQ(ids_of(list), (std::vector<int>{3, 1}));
  EXPECT_NE(dynamic_cast<TabWindowItem*>(list.item(0)), nullptr);
}

TEST_F(TabWindowTest, RequestTabListIsForTheLoggedInUserAndKept) {
  EXPECT_EQ(app_tab_list(), nullptr);  // no configuration
  put("tabwin/index", index({1}, 1));
  put("tabwin/dispindex", index({1}));
  tab(1);
  put("user/20/info", record("20", {{"Name", "U"}}));
  ASSERT_EQ(app_load_config(), 0);
  ASSERT_EQ(app_load_user_context("20", ""), 0);
  TabWindowList* list = app_tab_list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ids_of(*list), (std::vector<int>{1}));
  // A second call returns the same object, so the list is kept for the request and not built
  // again.
  EXPECT_EQ(app_tab_list(), list);
  // The configuration is unloaded and loaded afresh, so the guest does not start with the list
  // kept for user 20.
  app_unload_config();

  ASSERT_EQ(app_load_config(), 0);
  app_load_user_context("", "");
  EXPECT_EQ(app_tab_list(), nullptr);  // a guest has no tabs
}

TEST_F(TabWindowTest, WebLinkSettingFallsBackToTheSystemRecord) {
  put("wlink/setting", record("1", {{"sopen", "4"}, {"bpage", "2"}}, {{"mopen", {"3", "5"}}}));
  WebLinkSetting setting;
  EXPECT_EQ(path_of(setting), "wlink/setting");
  // From here the path is the user's, though only the system file exists. The load falls back to
  // that file while the owner stays "12", which makes the later save go to the user's file.
  ASSERT_EQ(setting.setting_set_user_id("12"), 0);
  EXPECT_EQ(path_of(setting), "user/12/wlink/setting");
  ASSERT_EQ(setting.load(), 0);
  EXPECT_STREQ(setting.sopen().c_str(), "4");
  EXPECT_EQ(ids_of(setting.mopen()), (std::vector<int>{3, 5}));
  EXPECT_STREQ(setting.owner().c_str(), "12");

  // This setting takes its keys in exact case, unlike the links, where "WINH" and "winh" are the
  // same.
  EXPECT_EQ(setting.set_field("SOPEN", "1"), kUnknownKey);
  EXPECT_EQ(setting.set_field("row", "1"), kUnknownKey);
  ASSERT_EQ(setting.set_field("sopen", "6"), 0);
  ASSERT_EQ(DataStore().save_single(setting), 0);
  // The user's file receives the changed sopen and the bpage loaded from the system record, but
  // not the mopen list. The system file keeps its own values.
  EXPECT_EQ(get("user/12/wlink/setting"), record("1", {{"sopen", "6"}, {"bpage", "2"}}));
  EXPECT_EQ(get("wlink/setting"), record("1", {{"sopen", "4"}, {"bpage", "2"}}, {{"mopen", {"3", "5"}}}));
  setting.clear();
  EXPECT_TRUE(setting.sopen().is_empty());
  EXPECT_EQ(setting.mopen().count(), 0);
}

// Each key as the setter takes it (its case kept) and the line written.
TEST_F(TabWindowTest, WebLinkSettingKeysAreWrittenAsSetOrRefused) {
  const field_table_test::KeyCase cases[] = {
      {"sopen", "4", 0, "sopen=4\r\n"},     {"SOPEN", "4", kUnknownKey, ""},  {"sopen", "x", kNotNumber, ""},
      {"bpage", "2", 0, "bpage=2\r\n"},     {"Bpage", "2", kUnknownKey, ""},  {"bpage", "x", kNotNumber, ""},
      {"mopen", "3", kUnknownKey, ""},      {"row", "1", kUnknownKey, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    WebLinkSetting setting;
    EXPECT_EQ(setting.set_field(c.key, c.text.c_str()), c.code);
    // A refused key or a text that is no number leaves no trace: the record then holds only its
    // opening and end lines.
    EXPECT_EQ(field_table_test::written(setting, ""), "object 1\r\n" + c.written + "end\r\n");
  }
}

}  // namespace
}  // namespace tlv
