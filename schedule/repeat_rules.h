// The date engine behind repeating schedule entries: rule codes made from an
// entry's repeat fields, the occurrences of a rule, and whether two entries
// share an occurrence at overlapping times (the double-booking test).
//
// Dates are YYYYMMDD integers within 10000000..99999999, times hhmm integers,
// -1 standing for a missing date or time; weekdays run 0 Sunday to 6 Saturday.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace tlv {

// The repeat kinds an entry stores in its `repeat` field (empty: a one-off).
enum class RepeatKind { OneOff = 0, Daily = 1, Weekly = 2, Monthly = 3, Dates = 4, Interval = 5, WeekdaySet = 6 };

// Whether a stored number is one of the kinds 1..6; others make a one-off.
inline bool repeat_kind_is_known(RepeatKind kind) { return kind >= RepeatKind::Daily && kind <= RepeatKind::WeekdaySet; }

// Rule codes.
inline constexpr int kRuleOneOff = -1;
inline constexpr int kRuleDates = 0;           // the explicit dates
inline constexpr int kRuleDaily = 1;
inline constexpr int kRuleWeekly = 11;         // + weekday: 11..17
inline constexpr int kRuleMonthLastDay = 50;
inline constexpr int kRuleMonthDay = 50;       // + day: 51..81
inline constexpr int kRuleNthWeekday = 91;     // + 10 week + weekday: 101..147
inline constexpr int kRuleLastWeekday = 151;   // + weekday: 151..157
inline constexpr int kRuleEveryDays = 1000;
inline constexpr int kRuleEveryWeeks = 1001;
inline constexpr int kRuleEveryMonths = 1002;
inline constexpr int kRuleWeekdaySet = 1003;

inline constexpr int kFirstEngineDate = 10000000;
inline constexpr int kLastEngineDate = 99999999;

// The integer summary of an entry on which the engine works.
struct EntrySummary {
  int start = -1;     // startdate
  int rule = kRuleOneOff;
  int limit = 0;      // 2: the rule ends at `end`
  int end = -1;       // enddate
  int start_time = -1;
  int end_time = -1;
  std::vector<int> dates;     // the explicit dates
  std::vector<int> excluded;  // dates on which the entry does not occur
  int interval = 0;           // N of an interval rule, in months for 1002
  std::array<int, 7> weekdays{};  // Monday..Sunday, 1 = selected (rule 1003)

  bool limited() const { return limit == 2; }
};

// The rule code of an entry's repeat fields (kind as stored: 1..6, else kRuleOneOff).
int sched_rule_code(int kind, int week, int weekday, int day, const char* unit);

// Whether a rule code is one that sched_rule_code can give.
bool sched_rule_is_known(int rule);

// 1 when the rule has an occurrence on or after start (and, when limited, on
// or before end) that is not excluded; 0 when not; -1 for invalid arguments.
// Interval rules count from `origin` (their first day); `interval` is N
// (months for 1002); `weekdays` are the flags of rule 1003, Monday first.
int sched_rule_has_occurrence(int start, int rule, int limit, int end, std::span<const int> dates,
                              std::span<const int> excluded, int origin, int interval,
                              std::span<const int, 7> weekdays);

// A date whose day runs past its month's end, carried into the next months;
// -1 outside the engine's range or for a month outside 1..12 or a day below 1.
int sched_date_roll(int date);

// 1 when the date is one of the excluded dates, else 0.
int sched_date_excluded(int date, std::span<const int> excluded);

// The date lies a whole number (0 or more) of N months after the origin, on
// the origin's day cut to the length of the date's month. False for N <= 0.
bool sched_month_step_match(int date, const char* origin, int n);
// The date lies a whole number (0 or more) of N days after the origin.
bool sched_day_step_match(int date, const char* origin, int n);

// Whether some offset + k * b (k = 0 .. a) is a multiple of a and, for a
// limit of 0 or more, not above the limit. Negative steps and offsets count
// as 0; a step a of 0 answers whether the offset is 0.
bool sched_progressions_meet(long long a, long long b, long long offset, long long limit);

// The quick test of two unlimited rules of which one is an interval rule
// (first the summary with the smaller rule code): false only where the rules
// can never meet.
bool sched_interval_rules_meet(const EntrySummary& first, const EntrySummary& second);

// 1 when the two entries have a common occurrence at overlapping times, 0
// when not, -1 for invalid summaries. Both summaries' times are rewritten by
// the normalisation (a time-less entry occupies [0, 1) of its days).
int sched_summaries_overlap(EntrySummary& a, EntrySummary& b);

// A one-off entry's span as its summary holds it.
struct OneOffSpan {
  int start = -1;
  int end = -1;
  int start_time = -1;
  int end_time = -1;
};
// sched_summaries_overlap's answer for two one-off entries, without their
// summaries' lists.
int sched_one_offs_overlap(OneOffSpan a, OneOffSpan b);

// Whether the summary's rule occurs on the date (in its range, not excluded).
// A one-off entry occurs on every day from start to end.
bool sched_summary_occurs_on(const EntrySummary& s, int date);
// The first occurrence on or after the date, or 0 when there is none.
int sched_next_occurrence(const EntrySummary& s, int date);
// Every occurrence from `from` to `to`, in order; -1 for an invalid range.
// A `to` past 99991231 (99999999: no end) reads as 99991231.
int sched_occurrences(const EntrySummary& s, int from, int to, std::vector<int>& out);
// Whether the entry has an occurrence from `from` to `to` (dates only; `to`
// as for sched_occurrences). Explicit dates decide whatever the start date.
bool sched_occurs_between(const EntrySummary& s, int from, int to);

}  // namespace tlv
