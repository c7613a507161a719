// Ids that name files are numbers: "06", "006" and "6" are one facility,
// "08" is user 8, and whatever is no plain number is refused.
#include <string>

#include <gtest/gtest.h>

#include "schedule/facility_schedule_entry.h"
#include "schedule/schedule_crash_test_support.h"
#include "schedule/schedule_entry_list.h"
#include "schedule/schedule_test_support.h"
#include "schedule/user_schedule_entry.h"
#include "store/data_store.h"

namespace tlv {
namespace {

// Runs with a set clock and the base files in place, logged in as user 7. The clock comes first,
// then the files, then the log-in that the tests' calls rely on.
class ScheduleIdsTest : public schedule_test::ScheduleTest {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    schedule_crash::set_clock();
    for (const auto& [rel, lines] : schedule_crash::base_files()) put_lines(rel, lines);
    ASSERT_EQ(schedule_crash::log_in("7"), 0);
  }
  // One fixed hour, 10:00 to 11:00 on 10 January 2024, shared so that the facility bookings below
  // compete for the same time.
  static const schedule_crash::Fields& hour() {
    static const schedule_crash::Fields f = {{"startdate", "20240110"}, {"enddate", "20240110"},
                                             {"starttime", "1000"},     {"endtime", "1100"},
                                             {"event", "booked"}};
    return f;
  }
};

TEST_F(ScheduleIdsTest, AFacilityWrittenWithLeadingZerosIsTheSameFacility) {
  schedule_crash::Users users;
  int booked = 0;
  // "06" is tried first and books the hour with answer 0; "006" and "6" then have to meet that
  // booking and get kEntryOverlaps. Had a spelling opened a schedule of its own, its add would
  // have succeeded too.
  for (const char* id : {"06", "006", "6"}) {
    FacilityScheduleEntry e;
    schedule_crash::fill(e, id, hour(), 1, 0);
    EXPECT_EQ(e.owner_id.as_int(), 6) << id;
    DataObject facility;  // the facility as a request names it
    ASSERT_EQ(facility.set_id_text(id), 0);
    const int rc = e.add(facility, nullptr, &users.seven, nullptr, false, nullptr);
    if (booked == 0) {
      EXPECT_EQ(rc, 0) << id;
    } else {
      EXPECT_EQ(rc, kEntryOverlaps) << id << ": the hour is booked already";
    }
    booked += rc == 0 ? 1 : 0;
  }
  EXPECT_EQ(booked, 1);
  FacilityScheduleEntry prototype;
  ScheduleEntryList list;
  ASSERT_EQ(list.load_range("6", prototype, "", "", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(list.count(), 1) << "one reservation";
  // A folder under a padded spelling would be a second schedule, whose bookings the overlap check
  // of "6" could not see.
  EXPECT_TRUE(there("setubi/plant/6/schedule"));
  EXPECT_FALSE(there("setubi/plant/06/schedule"));
  EXPECT_FALSE(there("setubi/plant/006/schedule"));
}

TEST_F(ScheduleIdsTest, AnEntryForUserZeroEightIsUserEightsAndOtherTextsAreRefused) {
  schedule_crash::Users users;
  UserScheduleEntry e;
  schedule_crash::fill(e, "08", hour(), 1, 0);
  DataObject eight;
  ASSERT_EQ(eight.set_id_text("08"), 0);
  ASSERT_EQ(e.add(eight, nullptr, &users.eight, nullptr, true, nullptr), 0);
  EXPECT_FALSE(there("user/08/schedule"));
  UserScheduleEntry read;
  // Stored through "08", read back through "8": finding the entry shows that both texts lead to
  // one file.
  ASSERT_EQ(read.open(e.id(), "8"), 0);
  EXPECT_STREQ(read.event.c_str(), "booked");
  // A path step, a sign, a leading blank and a trailing letter are refused, and the refused text
  // must not linger in owner_id.
  for (const char* bad : {"../7", "+7", " 7", "7a"}) {
    UserScheduleEntry other;
    EXPECT_NE(other.set_owner(bad), 0) << bad;
    EXPECT_TRUE(other.owner_id.is_empty()) << bad;
  }
}

}  // namespace
}  // namespace tlv
