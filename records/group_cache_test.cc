/*
 * Runs the group cache on group and user files written by each test. put_group lays down the
 * files, group_cache_add loads them, and the helpers then ask for membership or for the names of a
 * user's groups. Several tests change the files between these steps to tell what is answered from
 * memory from what is read again. The size checks count on a cache that is empty when the test
 * starts.
 */
#include "records/group_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/codes.h"
#include "records/group_test_support.h"

namespace tlv {
namespace {

using users_test::crlf;

class GroupCacheTest : public users_test::UsersTest {
 protected:
  // The group's file, and a file for each member: cached groups drop members
  // whose user is gone.
  void put_group(const std::string& path, const char* name, std::initializer_list<int> members) {
    // Two objects are opened here, the group and the user list inside it, which is why the file
    // closes with two end lines.
    std::string file = crlf({"object " + id_of_path(path), std::string("Name=") + name, "object user"});
    for (int m : members) {
      file += crlf({"_item=" + std::to_string(m)});
      put("user/" + std::to_string(m) + "/info", crlf({"object " + std::to_string(m), "Name=U", "end"}));
    }
    put(path, file + crlf({"end", "end"}));
  }
  // The group id of .../<id>/info.
  static std::string id_of_path(const std::string& path) {
    // For "user/12/group/7/info" the last slash is at 15 and the one before it at 13, so the id is
    // the single character at 14.
    const std::size_t end = path.rfind('/');
    const std::size_t start = path.rfind('/', end - 1) + 1;
    return path.substr(start, end - start);
  }
  // group_cache_has_member for a reference to that group.
  static bool cached_member(int id, const char* owner, int user) {
    // The reference is not loaded: id and owner are all the cache needs to find its own entry.
    GroupRef ref;
    ref.set_owner(owner);
    ref.set_id(id);
    return group_cache_has_member(ref, user);
  }
  static std::vector<std::string> names_of_groups_of(const char* user) {
    std::vector<const GroupRef*> groups;
    EXPECT_EQ(group_cache_groups_of_user(user, groups), 0);
    std::vector<std::string> names;
    // The names are copied, so the result does not depend on the cached groups living on.
    for (const GroupRef* g : groups) names.emplace_back(g->name().c_str());
    return names;
  }
};

TEST_F(GroupCacheTest, KeepsOneEntryPerGroupAndOwner) {
  put_group("group/3/info", "Public", {5});
  put_group("user/12/group/7/info", "Of 12", {5});
  put_group("user/13/group/7/info", "Of 13", {6});
  EXPECT_EQ(group_cache_add(3, nullptr), 0);
  // The owner is ignored for a public group, so this finds the entry of the call before.
  EXPECT_EQ(group_cache_add(3, "12"), 0);
  EXPECT_EQ(group_cache().size(), 1u);
  EXPECT_EQ(group_cache_add(-7, "12"), 0);
  EXPECT_EQ(group_cache_add(-7, "12"), 0);
  EXPECT_EQ(group_cache().size(), 2u);
  // Same id but another owner, hence a third entry with its own file.
  EXPECT_EQ(group_cache_add(-7, "13"), 0);
  EXPECT_EQ(group_cache().size(), 3u);
  ASSERT_NE(group_cache().find(-7, "13"), nullptr);
  EXPECT_STREQ(group_cache().find(-7, "13")->name().c_str(), "Of 13");
  EXPECT_EQ(group_cache().find(-7, "14"), nullptr);

  group_cache_clear();
  EXPECT_EQ(group_cache().size(), 0u);
  EXPECT_EQ(group_cache().find(3, nullptr), nullptr);
}

TEST_F(GroupCacheTest, AnswersMembershipOfCachedGroupsOnly) {
  put_group("group/3/info", "Public", {5, 8});
  put_group("user/12/group/7/info", "Of 12", {6});
  ASSERT_EQ(group_cache_add(3, nullptr), 0);
  ASSERT_EQ(group_cache_add(-7, "12"), 0);
  struct Case {
    int group;
    const char* owner;
    int user;
    bool member;
  };
  // Covers a hit and a miss for both sorts of group, then references that have no entry and must
  // answer false without loading one.
  for (const Case& c : std::initializer_list<Case>{
           {3, "", 5, true},
           {3, "", 8, true},
           {3, "", 6, false},
           {3, "99", 5, true},  // a public group has no owner
           {-7, "12", 6, true},
           {-7, "12", 5, false},
           {-7, "13", 6, false},  // another user's group 7
           {4, "", 5, false},     // not cached
       }) {
    EXPECT_EQ(cached_member(c.group, c.owner, c.user), c.member)
        << c.group << " " << c.owner << " " << c.user;
  }
  // The cache answers from what it loaded.
  put_group("group/3/info", "Public", {6});
  EXPECT_TRUE(cached_member(3, "", 5));
}

TEST_F(GroupCacheTest, MissingPublicGroupIsCachedAndReloadedLater) {
  EXPECT_EQ(group_cache_add(4, nullptr), 0);
  ASSERT_NE(group_cache().find(4, nullptr), nullptr);
  EXPECT_STREQ(group_cache().find(4, nullptr)->name().c_str(), "");
  EXPECT_EQ(group_cache().find(4, nullptr)->id(), 4);
  // This already tries to load group 4 again; the file is still missing, so the entry stays
  // nameless and can be retried later.
  EXPECT_EQ(names_of_groups_of("5"), std::vector<std::string>{});

  put_group("group/4/info", "Late", {5});
  // has_member does not load anything. The reload happens in the groups_of_user call that follows,
  // after which the same question is answered with true.
  EXPECT_FALSE(cached_member(4, "", 5));
  EXPECT_EQ(names_of_groups_of("5"), std::vector<std::string>{"Late"});
  EXPECT_TRUE(cached_member(4, "", 5));
}

TEST_F(GroupCacheTest, OtherLoadFailuresAreAnsweredAndNotCached) {
  put_group("group/4/info", "G", {5});
  // Makes the next open fail, which is an error other than a missing file, so add answers it
  // before storing an entry.
  platform::testing::fail_nth(platform::testing::Op::Open, 1);
  EXPECT_EQ(group_cache_add(4, nullptr), kOpenFailed);
  EXPECT_EQ(group_cache().size(), 0u);
  // Because nothing was cached, the second try loads the file afresh.
  EXPECT_EQ(group_cache_add(4, nullptr), 0);
  EXPECT_TRUE(cached_member(4, "", 5));
}

TEST_F(GroupCacheTest, PersonalGroupWithoutOwnerStaysUnloaded) {
  put_group("user/12/group/7/info", "Of 12", {6});
  EXPECT_EQ(group_cache_add(-7, nullptr), 0);
  // The entry without an owner has a key of its own, so it too is added only once.
  EXPECT_EQ(group_cache_add(-7, nullptr), 0);
  EXPECT_EQ(group_cache().size(), 1u);
  EXPECT_STREQ(group_cache().find(-7, nullptr)->name().c_str(), "");
  EXPECT_FALSE(cached_member(-7, "", 6));
  EXPECT_EQ(names_of_groups_of("6"), std::vector<std::string>{});

  // A personal group whose file is missing is cached all the same.
  EXPECT_EQ(group_cache_add(-8, "12"), 0);
  EXPECT_EQ(group_cache().size(), 2u);
}

TEST_F(GroupCacheTest, GroupsOfUserFollowCacheOrder) {
  put_group("group/9/info", "Nine", {5});
  put_group("group/2/info", "Two", {6});
  put_group("user/12/group/7/info", "Friends", {5});
  put_group("group/1/info", "One", {5, 6});
  // The ids are added out of order on purpose: sorted by key, group -7 would come first and 9
  // last, while the expected lists follow the order of adding.
  for (int id : {9, 2}) ASSERT_EQ(group_cache_add(id, nullptr), 0);
  ASSERT_EQ(group_cache_add(-7, "12"), 0);
  ASSERT_EQ(group_cache_add(1, nullptr), 0);
  EXPECT_EQ(names_of_groups_of("5"), (std::vector<std::string>{"Nine", "Friends", "One"}));
  // The user id is read as a number, so the leading blank does not matter.
  EXPECT_EQ(names_of_groups_of(" 6"), (std::vector<std::string>{"Two", "One"}));
  EXPECT_EQ(names_of_groups_of("7"), std::vector<std::string>{});
}

TEST_F(GroupCacheTest, MembersWhoseUserIsGoneAreNotMembers) {
  put_group("group/3/info", "Public", {5, 6});
  // put_group has just written this user's file; it must go before the add, since the members are
  // settled while loading.
  std::filesystem::remove(data("user/6/info"));
  ASSERT_EQ(group_cache_add(3, nullptr), 0);
  EXPECT_TRUE(cached_member(3, "", 5));
  EXPECT_FALSE(cached_member(3, "", 6));
}

TEST_F(GroupCacheTest, AllUsersEntryHasNoMembers) {
  // No file was written for group 0, yet it is accepted and takes up an entry.
  EXPECT_EQ(group_cache_add(0, nullptr), 0);
  EXPECT_EQ(group_cache().size(), 1u);
  EXPECT_FALSE(cached_member(0, "", 5));
  // User 0 is not matched by the entry with id 0: what counts is the member set, which is empty.
  EXPECT_EQ(names_of_groups_of("0"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tlv
