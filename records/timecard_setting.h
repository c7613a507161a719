// The timecard module's settings: the system's record timecard/setting holds
// the timecard form, time unit, revision flag, fiscal start month, closing
// date, allowed address and the default work system; a user's own record
// user/<n>/timecard/setting holds the paging row alone.
#pragma once

#include <array>
#include <string>

#include "records/setting_values.h"
#include "records/work_system.h"
#include "store/field_value.h"
#include "store/record_bases.h"

namespace tlv {

class DataFile;

class TimecardSetting : public PagedListSetting {
 public:
  TimecardSetting();

  // The timecard keys, then the default work system's, then "row" and
  // "save"; kUnknownKey for other keys.
  int set_field(const char* key, const char* text) override;
  void clear() override;
  // timecard/setting without an owner, else user/<n>/timecard/setting.
  int path(std::string& out) const override;
  // The system record gets every key, the default work system's included
  // (its rules checked); a user's record only "row".
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  TimecardFormValue& timecardform() { return timecardform_; }
  IntegerValue& timeunit() { return timeunit_; }
  CheckboxValue& revision() { return revision_; }
  IntegerValue& smonth() { return smonth_; }
  IPv4Value& ip() { return ip_; }
  WorkSystem& work_system() { return work_system_; }
  IntegerValue& closedate() { return closedate_; }
  OneDefaultFlagValue& ipflg() { return ipflg_; }
  CheckboxValue& other() { return other_; }

 private:
  // The keys in file order, with their values' places: a nested class
  // of the source file, so that its table names the private members.
  struct Fields;
  bool owner_empty() const { return owner().is_empty(); }

  TimecardFormValue timecardform_;
  IntegerValue timeunit_;
  CheckboxValue revision_;
  IntegerValue smonth_;
  IPv4Value ip_;
  WorkSystem work_system_;
  IntegerValue closedate_;
  OneDefaultFlagValue ipflg_;
  CheckboxValue other_;
};

// The timecard settings with the old weekly rest pattern, which is only read
// (the weekly holidays are made from it).
class TimecardWeekSetting : public TimecardSetting {
 public:
  TimecardWeekSetting();

  void clear() override;
  // "weekrest" from the system record (a pattern of another length leaves
  // "0000011"), then the timecard settings.
  int read_fields(DataFile& file) override;

  WeekPatternValue& weekrest() { return weekrest_; }

 private:
  WeekPatternValue weekrest_;
};

}  // namespace tlv
