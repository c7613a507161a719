// The repeat engine against python-dateutil, an independent reckoning of the
// same calendar: random rules of every kind, their occurrences in random
// ranges, whether a rule occurs at all, and the double-booking answer of
// random pairs against a brute-force expansion of both entries.
//
// dateutil's meaning differs from the engine's in one place, mapped once
// here: a month step from a day its target month lacks falls on that month's
// last day (dateutil's relativedelta), where an rrule would skip the month.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "schedule/repeat_rules.h"
#include "store/sjis_test_support.h"

namespace tlv {
namespace {

// Reads one job per line and writes one answer line for each, in order. A job starting with 0 is a
// rule and a date range, answered by a 0 or 1 for the whole series and then the dates in the
// range; one starting with 1 is a pair, with the first entry's field count ahead of it. Negative
// times mean none: on a one-day entry, a start of 900 without an end becomes 900 to 901. Ends are
// exclusive, so 900 to 1000 and 1000 to 1100 don't overlap, but two equal zero-length times on one
// day do.
constexpr std::string_view kOracle = R"PY(
import datetime, sys
from dateutil.rrule import rrule, DAILY, WEEKLY, MONTHLY, SU, MO, TU, WE, TH, FR, SA
from dateutil.relativedelta import relativedelta

WD = [SU, MO, TU, WE, TH, FR, SA]  # weekday 0 is Sunday
FAR = datetime.date(9999, 12, 31)

def day(n):
    return datetime.date(n // 10000, n // 100 % 100, n % 100)

def num(d):
    return d.year * 10000 + d.month * 100 + d.day

class Rule:
    def __init__(self, f):
        # rule start end(0: none) interval flags ndates dates.. nexcl excl..
        self.rule, self.start, self.end, self.interval, self.flags = f[0], day(f[1]), f[2], f[3], f[4]
        n = f[5]
        self.dates = [day(x) for x in f[6:6 + n]]
        m = f[6 + n]
        self.excl = set(day(x) for x in f[7 + n:7 + n + m])
        self.rest = f[7 + n + m:]
        self.last = day(self.end) if self.end else FAR

    def pattern(self):
        """The rule's days from its start, exclusions aside, lazily."""
        r, s = self.rule, datetime.datetime.combine(self.start, datetime.time())
        def rr(**kw):
            return (d.date() for d in rrule(dtstart=s, **kw))
        if r == 1:
            return rr(freq=DAILY)
        if 11 <= r <= 17:
            return rr(freq=WEEKLY, byweekday=WD[r - 11])
        if r == 50:
            return rr(freq=MONTHLY, bymonthday=-1)
        if 51 <= r <= 81:
            return rr(freq=MONTHLY, bymonthday=r - 50)
        if 101 <= r <= 147:
            return rr(freq=MONTHLY, byweekday=WD[r % 10 - 1]((r - 91) // 10))
        if 151 <= r <= 157:
            return rr(freq=MONTHLY, byweekday=WD[r % 10 - 1](-1))
        if r == 1000:
            return rr(freq=DAILY, interval=self.interval) if self.interval > 0 else iter(())
        if r == 1001:
            return rr(freq=WEEKLY, interval=self.interval) if self.interval > 0 else iter(())
        if r == 1002:
            return self.month_steps() if self.interval > 0 else iter(())
        if r == 1003:
            days = [WD[(i + 1) % 7] for i in range(7) if self.flags >> i & 1]
            return rr(freq=WEEKLY, byweekday=days) if days else iter(())
        raise ValueError(r)

    def month_steps(self, from_day=None):
        # The named mapping: relativedelta cuts the day to the month's length.
        k = 0
        if from_day is not None:
            months = (from_day.year - self.start.year) * 12 + from_day.month - self.start.month
            k = max(0, months // self.interval - 1)
        while True:
            try:
                d = self.start + relativedelta(months=k * self.interval)
            except (ValueError, OverflowError):
                return
            yield d
            k += 1

    def between(self, lo, hi):
        if self.rule == 0:
            return sorted(d for d in set(self.dates) if lo <= d <= hi and d not in self.excl)
        hi = min(hi, self.last)
        out = []
        if self.rule == 1002 and self.interval > 0:
            source = self.month_steps(lo)
        else:
            source = self.pattern_from(lo)
        for d in source:
            if d > hi:
                break
            if d >= lo and d >= self.start and d not in self.excl:
                out.append(d)
        return out

    def pattern_from(self, lo):
        if self.rule in (1, 1000, 1001) and self.interval >= 0 and lo > self.start:
            step = 1 if self.rule == 1 else self.interval * (7 if self.rule == 1001 else 1)
            if step <= 0:
                return iter(())
            k = (lo - self.start).days // step
            first = self.start + datetime.timedelta(days=k * step)
            return (first + datetime.timedelta(days=i * step) for i in range(10**9))
        return self.pattern()

    def has_occurrence(self):
        if self.rule == 0:
            return int(any(d not in self.excl for d in self.dates))
        for d in self.pattern():
            if d > self.last:
                return 0
            if d not in self.excl:
                return 1
        return 0

def normalise(st, et, several):
    st = 2 if st == 0 else st
    et = 2 if et == 0 else et
    if several:
        if et < 0: et = 2400
    else:
        if et < 0 and st >= 0: et = st + 1
        if st < 0 and et >= 0: st = et - 1
    return (0 if st < 0 else st), (1 if et < 0 else et)

class Entry:
    def __init__(self, f):
        self.one_off = f[0] == -1
        if self.one_off:
            self.start, self.end, self.st, self.et = day(f[1]), day(f[2]), f[3], f[4]
            self.rest = f[5:]
            self.rule = None
        else:
            self.rule = Rule(f)
            self.st, self.et = self.rule.rest[0], self.rule.rest[1]
            self.rest = self.rule.rest[2:]
        self.several = self.one_off and self.start != self.end
        self.st, self.et = normalise(self.st, self.et, self.several)

    def first(self):
        if self.one_off:
            return self.start
        if self.rule.rule == 0:
            return min(self.rule.dates)
        return self.rule.start

    def last(self):
        if self.one_off:
            return self.end
        if self.rule.rule == 0:
            return max(self.rule.dates)
        return self.rule.last

    def days(self, lo, hi):
        if self.one_off:
            return []
        return self.rule.between(lo, hi)

def stamp(d, t):
    return num(d) * 10000 + t

def overlap(a, b):
    same = a.st == a.et and b.st == b.et and a.st == b.st and not a.several and not b.several
    if a.one_off and not b.one_off:
        a, b = b, a
    lo = max(a.first(), b.first())
    hi = min(a.last(), b.last())
    if hi == FAR:  # both without end: some years of them
        hi = lo + datetime.timedelta(days=366 * 8)
    if hi < lo:
        return 0
    if a.one_off and b.one_off:
        if same:
            return int(a.start == b.start)
        return int(stamp(a.start, a.st) < stamp(b.end, b.et) and stamp(b.start, b.st) < stamp(a.end, a.et))
    if b.one_off:
        for d in a.days(b.start, b.end):
            if same:
                return 1
            if stamp(d, a.st) < stamp(b.end, b.et) and stamp(b.start, b.st) < stamp(d, a.et):
                return 1
        return 0
    if not same and not (a.st < b.et and b.st < a.et):
        return 0
    common = set(a.days(lo, hi)) & set(b.days(lo, hi))
    return int(bool(common))

out = open(sys.argv[2], 'w')
for line in open(sys.argv[1]):
    f = [int(x) for x in line.split()]
    kind, f = f[0], f[1:]
    if kind == 0:
        r = Rule(f)
        lo, hi = day(r.rest[0]), day(r.rest[1])
        found = r.between(lo, hi)
        out.write('%d %s\n' % (r.has_occurrence(), ' '.join(str(num(d)) for d in found)))
    else:
        n = f[0]
        a, b = Entry(f[1:1 + n]), Entry(f[1 + n:])
        out.write('%d\n' % overlap(a, b))
)PY";

using testsupport::TempDir;
using testsupport::write_text;

// Dates travel as packed decimal numbers, so 29 February 2024 is 20240229. Comparing two of them
// gives calendar order, but adding to one is not day arithmetic; that goes through Calendar.
int date_of(int y, int m, int d) { return y * 10000 + m * 100 + d; }

// Day arithmetic for the generator (the engine's own is what is tested).
struct Calendar {
  // Counts days from 1 March of year 0, which is day 0; 19700101 gives 719468. Only differences
  // and the round trip through date() matter here, so the origin is left as it is.
  static long long days(int date) {
    long long y = date / 10000;
    const int m = date / 100 % 100;
    const int d = date % 100;
    // January and February count as months of the year before, which puts a leap day at the very
    // end of the shifted year, where it can't move the months ahead of it.
    y -= m <= 2;
    const long long era = y / 400;
    const long long yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0 for
    // March, 31 for April, 61 for May.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  }
  // The inverse of days(). The day number must not be negative, because the division for the
  // 400-year era truncates towards zero.
  static int date(long long z) {
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters on the final day of an
    // era: for 146096 the sum is 146096 - 100 + 4 - 1 = 145999, giving year 399, where 146000
    // would give 400.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Undoes the March-based year: January and February get back the year that days() took from
    // them.
    return static_cast<int>((yoe + era * 400 + (m <= 2)) * 10000 + m * 100 + d);
  }
  // Steps over month and year ends in either direction, as n may be negative: 20240228 plus 2 is
  // 20240301.
  static int add(int date_value, long long n) { return date(days(date_value) + n); }
};

// Draws all random input of the test from a single engine, so the order of calls is part of what a
// seed means. Adding, removing or moving a draw changes every case after it, and a seed noted
// earlier no longer replays the same failure.
class Generator {
 public:
  explicit Generator(unsigned long long seed) : rng_(seed) {}

  // Both ends are included, and lo must not be above hi.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }
  // Draws a day number, not a packed date, so that the result is a real day and each day in the
  // span is equally likely. Both ends are included.
  int date_between(int from, int to) {
    return Calendar::date(std::uniform_int_distribution<long long>(Calendar::days(from), Calendar::days(to))(rng_));
  }

  // A rule of any kind, with an optional end and exclusions.
  EntrySummary rule(int end_span_days) {
    EntrySummary s;
    s.start = chance(15) ? edge_date() : date_between(lo_, hi_);
    switch (pick(0, 11)) {
      case 0: s.rule = kRuleDaily; break;
      case 1: s.rule = kRuleWeekly + pick(0, 6); break;
      // The script takes ten codes per ordinal, with a last digit of 1 for Sunday: 123 is the
      // third Tuesday. A fifth weekday is absent from many months, which both sides must skip.
      case 2: s.rule = kRuleNthWeekday + 10 * pick(1, 5) + pick(0, 6); break;
      case 3: s.rule = kRuleLastWeekday + pick(0, 6); break;
      case 4: s.rule = kRuleMonthLastDay; break;
      // Half of these fall on 28 to 31, since days that some months lack are where month
      // arithmetic is most likely to go wrong.
      case 5: s.rule = kRuleMonthDay + (chance(50) ? pick(28, 31) : pick(1, 31)); break;
      case 6: s.rule = kRuleDates; break;
      case 7: s.rule = kRuleEveryDays; s.interval = pick(1, 40); break;
      case 8: s.rule = kRuleEveryWeeks; s.interval = pick(1, 12); break;
      // Nearly a third are whole years, 12 to 96 months, so that yearly steps from a leap day come
      // up too.
      case 9: s.rule = kRuleEveryMonths; s.interval = chance(30) ? 12 * pick(1, 8) : pick(1, 30); break;
      case 10:
        s.rule = kRuleWeekdaySet;
        // All seven can come out 0, in about 8 of 100 draws. Such a rule has no occurrences, and
        // the script answers it with an empty series.
        for (int& f : s.weekdays) f = chance(30) ? 1 : 0;
        break;
      default: {
        // Month steps from the days that short months lack.
        s.rule = kRuleEveryMonths;
        s.interval = pick(1, 3);
        const int y = pick(1990, 2040), m = pick(1, 12);
        // The day may not exist in the month drawn, so the loop below walks it back: 20230231 ends
        // at 20230228. Counting down the packed number stays within the month because day 28 is
        // valid in all of them.
        s.start = date_of(y, m, pick(28, 31));
        while (!valid(s.start)) --s.start;
        break;
      }
    }
    if (s.rule == kRuleDates) {
      // The same day may be drawn twice; the script puts the dates in a set, so the engine is
      // expected to list it once.
      for (int n = pick(1, 6); n > 0; --n) s.dates.push_back(date_between(s.start, Calendar::add(s.start, 900)));
      // The dates were drawn from the old start onwards, so the start moves up to the earliest of
      // them. The exclusions further down are drawn from this new start.
      s.start = *std::min_element(s.dates.begin(), s.dates.end());
      s.limit = 1;
    } else if (chance(70)) {
      s.limit = 2;
      // A span of 0 is allowed and gives a series that ends on its first day. One in five ends is
      // drawn from up to about 20 years instead of the caller's span.
      s.end = Calendar::add(s.start, chance(80) ? pick(0, end_span_days) : pick(0, 20 * 366));
      // Python's date type stops at 31 December 9999, and the script has to be able to build the
      // end.
      if (s.end > 99991231) s.end = 99991231;
    } else {
      s.limit = chance(50) ? 1 : 0;
    }
    // The days are drawn without regard to the rule, so some remove an occurrence and others hit
    // nothing. Both have to be handled.
    for (int n = chance(40) ? pick(1, 6) : 0; n > 0; --n) s.excluded.push_back(date_between(s.start, Calendar::add(s.start, 200)));
    // Comes after the end and the other exclusions are set, because it expands the rule as it
    // stands by then.
    if (s.limited() && chance(15)) exclude_all(s);
    return s;
  }

  // Leap days, month and year ends, the century years.
  int edge_date() {
    const int years[] = {1996, 1999, 2000, 2001, 2004, 2020, 2023, 2024, 2036, 2039, 2040};
    const int y = years[pick(0, 10)];
    const int forms[][2] = {{2, 28}, {2, 29}, {12, 31}, {1, 1}, {1, 31}, {3, 31}, {4, 30}, {3, 1}};
    const auto& f = forms[pick(0, 7)];
    const int d = date_of(y, f[0], f[1]);
    // Only 29 February can be invalid among these forms; in a common year such as 2023 it becomes
    // 28 February.
    return valid(d) ? d : date_of(y, 2, 28);
  }

  static bool valid(int date) {
    const int y = date / 10000, m = date / 100 % 100, d = date % 100;
    if (m < 1 || m > 12 || d < 1) return false;
    const int len[] = {31, (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return d <= len[m - 1];
  }

  // Times of an entry: none, one of them, both, zero length, midnight.
  void times(EntrySummary& s, bool one_day) {
    // 0 and 1 leave the times as the entry was created, 2 to 5 pick the special shapes, and 6 to 9
    // set both, so four in ten entries have an ordinary start and end.
    const int choice = pick(0, 9);
    // Mostly office hours, so that timed entries meet often enough.
    auto t = [this] {
      // Counts half hours from midnight: 17 becomes 830 and 48 becomes 2400, the end of the day.
      // The frequent range, 16 to 24, is 800 to 1200.
      const int half_hours = chance(70) ? pick(16, 24) : pick(0, 48);
      return half_hours / 2 * 100 + half_hours % 2 * 30;
    };
    if (choice <= 1) return;
    int a = t(), b = t();
    // Within one day the end can't precede the start. An entry over several days may well end at
    // an earlier clock time than it began, so its times stay as drawn.
    if (one_day && a > b) std::swap(a, b);
    if (choice == 2) s.start_time = a;
    else if (choice == 3) s.end_time = b;
    else if (choice == 4) s.start_time = s.end_time = a;
    else if (choice == 5) { s.start_time = 0; s.end_time = b; }
    else { s.start_time = a; s.end_time = b; }
  }

  // About a third are one-off entries, which leave the rule field untouched; the rest are
  // repeating. One-off entries last one day, or 2 to 13 days.
  EntrySummary entry() {
    if (chance(35)) {
      EntrySummary s;
      s.start = chance(15) ? edge_date() : date_between(lo_, hi_);
      s.end = chance(60) ? s.start : Calendar::add(s.start, pick(1, 12));
      times(s, s.end == s.start);
      return s;
    }
    EntrySummary s = rule(900);
    // An occurrence of a repeating entry starts and ends on the same day, which is also how the
    // script places its times.
    times(s, true);
    return s;
  }

 private:
  // Tries to make a series with nothing left: it ends the series at its last occurrence within 120
  // days and excludes each one found. Series with 40 or more in that time stay as they are. The
  // engine is used here only to shape the input; the expected answer still comes from the script.
  void exclude_all(EntrySummary& s) {
    std::vector<int> all;
    if (sched_occurrences(s, s.start, std::min(s.end, Calendar::add(s.start, 120)), all) == 0 && all.size() < 40) {
      s.end = all.empty() ? s.end : all.back();
      s.excluded.insert(s.excluded.end(), all.begin(), all.end());
    }
  }

  std::mt19937_64 rng_;
  int lo_ = 19900101;
  int hi_ = 20401231;

 public:
  // Where the next entries start (pairs start close, so that many meet).
  void set_window(int lo, int hi) {
    // The window holds until the next call and applies to one-off and repeating entries alike,
    // though edge_date() ignores it.
    lo_ = lo;
    hi_ = hi;
  }
};

// Writes the fields in the order in which the script's Rule reads them. Each list is preceded by
// its length, as the reader has no other way to tell where it stops, and an end of 0 means there
// is none.
void put_rule(std::ostream& out, const EntrySummary& s) {
  int flags = 0;
  // Bit 0 is Monday here, although the weekday codes of the other rules begin with Sunday. Monday
  // and Wednesday give 1 + 4 = 5.
  for (int i = 0; i < 7; ++i) flags |= (s.weekdays[i] == 1 ? 1 : 0) << i;
  out << s.rule << ' ' << s.start << ' ' << (s.limited() ? s.end : 0) << ' ' << s.interval << ' ' << flags << ' '
      << s.dates.size();
  for (int d : s.dates) out << ' ' << d;
  out << ' ' << s.excluded.size();
  for (int d : s.excluded) out << ' ' << d;
}

void put_entry(std::ostream& out, const EntrySummary& s) {
  if (s.rule == kRuleOneOff) {
    // The leading -1 is what makes the script read a one-off entry, with two dates and two times,
    // and not a rule.
    out << "-1 " << s.start << ' ' << s.end << ' ' << s.start_time << ' ' << s.end_time;
  } else {
    put_rule(out, s);
    out << ' ' << s.start_time << ' ' << s.end_time;
  }
}

// Failure messages use the job file's own format, so a reported entry can be put straight into a
// job line.
std::string show(const EntrySummary& s) {
  std::ostringstream out;
  put_entry(out, s);
  return out.str();
}

bool both_endless(const EntrySummary& a, const EntrySummary& b) {
  // Codes above 0 are the patterns that can run on for ever. A list of dates is 0 and a one-off
  // entry is -1, and both stop by themselves.
  const auto endless = [](const EntrySummary& s) { return s.rule > 0 && !s.limited(); };
  return endless(a) && endless(b);
}

// The variable is read as a decimal number; text that isn't one gives seed 0. Without the variable
// each run draws a new seed.
unsigned long long test_seed() {
  if (const char* env = std::getenv("TLV_REPEAT_SEED")) return std::strtoull(env, nullptr, 10);
  return std::random_device{}();
}

// Generates all cases first, hands them to the script in one run, then goes through them again
// against the answers. A single run avoids starting Python for each of some 18000 cases.
TEST(RepeatOracleTest, EngineAgreesWithDateutil) {
  const unsigned long long seed = test_seed();
  // Printed before anything can fail, so that the seed is known even if the run stops early.
  std::cout << "repeat oracle seed: " << seed << " (TLV_REPEAT_SEED=" << seed << " replays it)\n";
  Generator gen(seed);
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());

  struct RuleCase {
    EntrySummary s;
    int from;
    int to;
  };
  std::vector<RuleCase> rules;
  for (int i = 0; i < 10000; ++i) {
    RuleCase c{gen.rule(1500), 0, 0};
    // The range may open up to 60 days before the series starts, which checks that nothing is
    // reported ahead of the start, or long after it.
    c.from = gen.date_between(Calendar::add(c.s.start, -60), Calendar::add(c.s.start, 1500));
    c.to = Calendar::add(c.from, gen.chance(90) ? gen.pick(0, 400) : gen.pick(400, 4000));
    // These rules can occur on every day, so a range of 4000 days would give very long lists; 400
    // days is the cap for them.
    if (c.s.rule == kRuleDaily || c.s.rule == kRuleWeekdaySet) c.to = std::min(c.to, Calendar::add(c.from, 400));
    rules.push_back(c);
  }
  // The series whose reminders follow the engine's occurrences: month steps
  // from the days short months lack, a year's step from 29 February.
  const struct {
    int start, months, to;
  } reminded[] = {{20240129, 1, 20260128}, {20230129, 1, 20250128}, {20240130, 1, 20260129},
                  {20240131, 1, 20260130}, {20240229, 12, 20290228}};
  for (const auto& r : reminded) {
    RuleCase c{EntrySummary{}, r.start, r.to};
    c.s.start = r.start;
    c.s.rule = kRuleEveryMonths;
    c.s.interval = r.months;
    rules.push_back(c);
  }
  std::vector<std::pair<EntrySummary, EntrySummary>> pairs;
  for (int i = 0; i < 8000; ++i) {
    const int at = gen.date_between(19900101, 20401231);
    // Half of the pairs start within 7 days of a common date and the others within 120.
    gen.set_window(at, Calendar::add(at, gen.chance(50) ? 7 : 120));
    // Built in a statement of its own: two calls in one argument list may run in either order, and
    // a seed would then not fix which entry comes first.
    EntrySummary a = gen.entry();
    pairs.emplace_back(std::move(a), gen.entry());
  }

  std::ostringstream jobs;
  for (const RuleCase& c : rules) {
    jobs << "0 ";
    put_rule(jobs, c.s);
    jobs << ' ' << c.from << ' ' << c.to << '\n';
  }
  for (const auto& [a, b] : pairs) {
    std::ostringstream first;
    put_entry(first, a);
    const std::string text = first.str();
    // Entries vary in length, so the script needs the first one's field count to find the second.
    // Fields are separated by single spaces: a one-off entry has 4 spaces and so 5 fields.
    jobs << "1 " << std::count(text.begin(), text.end(), ' ') + 1 << ' ' << text << ' ';
    put_entry(jobs, b);
    jobs << '\n';
  }
  write_text(dir.file("jobs.txt"), jobs.str());
  write_text(dir.file("oracle.py"), kOracle);
  // The script takes the job file as its first argument and the answer file as its second. Its
  // error output goes to a file so that a Python traceback can appear in the failure below.
  const std::string command = std::string(TLV_PYTHON) + " " + dir.file("oracle.py") + " " + dir.file("jobs.txt") +
                              " " + dir.file("answers.txt") + " 2> " + dir.file("errors.txt");
  ASSERT_EQ(std::system(command.c_str()), 0) << testsupport::read_text(dir.file("errors.txt"));

  // Answers carry no key and are matched by position alone, so the two loops below must take the
  // rules and then the pairs in the order they were written.
  std::ifstream answers(dir.file("answers.txt"));
  std::string line;
  int mismatches = 0;
  const auto report = [&mismatches](const std::string& what) {
    // Every mismatch is counted but only the first ten are described, since one broken rule kind
    // can fail in thousands of cases. The count is checked at the end.
    if (++mismatches <= 10) ADD_FAILURE() << what;
  };
  for (const RuleCase& c : rules) {
    // A missing line ends the test at once, as no later case would have an answer to compare with.
    ASSERT_TRUE(std::getline(answers, line));
    std::istringstream in(line);
    int has = 0;
    in >> has;
    std::vector<int> expected;
    // Whatever follows the first number is the list of dates; a line with none leaves the list
    // empty.
    for (int d; in >> d;) expected.push_back(d);
    std::vector<int> got;
    ASSERT_EQ(sched_occurrences(c.s, c.from, c.to, got), 0) << show(c.s);
    // Order and duplicates count as well: the script lists each date once, in ascending order.
    if (got != expected) {
      report("occurrences of " + show(c.s) + " from " + std::to_string(c.from) + " to " + std::to_string(c.to) +
             ": engine " + std::to_string(got.size()) + ", dateutil " + std::to_string(expected.size()));
    }
    // Asked of the whole series, not of the range, so it can be 1 while the list for the range is
    // empty.
    const int engine_has = sched_rule_has_occurrence(c.s.start, c.s.rule, c.s.limit, c.s.end, c.s.dates, c.s.excluded,
                                                     c.s.start, c.s.interval, c.s.weekdays);
    if (engine_has != has) report("has occurrence of " + show(c.s) + ": engine " + std::to_string(engine_has));
    // Must agree with the list: true exactly when the range holds at least one occurrence.
    if (sched_occurs_between(c.s, c.from, c.to) != !expected.empty()) report("occurs between " + show(c.s));
    // Day by day over the first weeks of the range.
    for (int d = c.from, n = 0; d <= c.to && n < 40; d = Calendar::add(d, 1), ++n) {
      const bool listed = std::find(expected.begin(), expected.end(), d) != expected.end();
      if (sched_summary_occurs_on(c.s, d) != listed) {
        report("occurs on " + std::to_string(d) + " of " + show(c.s));
        // One report per rule is enough here, since a wrong rule tends to fail on many days.
        break;
      }
    }
  }
  int endless_pairs = 0;
  int overlapping = 0;
  for (auto& [a, b] : pairs) {
    ASSERT_TRUE(std::getline(answers, line));
    const int expected = std::atoi(line.c_str());
    overlapping += expected;
    // The engine works on copies, so the entries printed in a report are those that were
    // generated, whatever the call does to its arguments.
    EntrySummary x = a, y = b;
    const int got = sched_summaries_overlap(x, y);
    if (both_endless(a, b)) {
      // Without ends the engine answers from the rules' arithmetic; the
      // expansion covers only years, so it can only prove a meeting.
      ++endless_pairs;
      // The script looks 2928 days ahead from the later start. If it finds no common day the two
      // may still meet after that, so an engine answer of 1 is accepted. Pairs in which either
      // entry ends are compared in both directions.
      if (expected == 1 && got != 1) report("endless pair missed: " + show(a) + " | " + show(b));
      continue;
    }
    if (got != expected) {
      report("overlap " + show(a) + " | " + show(b) + ": engine " + std::to_string(got) + ", brute force " +
             std::to_string(expected));
    }
  }
  EXPECT_EQ(mismatches, 0) << "seed " << seed;
  // The totals show whether the random pairs still meet often enough for the overlap check to mean
  // something.
  std::cout << rules.size() << " rules, " << pairs.size() << " pairs (" << overlapping << " overlapping, " << endless_pairs
            << " without ends)\n";
}

}  // namespace
}  // namespace tlv
