/*
 * Checks facility and facility group records, their lists, and the right to change a facility's
 * managing groups, using real files in the data tree. Tests that read put a record's text there
 * first, load it and compare fields or ids. Tests that write set fields, save, and compare the
 * return code or the exact file text. The rights test writes its user, group and list files before
 * it loads users, because those stored lists decide the result.
 */
#include "facility/codes.h"
#include "facility/facility_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "records/group_test_support.h"
#include "records/user_record.h"
#include "store/data_file_test_support.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using users_test::crlf;

class FacilityInfoTest : public users_test::UsersTest {
 protected:
  // Writes the facility as a new record `id` of its own file.
  static int save_new(DataObject& object, int id) { return users_test::UsersTest::save_new(object, id); }

  // Returns the raw status of std::system, so 0 means that the tool ran and accepted the file.
  // Only its normal output is discarded; error output still reaches the test log.
  int datafile_check(const std::string& rel) const {
    const std::string cmd =
        std::string(TLV_PYTHON) + " " + datafile_test::datafile_tool() + " check " + data(rel) + " >/dev/null";
    return std::system(cmd.c_str());
  }
  void user_file(int id, int level) {
    put("user/" + std::to_string(id) + "/info",
        crlf({"object " + std::to_string(id), "Name=u" + std::to_string(id), "level=" + std::to_string(level), "end"}));
  }
  void group_file(int id) {
    put("group/" + std::to_string(id) + "/info",
        crlf({"object " + std::to_string(id), "Name=g" + std::to_string(id), "end"}));
  }
  // The ids become repeated "_item" lines directly inside the record, in the order given and
  // without a nested object: {2, 3} gives "_item=2" then "_item=3". The header is "object 1"
  // whatever owner the path names.
  void id_list(const std::string& rel, const std::vector<int>& ids) {
    std::vector<std::string> lines{"object 1"};
    for (int id : ids) lines.push_back("_item=" + std::to_string(id));
    lines.push_back("end");
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    put(rel, text);
  }
};

// Empty slots are skipped, so the result can be shorter than count().
std::vector<int> ids_of(const DataObjectList& list) {
  std::vector<int> out;
  for (int i = 0; i < list.count(); ++i) {
    if (const DataObject* m = list.item(i)) out.push_back(m->id());
  }
  return out;
}

TEST_F(FacilityInfoTest, StoredFacilityRoundTripsKeepingUnknownKeys) {
  TLV_NEED_DATAFILE_TOOL();
  // "colour" is not among the keys a new facility writes, so the exact comparison after saving
  // passes only if the line is carried over from the stored file, and at its old place between
  // memo and assigngroup.
  const std::string stored = crlf({"object 3", "Name=Room A", "memo=2F", "colour=blue", "assigngroup=2",
                                   "starttime=0900", "endtime=1800", "usetime=3", "reservlimit=6",
                                   "holidayuse=0", "object managegroup", "_item=4", "_item=6", "end", "end"});
  put("setubi/plant/3/info", stored);
  FacilityInfo facility;
  ASSERT_EQ(facility.load_by_id(3), 0);
  EXPECT_STREQ(facility.name().c_str(), "Room A");
  EXPECT_EQ(ids_of(facility.managing_groups()), (std::vector<int>{4, 6}));
  EXPECT_STREQ(facility.holiday_use().c_str(), "0");
  ASSERT_EQ(users_test::UsersTest::save(facility, 3), 0);
  EXPECT_EQ(get("setubi/plant/3/info"), stored);
  EXPECT_EQ(datafile_check("setubi/plant/3/info"), 0);
}

