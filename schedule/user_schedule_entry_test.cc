#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/user_record.h"
#include "schedule/schedule_test_support.h"
#include "schedule/user_schedule_entry.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using Fields = std::vector<std::pair<const char*, const char*>>;

class UserScheduleEntryTest : public schedule_test::ScheduleTest {
 protected:
  static std::unique_ptr<UserScheduleEntry> make(const Fields& fields) {
    auto e = std::make_unique<UserScheduleEntry>();
    e->set_owner("7");
    for (const auto& [key, text] : fields) EXPECT_EQ(e->set(key, text), 0) << key;
    return e;
  }
  int insert(UserScheduleEntry& e) {
    e.entry.set("7");
    DataStore store;
    return store.insert(e);
  }
  std::unique_ptr<UserScheduleEntry> load(int id) {
    auto e = make({});
    e->set_load_details(true);
    DataStore store;
    EXPECT_EQ(store.load_by_id(*e, id), 0);
    return e;
  }
};

TEST_F(UserScheduleEntryTest, KeysGoToTheirFields) {
  auto e = make({{"OUTFLG", "2"}, {"tagcolor", "3"}, {"tagid", "12"}, {"gsyncid", "4"}, {"gsyncid", "4"},
                 {"gsyncsid", "9"}, {"gsyncsid", "9"}, {"gsyncflg", "1"}, {"alarm", "1"}, {"alarmtime", "30"},
                 {"event", "Visit"}});
  EXPECT_STREQ(e->outflg.c_str(), "2");
  EXPECT_STREQ(e->tag.tagcolor.c_str(), "3");
  EXPECT_STREQ(e->tagid.c_str(), "12");
  EXPECT_EQ(e->gsyncid.count(), 1);
  EXPECT_EQ(e->gsyncsid.count(), 2);
  EXPECT_TRUE(e->sync_enabled());
  EXPECT_TRUE(e->alarm_settings.is_on());
  EXPECT_STREQ(e->event.c_str(), "Visit");
  EXPECT_EQ(e->set("nosuchkey", "1"), -70);
  EXPECT_TRUE(e->has_tag_colour());
  e->clear();
  EXPECT_STREQ(e->gsyncflg.c_str(), "0");
  EXPECT_FALSE(e->has_tag_colour());
  EXPECT_EQ(e->gsyncid.count(), 0);
}

TEST_F(UserScheduleEntryTest, AnEntryWithNothingToShowIsRefused) {
  auto bare = make({{"startdate", "20240105"}, {"enddate", "20240105"}});
  ASSERT_EQ(bare->set("level", ""), 0);
  EXPECT_EQ(insert(*bare), kEntryNothingToShow);
  auto shown = make({{"startdate", "20240105"}, {"enddate", "20240105"}, {"level", "0"}});
  ASSERT_EQ(insert(*shown), 0);
  EXPECT_NE(get("user/7/schedule").find("place=--\r\n"), std::string::npos);
  expect_canonical("user/7/schedule");
}

TEST_F(UserScheduleEntryTest, PersonalFieldsSurviveARoundTrip) {
  auto e = make({{"startdate", "20240105"}, {"enddate", "20240105"}, {"place", "Room 4"}, {"outflg", "2"},
                 {"tagcolor", "3"}, {"tagid", "12"}, {"gsyncflg", "1"}, {"gsyncid", "4"}, {"gsyncsid", "9"},
                 {"gsyncid", "5"}, {"gsyncsid", "9"}, {"alarm", "1"}, {"alarmtime", "30"}, {"alarmcnt", "2"}});
  ASSERT_EQ(insert(*e), 0);
  expect_canonical("user/7/schedule");
  auto back = load(1);
  EXPECT_STREQ(back->place.c_str(), "Room 4");
  EXPECT_STREQ(back->outflg.c_str(), "2");
  EXPECT_STREQ(back->tag.tagcolor.c_str(), "3");
  EXPECT_STREQ(back->tagid.c_str(), "12");
  EXPECT_EQ(back->gsyncid.count(), 2);
  EXPECT_EQ(back->gsyncsid.count(), 2);
  EXPECT_STREQ(back->alarm_settings.alarmcnt.c_str(), "2");
  EXPECT_TRUE(back->is_same_entry(*e));
  auto target = make({});
  ASSERT_EQ(back->copy_personal_attributes(*target), 0);
  EXPECT_STREQ(target->tagid.c_str(), "12");
  EXPECT_STREQ(target->alarm_settings.alarmtime.c_str(), "30");
}

