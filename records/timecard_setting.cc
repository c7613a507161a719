/*
 * Ties the timecard settings to one table of keys, which setting, clearing, reading and writing
 * share, so a key's name, default and file order stand in one place. The owner picks the file and
 * also its reach: without an owner the whole table is read and written, with one the work goes to
 * PagedListSetting. TimecardWeekSetting adds a pattern outside the table, so it resets and reads
 * that value itself before or after calling the base.
 */
#include "records/timecard_setting.h"

#include "records/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/install_paths.h"

namespace tlv {

// ---- TimecardSetting ------------------------------------------------------------

TimecardSetting::TimecardSetting() { TimecardSetting::clear(); }

namespace {

using TimecardT = TimecardSetting;

}  // namespace

// A user's own record holds the paging row alone: these keys are the
// system record's.
struct TimecardSetting::Fields {
  static constexpr FieldSpec<TimecardT> kSpecs[] = {
      field<&TimecardT::timecardform_>("timecardform", Put::Value, "4"),
      field<&TimecardT::timeunit_>("timeunit", Put::Integer, "10"),
      field<&TimecardT::revision_>("revision", Put::Value, "1"),
      field<&TimecardT::smonth_>("smonth", Put::Integer, "4"),
      field<&TimecardT::closedate_>("closedate", Put::Integer, "28"),
      field<&TimecardT::ip_>("ip"),
      field<&TimecardT::ipflg_>("ipflg", Put::Value, "1"),
      object_part<&TimecardT::work_system_>(),
      field<&TimecardT::other_>("other", Put::Value, "1"),
      base_part<TimecardT, PagedListSetting>(),
  };
};

int TimecardSetting::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

void TimecardSetting::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

// The owner goes in as a number, so an id stored as 0012 leads to user/12/timecard/setting.
int TimecardSetting::path(std::string& out) const {
  out = owner_empty() ? "timecard/setting" : str_path_with_id("user", owner().as_int()) + "/timecard/setting";
  return 0;
}

int TimecardSetting::write_fields(DataFile& file) {
  if (!owner_empty()) return PagedListSetting::write_fields(file);
  return FieldTable<Fields::kSpecs>::write(*this, file);
}

int TimecardSetting::read_fields(DataFile& file) {
  if (!owner_empty()) return PagedListSetting::read_fields(file);
  return FieldTable<Fields::kSpecs>::read(*this, file);
}

// ---- TimecardWeekSetting --------------------------------------------------------

TimecardWeekSetting::TimecardWeekSetting() { weekrest_.reset(); }

// The pattern has no row in the key table, so the base's clear does not reach it.
void TimecardWeekSetting::clear() {
  TimecardSetting::clear();
  weekrest_.reset();
}

int TimecardWeekSetting::read_fields(DataFile& file) {
  // The result of get is dropped: a record without the key still loads, with the reset pattern.
  if (owner().is_empty()) file.get("weekrest", weekrest_);
  return TimecardSetting::read_fields(file);
}

}  // namespace tlv