TEST_F(FacilityInfoTest, NewFacilityWritesEveryKeyInOrder) {
  FacilityInfo facility;
  // The key is matched without regard to case: "NAME" fills the field that is written as "Name".
  ASSERT_EQ(facility.set_field("NAME", "Car"), 0);
  ASSERT_EQ(facility.set_field("managegroup", "5"), 0);
  // A repeated group is accepted but stored once, and the empty text after it adds nothing, so the
  // file ends up with the single line "_item=5".
  ASSERT_EQ(facility.set_field("managegroup", "5"), 0);
  ASSERT_EQ(facility.set_field("managegroup", ""), 0);
  ASSERT_EQ(facility.set_field("usetime", ""), 0);
  ASSERT_EQ(save_new(facility, 7), 0);
  // Fields never set are still written: assigngroup as 0, holidayuse as 1 and the others as empty
  // values.
  EXPECT_EQ(get("setubi/plant/7/info"),
            crlf({"object 7", "Name=Car", "memo=", "assigngroup=0", "starttime=", "endtime=", "usetime=",
                  "reservlimit=", "holidayuse=1", "object managegroup", "_item=5", "end", "end"}));
}

TEST_F(FacilityInfoTest, WriteRules) {
  // One row holds the four texts to set and the code expected from saving. Equal start and end
  // times pass, use time passes at 1 and 12 but not at 0 or 13, and the limit passes at 0 and 24
  // but not at -1 or 25. The ten-digit use time is reported as too long, not as out of range, so
  // its length is judged first.
  struct Case {
    const char* start;
    const char* end;
    const char* use_time;
    const char* limit;
    int code;
  } cases[] = {
      {"0900", "1800", "12", "24", 0},
      {"0900", "0900", "1", "0", 0},
      {"0900", "0800", "", "", kFacilityEndBeforeStart},
      {"", "1800", "", "", kFacilityEndWithoutStart},
      {"0900", "", "", "", 0},
      {"", "", "13", "", kFacilityUseTimeRange},
      {"", "", "0", "", kFacilityUseTimeRange},
      {"", "", "1.5", "", kDecimalPoint},
      {"", "", "x", "", kNotNumber},
      {"", "", "1234567890", "", kIntegerTooLong},
      {"", "", "", "25", kFacilityLimitRange},
      {"", "", "", "-1", kFacilityLimitRange},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + "-" + c.end + " use " + c.use_time + " limit " + c.limit);
    FacilityInfo facility;
    facility.set_field("Name", "F");
    // Setting accepts even malformed text such as "x"; the refusal comes only from the save below.
    ASSERT_EQ(facility.set_field("starttime", c.start), 0);
    ASSERT_EQ(facility.set_field("endtime", c.end), 0);
    ASSERT_EQ(facility.set_field("usetime", c.use_time), 0);
    ASSERT_EQ(facility.set_field("reservlimit", c.limit), 0);
    EXPECT_EQ(save_new(facility, id), c.code);
    // A refused facility is not written.
    if (c.code != 0) {
      EXPECT_EQ(get("setubi/plant/" + std::to_string(id) + "/info").find("object"), std::string::npos);
    }
    // The group record goes through the same table, which ties both classes to one set of rules.
    FacilityGroupInfo group;
    group.set_field("Name", "G");
    group.set_field("starttime", c.start);
    group.set_field("endtime", c.end);
    group.set_field("usetime", c.use_time);
    group.set_field("reservlimit", c.limit);
    EXPECT_EQ(save_new(group, id), c.code);
    // A new id for the next row keeps a file written by an accepted row from being mistaken for
    // output of a refused one.
    ++id;
  }
  FacilityInfo unnamed;
  EXPECT_EQ(save_new(unnamed, 99), kRequiredEmpty);
}

TEST_F(FacilityInfoTest, ReadingRepairsHolidayUseAndGroupZero) {
  // The record has no holidayuse line and lists group 0 beside group 4. Loading must supply "1"
  // for the first and drop the 0 from the list.
  put("setubi/plant/2/info", crlf({"object 2", "Name=P", "object managegroup", "_item=0", "_item=4", "end", "end"}));
  FacilityInfo facility;
  ASSERT_EQ(facility.load_by_id(2), 0);
  EXPECT_STREQ(facility.holiday_use().c_str(), "1");
  EXPECT_EQ(ids_of(facility.managing_groups()), (std::vector<int>{4}));
}

