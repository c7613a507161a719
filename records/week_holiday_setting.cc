#include "records/week_holiday_setting.h"

#include "records/keyed_fields.h"
#include "store/data_file.h"

namespace tlv {

WeekHolidaySetting::WeekHolidaySetting() { WeekHolidaySetting::clear(); }

int WeekHolidaySetting::set_field(const char* key, const char* text) {
  return set_keyed_field(key, text, {{"weekholiday", &weekholiday_}});
}

void WeekHolidaySetting::clear() { weekholiday_.set(kDefaultPattern); }

int WeekHolidaySetting::path(std::string& out) const {
  out = "schedule/holiday/weekholiday";
  return 0;
}

int WeekHolidaySetting::write_fields(DataFile& file) { return file.put_value("weekholiday", weekholiday_); }

int WeekHolidaySetting::read_fields(DataFile& file) { return file.get("weekholiday", weekholiday_); }

}  // namespace tlv
