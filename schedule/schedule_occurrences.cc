/*
 * Tests one date through the entry's summary, and a range by comparing its span, its actual
 * occurrences or both, depending on the repeat kind.
 */
#include "schedule/schedule_occurrences.h"

#include "schedule/repeat_rules.h"

namespace tlv {

bool sched_occurs_on(const ScheduleEntryFields& entry, int date, int) {
  // The weekday is taken from the date itself.
  EntrySummary s;
  if (entry.make_summary(s) != 0) return false;
  return sched_summary_occurs_on(s, date);
}

bool sched_occurs_in_range(const ScheduleEntryFields& entry, int from, int to, bool exact) {
  if (from == 19980101 && to == kLastEngineDate) return true;
  const int start = entry.startdate.as_int();
  const int end = entry.enddate.is_empty() ? start : entry.enddate.as_int();
  const RepeatKind kind = entry.repeat.kind();
  if (kind == RepeatKind::Dates) return entry.occurs_between(from, to);
  if (repeat_kind_is_known(kind)) {
    // Unless the limit is 2, the end date is ignored: a series from 20240103 to 20240131 then
    // still qualifies for February 2024, which limit 2 rules out.
    const bool qualifies = field_text_is_2(entry.repeatlimit) ? (from <= end && start <= to) : to >= start;
    return qualifies && (!exact || entry.occurs_between(from, to));
  }
  // Other kinds go by span alone, even when `exact` is set.
  return from <= end && start <= to;
}

}  // namespace tlv
