// The reminders of a person's entry in the alarm spool: filed when it is
// added, moved with each change of its dates, times or reminder, and taken
// back when it goes.
#include <cstdio>
#include <string>

#include "alarm/alarm_spool.h"
#include "schedule/repeat_rules.h"
#include "schedule/schedule_notice.h"
#include "schedule/user_schedule_entry.h"
#include "store/data_file.h"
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

// A later reminder than now: date + time less the lead time.
bool after_now(int day, const std::string& time, int lead, const std::string& now) {
  std::string at;
  datetime_add_minutes((std::to_string(day) + time).c_str(), -lead, at);
  return at + "00" > now;
}

// How many past occurrences the search of the next reminder passes over.
constexpr int kMaxReminderSteps = 100000;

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
      // The series' own occurrences, as the repeat engine gives them: a
      // month or year step from a day that a month lacks falls on that
      // month's last day, and the next step counts from the first day again.
      EntrySummary series;
      if (int rc = make_summary(series); rc != 0) return rc;
      series.rule = sched_rule_code(static_cast<int>(RepeatKind::Interval), 0, 0, 0, intervalkind.c_str());
      int d = sched_next_occurrence(series, series.start);
      for (int steps = 0; d != 0 && steps < kMaxReminderSteps; ++steps) {
        if (int rc = out.set(std::to_string(d).c_str()); rc != 0) return rc;
        if (after_now(d, time, lead, now)) return 0;
        d = sched_next_occurrence(series, d + 1);  // the day after, rolled by the engine
      }
      return 1;
    }
    if (repeat.kind() != RepeatKind::Dates || dates.count() == 0) return out.set(startdate.c_str());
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
