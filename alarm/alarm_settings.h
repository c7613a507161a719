// The reminder part of a personal schedule entry and of a ToDo item: a
// switch, a lead time in minutes and a count of daily reminders, stored as
// the keys "alarm", "alarmtime" and "alarmcnt" of the owning record.
#pragma once

#include "alarm/codes.h"
#include "store/data_object.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

// Reminders one source may file: more would only flood the spool.
inline constexpr int kAlarmCountMax = 100;

// "", "1", "0"; "checked" becomes "1"; anything else turns the switch off
// with -10007.
class AlarmSwitchValue : public CheckboxRuleValue {
 public:
  AlarmSwitchValue() : CheckboxRuleValue("0") {}
};

// The integer rule, then 0 to kAlarmCountMax; a count outside is refused
// with kNotAllowed and the value keeps its previous text.
class AlarmCountValue : public IntegerValue {
 public:
  int set(const char* text) override;
};

class AlarmSettings : public DataObject {
 public:
  // As clear() leaves them, stored as they stand: the setters' checks
  // would only pass those texts, at a cost every record made new pays.
  AlarmSettings() {
    alarm.FieldValue::set("0");
    alarmcnt.FieldValue::set("1");
  }

  // "alarm", "alarmtime", "alarmcnt" (ASCII case ignored); kUnknownKey for others.
  int set_field(const char* key, const char* text) override;
  // alarm "0", alarmtime empty, alarmcnt "1".
  void clear() override;
  // Never a file of its own.
  int path(std::string& out) const override;
  // kAlarmNoLeadTime (nothing put) with the switch on and no lead time; with the switch
  // off the lead time is emptied first. The three keys as texts.
  int write_fields(DataFile& file) override;
  // The three keys; the first setter failure.
  int read_fields(DataFile& file) override;

  bool is_on() const { return field_text_is_1(alarm); }
  // The count as filed: 0 read as 1 (stored back as "1"); kNotAllowed beyond
  // the bound or below 0.
  int effective_count();
  // With the switch on and the future check set: 0 when the first
  // reminder (date, the time or else default_time as hhmm, less the lead
  // time) lies after now, else kAlarmNotInFuture; kMissingArgument without a date. Otherwise 0.
  int check_future(const FieldValue& date, const FieldValue* time, int default_time) const;

  AlarmSwitchValue alarm;
  IntegerValue alarmtime;
  AlarmCountValue alarmcnt;
  bool future_check = false;
};

}  // namespace tlv