TEST_F(FacilityInfoTest, KeysAndPaths) {
  FacilityInfo facility;
  EXPECT_EQ(facility.set_field("color", "x"), kUnknownKey);
  EXPECT_EQ(facility.set_field("id", "abc"), kNotNumber);
  std::string path;
  // Without an id there is no path; the id can be given as text through the key or, as for the
  // group below, through set_id.
  EXPECT_EQ(facility.path(path), kNoOwner);
  ASSERT_EQ(facility.set_field("ID", "12"), 0);
  ASSERT_EQ(facility.path(path), 0);
  EXPECT_EQ(path, "setubi/plant/12/info");

  FacilityGroupInfo group;
  EXPECT_EQ(group.set_field("memo", "x"), kUnknownKey);
  EXPECT_EQ(group.path(path), kNoOwner);
  group.set_id(3);
  ASSERT_EQ(group.path(path), 0);
  EXPECT_EQ(path, "setubi/group/3/info");

  FacilityGroupIndex index;
  // For this index and for the admin list below, 0 is a real owner: it selects the "nogroup"
  // directory instead of failing with kNoOwner.
  index.set_id(0);
  ASSERT_EQ(index.path(path), 0);
  EXPECT_EQ(path, "group/nogroup/setubi/index");
  index.set_id(4);
  ASSERT_EQ(index.path(path), 0);
  EXPECT_EQ(path, "group/4/setubi/index");

  FacilityAdminList admins;
  admins.set_id(0);
  ASSERT_EQ(admins.path(path), 0);
  EXPECT_EQ(path, "group/nogroup/setubi/admin");
  // This list belongs to a user, so unlike the two before it, it has no path until an owner id is
  // set.
  FacilityAdminGroupList admin_groups;
  EXPECT_EQ(admin_groups.path(path), kNoOwner);
  admin_groups.set_id(8);
  ASSERT_EQ(admin_groups.path(path), 0);
  EXPECT_EQ(path, "user/8/setubi/admingroup");

  FacilityAccess access;
  EXPECT_EQ(access.path(path), kNoOwner);
  ASSERT_EQ(access.set_facility("12"), 0);
  ASSERT_EQ(access.path(path), 0);
  EXPECT_EQ(path, "setubi/plant/12/pltacc");
}

TEST_F(FacilityInfoTest, EmptyNameShowsTheCatalogText) {
  FacilityInfo facility;
  EXPECT_STREQ(facility.display_text(), "");
  facility.set_field("Name", "Hall");
  EXPECT_STREQ(facility.display_text(), "Hall");
}

TEST_F(FacilityInfoTest, GroupReadsItsFacilitiesFilteredByItsIndex) {
  // The usetime line stands after the nested list, so reading it correctly also shows that the
  // inner "end" closes only the list and not the record.
  put("setubi/group/2/info", crlf({"object 2", "Name=Rooms", "object plant", "_item=1", "_item=2", "_item=3",
                                   "end", "usetime=2", "end"}));
  FacilityGroupInfo group;
  ASSERT_EQ(group.load_by_id(2), 0);
  EXPECT_EQ(ids_of(group.facilities()), (std::vector<int>{1, 2, 3}));
  EXPECT_STREQ(group.use_time().c_str(), "2");
  // Written back without the facility list.
  FacilityGroupInfo copy;
  copy.set_field("Name", "Rooms");
  copy.set_field("usetime", "2");
  ASSERT_EQ(save_new(copy, 5), 0);
  EXPECT_EQ(get("setubi/group/5/info"),
            crlf({"object 5", "Name=Rooms", "starttime=", "endtime=", "usetime=2", "reservlimit=", "end"}));

  // With the filter set, only the facilities of the group's member index stay.
  put("setubi/plant/index", crlf({"object 1", "_lastid=3", "_item=1", "_item=2", "_item=3", "end"}));
  for (int id : {1, 2, 3}) put("setubi/plant/" + std::to_string(id) + "/info",
                               crlf({"object " + std::to_string(id), "Name=f", "end"}));
  FacilityGroupInfo filtered;
  // The member index is filled in memory and holds facility 2 alone, while the stored index names
  // 1, 2 and 3.
  filtered.group_index().add_id(2, false);
  filtered.facilities().filter().set("2");
  ASSERT_EQ(filtered.facilities().load(), 0);
  EXPECT_EQ(ids_of(filtered.facilities()), (std::vector<int>{2}));
  // The same filter value on a list outside a group keeps all three facilities, so the narrowing
  // above comes from the group's index and not from the value "2" itself.
  FacilityList all;
  all.filter().set("2");
  ASSERT_EQ(all.load(), 0);
  EXPECT_EQ(ids_of(all), (std::vector<int>{1, 2, 3}));
}