TEST_F(UserScheduleEntryTest, OldRecordsAndBrokenSyncListsReadSafely) {
  put_lines("user/7/schedule",
            "object 1\nstartdate=20240105\nenddate=20240105\nentry=7\nlevel=0\npid=5\npsid=12\nend\n"
            "object 2\nstartdate=20240105\nenddate=20240105\nentry=7\nlevel=0\ngsyncflg=1\n"
            "object gsyncid\n_item=4\n_item=5\nend\nobject gsyncsid\n_item=9\nend\nend\n");
  auto old = load(1);
  ASSERT_EQ(old->pids.count(), 1);
  EXPECT_EQ(old->pids.item(0)->id(), 5);
  EXPECT_EQ(old->psids.item(0)->id(), 12);
  auto broken = load(2);
  EXPECT_EQ(broken->gsyncid.count(), 0);
  EXPECT_EQ(broken->gsyncsid.count(), 0);
  EXPECT_STREQ(broken->gsyncflg.c_str(), "1");
  EXPECT_EQ(broken->attach_settings(nullptr), kEntrySyncWithoutGroup);
  broken->set("gsyncflg", "0");
  EXPECT_EQ(broken->attach_settings(nullptr), 0);
  // Saving the old record moves its facility into the lists; pid is not written back.
  UserRecord owner;
  owner.set_id(7);
  old->store_tries = 1;
  put_lines("user/7/info", "object 7\nName=user7\nlevel=0\nend\n");
  log_in("7");
  ASSERT_EQ(old->modify(1, owner, 0, &owner, "", "", nullptr, true, nullptr), 0);
  const std::string file = get("user/7/schedule");
  EXPECT_EQ(file.find("pid=5"), std::string::npos);
  EXPECT_NE(file.find("object pids\r\n_item=5\r\nend"), std::string::npos);
}

TEST_F(UserScheduleEntryTest, SortKeyAndApprovalRequest) {
  auto e = make({{"repeat", "2"}, {"flag", "1"}, {"level", "0"}, {"outflg", "2"}, {"iconno", "7"}});
  std::string key;
  e->sort_key(key);
  EXPECT_EQ(key, "002  1  0  2   0007") << key;
  // Approval asked by the owner of a participant.
  auto r = make({{"startdate", "20240105"}, {"enddate", "20240105"}, {"approvreq", "1"}, {"otherto", "8"}});
  r->entry.set("7");
  r->approvsts.set("2");
  EXPECT_EQ(r->validate(), 0);
  EXPECT_STREQ(r->approvsts.c_str(), "0");
}

TEST_F(UserScheduleEntryTest, RegistrantAndCreatorNames) {
  put("user/5/info", "object 5\r\nName=Sato\r\nend\r\n");
  put("user/6/info", "object 6\r\nName=Ito\r\nend\r\n");
  UserScheduleEntry e;
  e.entry.set("5");
  e.creuser.set("0");
  std::string name;
  e.entry_user_name(nullptr, name);
  EXPECT_EQ(name, "Sato");
  e.creator_name(nullptr, name);
  EXPECT_EQ(name, "Sato") << "no creator: the registrant";
  e.creuser.set("6");
  e.creator_name(nullptr, name);
  EXPECT_EQ(name, "Ito");
}

}  // namespace
}  // namespace tlv
