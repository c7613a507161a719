#include "schedule/calendar_settings.h"

#include <string>

#include "records/keyed_fields.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

// The integer setter, then a range; a number outside it stays stored.
int set_bounded(IntegerValue& v, const char* text, int lo, int hi) {
  if (int rc = v.set(text); rc != 0) return rc;
  const int n = v.as_int();
  return n >= lo && n <= hi ? 0 : kNotAllowed;
}

}  // namespace

// ---- CalendarSettings -----------------------------------------------------------

CalendarSettings::CalendarSettings() { CalendarSettings::clear(); }

void CalendarSettings::clear() {
  PagedListSetting::clear();
  sunday.set("0");
  holiday.set("1");
  infomation.set("1");
  disptotime.set("1");
  start.set("7");
  unit.set("10");
  openperm.set("1");
  reservlimit.reset();
  rowother.set("100");
  todo.set("1");
  gsync.set("0");
}

int CalendarSettings::set_field(const char* key, const char* text) {
  if (key == nullptr) return kUnknownKey;
  if (int rc = set_module_field(key, text); rc != kUnknownKey) return rc;
  if (key_equals(key, "start")) return set_bounded(start, text, 0, 23);
  if (key_equals(key, "reservlimit")) return set_bounded(reservlimit, text, 0, 24);
  FieldValue* value = keyed_field(key, keyed({{"sunday", &sunday},
                                              {"holiday", &holiday},
                                              {"infomation", &infomation},
                                              {"disptotime", &disptotime},
                                              {"toppage", &toppage},
                                              {"unit", &unit},
                                              {"openperm", &openperm},
                                              {"rowother", &rowother},
                                              {"todo", &todo},
                                              {"gsync", &gsync}}));
  return value != nullptr ? value->set(text) : PagedListSetting::set_field(key, text);
}

int CalendarSettings::load() {
  int rc = PagedListSetting::load();
  if (rc != 0 || is_system_record()) return rc;
  // A personal record holds none of the system's keys: they come from the
  // system record, which may be missing (the defaults then stand).
  std::string owner = this->owner().c_str();
  setting_set_user_id("");
  system_keys_only_ = true;
  {
    DataStore store;
    rc = store.open_read(*this);
    if (rc == 0) rc = store.rewind(*this);
    if (rc == 0) rc = store.read_current(*this);
  }
  system_keys_only_ = false;
  setting_set_user_id(owner.c_str());
  return rc == kMissing ? 0 : rc;
}

int CalendarSettings::write_fields(DataFile& file) {
  if (int rc = PagedListSetting::write_fields(file); rc != 0) return rc;
  if (int rc = put_keyed_fields(file, {{"sunday", &sunday},
                                       {"holiday", &holiday},
                                       {"infomation", &infomation},
                                       {"disptotime", &disptotime},
                                       {"toppage", &toppage},
                                       {"rowother", &rowother}});
      rc != 0) {
    return rc;
  }
  if (is_system_record()) {
    if (int rc = put_keyed_fields(file, {{"start", &start}, {"unit", &unit}, {"openperm", &openperm}, {"gsync", &gsync}});
        rc != 0) {
      return rc;
    }
  }
  if (int rc = file.put_value("todo", todo); rc != 0) return rc;
  return write_module_fields(file);
}

int CalendarSettings::read_fields(DataFile& file) {
  if (system_keys_only_) return read_system_keys(file);
  PagedListSetting::read_fields(file);
  int rc = get_keyed_fields(file, {{"sunday", &sunday},
                                   {"holiday", &holiday},
                                   {"disptotime", &disptotime},
                                   {"rowother", &rowother},
                                   {"toppage", &toppage}});
  if (is_system_record()) {
    if (int r = read_system_keys(file); rc == 0) rc = r;
  }
  if (int r = file.get("todo", todo); rc == 0) rc = r;
  if (int r = read_module_fields(file); rc == 0) rc = r;
  return rc;
}

int CalendarSettings::read_system_keys(DataFile& file) {
  file.get("save", keep_period());
  int rc = get_keyed_fields(file, {{"infomation", &infomation},
                                   {"start", &start},
                                   {"unit", &unit},
                                   {"openperm", &openperm},
                                   {"gsync", &gsync}});
  if (int r = read_module_system_keys(file); rc == 0) rc = r;
  return rc;
}

int CalendarSettings::set_module_field(const char*, const char*) { return kUnknownKey; }
int CalendarSettings::write_module_fields(DataFile&) { return 0; }
int CalendarSettings::read_module_fields(DataFile&) { return 0; }
int CalendarSettings::read_module_system_keys(DataFile&) { return 0; }

// ---- ScheduleSettings -----------------------------------------------------------

ScheduleSettings::ScheduleSettings() { ScheduleSettings::clear(); }

void ScheduleSettings::clear() {
  CalendarSettings::clear();
  Group.set("1");
  dupperm.set("1");
  othercolor.reset();
  toppage.set("schweekgrp");
}

int ScheduleSettings::path(std::string& out) const {
  return no_throw([&] {
    out = is_system_record() ? std::string("schedule/setting") : str_path_with_id("user", owner().as_int()) + "/schgen";
    return 0;
  });
}

int ScheduleSettings::set_module_field(const char* key, const char* text) {
  return set_keyed_field(key, text, {{"Group", &Group}, {"dupperm", &dupperm}, {"othercolor", &othercolor}});
}

int ScheduleSettings::write_module_fields(DataFile& file) {
  return put_keyed_fields(file, {{"Group", &Group}, {"dupperm", &dupperm}, {"othercolor", &othercolor}});
}

int ScheduleSettings::read_module_fields(DataFile& file) {
  return get_keyed_fields(file, {{"Group", &Group}, {"dupperm", &dupperm}, {"othercolor", &othercolor}});
}

// ---- FacilitySettings -----------------------------------------------------------

int TitleDisplayValue::set(const char* text) {
  if (int rc = CodeValue::set(text); rc != 0) return rc;
  if (field_text_is_0(*this) || field_text_is_1(*this) || field_text_is_2(*this)) return 0;
  CodeValue::set("0");
  return kNotAllowed;
}

FacilitySettings::FacilitySettings() { FacilitySettings::clear(); }

void FacilitySettings::clear() {
  CalendarSettings::clear();
  Group.reset();
  title.reset();
  datadel.set("1");
}

int FacilitySettings::path(std::string& out) const {
  return no_throw([&] {
    out = is_system_record() ? std::string("setubi/setting")
                             : str_path_with_id("user", owner().as_int()) + "/setubi/setting";
    return 0;
  });
}

int FacilitySettings::set_module_field(const char* key, const char* text) {
  return set_keyed_field(key, text, {{"Group", &Group}, {"title", &title}, {"datadel", &datadel}});
}

int FacilitySettings::write_module_fields(DataFile& file) {
  if (int rc = put_keyed_fields(file, {{"Group", &Group}, {"title", &title}}); rc != 0) return rc;
  if (!is_system_record()) return 0;
  if (int rc = file.put_int("reservlimit", reservlimit.as_int()); rc != 0) return rc;
  return file.put_value("datadel", datadel);
}

int FacilitySettings::read_module_fields(DataFile& file) {
  int rc = get_keyed_fields(file, {{"Group", &Group}, {"title", &title}});
  if (datadel.is_empty()) datadel.set("1");
  return rc;
}

int FacilitySettings::read_module_system_keys(DataFile& file) {
  int rc = get_keyed_fields(file, {{"reservlimit", &reservlimit}, {"datadel", &datadel}});
  if (datadel.is_empty()) datadel.set("1");
  return rc;
}

}  // namespace tlv
