/*
 * Runs the module entries and lists against records the tests put themselves, under paths such as
 * "module/10", "user/12/module/10" and "group/3/module/index". A typical test puts records, sets
 * the owner or group id, loads, and checks codes, field texts and the order of the ids. The owner
 * or group id must be set before the load, since it decides the path. The group types combine a
 * group's record or index with the system's, and several tests pin which side wins.
 */
#include "records/module_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "records/codes.h"
#include "records/menu_test_support.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using menu_test::index;
using menu_test::path_of;
using menu_test::record;

class ModuleListTest : public menu_test::MenuTest {
 protected:
  // The id serves twice, as the end of the path and as the record's own number: module(10, ...)
  // puts record 10 at "module/10".
  void module(int id, std::initializer_list<std::pair<std::string, std::string>> fields) {
    put("module/" + std::to_string(id), record(std::to_string(id), fields));
  }
  static std::vector<int> ids(const DataObjectList& list) {
    std::vector<int> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->id());
    return out;
  }
  // The list must hold ModuleGroupEntry objects and i must lie below count(), as the cast's result
  // is dereferenced directly.
  static const ModuleGroupEntry& entry(const DataObjectList& list, int i) {
    return *dynamic_cast<const ModuleGroupEntry*>(list.item(i));
  }
};

TEST_F(ModuleListTest, SetFieldTakesItsKeysWithoutCase) {
  ModuleEntry e;
  struct Case {
    const char* key;
    const char* text;
    int rc;
  } cases[] = {
      {"NAME", "Mail", 0}, {"Off", "1", 0},       {"TARGET", "1", 0},  {"TopPage", "top", 0},
      {"subWindow", "4", 0}, {"subwindow", "5", kNotAllowed}, {"image", "x.gif", kUnknownKey}, {"cginame", "x", kUnknownKey},
      {"Name", "", kRequiredEmpty}, {"ID", "12", 0},      {"other", "x", kUnknownKey},
  };
  // One entry takes the cases in turn, so their order counts: the empty Name comes after "Mail",
  // and the check below shows that the refusal left "Mail" in place.
  for (const Case& c : cases) EXPECT_EQ(e.set_field(c.key, c.text), c.rc) << c.key << "=" << c.text;
  EXPECT_STREQ(e.name().c_str(), "Mail");
  EXPECT_STREQ(e.toppage().c_str(), "top");
  EXPECT_EQ(e.id(), 12);
  EXPECT_STREQ(e.image().c_str(), "");
}

TEST_F(ModuleListTest, ClearGivesTheDefaults) {
  ModuleEntry e;
  e.set_field("Name", "n");
  e.set_field("off", "1");
  e.set_field("subwindow", "3");
  e.clear();
  EXPECT_STREQ(e.name().c_str(), "");
  EXPECT_STREQ(e.off().c_str(), "0");
  EXPECT_STREQ(e.target().c_str(), "0");
  // The sub-window goes back to "1", not to "0" like the two above.
  EXPECT_STREQ(e.subwindow().c_str(), "1");
}

TEST_F(ModuleListTest, Paths) {
  ModuleEntry e;
  EXPECT_EQ(path_of(e), std::to_string(kNoOwner));
  e.set_id(10);
  EXPECT_EQ(path_of(e), "module/10");
  e.set_owner("12");
  EXPECT_EQ(path_of(e), "user/12/module/10");
  ModuleGroupEntry g;
  g.set_id(7);
  EXPECT_EQ(path_of(g), "module/7");
  g.set_group_id("3");
  EXPECT_EQ(path_of(g), "group/3/module/7");
  ModuleGroupList list;
  EXPECT_EQ(path_of(list), "module/index");
  list.set_group_id("3");
  EXPECT_EQ(path_of(list), "group/3/module/index");
}

