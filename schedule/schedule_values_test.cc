/*
 * Checks the schedule values by setting texts and comparing both the return code and the text held
 * afterwards. Most cases are rows of one table, run through the base class pointer so that one
 * routine serves all the types. The word lookups depend on a message catalog that the fixture
 * writes and loads before each test. Separate tests cover the defaults after reset or construction
 * and the minute arithmetic of the time value.
 */
#include "schedule/schedule_values.h"

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "records/catalog.h"
#include "records/catalog_test_support.h"
#include "schedule/codes.h"
#include "store/codes.h"

namespace tlv {
namespace {

class ScheduleValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    // The keys comschvaloutflg and comschvalbanner are left out, and cases depend on that: the out
    // flag answers kScheduleNoCatalogWord, and the banner has to match through its second key.
    // Adding either one changes what those rows exercise.
    inst_.write_catalog("com",
                        "comschvalrank\t重要\r\n"
                        "comschvalreserv\t仮\r\n"
                        "comschvallevel\t非公開\r\n"
                        "comxschvalbanner\tバナー\r\n"
                        "schxapprov\t承認する\r\n"
                        "schxaprvrecept\t受け取る\r\n");
    ASSERT_EQ(msg_load_catalog("com"), 0);
  }
  testsupport::TestInstallation inst_;
};

struct SetCase {
  const char* what;
  // A factory, since the rows hold different classes; each run gets a new value and no state
  // passes between rows.
  std::function<std::unique_ptr<FieldValue>()> make;
  // Has to be a text the type accepts, or the row stops before its real check.
  const char* before;  // set first (nullptr: the value as constructed)
  const char* text;
  int rc;
  // Compared after a refusal too, which tells a value that was kept from one that was reset.
  const char* after;
};

template <class V>
std::function<std::unique_ptr<FieldValue>()> make() {
  return [] { return std::make_unique<V>(); };
}

// A failed ASSERT leaves only this function, so the remaining rows still run.
void run(const SetCase& c) {
  std::unique_ptr<FieldValue> v = c.make();
  if (c.before != nullptr) {
    ASSERT_EQ(v->set(c.before), 0) << c.what;
  }
  EXPECT_EQ(v->set(c.text), c.rc) << c.what;
  EXPECT_STREQ(v->c_str(), c.after) << c.what;
}

