// Whether an entry occurs on a date or qualifies for a range of dates: the
// tests that lists and the checks of a change put to an entry's fields.
#pragma once

#include "schedule/schedule_entry_fields.h"

namespace tlv {

// Whether the entry occurs on the date (whose weekday is given).
bool sched_occurs_on(const ScheduleEntryFields& entry, int date, int weekday);
// Whether the entry qualifies for the range: by its span, or with `exact` by
// an occurrence within it.
bool sched_occurs_in_range(const ScheduleEntryFields& entry, int from, int to, bool exact);

}  // namespace tlv
