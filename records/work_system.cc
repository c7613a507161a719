#include "records/work_system.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "records/codes.h"
#include "records/timecard_setting.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/install_paths.h"
#include "store/record_bases.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr int kMaxRestMinutes = 360;

int byte_order(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Trims trailing blanks, CR and LF from the stored value itself; true when
// what is left is an integer.
bool trim_integer(FieldValue& value) {
  std::string text = value.c_str();
  const bool integer = str_is_integer(text);
  if (text.size() != value.length()) value.set(text.c_str());
  return integer;
}

// A rest rule: a rest time in minutes taken within a base period; both set
// or both empty.
int check_rest_rule(FieldValue& base, FieldValue& time) {
  if (base.is_empty() && time.is_empty()) return 0;
  if (base.is_empty() || time.is_empty()) return kRestRuleHalfSet;
  const bool base_ok = trim_integer(base);
  const bool time_ok = trim_integer(time);
  if (!base_ok || !time_ok) return kRestNotInteger;
  const int minutes = time.as_int();
  if (minutes < 0 || minutes > kMaxRestMinutes || base.as_int() < 0) return kRestOutOfRange;
  if (minutes > base.as_int()) return kRestOverBase;
  return 0;
}

std::optional<std::string>& cached_day_change() {
  static std::optional<std::string> day_change;
  return day_change;
}

// The default work system's day change in the system's timecard settings,
// read once: later changes of the file are not seen by this process.
std::string system_day_change() {
  std::optional<std::string>& cached = cached_day_change();
  if (cached) return *cached;
  // Whatever the load leaves (the default "0400" when the file is missing).
  TimecardSetting system;
  system.load();
  cached = system.work_system().daychangetime().c_str();
  return *cached;
}

}  // namespace

WorkSystem::WorkSystem() { WorkSystem::clear(); }

// The name is stored only in a work system's own file, not in the
// default's (the timecard settings).
struct WorkSystem::Fields {
  static int set_name(WorkSystem& r, const char* key, const char* text) {
    return key_equals(key, "Name") ? r.name_.set(text) : kUnknownKey;
  }
  static int write_name(WorkSystem& r, DataFile& file) {
    return *r.id_text() == '\0' ? 0 : file.put_value("Name", r.name_);
  }
  static int read_name(WorkSystem& r, DataFile& file) {
    if (*r.id_text() != '\0') file.get("Name", r.name_);
    return 0;
  }

  static constexpr FieldSpec<WorkSystem> kSpecs[] = {
      field<&WorkSystem::inrestbase_>("inrestbase"),
      field<&WorkSystem::inresttime_>("inresttime"),
      field<&WorkSystem::outrestbase_>("outrestbase"),
      field<&WorkSystem::outresttime_>("outresttime"),
      field<&WorkSystem::starttime_>("starttime", Put::Value, "0900"),
      field<&WorkSystem::endtime_>("endtime", Put::Value, "1800"),
      field<&WorkSystem::daychangetime_>("daychangetime", Put::Value, "0400"),
      part<WorkSystem>(
          {.set = set_name, .clear = [](WorkSystem& r) { r.name_.reset(); }, .write = write_name, .read = read_name}),
  };
};

int WorkSystem::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

int WorkSystem::load_by_id(int id) {
  if (id == 0) return DataObject::load();
  int rc = DataObject::load_by_id(id);
  if (rc != kMissing) return rc;
  // No file of its own: the default work system's times, under the id asked for.
  set_id_text("");
  rc = DataObject::load();
  set_id(id);
  return rc;
}

void WorkSystem::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int WorkSystem::path(std::string& out) const {
  out = *id_text() == '\0' ? "timecard/setting" : str_path_with_id("timecard/worksystem", id()) + "/info";
  return 0;
}

int WorkSystem::write_fields(DataFile& file) {
  if (int rc = validate(); rc != 0) return rc;
  return FieldTable<Fields::kSpecs>::write(*this, file);
}

int WorkSystem::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int WorkSystem::join_time(const char* key, const char* hour, const char* minute) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d", int_reading(hour), int_reading(minute));
  return set_field(key, text);
}

int WorkSystem::validate() {
  if (timecard_check_work_times(starttime_.c_str(), endtime_.c_str(), daychangetime_.c_str()) == 1 ||
      starttime_.compare(daychangetime_.c_str()) == 0 || endtime_.compare(daychangetime_.c_str()) == 0)
    return kWorkTimesRefused;
  if (int rc = check_rest_rule(inrestbase_, inresttime_); rc != 0) return rc;
  return check_rest_rule(outrestbase_, outresttime_);
}

int timecard_check_work_times(const char* start, const char* end, const char* day_change) {
  std::string system;
  if (day_change == nullptr || *day_change == '\0') {
    system = system_day_change();
    day_change = system.c_str();
  }
  const std::string_view s = start == nullptr ? "" : start;
  const std::string_view e = end == nullptr ? "" : end;
  const std::string_view d = day_change;
  if (s.empty()) return e.empty() ? 0 : -1;
  if (e.empty()) return 1;
  if (s == d) return e == d ? 0 : -1;
  if (e == d) return 1;
  const bool start_next_day = s < d;
  const bool end_next_day = e < d;
  if (start_next_day != end_next_day) return start_next_day ? 1 : -1;
  return byte_order(s, e);
}

void timecard_reset_day_change_cache() { cached_day_change().reset(); }

}  // namespace tlv
