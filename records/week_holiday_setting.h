// The schedule's weekly holidays, the single record of
// schedule/holiday/weekholiday: seven day flags from Monday to Sunday, a
// non-zero digit marking a holiday.
#pragma once

#include <string>

#include "records/setting_values.h"
#include "store/data_object.h"

namespace tlv {

class DataFile;

class WeekHolidaySetting : public DataObject {
 public:
  // Saturday and Sunday.
  static constexpr const char* kDefaultPattern = "0000011";

  WeekHolidaySetting();

  // "weekholiday"; a text that is not 7 bytes becomes "1111100" with kNotAllowed.
  int set_field(const char* key, const char* text) override;
  void clear() override;
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  // The setter's code: a stored pattern of another length loads as
  // "1111100" and answers kNotAllowed.
  int read_fields(DataFile& file) override;

  HolidayWeekPatternValue& weekholiday() { return weekholiday_; }

 private:
  // The key with its value's place: a nested class of the source file, so
  // that its table names the private member.
  struct Fields;

  HolidayWeekPatternValue weekholiday_;
};

}  // namespace tlv
