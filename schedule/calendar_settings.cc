/*
 * Keeps the calendar settings by walking a constexpr table of keys per class for clearing,
 * setting, writing and reading. The shared table reaches the module's keys through virtual hooks,
 * behind which ScheduleSettings and FacilitySettings walk tables of their own. Conditions on the
 * entries decide whether a key takes part, judged by whether the object stands for the system
 * record and whether load() is in its second pass. That pass is marked by a flag on the object, so
 * both passes share the same read code.
 */
#include "schedule/calendar_settings.h"

#include <string>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

// The integer setter, then a range; a number outside it stays stored.
int set_bounded(IntegerValue& v, const char* text, int lo, int hi) {
  if (int rc = v.set(text); rc != 0) return rc;
  const int n = v.as_int();
  // Both ends belong to the range: for start, 0 and 23 pass while 24 is refused.
  return n >= lo && n <= hi ? 0 : kNotAllowed;
}

}  // namespace

// ---- CalendarSettings -----------------------------------------------------------

// A user's record holds none of the system record's keys; a system read
// (system_keys_only_) reads those keys alone. The module's keys are a part:
// set before the base's, written and read after the shared ones.
struct CalendarSettings::Fields {
  using C = CalendarSettings;
  static bool own(const C& c) { return c.reads_own_keys(); }
  static bool system_keys(const C& c) { return c.reads_system_keys(); }
  static bool of_system(const C& c) { return c.is_system_record(); }
  static int set_start(C& c, const char* text) { return set_bounded(c.start, text, 0, 23); }
  static int set_reservlimit(C& c, const char* text) { return set_bounded(c.reservlimit, text, 0, 24); }
  // The answer of get is dropped, so a save value it refuses cannot fail the read of the whole
  // record.
  static int read_save(C& c, DataFile& file) {
    file.get("save", c.keep_period());
    return 0;
  }

  // The order of the entries is the order of the lines in the written file. An entry read under
  // system_keys is passed over while a personal file is read, so unit=30 in such a file has no
  // effect. infomation has no write condition: a personal record writes it, yet its value is taken
  // from the system record.
  static constexpr FieldSpec<C> kSpecs[] = {
      part<C>({.set = [](C& c, const char* k, const char* t) { return c.set_module_field(k, t); }}),
      base_part<C, PagedListSetting, ReadFailure::Ignored>().read_if(own),
      part<C>({.read = read_save}).read_if(system_keys),
      field<&C::sunday>("sunday", Put::Value, "0").read_if(own),
      field<&C::holiday>("holiday", Put::Value, "1").read_if(own),
      field<&C::infomation>("infomation", Put::Value, "1").read_if(system_keys),
      field<&C::disptotime>("disptotime", Put::Value, "1").read_if(own),
      field<&C::toppage>("toppage", Put::Value, Clear::Keep).read_if(own),
      field<&C::rowother>("rowother", Put::Value, "100").read_if(own),
      field<&C::start>("start", Put::Value, "7").written_if(of_system).read_if(system_keys).set_by(set_start),
      field<&C::unit>("unit", Put::Value, "10").written_if(of_system).read_if(system_keys),
      field<&C::openperm>("openperm", Put::Value, "1").written_if(of_system).read_if(system_keys),
      field<&C::gsync>("gsync", Put::Value, "0").written_if(of_system).read_if(system_keys),
      // Written and read by the facility settings alone.
      field<&C::reservlimit>("reservlimit", Put::None).set_by(set_reservlimit),
      field<&C::todo>("todo", Put::Value, "1").read_if(own),
      part<C>({.write = [](C& c, DataFile& f) { return c.write_module_fields(f); },
               .read = [](C& c, DataFile& f) { return c.read_module_fields(f); }}),
  };
};

// A virtual call made during construction does not reach a derived override, so each derived
// constructor calls its own clear() again.
CalendarSettings::CalendarSettings() { CalendarSettings::clear(); }

void CalendarSettings::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int CalendarSettings::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

// A personal record takes two reads: the base's load, then a read of the system record for the
// system's keys alone. With unit=30 in the personal file and unit=15 in the system's, the first
// read skips unit and the second stores 15. If the first read fails, its code is returned and the
// second never starts.
int CalendarSettings::load() {
  int rc = PagedListSetting::load();
  if (rc != 0 || is_system_record()) return rc;
  // A personal record holds none of the system's keys: they come from the
  // system record, which may be missing (the defaults then stand).
  std::string owner = this->owner().c_str();
  // The object itself is turned to the system record here, which is why the owner was copied into
  // a string first.
  setting_set_user_id("");
  system_keys_only_ = true;
  {
    DataStore store;
    // Each step runs only if the one before answered 0, so rc keeps the first failure.
    rc = store.open_read(*this);
    if (rc == 0) rc = store.rewind(*this);
    if (rc == 0) rc = store.read_current(*this);
  }
  // No return lies between setting the flag and this line, so a failed read restores it too. Left
  // on, it would make later reads skip the record's own keys.
  system_keys_only_ = false;
  setting_set_user_id(owner.c_str());
  return rc == kMissing ? 0 : rc;
}

