// Holidays: recurring ones by month and day (schedule/holiday/info) and
// those of one year (schedule/holiday/<year>), merged in calendar order
// for a period.
#pragma once

#include <memory>
#include <string>

#include "records/setting_values.h"
#include "store/date_values.h"
#include "store/field_value.h"
#include "store/numbered_list.h"

namespace tlv {

class DataFile;

// One holiday record, and the list of them that its file holds.
class HolidayList : public NumberedRecordList {
 public:
  HolidayList();

  // "md" and "Name"; kUnknownKey for other keys.
  int set_field(const char* key, const char* text) override;
  void clear() override;
  // schedule/holiday/info.
  int path(std::string& out) const override;
  // kRequiredEmpty without md or Name; "md", "Name".
  int write_fields(DataFile& file) override;
  // "md", or "%02d%02d" of "month" and "day"; "Name", or "name". A record
  // whose values do not read is trace-logged and left out of the list.
  int read_fields(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;
  std::unique_ptr<DataObject> new_empty() const override;

  // Clears the list and fills it with the holidays of the period (a date
  // YYYYMMDD or a year YYYY; an empty to date means the from date's year),
  // year and recurring ones merged in calendar order, each recurring one in
  // every year the period covers. kMissingArgument without a from date.
  int load_period(const char* from, const char* to);

  MonthDayValue& md() { return md_; }
  const MonthDayValue& md() const { return md_; }
  RequiredTextValue& name() { return name_; }
  const RequiredTextValue& name() const { return name_; }
  YearValue& year() { return year_; }
  const YearValue& year() const { return year_; }
  // Set on items of a merged period list that come from the recurring holidays.
  bool recurring() const { return recurring_; }
  void set_recurring(bool on) { recurring_ = on; }

 protected:
  int read_holiday(DataFile& file);
  bool drop_item(DataObject& item) override;

  MonthDayValue md_;
  RequiredTextValue name_;
  YearValue year_;
  bool recurring_ = false;
  bool unreadable_ = false;
  bool list_item_ = false;  // read as an item of a list, which passes over a bad record

 private:
  struct Fields;
};

// The holidays of one year: schedule/holiday/<year>, records of "month",
// "day" and "Name".
class YearHolidayList : public HolidayList {
 public:
  YearHolidayList() = default;

  // kNoOwner without a year.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;
  std::unique_ptr<DataObject> new_empty() const override;

  // Clears the list and fills it with the holidays of the years from the
  // from date's to the to date's, in file order; with both dates full, only
  // those on a day from `from` to `to`. kMissingArgument without a from date; a year
  // without a file is passed over.
  int load_years(const char* from, const char* to);
};

// The free-function forms of the two loads.
int year_holidays_load(YearHolidayList& list, const char* from, const char* to);
int holiday_load_period(HolidayList& list, const char* from, const char* to);

}  // namespace tlv
