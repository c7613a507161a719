#include "schedule/repeat_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <numeric>

#include "store/dates.h"
#include "store/field_value.h"

namespace tlv {

namespace {

using Day = std::int64_t;  // days since 1970-01-01
constexpr Day kNoDay = INT64_MAX;
constexpr int kInvalid = -1;

// ---- Civil calendar on day numbers ----------------------------------------------

Day days_from_civil(long long y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  long long y;
  int m;
  int d;
};

Civil civil_from_days(Day z) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

int weekday_of(Day z) { return static_cast<int>(((z % 7) + 11) % 7); }  // 1970-01-01 was a Thursday

int days_in(long long y, int m) { return date_days_in_month(static_cast<int>(y), m); }

bool valid_date(int date) {
  if (date < kFirstEngineDate || date > kLastEngineDate) return false;
  const int m = date / 100 % 100;
  const int d = date % 100;
  return m >= 1 && m <= 12 && d >= 1 && d <= days_in(date / 10000, m);
}

// A range's end past the calendar's last day (99999999 for "no end")
// reads as that day.
int range_end(int to) { return std::min(to, 99991231); }

Day to_day(int date) { return days_from_civil(date / 10000, date / 100 % 100, date % 100); }

int to_date(Day z) {
  const Civil c = civil_from_days(z);
  return static_cast<int>(c.y * 10000 + c.m * 100 + c.d);
}

const Day kLastDay = days_from_civil(9999, 12, 31);

long long month_index(Day z) {
  const Civil c = civil_from_days(z);
  return c.y * 12 + (c.m - 1);
}

Day day_of_month_index(long long mi, int d) { return days_from_civil(mi / 12, static_cast<int>(mi % 12) + 1, d); }

int days_in_index(long long mi) { return days_in(mi / 12, static_cast<int>(mi % 12) + 1); }

long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// ---- Rules ------------------------------------------------------------------------

bool is_weekly(int rule) { return rule >= 11 && rule <= 17; }
bool is_month_day(int rule) { return rule >= 50 && rule <= 81; }
bool is_nth_weekday(int rule) { return rule >= 101 && rule <= 157 && rule % 10 >= 1 && rule % 10 <= 7; }
bool is_interval(int rule) { return rule >= kRuleEveryDays && rule <= kRuleEveryMonths; }

// What a rule needs to be walked: its first day, its steps and flags.
struct Walk {
  int rule = kRuleOneOff;
  Day start = 0;
  Day end = kLastDay;  // the last day it may occur on
  Day origin = 0;
  int interval = 0;
  std::array<int, 7> weekdays{};
  std::span<const int> dates;
  std::span<const int> excluded;
};

bool excluded_day(const Walk& w, Day z) {
  if (w.excluded.empty()) return false;
  const int date = to_date(z);
  return std::find(w.excluded.begin(), w.excluded.end(), date) != w.excluded.end();
}

// The day of the month index on which a monthly rule falls; 0 when none.
int monthly_day(int rule, long long mi) {
  const int length = days_in_index(mi);
  if (rule == kRuleMonthLastDay) return length;
  if (is_month_day(rule)) {
    const int d = rule - kRuleMonthDay;
    return d <= length ? d : 0;
  }
  const int w = rule % 10 - 1;
  const int first = 1 + (w - weekday_of(day_of_month_index(mi, 1)) + 7) % 7;
  if (rule >= kRuleLastWeekday) return first + 28 <= length ? first + 28 : first + 21;
  const int week = (rule - kRuleNthWeekday) / 10;
  const int d = first + 7 * (week - 1);
  return d <= length ? d : 0;
}

Day next_weekday(Day lo, int weekday) { return lo + (weekday - weekday_of(lo) + 7) % 7; }

Day next_on_step(Day lo, Day origin, long long step) {
  if (step <= 0) return kNoDay;
  if (lo <= origin) return origin;
  return origin + (lo - origin + step - 1) / step * step;
}

Day next_month_step(Day lo, Day origin, int n) {
  if (n <= 0) return kNoDay;
  const long long om = month_index(origin);
  const int od = civil_from_days(origin).d;
  long long k = std::max<long long>(0, floor_div(month_index(std::max(lo, origin)) - om, n));
  for (;; ++k) {
    const long long mi = om + k * n;
    const Day z = day_of_month_index(mi, std::min(od, days_in_index(mi)));
    if (z >= lo) return z;
  }
}

// The first day on or after lo that the rule's pattern gives, exclusions aside.
Day candidate(const Walk& w, Day lo) {
  switch (w.rule) {
    case kRuleDaily:
      return lo;
    case kRuleEveryDays:
      return next_on_step(lo, w.origin, w.interval);
    case kRuleEveryWeeks:
      return next_on_step(lo, w.origin, 7LL * w.interval);
    case kRuleEveryMonths:
      return next_month_step(lo, w.origin, w.interval);
    case kRuleWeekdaySet: {
      Day best = kNoDay;
      for (int i = 0; i < 7; ++i) {
        if (w.weekdays[i] == 1) best = std::min(best, next_weekday(lo, (i + 1) % 7));
      }
      return best;
    }
    default:
      break;
  }
  if (is_weekly(w.rule)) return next_weekday(lo, w.rule - kRuleWeekly);
  // Every monthly rule has a day within a few months.
  for (long long mi = month_index(lo);; ++mi) {
    const int d = monthly_day(w.rule, mi);
    if (d == 0) continue;
    const Day z = day_of_month_index(mi, d);
    if (z >= lo) return z;
  }
}

// The first occurrence on or after lo, or kNoDay.
Day next_day(const Walk& w, Day lo) {
  if (w.rule == kRuleDates) {
    Day best = kNoDay;
    for (int date : w.dates) {
      if (!valid_date(date)) continue;
      const Day z = to_day(date);
      if (z >= lo && z < best && !excluded_day(w, z)) best = z;
    }
    return best;
  }
  lo = std::max(lo, w.start);
  if (w.rule == kRuleOneOff) return lo <= w.end ? lo : kNoDay;
  while (lo <= w.end) {
    const Day z = candidate(w, lo);
    if (z == kNoDay || z > w.end) return kNoDay;
    if (!excluded_day(w, z)) return z;
    lo = z + 1;
  }
  return kNoDay;
}

bool occurs_on_day(const Walk& w, Day z) { return next_day(w, z) == z; }

// A rule that has no day at all, whatever its range.
bool never_occurs(const Walk& w) {
  if (is_interval(w.rule)) return w.interval <= 0;
  if (w.rule == kRuleWeekdaySet) return std::none_of(w.weekdays.begin(), w.weekdays.end(), [](int f) { return f == 1; });
  return false;
}

bool summary_valid(const EntrySummary& s) {
  // Explicit dates stand for themselves: a start date does not decide them.
  if (s.rule != kRuleDates && !valid_date(s.start)) return false;
  if (s.rule != kRuleOneOff && !sched_rule_is_known(s.rule)) return false;
  if (s.rule == kRuleDates && s.dates.empty()) return false;
  if (s.rule == kRuleOneOff) return s.end == -1 || (valid_date(s.end) && s.end >= s.start);
  if (s.limited()) return valid_date(s.end);
  return true;
}

Walk walk_of(const EntrySummary& s) {
  Walk w;
  w.rule = s.rule;
  w.start = valid_date(s.start) ? to_day(s.start) : 0;
  w.origin = w.start;
  w.interval = s.interval;
  w.weekdays = s.weekdays;
  w.dates = s.dates;
  w.excluded = s.excluded;
  if (s.rule == kRuleOneOff) {
    w.end = s.end == -1 ? w.start : to_day(s.end);
  } else if (s.limited()) {
    w.end = to_day(s.end);
  }
  return w;
}

bool is_several_days(const EntrySummary& s) { return s.rule == kRuleOneOff && s.end != -1 && s.end != s.start; }

// The times of an entry as the overlap test takes them; several_days: a
// one-off over more than one day.
void normalise_times(int& st, int& et, bool several_days) {
  if (st == 0) st = 2;
  if (et == 0) et = 2;
  if (several_days) {
    if (et < 0) et = 2400;
  } else {
    if (et < 0 && st >= 0) et = st + 1;
    if (st < 0 && et >= 0) st = et - 1;
  }
  if (st < 0) st = 0;
  if (et < 0) et = 1;
}

void normalise_times(EntrySummary& s) { normalise_times(s.start_time, s.end_time, is_several_days(s)); }

// ---- Unlimited pairs -----------------------------------------------------------

// Two rules of the weekday and month-day families, both without end, meet
// exactly when their codes are compatible.
bool codes_compatible(int r, int l) {
  if (r == kRuleDaily || l == kRuleDaily) return true;
  if (r == l) return true;
  if (r > l) std::swap(r, l);
  const bool l_nth = is_nth_weekday(l);
  if (r >= 131 && r <= 147 && l >= kRuleLastWeekday && l_nth && r % 10 == l % 10) return true;
  if (is_weekly(r)) {
    if (is_month_day(l)) return true;
    if (l_nth) return l % 10 - 1 == r - kRuleWeekly;
    return false;
  }
  if (r == kRuleMonthLastDay) return (l >= 78 && l <= 81) || (l >= 131 && l_nth);
  if (is_month_day(r) && l_nth) {
    const int d = r - kRuleMonthDay;
    if (l >= kRuleLastWeekday) return d >= 22;
    return (d - 1) / 7 == (l - kRuleNthWeekday) / 10 - 1;
  }
  return false;
}

// A rule's repeat step in days when it is an arithmetic progression.
long long day_step(const Walk& w) {
  if (w.rule == kRuleDaily) return 1;
  if (is_weekly(w.rule)) return 7;
  if (w.rule == kRuleEveryDays) return w.interval;
  if (w.rule == kRuleEveryWeeks) return 7LL * w.interval;
  return 0;
}

// The first day of a rule's pattern, exclusions aside.
Day first_day(const Walk& w) { return candidate(w, w.start); }

// How many steps of a month-step rule cover every date pattern it can meet
// against a partner: the calendar repeats every 4800 months (146097 days),
// a partner stepping by days after `partner_days` of them.
long long month_step_period(int n, long long partner_days) {
  const long long calendar = 4800 / std::gcd(4800LL, static_cast<long long>(n));
  if (partner_days <= 1) return calendar;
  return calendar * (partner_days / std::gcd(partner_days, 146097LL));
}

Walk endless(const Walk& w) {
  Walk e = w;
  e.excluded = {};
  e.end = INT64_MAX / 4;
  return e;
}

// Past both starts and every exclusion, an endless pair meets again and again
// when it meets at all.
Day free_from(const Walk& a, const Walk& b) {
  Day from = std::max(a.start, b.start);
  for (const Walk* w : {&a, &b}) {
    for (int date : w->excluded) {
      if (valid_date(date)) from = std::max(from, to_day(date) + 1);
    }
  }
  return from;
}

// An endless month-step rule against an endless partner that is no month
// step: its dates over one full period of the pair.
bool month_steps_meet(const Walk& months, const Walk& other) {
  const Walk m = endless(months);
  const Walk o = endless(other);
  const long long limit = month_step_period(m.interval, day_step(o));
  Day z = next_month_step(free_from(months, other), m.origin, m.interval);
  for (long long k = 0; k <= limit && z != kNoDay; ++k) {
    if (occurs_on_day(o, z)) return true;
    z = next_month_step(z + 1, m.origin, m.interval);
  }
  return false;
}

// x with a * x + b * y = gcd(a, b).
long long inverse_part(long long a, long long b, long long& g) {
  long long x0 = 1, x1 = 0, r0 = a, r1 = b;
  while (r1 != 0) {
    const long long q = r0 / r1;
    std::swap(r0 -= q * r1, r1);
    std::swap(x0 -= q * x1, x1);
  }
  g = r0;
  return x0;
}

long long floor_mod(long long a, long long b) { return a - floor_div(a, b) * b; }

// Two endless month steps: the months both reach form one progression (when
// any); on those months the two cut days must agree once in a calendar period.
bool two_month_steps_meet(const Walk& a, const Walk& b) {
  const long long la = a.interval;
  const long long lb = b.interval;
  const long long ha = month_index(a.origin);
  const long long hb = month_index(b.origin);
  long long g = 0;
  const long long x = inverse_part(la, lb, g);
  if (floor_mod(hb - ha, g) != 0) return false;
  const long long step = la / g * lb;
  // t = ha + la * k with la * k = hb - ha (mod lb)
  const long long k = floor_mod(static_cast<long long>((static_cast<__int128>(x) * ((hb - ha) / g)) % (lb / g)), lb / g);
  long long t = ha + la * k;
  const Day from = free_from(a, b);
  const long long from_month = month_index(from);
  if (t < from_month) t += (from_month - t + step - 1) / step * step;
  const int da = civil_from_days(a.origin).d;
  const int db = civil_from_days(b.origin).d;
  const long long periods = 4800 / std::gcd(4800LL, step) + 1;
  for (long long j = 0; j <= periods; ++j, t += step) {
    const int length = days_in_index(t);
    const int day = std::min(da, length);
    if (day == std::min(db, length) && day_of_month_index(t, day) >= from) return true;
  }
  return false;
}

// The weekdays a rule can fall on when they are fixed; false when it falls
// on every weekday in time.
bool fixed_weekdays(const Walk& w, std::array<bool, 7>& out) {
  out.fill(false);
  if (is_weekly(w.rule)) {
    out[w.rule - kRuleWeekly] = true;
  } else if (is_nth_weekday(w.rule)) {
    out[w.rule % 10 - 1] = true;
  } else if (w.rule == kRuleWeekdaySet) {
    for (int d = 0; d < 7; ++d) out[d] = w.weekdays[(d + 6) % 7] == 1;
  } else if (day_step(w) > 0 && day_step(w) % 7 == 0) {
    out[weekday_of(w.start)] = true;
  } else {
    return false;
  }
  return true;
}

// Two endless rules of which one steps by an interval or a weekday set.
bool interval_meet(const Walk& a, const Walk& b) {
  if (never_occurs(a) || never_occurs(b)) return false;
  if (a.rule == kRuleDaily || b.rule == kRuleDaily) return true;
  if (a.rule == kRuleEveryMonths && b.rule == kRuleEveryMonths) return two_month_steps_meet(a, b);
  if (b.rule == kRuleEveryMonths) return month_steps_meet(b, a);
  if (a.rule == kRuleEveryMonths) return month_steps_meet(a, b);
  if (day_step(a) > 0 && day_step(b) > 0) {
    const Walk& early = first_day(a) <= first_day(b) ? a : b;
    const Walk& late = first_day(a) <= first_day(b) ? b : a;
    return sched_progressions_meet(day_step(early), day_step(late), first_day(late) - first_day(early), -1);
  }
  // Month days, and weekdays of the month against day steps not of whole
  // weeks, take every weekday and every residue in time.
  std::array<bool, 7> wa{};
  std::array<bool, 7> wb{};
  if (!fixed_weekdays(a, wa) || !fixed_weekdays(b, wb)) return true;
  for (int d = 0; d < 7; ++d) {
    if (wa[d] && wb[d]) return true;
  }
  return false;
}

bool unlimited_rules_meet(const Walk& r, const Walk& l) {
  if (never_occurs(r) || never_occurs(l)) return false;
  const bool families = !is_interval(r.rule) && !is_interval(l.rule) && r.rule != kRuleWeekdaySet &&
                        l.rule != kRuleWeekdaySet;
  return families ? codes_compatible(r.rule, l.rule) : interval_meet(r, l);
}

// ---- Both repeating, with an end ---------------------------------------------------

// The first common day of two rules within [lo, hi], leapfrogging.
bool common_day(const Walk& a, const Walk& b, Day lo, Day hi) {
  while (lo <= hi) {
    const Day x = next_day(a, lo);
    if (x > hi) return false;
    const Day y = next_day(b, x);
    if (y > hi) return false;
    if (y == x) return true;
    lo = y;
  }
  return false;
}

long long stamp(Day z, int time) { return static_cast<long long>(to_date(z)) * 10000 + time; }

bool stamps_overlap(long long a_start, long long a_end, long long b_start, long long b_end) {
  return a_start < b_end && b_start < a_end;
}

// Two one-offs of valid spans with their times normalised: whether they
// overlap. Each span's days stand as its dates, whose stamps keep their order.
bool one_offs_meet(const OneOffSpan& a, const OneOffSpan& b) {
  const bool several_a = a.end != -1 && a.end != a.start;
  const bool several_b = b.end != -1 && b.end != b.start;
  if (a.start_time == a.end_time && b.start_time == b.end_time && a.start_time == b.start_time && !several_a &&
      !several_b) {
    return a.start == b.start;
  }
  const auto at = [](int date, int time) { return static_cast<long long>(date) * 10000 + time; };
  return stamps_overlap(at(a.start, a.start_time), at(a.end == -1 ? a.start : a.end, a.end_time),
                        at(b.start, b.start_time), at(b.end == -1 ? b.start : b.end, b.end_time));
}

// R a one-off, L a rule: an occurrence of L inside R's span at overlapping times.
bool one_off_meets_rule(const EntrySummary& rs, const Walk& r, const EntrySummary& ls, const Walk& l,
                        bool same_instant) {
  const long long r_start = stamp(r.start, rs.start_time);
  const long long r_end = stamp(r.end, rs.end_time);
  for (Day z = next_day(l, r.start); z <= r.end; z = next_day(l, z + 1)) {
    if (same_instant) return true;  // R is one day then
    if (z > r.start && z < r.end) return true;
    if (stamps_overlap(stamp(z, ls.start_time), stamp(z, ls.end_time), r_start, r_end)) return true;
  }
  return false;
}

}  // namespace

// ---- Public functions ---------------------------------------------------------------

int sched_rule_code(int kind, int week, int weekday, int day, const char* unit) {
  switch (static_cast<RepeatKind>(kind)) {
    case RepeatKind::Daily:
      return kRuleDaily;
    case RepeatKind::Weekly:
      if (week < 0 || weekday < 0 || weekday > 6) return kRuleOneOff;
      if (week == 0) return kRuleWeekly + weekday;
      if (week <= 5) return kRuleNthWeekday + 10 * week + weekday;
      return kRuleLastWeekday + weekday;
    case RepeatKind::Monthly:
      if (day < 0) return kRuleOneOff;
      return day >= 32 ? kRuleMonthLastDay : kRuleMonthDay + day;
    case RepeatKind::Dates:
      return kRuleDates;
    case RepeatKind::Interval: {
      const char u = unit != nullptr && unit[0] != '\0' && unit[1] == '\0'
                         ? static_cast<char>(std::tolower(static_cast<unsigned char>(unit[0])))
                         : '\0';
      if (u == 'w') return kRuleEveryWeeks;
      if (u == 'm' || u == 'y') return kRuleEveryMonths;
      return kRuleEveryDays;
    }
    case RepeatKind::WeekdaySet:
      return kRuleWeekdaySet;
    default:
      return kRuleOneOff;
  }
}

bool sched_rule_is_known(int rule) {
  return rule == kRuleDates || rule == kRuleDaily || is_weekly(rule) || is_month_day(rule) || is_nth_weekday(rule) ||
         (rule >= kRuleEveryDays && rule <= kRuleWeekdaySet);
}

int sched_rule_has_occurrence(int start, int rule, int limit, int end, std::span<const int> dates,
                              std::span<const int> excluded, int origin, int interval,
                              std::span<const int, 7> weekdays) {
  if (!valid_date(start) || !sched_rule_is_known(rule)) return kInvalid;
  if (rule == kRuleDates && dates.empty()) return kInvalid;
  const bool limited = limit == 2;
  if (limited && rule != kRuleDates && (!valid_date(end) || end < start)) return kInvalid;
  if (is_interval(rule) && !valid_date(origin)) return kInvalid;
  Walk w;
  w.rule = rule;
  w.start = to_day(start);
  w.origin = is_interval(rule) ? to_day(origin) : w.start;
  w.interval = interval;
  std::copy(weekdays.begin(), weekdays.end(), w.weekdays.begin());
  w.dates = dates;
  w.excluded = excluded;
  if (never_occurs(w)) return 0;
  // Explicit dates stand for themselves: neither start nor end applies.
  if (rule == kRuleDates) return next_day(w, INT64_MIN / 4) != kNoDay ? 1 : 0;
  if (!limited) return 1;  // finitely many exclusions never exhaust an endless rule
  w.end = to_day(end);
  return next_day(w, w.start) != kNoDay ? 1 : 0;
}

int sched_date_roll(int date) {
  if (date < kFirstEngineDate || date > kLastEngineDate) return kInvalid;
  long long y = date / 10000;
  int m = date / 100 % 100;
  int d = date % 100;
  if (m < 1 || m > 12 || d < 1) return kInvalid;
  while (d > days_in(y, m)) {
    d -= days_in(y, m);
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  const long long out = y * 10000 + m * 100 + d;
  return out > kLastEngineDate ? kInvalid : static_cast<int>(out);
}

int sched_date_excluded(int date, std::span<const int> excluded) {
  return std::find(excluded.begin(), excluded.end(), date) != excluded.end() ? 1 : 0;
}

bool sched_month_step_match(int date, const char* origin, int n) {
  if (n <= 0 || origin == nullptr || !valid_date(date)) return false;
  const int o = int_reading(origin);
  if (!valid_date(o) || date < o) return false;
  const long long months = (date / 10000 - o / 10000) * 12LL + (date / 100 % 100 - o / 100 % 100);
  if (months % n != 0) return false;
  const int d = std::min(o % 100, days_in(date / 10000, date / 100 % 100));
  return date % 100 == d;
}

bool sched_day_step_match(int date, const char* origin, int n) {
  if (n <= 0 || origin == nullptr || !valid_date(date)) return false;
  const int o = int_reading(origin);
  if (!valid_date(o) || date < o) return false;
  return (to_day(date) - to_day(o)) % n == 0;
}

bool sched_progressions_meet(long long a, long long b, long long offset, long long limit) {
  a = std::max(a, 0LL);
  b = std::max(b, 0LL);
  offset = std::max(offset, 0LL);
  const auto within = [limit](long long v) { return limit < 0 || limit >= v; };
  if (a == 0) return offset == 0;
  if (offset % a == 0) return within(offset);
  if (b % a == 0) return false;
  for (long long k = 1; k <= a; ++k) {
    if ((offset + k * b) % a == 0) return within(offset + k * b);
  }
  return false;
}

bool sched_interval_rules_meet(const EntrySummary& first, const EntrySummary& second) {
  if (!summary_valid(first) || !summary_valid(second)) return true;
  return interval_meet(walk_of(first), walk_of(second));
}

int sched_summaries_overlap(EntrySummary& a, EntrySummary& b) {
  if (!summary_valid(a) || !summary_valid(b)) return kInvalid;
  normalise_times(a);
  normalise_times(b);
  if (a.rule == kRuleOneOff && b.rule == kRuleOneOff) {
    return one_offs_meet({a.start, a.end, a.start_time, a.end_time}, {b.start, b.end, b.start_time, b.end_time}) ? 1
                                                                                                                : 0;
  }
  EntrySummary& rs = a.rule <= b.rule ? a : b;
  EntrySummary& ls = a.rule <= b.rule ? b : a;
  const bool same_instant = a.start_time == a.end_time && b.start_time == b.end_time &&
                            a.start_time == b.start_time && !is_several_days(a) && !is_several_days(b);
  const Walk r = walk_of(rs);
  const Walk l = walk_of(ls);
  if (rs.rule == kRuleOneOff) return one_off_meets_rule(rs, r, ls, l, same_instant) ? 1 : 0;
  // Both repeat: each occurrence is one day, so the times of day decide first.
  if (!same_instant && !stamps_overlap(rs.start_time, rs.end_time, ls.start_time, ls.end_time)) return 0;
  if (rs.rule == kRuleDates) {
    for (int date : rs.dates) {
      if (!valid_date(date) || sched_date_excluded(date, rs.excluded)) continue;
      if (occurs_on_day(l, to_day(date))) return 1;
    }
    return 0;
  }
  if (!rs.limited() && !ls.limited()) return unlimited_rules_meet(r, l) ? 1 : 0;
  return common_day(r, l, std::max(r.start, l.start), std::min(r.end, l.end)) ? 1 : 0;
}

int sched_one_offs_overlap(OneOffSpan a, OneOffSpan b) {
  for (const OneOffSpan* s : {&a, &b}) {
    if (!valid_date(s->start) || (s->end != -1 && (!valid_date(s->end) || s->end < s->start))) return kInvalid;
  }
  for (OneOffSpan* s : {&a, &b}) normalise_times(s->start_time, s->end_time, s->end != -1 && s->end != s->start);
  return one_offs_meet(a, b) ? 1 : 0;
}

bool sched_summary_occurs_on(const EntrySummary& s, int date) {
  if (!summary_valid(s) || !valid_date(date)) return false;
  return occurs_on_day(walk_of(s), to_day(date));
}

int sched_next_occurrence(const EntrySummary& s, int date) {
  if (!summary_valid(s) || date < kFirstEngineDate || date > kLastEngineDate) return 0;
  // A day past its month's end is the first of the next; past the last year, none.
  const int from = valid_date(date) ? date : sched_date_roll(date);
  if (from == kInvalid) return 0;
  const Day z = next_day(walk_of(s), to_day(from));
  return z == kNoDay || z > kLastDay ? 0 : to_date(z);
}

int sched_occurrences(const EntrySummary& s, int from, int to, std::vector<int>& out) {
  out.clear();
  to = range_end(to);
  if (!valid_date(from) || !valid_date(to) || to < from) return kInvalid;
  if (!summary_valid(s)) return kInvalid;
  const Walk w = walk_of(s);
  const Day hi = to_day(to);
  for (Day z = next_day(w, to_day(from)); z <= hi; z = next_day(w, z + 1)) out.push_back(to_date(z));
  return 0;
}

bool sched_occurs_between(const EntrySummary& s, int from, int to) {
  to = range_end(to);
  if (!valid_date(from) || !valid_date(to) || to < from || !summary_valid(s)) return false;
  return next_day(walk_of(s), to_day(from)) <= to_day(to);
}

}  // namespace tlv
