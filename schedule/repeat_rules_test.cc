/*
 * Checks the repeat engine by literal examples, from rule codes and date arithmetic up to
 * occurrence lists and the double-booking test. Small builders make the entry summaries, and
 * tables of cases run through one loop, with a label or the inputs printed when a row fails. The
 * expected values were worked out on the real calendar, so changing a start date usually changes
 * weekdays and month lengths as well. No test depends on another or on today's date.
 */
#include "schedule/repeat_rules.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace tlv {
namespace {

// Selects no day, so rule 1003 can never occur with it; for the other rules it only fills the
// parameter.
const std::array<int, 7> kNoWeekdays{};

// Builds a repeating summary without times. The start also serves as the day from which interval
// rules count.
EntrySummary rule(int code, int start, int end = -1, int interval = 0) {
  EntrySummary s;
  s.rule = code;
  s.start = start;
  s.end = end;
  // Only limit 2 makes the end date count, so the end decides the limit here: without one the rule
  // is endless.
  s.limit = end == -1 ? 1 : 2;
  s.interval = interval;
  return s;
}

EntrySummary timed(EntrySummary s, int from, int to) {
  s.start_time = from;
  s.end_time = to;
  return s;
}

// The rule keeps its default of -1, which makes the summary a one-off covering every day from
// start to end.
EntrySummary one_off(int start, int end, int from = -1, int to = -1) {
  EntrySummary s;
  s.start = start;
  s.end = end;
  s.start_time = from;
  s.end_time = to;
  return s;
}

// A refused range fails the calling test here, yet the list is still returned, so the caller's
// comparison runs too.
std::vector<int> occurrences(const EntrySummary& s, int from, int to) {
  std::vector<int> out;
  EXPECT_EQ(sched_occurrences(s, from, to, out), 0);
  return out;
}

// Takes copies because the engine rewrites the times of both summaries; a table row or a reused
// summary keeps its own values.
int overlap(EntrySummary a, EntrySummary b) { return sched_summaries_overlap(a, b); }

// Week 0 means every week, 1 to 5 the nth weekday and anything higher the last one: week 5 with
// weekday 6 gives 91 + 50 + 6 = 147, while weeks 6 and 9 with weekday 2 both give 151 + 2 = 153. A
// day above 31 becomes the last day of the month, but negative values and weekday 7 give no rule.
TEST(RepeatRulesTest, RuleCodesFollowTheRepeatFields) {
  struct Case {
    int kind, week, weekday, day;
    const char* unit;
    int code;
  } cases[] = {
      {1, 0, 0, 0, "", 1},        {2, 0, 3, 0, "", 14},      {2, 1, 0, 0, "", 101},   {2, 5, 6, 0, "", 147},
      {2, 6, 2, 0, "", 153},      {2, 9, 2, 0, "", 153},     {2, -1, 2, 0, "", -1},   {2, 0, 7, 0, "", -1},
      {3, 0, 0, 31, "", 81},      {3, 0, 0, 32, "", 50},     {3, 0, 0, 1, "", 51},    {3, 0, 0, -1, "", -1},
      {4, 0, 0, 0, "", 0},        {5, 0, 0, 0, "w", 1001},   {5, 0, 0, 0, "W", 1001}, {5, 0, 0, 0, "m", 1002},
      {5, 0, 0, 0, "y", 1002},    {5, 0, 0, 0, "d", 1000},   {5, 0, 0, 0, "x", 1000}, {6, 0, 0, 0, "", 1003},
      {0, 0, 0, 0, "", -1},       {7, 0, 0, 0, "", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sched_rule_code(c.kind, c.week, c.weekday, c.day, c.unit), c.code) << c.kind << " " << c.week;
  }
}

TEST(RepeatRulesTest, RefusesCodesNoRuleKindGives) {
  // Many of these sit in the gaps between weeks: week 1 ends at 107 and week 2 starts at 111, so
  // 108 and 110 belong to no weekday. The code for a one-off is refused as well, since it is not a
  // repeat rule.
  for (int code : {-5, -1, 2, 10, 18, 49, 82, 100, 108, 110, 120, 130, 140, 150, 158, 999, 1004}) {
    EXPECT_EQ(sched_rule_has_occurrence(20240101, code, 1, -1, {}, {}, 20240101, 1, kNoWeekdays), -1) << code;
  }
  for (int code : {0 + 1, 11, 17, 50, 81, 101, 107, 147, 151, 157, 1000, 1002}) {
    EXPECT_TRUE(sched_rule_is_known(code)) << code;
  }
}

// With no end date the search has nothing to stop it, so rules that cannot advance must be
// answered with 0, not by looking on. The daily rule shows that an interval of 0 matters only to
// interval rules.
TEST(RepeatRulesTest, EndlessRuleThatCannotOccurHasNoOccurrence) {
  EXPECT_EQ(sched_rule_has_occurrence(20240101, kRuleWeekdaySet, 1, -1, {}, {}, 20240101, 0, kNoWeekdays), 0);
  for (int code : {kRuleEveryDays, kRuleEveryWeeks, kRuleEveryMonths}) {
    EXPECT_EQ(sched_rule_has_occurrence(20240101, code, 1, -1, {}, {}, 20240101, 0, kNoWeekdays), 0) << code;
  }
  EXPECT_EQ(sched_rule_has_occurrence(20240101, kRuleDaily, 1, -1, {}, {}, 20240101, 0, kNoWeekdays), 1);
}

TEST(RepeatRulesTest, MonthStepWithEveryCandidateExcludedHasNone) {
  // Every 2 months from 31 January, limited to April: 31 Jan and 31 Mar, both excluded.
  const std::vector<int> excluded{20240131, 20240331};
  EXPECT_EQ(sched_rule_has_occurrence(20240131, kRuleEveryMonths, 2, 20240430, {}, excluded, 20240131, 2, kNoWeekdays), 0);
  // The next step after March is 31 May, which is not excluded, so moving the end there gives an
  // occurrence.
  EXPECT_EQ(sched_rule_has_occurrence(20240131, kRuleEveryMonths, 2, 20240531, {}, excluded, 20240131, 2, kNoWeekdays), 1);
  // A step of 0 months never occurs, however long the range.
  EXPECT_EQ(sched_rule_has_occurrence(20240101, kRuleEveryMonths, 2, 20240301, {}, {}, 20240101, 0, kNoWeekdays), 0);
}

// A month step takes its day from the origin each time, not from the previous occurrence: after 30
// April it returns to 31 May. Day 31 (code 81) instead skips short months. Steps count from the
// rule's start even when the range begins later, so every 3 days from 1 January gives the 4th
// first when asked from the 2nd.
TEST(RepeatRulesTest, OccurrencesOfTheMonthlyAndWeeklyRules) {
  struct Case {
    const char* what;
    EntrySummary s;
    int from, to;
    std::vector<int> expected;
  } cases[] = {
      {"Saturdays from a Monday", rule(17, 20240101), 20240101, 20240114, {20240106, 20240113}},
      {"fifth Thursday skips short months", rule(145, 20240101), 20240101, 20240531, {20240229, 20240530}},
      {"day 31", rule(81, 20240101), 20240101, 20240430, {20240131, 20240331}},
      {"last day in a leap year", rule(50, 20240201), 20240201, 20240229, {20240229}},
      {"last day otherwise", rule(50, 20230201), 20230201, 20230228, {20230228}},
      {"2100 is no leap year", rule(50, 21000201), 21000201, 21000301, {21000228}},
      {"2000 is one", rule(50, 20000201), 20000201, 20000301, {20000229}},
      {"last Friday", rule(156, 20240101), 20240101, 20240229, {20240126, 20240223}},
      {"month step cut to April", rule(1002, 20240131, -1, 1), 20240301, 20240531, {20240331, 20240430, 20240531}},
      {"years from 29 February", rule(1002, 20240229, -1, 12), 20240301, 20280301, {20250228, 20260228, 20270228, 20280229}},
      {"end date ends it", rule(1, 20240101, 20240103), 20240101, 20240110, {20240101, 20240102, 20240103}},
      {"every 3 days", rule(1000, 20240101, -1, 3), 20240102, 20240110, {20240104, 20240107, 20240110}},
  };
  for (const Case& c : cases) EXPECT_EQ(occurrences(c.s, c.from, c.to), c.expected) << c.what;
}

TEST(RepeatRulesTest, WeeklyRuleWithEveryOccurrenceExcludedHasNone) {
  const std::vector<int> excluded{20240106, 20240113};
  // The Saturdays up to 18 January are the 6th and 13th, both excluded; an end of the 20th lets in
  // one more.
  EXPECT_EQ(sched_rule_has_occurrence(20240101, 17, 2, 20240118, {}, excluded, 20240101, 0, kNoWeekdays), 0);
  EXPECT_EQ(sched_rule_has_occurrence(20240101, 17, 2, 20240120, {}, excluded, 20240101, 0, kNoWeekdays), 1);
}

TEST(RepeatRulesTest, DateRollCarriesIntoTheNextMonths) {
  struct Case {
    int in, out;
  } cases[] = {{20240230, 20240301}, {20230229, 20230301}, {20240132, 20240201}, {20241232, 20250101},
               {20240431, 20240501}, {20240115, 20240115}, {9999999, -1},      {20241301, -1},
               {20240100, -1}};
  for (const Case& c : cases) EXPECT_EQ(sched_date_roll(c.in), c.out) << c.in;
}

// The day after an occurrence is asked as the date plus one: it rolls into
// the next month or year, and past the calendar's last day there is none.
TEST(RepeatRulesTest, NextOccurrenceFromADayPastItsMonth) {
  const EntrySummary daily = rule(kRuleDaily, 20240101);
  const EntrySummary month_end = rule(kRuleEveryMonths, 20240131, -1, 1);
  struct Case {
    // Refers to the two rules above, which must therefore outlive the table.
    const EntrySummary& s;
    int from, next;
  } const cases[] = {{daily, 20240132, 20240201},       {daily, 20241232, 20250101},   {daily, 99991231, 99991231},
                     {daily, 99991232, 0},              {month_end, 20240230, 20240331}, {month_end, 20240401, 20240430},
                     {month_end, 20240101, 20240131}};
  for (const Case& c : cases) EXPECT_EQ(sched_next_occurrence(c.s, c.from), c.next) << c.from;
}

// The origin's day is cut to the month's length, so 31 January matches 29 February 2024 but not
// the 28th. Dates before the origin fail even at a whole step, as 31 December does one month
// earlier, and a step of 0 fails on the origin itself.
TEST(RepeatRulesTest, StepMatches) {
  struct Case {
    bool months;
    int date;
    const char* origin;
    int n;
    bool match;
  } cases[] = {
      {true, 20240430, "20240131", 3, true},   {true, 20240229, "20240131", 1, true},
      {true, 20240228, "20240131", 1, false},  {true, 20240331, "20240131", 1, true},
      {true, 20231231, "20240131", 1, false},  {true, 20240131, "20240131", 0, false},
      {false, 20240111, "20240101", 5, true},  {false, 20240110, "20240101", 5, false},
      {false, 20231227, "20240101", 5, false}, {false, 20240101, "20240101", 0, false},
  };
  for (const Case& c : cases) {
    const bool got = c.months ? sched_month_step_match(c.date, c.origin, c.n) : sched_day_step_match(c.date, c.origin, c.n);
    EXPECT_EQ(got, c.match) << c.date << " " << c.origin << " " << c.n;
  }
}

// With a = 2, b = 3 and offset 1 the values run 1, 4, and 4 is a multiple of 2. With a = 3, b = 2
// they run 1, 3, so a limit of 1 stops short of the match and a limit of 5 allows it.
TEST(RepeatRulesTest, ProgressionsMeet) {
  struct Case {
    long long a, b, offset, limit;
    bool meet;
  } cases[] = {{2, 3, 0, -1, true}, {2, 2, 1, -1, false}, {2, 3, 1, -1, true}, {3, 2, 1, 1, false},
               {3, 2, 1, 5, true},  {0, 5, 0, -1, true},  {0, 5, 3, -1, false}, {-4, 2, -1, -1, true}};
  for (const Case& c : cases) EXPECT_EQ(sched_progressions_meet(c.a, c.b, c.offset, c.limit), c.meet) << c.a << c.b;
}

// Times are half-open, so an entry ending at 1000 leaves 1000 free. A one-off over several days is
// one unbroken span: from Friday 1800 to Monday 0900 it covers all of Saturday, and Monday only
// until 0900.
TEST(RepeatRulesTest, DoubleBookingCases) {
  struct Case {
    const char* what;
    // Interval rules meet only if their steps coincide: every 2 days from the 1st and every 3 from
    // the 2nd share 5 January. The century cases need the long calendar cycle: 1 January falls on
    // Saturday, Friday, Wednesday and Monday in 2000, 2100, 2200 and 2300, then on Saturday again,
    // so never on a Sunday.
    EntrySummary a, b;
    int overlap;
  } cases[] = {
      {"weekly, other weekdays", timed(rule(12, 20240101), 900, 1000), timed(rule(13, 20240101), 900, 1000), 0},
      {"weekly, same weekday", timed(rule(12, 20240101), 900, 1000), timed(rule(12, 20240301), 930, 1030), 1},
      {"weekly, back to back", timed(rule(12, 20240101), 900, 1000), timed(rule(12, 20240101), 1000, 1100), 0},
      {"weekend one-off, daily on Saturday", one_off(20240105, 20240108, 1800, 900), timed(rule(1, 20240106), 1200, 1300), 1},
      {"weekend one-off, daily from Friday 2000", one_off(20240105, 20240108, 1800, 900), timed(rule(1, 20240105), 2000, 2100), 1},
      {"weekend one-off, daily Monday 0800", one_off(20240105, 20240108, 1800, 900), timed(rule(1, 20240108), 800, 830), 1},
      {"weekend one-off, daily Monday 1000", one_off(20240105, 20240108, 1800, 900), timed(rule(1, 20240108), 1000, 1100), 0},
      {"every 2 and 3 days", rule(1000, 20240101, -1, 2), rule(1000, 20240101, -1, 3), 1},
      {"every 2 days a day apart", rule(1000, 20240101, -1, 2), rule(1000, 20240102, -1, 2), 0},
      {"every 2 and 3 days a day apart", rule(1000, 20240101, -1, 2), rule(1000, 20240102, -1, 3), 1},
      // Both zero length at one time: the one-off lies after the rule's end.
      {"same instant after the end", timed(rule(1, 20240101, 20240110), 900, 900), one_off(20240120, 20240120, 900, 900), 0},
      {"same instant within", timed(rule(1, 20240101, 20240110), 900, 900), one_off(20240105, 20240105, 900, 900), 1},
      // Feb 28 2100: a 29th cut to the 28th meets a 28th.
      {"every 4 years on 28 February 2100", rule(1002, 20960229, -1, 48), rule(1002, 20960228, -1, 48), 1},
      {"monthly rules after 2096", rule(1002, 20970115, -1, 1), rule(65, 20970101), 1},
      {"every 100 years never on a Sunday", rule(1002, 20000101, -1, 1200), rule(11, 20000101), 0},
      {"every 100 years on a Saturday", rule(1002, 20000101, -1, 1200), rule(17, 20000101), 1},
      {"day 31 every year from January never on day 30", rule(1002, 20240131, -1, 12), rule(80, 20240101), 0},
      {"explicit dates against a rule", [] { EntrySummary s = rule(0, 20240103); s.dates = {20240103, 20240110}; return s; }(),
       rule(14, 20240101), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(overlap(c.a, c.b), c.overlap) << c.what;
}

TEST(RepeatRulesTest, TimelessEntriesOccupyTheStartOfTheirDays) {
  EXPECT_EQ(overlap(one_off(20240105, 20240105), one_off(20240105, 20240105)), 1);
  EXPECT_EQ(overlap(one_off(20240105, 20240105), one_off(20240105, 20240105, 900, 1000)), 0);
  // 0000 counts as 0002, after the [0, 1) of an entry without times.
  EXPECT_EQ(overlap(one_off(20240105, 20240105), timed(rule(1, 20240101), 0, 30)), 0);
  // Two zero-length entries at the same instant do overlap, although neither has any duration.
  EXPECT_EQ(overlap(one_off(20240105, 20240105, 0, 0), timed(rule(1, 20240101), 0, 0)), 1);
}

// The question is about dates alone, so the times from 900 to 1000 must not push the entry out of
// a range that starts and ends on one day.
TEST(RepeatRulesTest, ARangeOfOneDayFindsATimedRepeatingEntry) {
  const EntrySummary s = timed(rule(1, 20240101), 900, 1000);
  EXPECT_TRUE(sched_occurs_between(s, 20240105, 20240105));
  EXPECT_FALSE(sched_occurs_between(s, 20231231, 20231231));
}

TEST(RepeatRulesTest, InvalidSummariesAreRefused) {
  EntrySummary dates_without_list = rule(0, 20240101);
  EntrySummary bad_start = rule(1, 20241301);
  // 32 January is refused here, not carried into February as sched_date_roll would do.
  EntrySummary bad_end = rule(1, 20240101, 20240132);
  EntrySummary ok = rule(1, 20240101);
  EXPECT_EQ(overlap(dates_without_list, ok), -1);
  EXPECT_EQ(overlap(bad_start, ok), -1);
  EXPECT_EQ(overlap(bad_end, ok), -1);
  EXPECT_EQ(overlap(one_off(20240105, 20240101), ok), -1);
}

}  // namespace
}  // namespace tlv
