/*
 * Binds one seven-flag text to a table with a single entry. Setting, clearing, writing and reading
 * all go through that table, so the key and its default stand in one place.
 */
#include "records/week_holiday_setting.h"

#include "store/data_file.h"
#include "store/field_table.h"

namespace tlv {

// Clearing gives a new object the default 0000011, so it can be saved without setting anything.
WeekHolidaySetting::WeekHolidaySetting() { WeekHolidaySetting::clear(); }

// A refused pattern read is told: the read answers the setter's code.
struct WeekHolidaySetting::Fields {
  static constexpr FieldSpec<WeekHolidaySetting> kSpecs[] = {
      field<&WeekHolidaySetting::weekholiday_>("weekholiday", Put::Value, kDefaultPattern),
  };
};

int WeekHolidaySetting::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void WeekHolidaySetting::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int WeekHolidaySetting::path(std::string& out) const {
  out = "schedule/holiday/weekholiday";
  return 0;
}

int WeekHolidaySetting::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int WeekHolidaySetting::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read_checked(*this, file); }

}  // namespace tlv
