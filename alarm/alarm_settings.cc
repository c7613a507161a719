/*
 * Keeps a reminder's switch, lead time and count consistent, while one field table sets, clears,
 * writes and reads them by key. The count has a range rule of its own, and writing ties the lead
 * time to the switch. effective_count gives the number of reminders to file, and check_future
 * compares the first of them with the current time without changing anything.
 */
#include "alarm/alarm_settings.h"

#include <cstdio>
#include <string>

#include "alarm/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/dates.h"
#include "store/record_bases.h"

namespace tlv {

int AlarmCountValue::set(const char* text) {
  const std::string before = c_str();
  if (int rc = IntegerValue::set(text); rc != 0) return rc;
  if (as_int() >= 0 && as_int() <= kAlarmCountMax) return 0;
  // FieldValue::set skips the integer rule, so the earlier text returns just as it stood.
  FieldValue::set(before.c_str());
  return kNotAllowed;
}

namespace {

using AlarmT = AlarmSettings;

// The owning record's keys; a refused value read ends the read.
constexpr FieldSpec<AlarmT> kAlarmFields[] = {
    field<&AlarmT::alarm>("alarm", Put::Text, "0"),
    field<&AlarmT::alarmtime>("alarmtime", Put::Text),
    field<&AlarmT::alarmcnt>("alarmcnt", Put::Text, "1"),
};
using AlarmFields = FieldTable<kAlarmFields>;

}  // namespace

int AlarmSettings::set_field(const char* key, const char* text) { return AlarmFields::set(*this, key, text); }

void AlarmSettings::clear() { AlarmFields::clear(*this); }

int AlarmSettings::path(std::string&) const { return kNoPath; }

int AlarmSettings::write_fields(DataFile& file) {
  if (is_on() && alarmtime.as_int() == 0) return kAlarmNoLeadTime;
  if (!is_on()) alarmtime.reset();
  return AlarmFields::write(*this, file);
}

int AlarmSettings::read_fields(DataFile& file) { return AlarmFields::read_checked(*this, file); }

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
  // Date 20240510 with default_time 900 starts at "202405100900"; 30 minutes less, with seconds,
  // gives "20240510083000". Fixed-width digits, year first, make string order time order.
  moment += "00";
  std::string now;
  date_now_stamp(now);
  return moment > now ? 0 : kAlarmNotInFuture;
}

}  // namespace tlv
