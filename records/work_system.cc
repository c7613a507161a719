#include "records/work_system.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "records/codes.h"
#include "records/timecard_setting.h"
#include "store/data_file.h"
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

std::array<KeyedField, 7> WorkSystem::time_fields() {
  return {{{"inrestbase", &inrestbase_},
           {"inresttime", &inresttime_},
           {"outrestbase", &outrestbase_},
           {"outresttime", &outresttime_},
           {"starttime", &starttime_},
           {"endtime", &endtime_},
           {"daychangetime", &daychangetime_}}};
}

int WorkSystem::set_field(const char* key, const char* text) {
  if (key_equals(key, "Name")) return name_.set(text);
  return set_keyed_field(key, text, time_fields());
}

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

void WorkSystem::clear() {
  name_.reset();
  starttime_.set("0900");
  endtime_.set("1800");
  daychangetime_.set("0400");
  inrestbase_.reset();
  inresttime_.reset();
  outrestbase_.reset();
  outresttime_.reset();
}

int WorkSystem::path(std::string& out) const {
  out = *id_text() == '\0' ? "timecard/setting" : str_path_with_id("timecard/worksystem", id()) + "/info";
  return 0;
}

int WorkSystem::write_fields(DataFile& file) {
  if (int rc = validate(); rc != 0) return rc;
  if (int rc = put_keyed_fields(file, time_fields()); rc != 0) return rc;
  if (*id_text() == '\0') return 0;
  return file.put_value("Name", name_);
}

int WorkSystem::read_fields(DataFile& file) {
  get_keyed_fields(file, time_fields());
  if (*id_text() != '\0') file.get("Name", name_);
  return 0;
}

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
