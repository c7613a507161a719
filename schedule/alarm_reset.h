// A reminder leaving the spool tells its source when no reminder of it is
// left: the schedule entry's or ToDo item's reminder is switched off in its
// stored record. Only the reminder keys of that one record are rewritten.
#pragma once

namespace tlv {

class AlarmEntry;
class DataStore;

// The reset runs in the given store (the removal's, so that a failure
// later in the removal puts the source back too), else in a store of its own.
// A source already held by that store was switched off in it before.

// Dispatches by the removed entry's kind (schedule entry or ToDo item);
// other kinds are 0.
int alarm_reset_source(const AlarmEntry& removed, int kind, const char* user_id, const char* query,
                       DataStore* store = nullptr);
// The number after "name=" in a query ("a=1&b=2"); a name inside another
// name does not count; 0 when the name is missing.
int alarm_query_int(const char* query, const char* name);
// 0 when the entry no longer exists; kMissingArgument without a user.
int alarm_reset_schedule(const char* user_id, int entry_id, DataStore* store = nullptr);
// Switches the item's reminder off once none of its other reminders is
// still filed; 0 when the item no longer exists; kMissingArgument without a user or
// for an item without end date.
int alarm_reset_todo(const AlarmEntry& removed, const char* user_id, int todo_id, DataStore* store = nullptr);

}  // namespace tlv
