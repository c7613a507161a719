#include "schedule/schedule_notice.h"

#include <cstring>

#include "records/app_config.h"
#include "records/catalog.h"
#include "records/date_format.h"
#include "records/module_list.h"
#include "alarm/alarm_spool.h"
#include "schedule/schedule_entry.h"
#include "store/data_file.h"
#include "store/date_values.h"

namespace tlv {

namespace {

const char* catalog(const char* key) {
  const char* text = msg_text(key);
  return text != nullptr ? text : "";
}

bool is_blank_event(const char* text) { return *text == '\0' || std::strcmp(text, "--") == 0; }

// A title or place is one line of the reminder.
std::string one_line_text(const char* text) {
  std::string out(text != nullptr ? text : "");
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

int append(FieldValue& value, const std::string& text) { return text.empty() ? 0 : value.append(text.c_str()); }

}  // namespace

int sched_tag_link_query(const ScheduleEntry& entry, const char* user_id, std::string& out) {
  return no_throw([&] {
    out = std::string("sid=") + entry.id_text() + "&id=" + (user_id != nullptr ? user_id : "") + "&seldate=";
    return 0;
  });
}

int sched_notice_line(AlarmEntry& work, const char* label_key, const char* first, const char* second) {
  if (is_blank_event(first) && *second == '\0') return 0;
  return no_throw([&] {
    std::string line = catalog(label_key);
    if (is_blank_event(first)) {
      line += one_line_text(second);
    } else {
      line += one_line_text(first);
      if (*second != '\0') line += "/" + one_line_text(second);
    }
    line += "\n";
    return work.body.append(line.c_str());
  });
}

int sched_build_notice(const ScheduleEntry& entry, AlarmEntry& work, int module, const char* owner_id,
                       const FieldValue& date, std::string& query, const char* subject, const char* prefix) {
  if (int rc = sched_tag_link_query(entry, owner_id, query); rc != 0) return rc;
  if (int rc = work.recipients.set(owner_id); rc != 0) return rc;
  return no_throw([&]() -> int {
    std::string title;
    if (const ModuleEntry* m = app_module_entry(module)) title = std::string(m->name().c_str()) + catalog("comtitledelmit");
    if (std::strcmp(entry.rankflg.c_str(), "2") == 0) title += catalog("comxmailimportant");
    if (std::strcmp(entry.reserve.c_str(), "2") == 0) title += catalog("schxmailreserv");
    if (subject != nullptr && *subject != '\0') {
      title += subject;
    } else if (is_blank_event(entry.event.c_str())) {
      title += entry.detail.c_str();
    } else {
      title += entry.event.c_str();
      if (!entry.detail.is_empty()) title += std::string("/") + entry.detail.c_str();
    }
    if (int rc = work.subject.set(one_line_text(title.c_str()).c_str()); rc != 0) return rc;

    if (int rc = work.body.set(prefix != nullptr ? prefix : ""); rc != 0) return rc;
    std::string body = catalog("schedulemaildate");
    const std::string sep = catalog("schxfromto");
    std::string text;
    const bool repeating = !entry.repeat.is_empty() && entry.repeat.as_int() != 0;
    if (!repeating) {
      if (date_value_format_ymd(entry.startdate, text) == 0) body += text;
      if (!entry.starttime.is_empty() && time_value_format(entry.starttime, text) == 0) body += " " + text;
      const bool same_day = entry.enddate.compare(entry.startdate.c_str()) == 0;
      if (!same_day && date_value_format_ymd(entry.enddate, text) == 0) body += sep + text + " ";
      if (!entry.endtime.is_empty() && time_value_format(entry.endtime, text) == 0) {
        body += (same_day ? sep : std::string()) + text;
      }
    } else {
      DateValue when;
      if (when.set(date.c_str()) == 0 && date_value_format_ymd(when, text) == 0) body += text;
      if (!entry.starttime.is_empty() || !entry.endtime.is_empty()) {
        body += std::string("\n") + catalog("schedulemailtime");
        if (!entry.starttime.is_empty() && time_value_format(entry.starttime, text) == 0) body += text;
        if (!entry.endtime.is_empty() && time_value_format(entry.endtime, text) == 0) body += sep + text;
      }
    }
    body += "\n";
    if (int rc = append(work.body, body); rc != 0) return rc;
    if (int rc = sched_notice_line(work, "schedulemailevent", entry.event.c_str(), entry.detail.c_str()); rc != 0)
      return rc;
    if (int rc = sched_notice_line(work, "schedulemailplace", entry.place.c_str(), entry.other.c_str()); rc != 0)
      return rc;
    return append(work.body, std::string("\n") + entry.memo.c_str());
  });
}

}  // namespace tlv

// ---- The reminders of a personal entry ------------------------------------------

#include "schedule/user_schedule_entry.h"
#include "store/dates.h"

namespace tlv {

namespace {

// The reminders' time of day: the start time, or midnight without one.
std::string event_time(const ScheduleEntry& entry) {
  if (entry.starttime.is_empty()) return "0000";
  char text[8];
  std::snprintf(text, sizeof text, "%04d", entry.starttime.as_int() % 10000);
  return text;
}

bool listed(const IdList& list, int id) {
  for (int i = 0; i < list.count(); ++i) {
    if (const DataObject* member = list.item(i); member != nullptr && member->id() == id) return true;
  }
  return false;
}

// A later reminder than now: date + time less the lead time.
bool after_now(int day, const std::string& time, int lead, const std::string& now) {
  std::string at;
  datetime_add_minutes((std::to_string(day) + time).c_str(), -lead, at);
  return at + "00" > now;
}

const UserScheduleEntry* as_user_entry(const ScheduleEntry* entry) {
  return dynamic_cast<const UserScheduleEntry*>(entry);
}

}  // namespace

int UserScheduleEntry::next_notice_date(FieldValue& out) const {
  return no_throw([&]() -> int {
    const std::string time = event_time(*this);
    std::string now;
    date_now_stamp(now);
    const int lead = alarm_settings.alarmtime.as_int();
    if (interval.as_int() != 0) {
      const int step = interval.as_int();
      const std::string kind = intervalkind.c_str();
      int d = startdate.as_int();
      // Each step moves forward: a series without end reaches the future.
      for (int guard = 0; guard < 100000 && d > 0; ++guard) {
        if (!listed(deldates, d)) {
          if (int rc = out.set(std::to_string(d).c_str()); rc != 0) return rc;
          if (after_now(d, time, lead, now)) return 0;
        }
        std::string next;
        const std::string text = std::to_string(d);
        if (kind == "m") {
          date_add_months(text.c_str(), step, next);
        } else if (kind == "y") {
          next = std::to_string(d + step * 10000);
        } else {
          date_add_days_checked(text.c_str(), kind == "w" ? 7 * step : step, &next, nullptr);
        }
        const int moved = std::atoi(next.c_str());
        if (moved <= d) return 1;
        d = moved;
        if (std::strcmp(repeatlimit.c_str(), "2") == 0 && std::to_string(d) > std::string(enddate.c_str())) return 1;
      }
      return 1;
    }
    if (repeat.as_int() != 4 || dates.count() == 0) return out.set(startdate.c_str());
    for (int i = 0; i < dates.count(); ++i) {
      const DataObject* member = dates.item(i);
      if (member == nullptr) continue;
      if (int rc = out.set(std::to_string(member->id()).c_str()); rc != 0) return rc;
      if (after_now(member->id(), time, lead, now)) return 0;
    }
    return 1;
  });
}

int UserScheduleEntry::notice_on_add(DataStore& store) {
  if (!alarm_settings.is_on()) return 0;
  const std::string time = event_time(*this);
  DateValue date;
  const int next = next_notice_date(date);
  if (next == 1) return 0;
  if (next < 0) return next;
  AlarmEntry work;
  work.set_store(&store);
  std::string query;
  if (int rc = sched_build_notice(*this, work, kAlarmKindSchedule, owner_id.c_str(), date, query, nullptr, nullptr);
      rc != 0)
    return rc;
  AlarmSettings settings;
  settings = alarm_settings;
  return work.add_series(kAlarmEntryType, kAlarmKindSchedule, owner_id.c_str(), query.c_str(), date.c_str(),
                         time.c_str(), settings);
}

int UserScheduleEntry::notice_on_modify(const ScheduleEntry* old_entry, DataStore& store) {
  const UserScheduleEntry* old = as_user_entry(old_entry);
  if (old == nullptr || (!old->alarm_settings.is_on() && !alarm_settings.is_on())) return 0;
  const std::string time = event_time(*this);
  DateValue old_date;
  DateValue new_date;
  const int old_next = old->next_notice_date(old_date);
  if (old_next < 0) return old_next;
  const int new_next = next_notice_date(new_date);
  AlarmEntry work;
  work.set_store(&store);
  std::string query;
  int rc = alarm_settings.is_on()
               ? sched_build_notice(*this, work, kAlarmKindSchedule, owner_id.c_str(), new_date, query, nullptr, nullptr)
               : sched_tag_link_query(*this, owner_id.c_str(), query);
  if (rc != 0) return rc;
  AlarmSettings old_settings;
  old_settings = old->alarm_settings;
  if (new_next < 0) return new_next;
  if (new_next == 1) {
    return work.remove_series(kAlarmEntryType, kAlarmKindSchedule, owner_id.c_str(), query.c_str(), old_date.c_str(),
                              old_settings, nullptr);
  }
  if (old_next == 1 && (rc = old_date.set(new_date.c_str())) != 0) return rc;
  AlarmSettings new_settings;
  new_settings = alarm_settings;
  return work.replace_series(kAlarmEntryType, kAlarmKindSchedule, owner_id.c_str(), query.c_str(), old_date.c_str(),
                             old_settings, new_date.c_str(), time.c_str(), new_settings);
}

int UserScheduleEntry::notice_on_delete(const ScheduleEntry& deleted_entry, DataStore* store) {
  // Without a store (an expired entry dropped by a rewrite) its reminders
  // are long past; the user index drops them when read.
  const UserScheduleEntry* deleted = as_user_entry(&deleted_entry);
  if (store == nullptr || deleted == nullptr || !deleted->alarm_settings.is_on()) return 0;
  std::string query;
  if (int rc = sched_tag_link_query(*deleted, owner_id.c_str(), query); rc != 0) return rc;
  DateValue date;
  int next = deleted->next_notice_date(date);
  if (next < 0) return next;
  if (next == 1 && !startdate.is_empty()) {
    next = next_notice_date(date);
    if (next < 0) return next;
  }
  if (next == 1) return 0;
  AlarmEntry work;
  work.set_store(store);
  AlarmSettings settings;
  settings = deleted->alarm_settings;
  return work.remove_series(kAlarmEntryType, kAlarmKindSchedule, owner_id.c_str(), query.c_str(), date.c_str(),
                            settings, nullptr);
}

int UserScheduleEntry::copy_for_alarm(ScheduleEntry& target) const {
  auto* copy = dynamic_cast<UserScheduleEntry*>(&target);
  if (copy == nullptr) return 0;
  copy->set_id_text(id_text());
  copy->set_owner(owner_id.c_str());
  for (auto [to, from] : {std::pair<FieldValue*, const FieldValue*>{&copy->startdate, &startdate},
                          {&copy->enddate, &enddate},
                          {&copy->starttime, &starttime},
                          {&copy->repeat, &repeat},
                          {&copy->repeatlimit, &repeatlimit},
                          {&copy->intervalkind, &intervalkind},
                          {&copy->interval, &interval}}) {
    if (int rc = to->set(from->c_str()); rc != 0) return rc;
  }
  for (auto [to, from] : {std::pair<IdList*, const IdList*>{&copy->dates, &dates}, {&copy->deldates, &deldates}}) {
    to->clear();
    for (int i = 0; i < from->count(); ++i) {
      if (const DataObject* member = from->item(i)) {
        if (int rc = to->add_id(member->id(), true); rc != 0) return rc;
      }
    }
  }
  copy->alarm_settings = alarm_settings;
  return 0;
}

}  // namespace tlv
