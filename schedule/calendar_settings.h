// The settings of the calendar modules: one system record written by the
// administrator and, per user, a personal record that overrides it.
// CalendarSettings holds what the schedule and the facility views share;
// ScheduleSettings and FacilitySettings add their module's keys and files.
#pragma once

#include <string>

#include "records/setting_values.h"
#include "schedule/schedule_values.h"
#include "store/field_value.h"
#include "store/record_bases.h"

namespace tlv {

class DataFile;

// The checkbox rule with "0" after a reset.
class CheckboxOffValue : public CheckboxRuleValue {
 public:
  CheckboxOffValue() : CheckboxRuleValue("0") {}
};

class CalendarSettings : public PagedListSetting {
 public:
  CalendarSettings();

  // Keys ignore ASCII case. "start" must be 0..23 and "reservlimit" 0..24
  // (else kNotAllowed, the text stays stored); "row" and "save" go to the base.
  int set_field(const char* key, const char* text) override;
  // The owner's record with the system record as fallback. The keys that
  // only the system record holds are then taken from it, so that a user
  // with a record of their own still gets the administrator's rules.
  int load() override;
  void clear() override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  bool week_starts_on_sunday() const { return !sunday.is_empty() && !field_text_is_0(sunday); }

  CheckboxOffValue sunday;
  CheckboxValue holiday;
  CheckboxValue infomation;
  CheckboxOffValue disptotime;
  IntegerValue start;
  Choice5to30Value unit;
  Choice1or2Value openperm;
  IntegerValue reservlimit;
  TextValue64 toppage;
  IntegerValue rowother;
  CheckboxValue todo;
  CheckboxValue gsync;

 protected:
  // Whether a read takes the record's own keys, and the keys only the
  // system record writes (a system record's read, or the system read of a
  // load).
  bool reads_own_keys() const { return !system_keys_only_; }
  bool reads_system_keys() const { return system_keys_only_ || is_system_record(); }
  // The module's own keys, after the shared ones; a read of them looks at
  // the two above.
  virtual int set_module_field(const char* key, const char* text);
  virtual int write_module_fields(DataFile& file);
  virtual int read_module_fields(DataFile& file);

 private:
  struct Fields;
  bool system_keys_only_ = false;
};

class ScheduleSettings : public CalendarSettings {
 public:
  ScheduleSettings();

  void clear() override;
  // schedule/setting, or user/<uid>/schgen.
  int path(std::string& out) const override;

  bool group_view() const { return !field_text_is_0(Group); }
  bool overlaps_allowed() const { return !field_text_is_2(dupperm); }

  CheckboxValue Group;
  Choice1or2Value dupperm;
  MinLength6Value othercolor;

 protected:
  int set_module_field(const char* key, const char* text) override;
  int write_module_fields(DataFile& file) override;
  int read_module_fields(DataFile& file) override;

 private:
  struct Fields;
};

// The facility title display: exactly "0", "1" or "2"; anything else, the
// empty text too, resets to "0" and answers kNotAllowed.
class TitleDisplayValue : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override { return field_reset_to_0(*this); }
};

class FacilitySettings : public CalendarSettings {
 public:
  FacilitySettings();

  void clear() override;
  // setubi/setting, or user/<uid>/setubi/setting.
  int path(std::string& out) const override;

  IdValue Group;
  TitleDisplayValue title;
  CheckboxValue datadel;

 protected:
  int set_module_field(const char* key, const char* text) override;
  int write_module_fields(DataFile& file) override;
  int read_module_fields(DataFile& file) override;

 private:
  struct Fields;
};

}  // namespace tlv
