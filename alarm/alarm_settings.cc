#include "alarm/alarm_settings.h"

#include <cstdio>
#include <string>

#include "alarm/codes.h"
#include "store/data_file.h"
#include "store/dates.h"
#include "store/record_bases.h"

namespace tlv {

int AlarmCountValue::set(const char* text) {
  const std::string before = c_str();
  if (int rc = IntegerValue::set(text); rc != 0) return rc;
  if (as_int() >= 0 && as_int() <= kAlarmCountMax) return 0;
  FieldValue::set(before.c_str());
  return kNotAllowed;
}

int AlarmSettings::set_field(const char* key, const char* text) {
  if (key_equals(key, "alarm")) return alarm.set(text);
  if (key_equals(key, "alarmtime")) return alarmtime.set(text);
  if (key_equals(key, "alarmcnt")) return alarmcnt.set(text);
  return kUnknownKey;
}

void AlarmSettings::clear() {
  alarm.set("0");
  alarmtime.reset();
  alarmcnt.set("1");
}

int AlarmSettings::path(std::string&) const { return kNoPath; }

int AlarmSettings::write_fields(DataFile& file) {
  if (is_on() && alarmtime.as_int() == 0) return kAlarmNoLeadTime;
  if (!is_on()) alarmtime.reset();
  for (auto [key, value] : {std::pair<const char*, const FieldValue*>{"alarm", &alarm},
                            {"alarmtime", &alarmtime},
                            {"alarmcnt", &alarmcnt}}) {
    if (int rc = file.put(key, value->c_str(), false); rc != 0) return rc;
  }
  return 0;
}

int AlarmSettings::read_fields(DataFile& file) {
  if (int rc = file.get("alarm", alarm); rc != 0) return rc;
  if (int rc = file.get("alarmtime", alarmtime); rc != 0) return rc;
  return file.get("alarmcnt", alarmcnt);
}

int AlarmSettings::effective_count() {
  const int n = alarmcnt.as_int();
  if (n < 0 || n > kAlarmCountMax) return kNotAllowed;
  if (n == 0) {
    alarmcnt.set("1");
    return 1;
  }
  return n;
}

int AlarmSettings::check_future(const FieldValue& date, const FieldValue* time, int default_time) const {
  if (!is_on() || !future_check) return 0;
  if (date.is_empty()) return kMissingArgument;
  std::string start = date.c_str();
  if (time != nullptr && !time->is_empty()) {
    start += time->c_str();
  } else {
    char hhmm[16];
    std::snprintf(hhmm, sizeof hhmm, "%04d", default_time);
    start += hhmm;
  }
  std::string moment;
  datetime_add_minutes(start.c_str(), -alarmtime.as_int(), moment);
  moment += "00";
  std::string now;
  date_now_stamp(now);
  return moment > now ? 0 : kAlarmNotInFuture;
}

}  // namespace tlv
