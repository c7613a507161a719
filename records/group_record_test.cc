/*
 * Pins the file format, the paths and the dropping rules of the group records and lists. Cases
 * typically lay out files as text with put, load or save an object, and compare the exact text
 * through get or the surviving ids through item_ids. A group's text holds its members in an inner
 * "object user" block, while an index or scoped list holds its "_item" lines directly in the
 * record. The expected order of lines and ids is part of what is tested.
 */
#include "records/group_record.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "records/codes.h"
#include "records/group_test_support.h"
#include "store/data_file.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using users_test::crlf;

// An empty slot becomes -1, so it shows up as a plain mismatch in the comparison.
std::vector<int> item_ids(const DataObjectList& list) {
  std::vector<int> ids;
  for (int i = 0; i < list.count(); ++i) ids.push_back(list.item(i) != nullptr ? list.item(i)->id() : -1);
  return ids;
}

class GroupRecordTest : public users_test::UsersTest {
 protected:
  // Gives the text of a group without Tel and memo, whose lines are absent when they are empty, so
  // it serves both as input and as the expected result of a save. The first "end" closes the
  // member block and the second closes the record. For 4, "G" and {5, 9} the lines are object 4,
  // Name=G, object user, _item=5, _item=9, end, end.
  static std::string group_file(int id, const char* name, std::initializer_list<int> members) {
    std::string file = crlf({"object " + std::to_string(id), std::string("Name=") + name, "object user"});
    for (int m : members) file += crlf({"_item=" + std::to_string(m)});
    return file + crlf({"end", "end"});
  }
};

TEST_F(GroupRecordTest, RoundTripsAndKeepsUnknownKeys) {
  // Mixes in what the record has no field for: the key "icon" between two known keys and the whole
  // block "extra". The line that starts with a tab continues the memo, so the loaded value has a
  // line break there and no tab.
  const std::string file = crlf({"object 4", "Name=営業部", "icon=blue", "Tel=03-1234-5678",
                                 "memo=first line", "\tsecond line", "object user", "_item=5", "_item=9", "end",
                                 "object extra", "_item=x", "end", "end"});
  put("group/4/info", file);
  GroupRecord group;
  ASSERT_EQ(group.load_by_id(4), 0);
  EXPECT_STREQ(group.name().c_str(), "営業部");
  EXPECT_STREQ(group.memo().c_str(), "first line\nsecond line");
  EXPECT_EQ(item_ids(group.members()), (std::vector<int>{5, 9}));
  ASSERT_EQ(save(group, 4), 0);
  // The whole text is compared, so the unknown parts must come back at their old places and not
  // just somewhere in the file.
  EXPECT_EQ(get("group/4/info"), file);
}

TEST_F(GroupRecordTest, NewGroupWritesItsKeysInItsOrder) {
  GroupRecord group;
  // The keys are set in reverse order and in other letter case, to show that neither affects the
  // file written below.
  EXPECT_EQ(group.set_field("MEMO", "m"), 0);
  EXPECT_EQ(group.set_field("tel", "1"), 0);
  EXPECT_EQ(group.set_field("name", "Sales"), 0);
  // "user" names the member block in the file, but it is not a key that can be set.
  EXPECT_EQ(group.set_field("user", "5"), kUnknownKey);
  // The refused empty value leaves "Sales" in place, as the saved file shows.
  EXPECT_EQ(group.set_field("Name", ""), kRequiredEmpty);
  group.members().add_id(9, false);
  group.members().add_id(5, false);
  ASSERT_EQ(save_new(group, 4), 0);
  // Fields follow the table's order, but the members keep the order in which they were added, 9
  // before 5.
  EXPECT_EQ(get("group/4/info"),
            crlf({"object 4", "Name=Sales", "Tel=1", "memo=m", "object user", "_item=9", "_item=5", "end", "end"}));
}

TEST_F(GroupRecordTest, GroupWithoutNameIsNotWritten) {
  GroupRecord group;
  group.set_id(4);
  DataStore store;
  // Opening succeeds without a Name, because the check is made only when the record's fields are
  // written.
  ASSERT_EQ(store.open_update_or_create(group), 0);
  EXPECT_EQ(store.append_record(group, 4), kRequiredEmpty);
}