TEST_F(ModuleListTest, OlderKeysAreReadAndLeftInTheRecordOnRewrite) {
  module(4, {{"Name", "Addr"}, {"TopPage", "addr.exe?top"}, {"Image", "addr.gif"}, {"CgiName", "addr.exe"}});
  ModuleEntry e;
  ASSERT_EQ(e.load_by_id(4), 0);
  EXPECT_STREQ(e.toppage().c_str(), "addr.exe?top");
  EXPECT_STREQ(e.image().c_str(), "addr.gif");
  EXPECT_STREQ(e.cginame().c_str(), "addr.exe");
  DataStore store;
  ASSERT_EQ(e.update(4, &store), 0);
  ASSERT_EQ(store.close(e), 0);
  const std::string file = get("module/4");
  // The text loaded from "TopPage" is written under "toppage", while the older line stays as it
  // was; the search minds case, so these are two lines. The image is not written back: "Image"
  // stays and no "image" is added.
  EXPECT_NE(file.find("toppage=addr.exe?top\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("TopPage=addr.exe?top\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Image=addr.gif\r\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("image="), std::string::npos) << file;
  // The newer key wins over the older one.
  module(5, {{"Name", "Memo"}, {"toppage", "new"}, {"TopPage", "old"}});
  ASSERT_EQ(e.load_by_id(5), 0);
  EXPECT_STREQ(e.toppage().c_str(), "new");
}

TEST_F(ModuleListTest, WritingWithoutNameIsRefusedBeforeAnythingIsPut) {
  ModuleEntry e;
  e.set_id(3);
  e.set_field("toppage", "x");
  DataStore store;
  EXPECT_EQ(store.save_single(e), kRequiredEmpty);
}

TEST_F(ModuleListTest, PerUserEntryHoldsOnlyTheSubWindow) {
  ModuleEntry e;
  e.set_owner("12");
  e.set_id(10);
  e.set_field("Name", "Mail");
  e.set_field("subwindow", "3");
  DataStore store;
  ASSERT_EQ(store.save_single(e), 0);
  ASSERT_EQ(store.close(e), 0);
  // With an owner set, the name is left out without an error. The record's number is 1; the module
  // id 10 stands in the path alone.
  EXPECT_EQ(get("user/12/module/10"), record("1", {{"subwindow", "3"}}));
  ModuleEntry back;
  back.set_owner("12");
  back.set_id(10);
  ASSERT_EQ(back.load(), 0);
  EXPECT_STREQ(back.subwindow().c_str(), "3");
  EXPECT_STREQ(back.name().c_str(), "");
}

TEST_F(ModuleListTest, DisplayTextFallsBackToTheCatalog) {
  ModuleEntry e;
  EXPECT_STREQ(e.display_text(), "");
  install_catalog("comdatanothing\tnone\r\n");
  // The catalog line is key, tab, text. Once it is installed, the nameless entry shows that text,
  // and name() gives it too.
  EXPECT_STREQ(e.display_text(), "none");
  EXPECT_STREQ(e.name().c_str(), "none");
}

TEST_F(ModuleListTest, AddUpdateDeleteThroughTheIndex) {
  put("module/index", index({}, 0));
  ModuleIndexList list;
  ModuleEntry e;
  e.set_field("Name", "First");
  // With a null store no close is needed: the index read below already holds the change. The new
  // id is 1, and the index's second number goes from 0 to 1 with it.
  ASSERT_EQ(e.add(list, nullptr), 0);
  EXPECT_EQ(e.id(), 1);
  EXPECT_EQ(get("module/index"), index({1}, 1));
  e.set_field("cginame", "x");  // not settable by key
  e.set_field("Name", "Renamed");
  ASSERT_EQ(e.update(1, nullptr), 0);
  ModuleEntry back;
  ASSERT_EQ(back.load_by_id(1), 0);
  EXPECT_STREQ(back.name().c_str(), "Renamed");
  ASSERT_EQ(e.delete_entry(1, list, nullptr), 0);
  EXPECT_FALSE(there("module/1"));
  ASSERT_EQ(list.load(), 0);
  EXPECT_EQ(list.count(), 0);
}

TEST_F(ModuleListTest, IndexListLeavesOutModulesWithoutAFile) {
  put("module/index", index({10, 5, 9}, 10));
  module(10, {{"Name", "Mail"}});
  module(9, {{"Name", "Flow"}});
  ModuleIndexList list;
  list.set_load_details(true);
  // With details, module 5 drops out because it has no file; the load still returns 0 and the
  // index order stays, 10 before 9. Without them, as in plain below, 5 remains.
  ASSERT_EQ(list.load(), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{10, 9}));
  ASSERT_NE(list.find_by_id(9), nullptr);
  EXPECT_STREQ(static_cast<ModuleEntry*>(list.find_by_id(9))->name().c_str(), "Flow");
  EXPECT_EQ(list.find_by_id(5), nullptr);
  ModuleIndexList plain;
  ASSERT_EQ(plain.load(), 0);
  EXPECT_EQ(ids(plain), (std::vector<int>{10, 5, 9}));
}

TEST_F(ModuleListTest, GroupEntryTakesOffAndTargetFromTheGroupOnly) {
  module(10, {{"Name", "Mail"}, {"off", "1"}, {"target", "1"}, {"toppage", "t"}});
  put("group/3/module/10", record("10", {{"Name", "Ignored"}, {"off", "0"}, {"target", "0"}}));
  ModuleGroupEntry e;
  e.set_group_id("3");
  ASSERT_EQ(e.load_by_id(10), 0);
  // The system's off "1" beats the group's "0", and the entry is then not switchable. The target
  // goes the other way: the group's "0" replaces the system's "1". The group's "Ignored" name is
  // not taken.
  EXPECT_STREQ(e.off().c_str(), "1");
  EXPECT_FALSE(e.switchable());
  EXPECT_FALSE(e.from_system());
  EXPECT_STREQ(e.target().c_str(), "0");
  EXPECT_STREQ(e.name().c_str(), "Mail");
  EXPECT_STREQ(e.toppage().c_str(), "t");
}

