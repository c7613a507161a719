// Reminder texts of schedule entries: the query that links a reminder back
// to its entry, the subject and the body lines filed with it.
#pragma once

#include <string>

namespace tlv {

class AlarmEntry;
class FieldValue;
class ScheduleEntry;

// sid=<entry id>&id=<user id>&seldate= (a date is appended for tag links).
int sched_tag_link_query(const ScheduleEntry& entry, const char* user_id, std::string& out);
// Recipients (the owner), subject and body of the working entry, and the query.
int sched_build_notice(const ScheduleEntry& entry, AlarmEntry& work, int module, const char* owner_id,
                       const FieldValue& date, std::string& query, const char* subject, const char* prefix);
// One body line: the label's text, then the first value and "/" the second
// (the second alone when the first is empty or "--"); nothing when both are empty.
int sched_notice_line(AlarmEntry& work, const char* label_key, const char* first, const char* second);

}  // namespace tlv