TEST_F(ScheduleValuesTest, SettersTranslateStoreAndRefuse) {
  // Where a text is refused decides what remains. The rank word 重量 fails the lookup before
  // anything is stored, so "1" stays; "3" is stored first, found above 2 and reset to empty. In
  // the same way 1.5 keeps the interval "5", while 101 clears it. 承認 is only the start of the
  // catalog word, and the match is exact, so the approval request becomes "0".
  const SetCase cases[] = {
      {"rank word", make<RankValue>(), "1", "重要", 0, "2"},
      {"rank word one byte off", make<RankValue>(), "1", "重量", kScheduleValueRefused, "1"},
      {"rank 3 resets", make<RankValue>(), "1", "3", kScheduleValueRefused, ""},
      {"rank 0", make<RankValue>(), nullptr, "0", 0, "0"},
      {"reserve word", make<ReserveMarkValue>(), nullptr, "仮", 0, "2"},
      {"level word", make<LevelValue>(), nullptr, "非公開", 0, "1"},
      {"level 2 resets to 0", make<LevelValue>(), "1", "2", kScheduleValueRefused, "0"},
      {"out flag without catalog word", make<OutFlagValue>(), "0", "外出", kScheduleNoCatalogWord, "0"},
      {"out flag 3 resets to 1", make<OutFlagValue>(), "0", "3", kScheduleValueRefused, "1"},
      {"banner second word", make<BannerValue>(), nullptr, "バナー", 0, "1"},
      {"banner other word", make<BannerValue>(), "0", "x", kScheduleValueRefused, "0"},
      {"approval request 7", make<ApprovalRequestValue>(), nullptr, "7", 0, "0"},
      {"approval request 2", make<ApprovalRequestValue>(), nullptr, "2", 0, "2"},
      {"approval request other word", make<ApprovalRequestValue>(), "1", "承認", 0, "0"},
      {"approval request word", make<ApprovalRequestValue>(), nullptr, "承認する", 0, "1"},
      {"approval request empty", make<ApprovalRequestValue>(), "2", "", 0, "0"},
      {"approval state 3", make<ApprovalStateValue>(), "1", "3", kScheduleValueRefused, ""},
      {"approval notice 2", make<ApprovalNoticeValue>(), nullptr, "2", 0, "0"},
      {"approval notice word", make<ApprovalNoticeValue>(), nullptr, "受け取る", 0, "1"},
      {"repeat 7", make<RepeatKindValue>(), "2", "7", kScheduleValueRefused, ""},
      {"repeat 0", make<RepeatKindValue>(), "2", "0", kScheduleValueRefused, ""},
      {"repeat empty", make<RepeatKindValue>(), "2", "", 0, ""},
      {"repeat 6", make<RepeatKindValue>(), nullptr, "6", 0, "6"},
      // The file drops a CR inside the text: the kind is what it will hold.
      {"repeat 1 CR 024", make<RepeatKindValue>(), "2", "1\r024", kScheduleValueRefused, ""},
      {"repeat 3 CR", make<RepeatKindValue>(), nullptr, "3\r", 0, "3"},
      {"repeat limit 3", make<RepeatLimitValue>(), "2", "3", kScheduleValueRefused, ""},
      {"unit W", make<IntervalUnitValue>(), "m", "W", kScheduleValueRefused, ""},
      {"unit y", make<IntervalUnitValue>(), nullptr, "y", 0, "y"},
      {"kind s", make<ParticipantKindValue>(), nullptr, "s", 0, "s"},
      {"kind x", make<ParticipantKindValue>(), "u", "x", kScheduleValueRefused, ""},
      {"interval 101", make<Int0to100Value>(), "5", "101", kScheduleValueRefused, ""},
      {"interval 1.5", make<Int0to100Value>(), "5", "1.5", kDecimalPoint, "5"},
      {"interval abc", make<Int0to100Value>(), "5", "abc", kNotNumber, "5"},
      {"positive empty", make<PositiveValue>(), "5", "", kScheduleValueRefused, "2"},
      {"positive 0", make<PositiveValue>(), "5", "0", kScheduleValueRefused, "2"},
      {"choice 3", make<Choice1or2Value>(), "1", "3", kScheduleValueRefused, ""},
      {"choice empty", make<Choice1or2Value>(), "1", "", kScheduleValueRefused, ""},
      {"colour of 3 bytes keeps", make<MinLength6Value>(), "#ff0000", "abc", kScheduleValueRefused, "#ff0000"},
      {"colour empty", make<MinLength6Value>(), "#ff0000", "", 0, ""},
      {"day colour", make<DayColourValue>(), nullptr, "red", 0, "red"},
      {"mod flag word", make<ModFlagValue>(), nullptr, "x", 0, "x"},
      {"mod flag 4", make<ModFlagValue>(), "1", "4", kScheduleValueRefused, ""},
      {"time 2400", make<ScheduleTimeValue>(), nullptr, "2400", 0, "2400"},
      {"time 2430", make<ScheduleTimeValue>(), "0900", "2430", kTimeRefusedInteger, ""},
      {"time 2460", make<ScheduleTimeValue>(), "0900", "2460", kTimeRefusedInteger, ""},
      {"time 9:5", make<ScheduleTimeValue>(), nullptr, "9:5", 0, "0905"},
  };
  for (const SetCase& c : cases) run(c);
}

TEST_F(ScheduleValuesTest, ResetsAndConstruction) {
  // These two types reset themselves in their constructors, so a new object already holds the
  // default; the out flag and the positive number below are reset explicitly.
  EXPECT_STREQ(DayColourValue().c_str(), "#6464ff");
  EXPECT_STREQ(OneDefaultIntegerValue().c_str(), "1");
  OutFlagValue out;
  out.reset();
  EXPECT_STREQ(out.c_str(), "1");
  PositiveValue positive;
  positive.reset();
  EXPECT_STREQ(positive.c_str(), "2");
  ModFlagValue mod;
  ASSERT_EQ(mod.set("3"), 0);
  EXPECT_TRUE(mod.is_3());
  EXPECT_FALSE(mod.is_1());
  IntervalUnitValue unit;
  ASSERT_EQ(unit.set("y"), 0);
  EXPECT_TRUE(unit.is_year());
  EXPECT_FALSE(unit.is_month());
}

// Works in minutes of the day: 1045 less 30 is 645 - 30 = 615, written 1015. 2330 plus 30 is
// exactly 1440, which gives 2400 and not 0000; 10 less 30 is negative and gives 0000.
TEST_F(ScheduleValuesTest, TimesAddedStayWithinTheDay) {
  struct Case {
    int t, n;
    const char* out;
  } cases[] = {{900, 30, "0930"}, {2350, 30, "2400"}, {10, -30, "0000"}, {1045, -30, "1015"}, {2330, 30, "2400"}};
  for (const Case& c : cases) {
    // Starts empty, because the start time comes from the argument and not from the value; the
    // result is stored through the value's own setter.
    ScheduleTimeValue v;
    EXPECT_EQ(v.add_minutes(c.t, c.n), 0);
    EXPECT_STREQ(v.c_str(), c.out) << c.t << " " << c.n;
  }
}

}  // namespace
}  // namespace tlv