TEST_F(ModuleListTest, GroupEntryWithoutAFileTakesTheSystemTarget) {
  module(10, {{"Name", "Mail"}, {"off", "0"}, {"target", "1"}});
  ModuleGroupEntry e;
  e.set_group_id("3");
  ASSERT_EQ(e.load_by_id(10), 0);
  EXPECT_TRUE(e.from_system());
  EXPECT_TRUE(e.switchable());
  EXPECT_STREQ(e.target().c_str(), "1");
  EXPECT_EQ(e.id(), 10);
  ModuleGroupEntry missing;
  missing.set_group_id("3");
  // Module 11 has neither a group record nor a system one, so there is nothing to fall back on.
  EXPECT_EQ(missing.load_by_id(11), kMissing);
}

TEST_F(ModuleListTest, GroupEntrySaveReplacesItsRecord) {
  module(10, {{"Name", "Mail"}});
  ModuleGroupEntry e;
  e.set_group_id("3");
  ASSERT_EQ(e.load_by_id(10), 0);
  e.set_off("1");
  ASSERT_EQ(e.save(), 0);
  e.set_off("0");
  e.set_target("1");
  ASSERT_EQ(e.save(), 0);
  // The second save leaves one record with the last values. The name loaded from the system's
  // module is not copied into it.
  EXPECT_EQ(get("group/3/module/10"), record("10", {{"off", "0"}, {"target", "1"}}));
  ModuleGroupEntry back;
  back.set_group_id("3");
  ASSERT_EQ(back.load_by_id(10), 0);
  EXPECT_STREQ(back.target().c_str(), "1");
}

TEST_F(ModuleListTest, CopyFrom) {
  ModuleGroupEntry e;
  EXPECT_EQ(e.copy_from(nullptr), kMissingArgument);
  ModuleEntry other;
  EXPECT_EQ(e.copy_from(&other), kRequiredEmpty);  // no name and no catalog text
  other.set_name("N");
  other.set_image("i.gif");
  other.set_subwindow("0");
  ASSERT_EQ(e.copy_from(&other), 0);
  EXPECT_STREQ(e.name().c_str(), "N");
  EXPECT_STREQ(e.image().c_str(), "i.gif");
  EXPECT_STREQ(e.subwindow().c_str(), "0");
}

TEST_F(ModuleListTest, GroupListKeepsItsOrderAndGetsTheSystemsOthers) {
  put("module/index", index({10, 5, 9}, 10));
  for (int id : {10, 5, 9}) module(id, {{"Name", "m" + std::to_string(id)}});
  put("group/3/module/index", index({5, 10}));
  for (bool details : {false, true}) {
    ModuleGroupList list;
    list.set_group_id("3");
    list.set_load_details(details);
    ASSERT_EQ(list.load(), 0);
    // The group's own ids come first, in its order 5, 10; then 9, which only the system's index
    // has, is added at the end.
    EXPECT_EQ(ids(list), (std::vector<int>{5, 10, 9})) << details;
    EXPECT_FALSE(list.from_system());
    if (details) {
      EXPECT_STREQ(entry(list, 2).name().c_str(), "m9");
      // The list and its entries answer separately: the group has an index, but no record for
      // module 9.
      EXPECT_TRUE(entry(list, 2).from_system());
    }
  }
}

TEST_F(ModuleListTest, GroupListWithoutAFileIsTheSystemsAndSkipsMissingModules) {
  put("module/index", index({10, 5, 9}, 10));
  module(10, {{"Name", "Mail"}, {"off", "1"}});
  module(9, {{"Name", "Flow"}});
  put("group/3/module/10", record("10", {{"off", "0"}}));
  ModuleGroupList list;
  list.set_group_id("3");
  list.set_load_details(true);
  ASSERT_EQ(list.load(), 0);
  EXPECT_TRUE(list.from_system());
  EXPECT_EQ(ids(list), (std::vector<int>{10, 9}));
  // The group's record for 10 says "0", but the system's "1" wins in a list as well.
  EXPECT_STREQ(entry(list, 0).off().c_str(), "1");
  EXPECT_FALSE(entry(list, 0).switchable());
  ModuleGroupList plain;
  plain.set_group_id("3");
  ASSERT_EQ(plain.load(), 0);
  EXPECT_EQ(ids(plain), (std::vector<int>{10, 5, 9}));
}

TEST_F(ModuleListTest, GroupListWithAMissingModuleLeavesItOut) {
  put("module/index", index({10, 5}, 10));
  module(10, {{"Name", "Mail"}});
  put("group/3/module/index", index({5}));
  ModuleGroupList list;
  list.set_group_id("3");
  list.set_load_details(true);
  ASSERT_EQ(list.load(), 0);
  // 5 is in both indexes but has no module file; 10 is missing from the group's index and comes
  // from the system's.
  EXPECT_EQ(ids(list), (std::vector<int>{10}));
}

TEST_F(ModuleListTest, GroupListNeedsTheSystemList) {
  put("group/3/module/index", index({5}));
  ModuleGroupList list;
  list.set_group_id("3");
  // The group's own index is not enough: without the system's the load fails.
  EXPECT_EQ(list.load(), kMissing);
  ModuleGroupList system;
  EXPECT_EQ(system.load(), kMissing);
}

}  // namespace
}  // namespace tlv