TEST_F(GroupRecordTest, SkippingTheMemberListLeavesTheStoredMembers) {
  put("group/4/info", group_file(4, "G", {5, 9}));
  GroupRecord group;
  ASSERT_EQ(group.load_by_id(4), 0);
  // Emptied first, so that writing the list would visibly lose 5 and 9 from the file.
  group.members().clear();
  EXPECT_EQ(group.skip_member_list(), 0);
  EXPECT_FALSE(group.write_members());
  // clear also empties the Name, which has to be set again before the save can succeed.
  group.clear();
  EXPECT_FALSE(group.write_members());
  group.set_field("Name", "H");
  ASSERT_EQ(save(group, 4), 0);
  EXPECT_EQ(get("group/4/info"), group_file(4, "H", {5, 9}));
}

TEST_F(GroupRecordTest, NoGroupWritesItsMembersEvenWhenSkipped) {
  NoGroupRecord nogroup;
  std::string path;
  EXPECT_EQ(nogroup.path(path), 0);
  EXPECT_EQ(path, "group/nogroup/info");

  put("group/nogroup/info", group_file(1, "none", {5}));
  ASSERT_EQ(nogroup.load(), 0);
  nogroup.skip_member_list();
  // The added 7 can reach the file only through the record's own member write, since the table's
  // entry is switched off by now.
  nogroup.members().add_id(7, false);
  ASSERT_EQ(save(nogroup, 1), 0);
  EXPECT_EQ(get("group/nogroup/info"), group_file(1, "none", {5, 7}));

  // Without members the stored list stays.
  nogroup.members().clear();
  // The flag is still off from above and the list is empty, so neither of the two member writes
  // takes place.
  ASSERT_EQ(save(nogroup, 1), 0);
  EXPECT_EQ(get("group/nogroup/info"), group_file(1, "none", {5, 7}));
}

TEST_F(GroupRecordTest, DisplayTextFallsBackToTheCatalog) {
  load_catalog("comdatanothing -\ncomxallselect everybody\n");
  GroupRecord group;
  EXPECT_STREQ(group.display_text(), "-");
  // Asking for the display text has changed the Name itself.
  EXPECT_STREQ(group.name().c_str(), "-");
  GroupRef all;
  EXPECT_STREQ(all.display_text(), "everybody");
  // The text for id 0 comes straight from the catalog, so here the Name stays empty.
  EXPECT_STREQ(all.name().c_str(), "");
}

TEST_F(GroupRecordTest, PathsOfTheGroupKinds) {
  // what selects the class under test. The path column is compared only when the expected code is
  // 0, so the refused rows leave it empty.
  struct Case {
    const char* what;
    int id;  // 0: none set
    const char* owner;
    int code;
    const char* path;
  };
  auto path_of = [](DataObject& object, int id, std::string& out) {
    // For 0 the setter is not called at all, so those rows test an id that was never set.
    if (id != 0) object.set_id(id);
    return object.path(out);
  };
  for (const Case& c : std::initializer_list<Case>{
           {"public", 4, "", 0, "group/4/info"},
           {"public", 0, "", kNoOwner, ""},
           {"personal", 7, "12", 0, "user/12/group/7/info"},
           {"personal", 7, "", kNoOwner, ""},
           {"personal", 0, "12", kNoOwner, ""},
           {"ref", -7, "12", 0, "user/12/group/7/info"},
           {"ref", 3, "", 0, "group/3/info"},
       }) {
    std::string path;
    int rc = 0;
    if (std::string(c.what) == "public") {
      GroupRecord group;
      rc = path_of(group, c.id, path);
    } else if (std::string(c.what) == "personal") {
      PersonalGroup group;
      group.set_owner(c.owner);
      rc = path_of(group, c.id, path);
    } else {
      GroupRef ref;
      ref.set_owner(c.owner);
      // No group file exists in this test, so the load finds nothing and its code is ignored. It
      // is called because it sets the signed id and the kind even then, and path needs both.
      ref.load_by_id(c.id);
      rc = ref.path(path);
    }
    EXPECT_EQ(rc, c.code) << c.what << " " << c.id;
    if (rc == 0) {
      EXPECT_EQ(path, c.path) << c.what << " " << c.id;
    }
  }
}

