#include "schedule/alarm_reset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alarm/alarm_settings.h"
#include "alarm/alarm_spool.h"
#include "store/codes.h"
#include "todo/todo_record.h"
#include "schedule/user_schedule_entry.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/dates.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

bool has_user(const char* user_id) { return user_id != nullptr && std::atoi(user_id) > 0; }

// A ToDo item's reminder keys with the count copy beside them.
class TodoAlarmWriter : public AlarmSettings {
 public:
  int write_fields(DataFile& file) override {
    if (int rc = AlarmSettings::write_fields(file); rc != 0) return rc;
    return file.put("alarminterval", "", false);
  }
};

// The source's own id in the query names its owner: a reminder filed for
// another user's item never switches anything off.
bool query_names_user(const char* query, const char* name, const char* user_id) {
  return alarm_query_int(query, name) == std::atoi(user_id);
}

// True when the store holds the source's file: switched off earlier in it.
bool held_in(DataStore* store, const DataObject& source) {
  std::string relative;
  if (store == nullptr || source.path(relative) != 0) return false;
  const std::string wanted = app_data_path(relative);
  for (int i = 0; i < store->entry_count(); ++i) {
    const DataFile* held = store->entry_file(i);
    if (held != nullptr && held->data_path() == wanted) return true;
  }
  return false;
}

// Writes only the reminder keys into record `id` of the source's file.
int save_reminder_off(DataObject& source, int id, DataObject& writer, DataStore* given) {
  DataStore own;
  DataStore& store = given != nullptr ? *given : own;
  int rc = store.open_update_record(source, id);
  if (rc == kMissing) {
    // Gone since it was read: nothing was written, and the removal goes on.
    if (given != nullptr) given->commit();
    return 0;
  }
  if (rc == 0) rc = store.save_record(source, id, &writer);
  if (rc != 0) {
    store.mark_failed();
    return rc;
  }
  if (given != nullptr) return 0;
  store.commit();
  return store.close(source);
}

}  // namespace

namespace {

int reset_removed_source(const AlarmEntry& removed, DataStore& store) {
  return alarm_reset_source(removed, removed.kind.as_int(), removed.user_id.c_str(), removed.query.c_str(), &store);
}

// A program that links these resets has the spool use them.
[[maybe_unused]] const bool kSourceResetInstalled = (alarm_set_source_reset(&reset_removed_source), true);

}  // namespace

int alarm_query_int(const char* query, const char* name) {
  if (query == nullptr || name == nullptr || *name == '\0') return 0;
  const std::size_t n = std::strlen(name);
  for (const char* p = query; *p != '\0';) {
    if (std::strncmp(p, name, n) == 0 && p[n] == '=') {
      const char* value = p + n + 1;
      const char* end = std::strchr(value, '&');
      std::size_t len = end != nullptr ? static_cast<std::size_t>(end - value) : std::strlen(value);
      if (len > 127) len = 127;
      return std::atoi(std::string(value, len).c_str());
    }
    const char* amp = std::strchr(p, '&');
    if (amp == nullptr) break;
    p = amp + 1;
  }
  return 0;
}

int alarm_reset_source(const AlarmEntry& removed, int kind, const char* user_id, const char* query,
                       DataStore* store) {
  if (kind == kAlarmKindSchedule) {
    if (has_user(user_id) && alarm_query_int(query, "id") != 0 && !query_names_user(query, "id", user_id)) return 0;
    return alarm_reset_schedule(user_id, alarm_query_int(query, "sid"), store);
  }
  if (kind == kAlarmKindTodo) {
    if (has_user(user_id) && !query_names_user(query, "uid", user_id)) return 0;
    return alarm_reset_todo(removed, user_id, alarm_query_int(query, "id"), store);
  }
  return 0;
}

int alarm_reset_schedule(const char* user_id, int entry_id, DataStore* given) {
  if (!has_user(user_id)) return kMissingArgument;
  if (entry_id <= 0) return 0;
  UserScheduleEntry entry;
  if (int rc = entry.set_owner(user_id); rc != 0) return rc;
  entry.set_load_details(true);
  if (held_in(given, entry)) return 0;
  {
    // Read first: a missing entry or one already off is left untouched.
    DataStore reader;
    int rc = reader.open_read_record(entry, entry_id);
    if (rc == 0) rc = reader.read_current(entry);
    if (rc == kMissing) return 0;
    if (rc != 0) return rc;
    if (!entry.alarm_settings.is_on()) return 0;
  }
  AlarmSettings off;
  return save_reminder_off(entry, entry_id, off, given);
}

int alarm_reset_todo(const AlarmEntry& removed, const char* user_id, int todo_id, DataStore* given) {
  if (!has_user(user_id)) return kMissingArgument;
  if (todo_id <= 0) return 0;
  TodoRecord item;
  if (int rc = item.set_owner(user_id); rc != 0) return rc;
  item.set_load_details(true);
  if (held_in(given, item)) return 0;
  {
    DataStore reader;
    int rc = reader.open_read_record(item, todo_id);
    if (rc == 0) rc = reader.read_current(item);
    if (rc == kMissing) return 0;
    if (rc != 0) return rc;
  }
  if (!item.alarm.is_on()) return 0;
  char query[64];
  std::snprintf(query, sizeof query, "%s=%s&%s=%d", "uid", user_id, "id", todo_id);
  // The event's time of day: the removed moment plus the lead time, so that
  // a lead time of part of a day finds the other reminders too.
  const std::string at = removed.moment.c_str();
  if (at.size() < 12) return kMissingArgument;
  std::string event;
  datetime_add_minutes(at.substr(0, 12).c_str(), item.alarm.alarmtime.as_int(), event);
  if (event.size() < 12) return kMissingArgument;
  const std::string time = event.substr(8, 4);
  AlarmEntry scan;
  scan.type = removed.type;
  const int count = item.alarm.alarmcnt.as_int();
  for (int i = 0; i < count; ++i) {
    if (int code = scan.occurrence_time(item.edate.c_str(), time.c_str(), item.alarm, i, nullptr); code != 0)
      return code;
    if (scan.moment.compare(removed.moment.c_str()) == 0) continue;
    if (scan.open_for_read() != 0) continue;
    AlarmEntry found;
    while (scan.read_next(found) == 0) {
      if (found.kind.as_int() == kAlarmKindTodo && found.query.compare(query) == 0) return 0;  // some remain
    }
    scan.close_spool();
  }
  TodoAlarmWriter off;
  return save_reminder_off(item, todo_id, off, given);
}

}  // namespace tlv