int CalendarSettings::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

// Every key is read; the first refused value's code is told.
int CalendarSettings::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read_reporting(*this, file); }

// The shared table asks this hook before its own keys, so a name the module lacks has to answer
// kUnknownKey for the shared keys to get their turn.
int CalendarSettings::set_module_field(const char*, const char*) { return kUnknownKey; }
int CalendarSettings::write_module_fields(DataFile&) { return 0; }
int CalendarSettings::read_module_fields(DataFile&) { return 0; }

// ---- ScheduleSettings -----------------------------------------------------------

struct ScheduleSettings::Fields {
  using S = ScheduleSettings;
  static bool own(const S& s) { return s.reads_own_keys(); }

  static constexpr FieldSpec<S> kSpecs[] = {
      field<&S::Group>("Group", Put::Value, "1").read_if(own),
      field<&S::dupperm>("dupperm", Put::Value, "1").read_if(own),
      field<&S::othercolor>("othercolor").read_if(own),
  };
};

ScheduleSettings::ScheduleSettings() { ScheduleSettings::clear(); }

void ScheduleSettings::clear() {
  CalendarSettings::clear();
  FieldTable<Fields::kSpecs>::clear(*this);
  // The shared table leaves toppage alone on a clear, so the schedule's default is set here, after
  // the base has cleared.
  toppage.set("schweekgrp");
}

// The path follows the owner held at the time of the call: user 5 gives the user's directory plus
// /schgen. This is how load() reaches another file by changing the owner.
int ScheduleSettings::path(std::string& out) const {
  return no_throw([&] {
    out = is_system_record() ? std::string("schedule/setting") : str_path_with_id("user", owner().as_int()) + "/schgen";
    return 0;
  });
}

int ScheduleSettings::set_module_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

int ScheduleSettings::write_module_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int ScheduleSettings::read_module_fields(DataFile& file) {
  return FieldTable<Fields::kSpecs>::read_reporting(*this, file);
}

// ---- FacilitySettings -----------------------------------------------------------

int TitleDisplayValue::set(const char* text) {
  // The text is stored before it is judged, so a refused title has already replaced the old one
  // and the field ends at "0", not at its former value.
  if (int rc = CodeValue::set(text); rc != 0) return rc;
  if (field_text_is_0(*this) || field_text_is_1(*this) || field_text_is_2(*this)) return 0;
  CodeValue::set("0");
  return kNotAllowed;
}

// The reservation limit and the data deletion switch are the system
// record's keys; a missing switch reads as on.
struct FacilitySettings::Fields {
  using F = FacilitySettings;
  static bool own(const F& f) { return f.reads_own_keys(); }
  static bool system_keys(const F& f) { return f.reads_system_keys(); }
  static bool of_system(const F& f) { return f.is_system_record(); }
  static int write_reservlimit(F& f, DataFile& file) { return file.put_int("reservlimit", f.reservlimit.as_int()); }
  static int read_reservlimit(F& f, DataFile& file) { return file.get("reservlimit", f.reservlimit); }
  // The entry that runs this has no read condition, so it takes part in both passes. It must
  // follow the datadel entry to see what the file gave: an empty datadel= becomes "1", a stored
  // "0" stays.
  static int default_datadel(F& f, DataFile&) {
    if (f.datadel.is_empty()) f.datadel.set("1");
    return 0;
  }

  static constexpr FieldSpec<F> kSpecs[] = {
      field<&F::Group>("Group").read_if(own),
      field<&F::title>("title").read_if(own),
      part<F>({.write = write_reservlimit, .read = read_reservlimit}).written_if(of_system).read_if(system_keys),
      field<&F::datadel>("datadel", Put::Value, "1").written_if(of_system).read_if(system_keys),
      part<F>({.read = default_datadel}),
  };
};

FacilitySettings::FacilitySettings() { FacilitySettings::clear(); }

void FacilitySettings::clear() {
  CalendarSettings::clear();
  FieldTable<Fields::kSpecs>::clear(*this);
}

int FacilitySettings::path(std::string& out) const {
  return no_throw([&] {
    out = is_system_record() ? std::string("setubi/setting")
                             : str_path_with_id("user", owner().as_int()) + "/setubi/setting";
    return 0;
  });
}

int FacilitySettings::set_module_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

int FacilitySettings::write_module_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int FacilitySettings::read_module_fields(DataFile& file) {
  return FieldTable<Fields::kSpecs>::read_reporting(*this, file);
}

}  // namespace tlv