TEST_F(GroupRecordTest, PersonalGroupDropsMembersWithoutAUserFile) {
  put("user/5/info", crlf({"object 5", "Name=Five", "end"}));
  // Together with the line above, this gives the three cases: user 5 has content, user 6 has an
  // empty file and user 8 has none. Only the first counts as present.
  put("user/6/info", "");
  put("user/12/group/7/info", group_file(7, "Friends", {5, 6, 8}));
  PersonalGroup group;
  group.set_owner("12");
  ASSERT_EQ(group.load_by_id(7), 0);
  EXPECT_TRUE(group.members().check_files());
  EXPECT_EQ(item_ids(group.members()), (std::vector<int>{5}));

  // A personal group always writes its members.
  EXPECT_EQ(group.skip_member_list(), 0);
  EXPECT_TRUE(group.write_members());
  // The dropped members are now lost from the stored file too, since the list is written as it was
  // loaded.
  ASSERT_EQ(save(group, 7), 0);
  EXPECT_EQ(get("user/12/group/7/info"), group_file(7, "Friends", {5}));

  // A public group keeps them.
  put("group/7/info", group_file(7, "Public", {5, 6, 8}));
  // The same three ids stay here, because a plain GroupRecord never turns check_files on.
  GroupRecord open;
  ASSERT_EQ(open.load_by_id(7), 0);
  EXPECT_EQ(item_ids(open.members()), (std::vector<int>{5, 6, 8}));
}

TEST_F(GroupRecordTest, MemberListLoadedWholeDropsUsersThatDoNotLoad) {
  put("user/5/info", crlf({"object 5", "Name=Five", "end"}));
  put("group/4/info", group_file(4, "G", {5, 8}));
  DataStore store;
  GroupRecord group;
  group.set_id(4);
  ASSERT_EQ(store.open_read(group), 0);
  DataFile* file = nullptr;
  ASSERT_EQ(store.file_of(group, file), 0);
  // The list below is read from the group's file by hand, so the file is put back to its start to
  // let the "user" block be found.
  file->rewind();
  GroupMemberList members;
  members.set_check_files(true);
  // With details on, the Name decides and not the file size. User 8 has no record to load, so its
  // Name stays empty and it is dropped.
  members.set_load_details(true);
  ASSERT_EQ(members.read_sub_object_items(*file, "user"), 0);
  EXPECT_EQ(item_ids(members), (std::vector<int>{5}));
}

TEST_F(GroupRecordTest, GroupRefLoadsPersonalGroupsByNegativeIds) {
  // These records have no Name, which is enough here: only ids are loaded, so a file with content
  // keeps the member. A GroupRef inherits the file check from PersonalGroup and applies it to
  // public groups as well, so user 6 needs a file too.
  for (const char* user : {"5", "6"}) put(std::string("user/") + user + "/info", crlf({"object 1", "end"}));
  put("user/12/group/7/info", group_file(7, "Friends", {5}));
  put("group/3/info", group_file(3, "Public", {6}));
  GroupRef ref;
  ref.set_owner("12");
  EXPECT_EQ(ref.load_by_id(-7), 0);
  EXPECT_EQ(ref.id(), -7);
  EXPECT_TRUE(ref.is_personal());
  EXPECT_STREQ(ref.name().c_str(), "Friends");
  EXPECT_TRUE(ref.has_member(5));
  EXPECT_FALSE(ref.has_member(6));

  // The same object changes kind with the sign of the number. The owner stays set but plays no
  // part in a public path.
  EXPECT_EQ(ref.load_by_id(3), 0);
  EXPECT_EQ(ref.id(), 3);
  EXPECT_FALSE(ref.is_personal());
  EXPECT_TRUE(ref.has_member(6));

  // 0 loads nothing and leaves the id; a missing group still takes the id.
  EXPECT_EQ(ref.load_by_id(0), 0);
  EXPECT_EQ(ref.id(), 3);
  EXPECT_EQ(ref.load_by_id(-8), kMissing);
  EXPECT_EQ(ref.id(), -8);
  // The failed load has also emptied the Name left by the group loaded before.
  EXPECT_STREQ(ref.name().c_str(), "");

  // Without an owner a personal group has no file.
  GroupRef ownerless;
  // The code comes from path, which finds no owner, and the id is still taken over.
  EXPECT_EQ(ownerless.load_by_id(-7), kNoOwner);
  EXPECT_EQ(ownerless.id(), -7);
}