// The user administers groups 2 and 3; the facility is managed by [2, 5].
TEST_F(FacilityInfoTest, WhoMayChangeTheManagingGroups) {
  // Three kinds of user: 10 has level 0 and administers groups, 11 has level 1, and 12 has level 0
  // but is named in the global list.
  user_file(10, 0);
  user_file(11, 1);
  user_file(12, 0);
  for (int g : {2, 3, 5}) group_file(g);
  id_list("user/10/setubi/admingroup", {2, 3});
  id_list("group/nogroup/setubi/admin", {12});
  UserRecord user;
  ASSERT_EQ(user.load_by_id(10), 0);

  auto list = [](std::vector<int> ids) {
    auto l = std::make_unique<FacilityManageGroups>();
    for (int id : ids) l->add_id(id, false);
    return l;
  };
  const auto previous = list({2, 5});
  // Starting from [2, 5], wanting [3, 5] drops 2 and adds 3, both his, and passes. Wanting [5]
  // leaves none of his groups, and wanting [3] drops 5, which is not his.
  struct Case {
    std::vector<int> wanted;
    bool none_wanted;
    int code;
  } cases[] = {
      {{3, 5}, false, 0},
      {{5}, false, kFacilityNoAdminGroup},
      {{3}, false, kFacilityDropsOthersGroup},
      {{2, 5, 3}, false, 0},
      {{2, 5, 4}, false, kFacilityNoAdminGroup},  // 4 is added and not his
      {{}, true, 0},                               // all removed: [2, 5] shares 2 with his groups
  };
  for (const Case& c : cases) {
    FacilityInfo facility;
    const auto wanted = list(c.wanted);
    // A null wanted list stands for removing all managing groups.
    EXPECT_EQ(facility.check_admins(&user, c.none_wanted ? nullptr : wanted.get(), previous.get(), nullptr), c.code)
        << ::testing::PrintToString(c.wanted);
  }
  FacilityInfo facility;
  // Here the facility was managed by 5 alone, so removing everything drops only a group that is
  // not his.
  const auto others = list({5});
  EXPECT_EQ(facility.check_admins(&user, nullptr, others.get(), nullptr), kFacilityDropsOthersGroup);
  // With no user the rights are not applied: [5] is refused for user 10 but passes here. The
  // temporary list lives until the end of the full expression, so its pointer is valid during the
  // call.
  EXPECT_EQ(facility.check_admins(nullptr, list({5}).get(), previous.get(), nullptr), 0);

  // A system administrator and a user of the global list may do anything.
  UserRecord admin;
  ASSERT_EQ(admin.load_by_id(11), 0);
  EXPECT_EQ(facility.check_admins(&admin, list({5}).get(), previous.get(), nullptr), 0);
  UserRecord global;
  ASSERT_EQ(global.load_by_id(12), 0);
  // Both old groups are replaced by 9, which would break the rules for user 10.
  EXPECT_EQ(facility.check_admins(&global, list({9}).get(), previous.get(), nullptr), 0);

  // A passed list is used in place of the stored one.
  FacilityAdminGroupList given;
  // [3, 5] passed with the stored groups 2 and 3. With only 2 given, group 3 no longer counts as
  // his, and the same change is refused.
  given.add_id(2, false);
  EXPECT_EQ(facility.check_admins(&user, list({3, 5}).get(), previous.get(), &given), kFacilityNoAdminGroup);
}

}  // namespace
}  // namespace tlv