TEST_F(GroupRecordTest, LoadForUserKeepsOnlyTheGroupsListingTheUser) {
  // "_lastid" stands among the items to show that it is not taken for a fourth group.
  put("group/index", crlf({"object 1", "_lastid=3", "_item=1", "_item=2", "_item=3", "end"}));
  put("group/1/info", group_file(1, "One", {5, 6}));
  put("group/2/info", group_file(2, "Two", {6}));
  put("group/3/info", group_file(3, "Three", {7, 5}));
  GroupIndexList mine;
  EXPECT_EQ(mine.load_for_user("5"), 0);
  EXPECT_EQ(item_ids(mine), (std::vector<int>{1, 3}));
  // A Name is present because filtering loads the groups whole. Position 1 is group 3, since group
  // 2 was dropped.
  EXPECT_STREQ(dynamic_cast<GroupRecord*>(mine.item(1))->name().c_str(), "Three");

  GroupIndexList all;
  EXPECT_EQ(all.load_for_user(""), 0);
  EXPECT_EQ(item_ids(all), (std::vector<int>{1, 2, 3}));
  // Without a filter only the ids are loaded, so the Name is empty although the file has one.
  EXPECT_STREQ(dynamic_cast<GroupRecord*>(all.item(0))->name().c_str(), "");

  GroupIndexList refused;
  // The filter's setter refuses the text, so the index is not read and the list stays empty.
  EXPECT_EQ(refused.load_for_user("five"), kNotNumber);
  EXPECT_EQ(refused.count(), 0);

  GroupIndexList nobody;
  // A user in no group is not an error: the load answers 0 and each group is dropped.
  EXPECT_EQ(nobody.load_for_user("99"), 0);
  EXPECT_EQ(nobody.count(), 0);
}

TEST_F(GroupRecordTest, PersonalGroupIndexListLoadsTheOwnersGroups) {
  put("user/12/group/index", crlf({"object 1", "_lastid=2", "_item=1", "_item=2", "end"}));
  // Personal groups drop members without a user file as they load, so without these files the
  // filter could not find user 5 in group 1.
  for (const char* user : {"5", "6"}) put(std::string("user/") + user + "/info", crlf({"object 1", "end"}));
  put("user/12/group/1/info", group_file(1, "Mine", {5}));
  put("user/12/group/2/info", group_file(2, "Not mine", {6}));
  PersonalGroupIndexList list;
  std::string path;
  EXPECT_EQ(list.path(path), kNoOwner);
  EXPECT_EQ(list.set_owner("12"), 0);
  EXPECT_EQ(list.path(path), 0);
  EXPECT_EQ(path, "user/12/group/index");
  EXPECT_EQ(list.load_for_user("5"), 0);
  ASSERT_EQ(item_ids(list), (std::vector<int>{1}));
  auto* group = dynamic_cast<PersonalGroup*>(list.item(0));
  ASSERT_NE(group, nullptr);
  // The list hands its owner to each group it creates, without which the group's own file could
  // not have been found.
  EXPECT_STREQ(group->owner().c_str(), "12");
  EXPECT_STREQ(group->name().c_str(), "Mine");

  // This inherited setter reaches the same owner that the list's path uses.
  EXPECT_EQ(list.list_set_user_id("13"), 0);
  EXPECT_STREQ(list.owner().c_str(), "13");
}

TEST_F(GroupRecordTest, CompanionsAreOfTheGroupsKind) {
  GroupRecord group;
  std::unique_ptr<GroupRecord> record;
  std::unique_ptr<GroupIndexList> index;
  std::unique_ptr<NoGroupRecord> nogroup;
  EXPECT_EQ(group.new_companions(&record, nullptr, nullptr), kMissingArgument);
  EXPECT_EQ(group.new_companions(nullptr, &index, nullptr), kMissingArgument);
  ASSERT_EQ(group.new_companions(&record, &index, &nogroup), 0);
  // Bound to the base type, so the typeid comparison checks the dynamic type and shows that no
  // derived class was made.
  const auto& made_record = *record;  // typeid of a named object: it calls nothing
  const auto& made_index = *index;
  EXPECT_EQ(typeid(made_record), typeid(GroupRecord));
  EXPECT_EQ(typeid(made_index), typeid(GroupIndexList));
  EXPECT_NE(nogroup, nullptr);
  group.delete_companions(record, index, &nogroup);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(nogroup, nullptr);

  PersonalGroup personal;
  personal.set_owner("12");
  // Filled beforehand, so that the null found below proves it was released and not just left
  // alone.
  nogroup = std::make_unique<NoGroupRecord>();
  ASSERT_EQ(personal.new_companions(&record, &index, &nogroup), 0);
  auto* made = dynamic_cast<PersonalGroup*>(record.get());
  auto* list = dynamic_cast<PersonalGroupIndexList*>(index.get());
  ASSERT_NE(made, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(made->owner().c_str(), "12");
  EXPECT_STREQ(list->owner().c_str(), "12");
  EXPECT_EQ(nogroup, nullptr);
  EXPECT_EQ(personal.new_companions(&record, nullptr, nullptr), kMissingArgument);
}

// A module's list of users under a group, and of groups under a user.
class MemberNotes : public GroupScopedList {
 public:
  const char* list_name() const override { return "notes"; }
};
class FavouriteGroups : public UserScopedList {
 public:
  const char* list_name() const override { return "favgroups"; }
};

TEST_F(GroupRecordTest, ScopedListsLieUnderTheirGroupOrUser) {
  MemberNotes notes;
  std::string path;
  // No id has been set yet, and for a group list that means the no-group directory.
  EXPECT_EQ(notes.path(path), 0);
  EXPECT_EQ(path, "group/nogroup/notes");
  notes.set_id(4);
  EXPECT_EQ(notes.path(path), 0);
  EXPECT_EQ(path, "group/4/notes");

  FavouriteGroups favourites;
  // A user list has no such fallback: without an id it is refused.
  EXPECT_EQ(favourites.path(path), kNoOwner);
  favourites.set_id(12);
  EXPECT_EQ(favourites.path(path), 0);
  EXPECT_EQ(path, "user/12/favgroups");
}

TEST_F(GroupRecordTest, ScopedListsWriteOneItemLinePerMember) {
  MemberNotes notes;
  notes.set_id(4);
  // With true as the second argument the repeated 9 is not added again, so two lines are expected
  // below.
  for (int id : {9, 5, 9}) notes.add_id(id, true);
  DataStore store;
  ASSERT_EQ(store.save_or_create(notes), 0);
  EXPECT_EQ(store.close(notes), 0);
  // Id 4 only chose the directory. The record inside the file is number 1, so the two numbers are
  // independent.
  EXPECT_EQ(get("group/4/notes"), crlf({"object 1", "_item=9", "_item=5", "end"}));

  MemberNotes read;
  read.set_id(4);
  ASSERT_EQ(read.load(), 0);
  EXPECT_EQ(item_ids(read), (std::vector<int>{9, 5}));
  EXPECT_NE(dynamic_cast<UserRecord*>(read.item(0)), nullptr);
}

TEST_F(GroupRecordTest, UserScopedListLoadedWholeDropsVanishedGroups) {
  // Group 3 has a file, 0 stands for no single group, and 4 has no file. The 0 lies in the middle,
  // so keeping it also shows that the order holds.
  put("user/12/favgroups", crlf({"object 1", "_item=3", "_item=0", "_item=4", "end"}));
  put("group/3/info", group_file(3, "Three", {}));
  FavouriteGroups favourites;
  favourites.set_id(12);
  ASSERT_EQ(favourites.load(), 0);
  // With ids alone nothing is judged, and even the vanished group 4 is still listed.
  EXPECT_EQ(item_ids(favourites), (std::vector<int>{3, 0, 4}));
  // A load gives the list the index record's id; the user's is set again.
  favourites.set_id(12);
  favourites.set_load_details(true);
  ASSERT_EQ(favourites.load(), 0);
  // Loaded whole, 4 has no Name and goes. 0 has none either but is exempt from the test.
  EXPECT_EQ(item_ids(favourites), (std::vector<int>{3, 0}));
}

TEST_F(GroupRecordTest, PruneRemovesUnloadableMembersWithTheirParallelEntries) {
  put("user/1/info", crlf({"object 1", "Name=One", "end"}));
  put("user/3/info", crlf({"object 3", "Name=Three", "end"}));
  GroupMemberList users;
  IdList rights;
  // Users 2 and 4 have no file. One lies in the middle and one at the end, so the loop has to cope
  // with a shifted neighbour and with removing the last entry.
  for (int id : {1, 2, 3, 4}) users.add_id(id, false);
  // These values are paired with the users by position alone, so 20 and 40 must go along with
  // users 2 and 4.
  for (int mask : {10, 20, 30, 40}) rights.add_id(mask, true);
  EXPECT_EQ(list_prune_unloadable(users, rights), 0);
  EXPECT_EQ(item_ids(users), (std::vector<int>{1, 3}));
  EXPECT_EQ(item_ids(rights), (std::vector<int>{10, 30}));
}

}  // namespace
}  // namespace tlv
