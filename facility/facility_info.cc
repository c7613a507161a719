#include "facility/codes.h"
#include "facility/facility_info.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "records/keyed_fields.h"
#include "records/user_record.h"
#include "store/data_file.h"
#include "store/install_paths.h"
#include "store/record_bases.h"

namespace tlv {

namespace {

constexpr const char* kManageGroup = "managegroup";

// The daily window: an end needs a start and may not lie before it.
int check_window(const TimeValue& start, const TimeValue& end) {
  if (!end.is_empty() && start.is_empty()) return kFacilityEndWithoutStart;
  if (!start.is_empty() && !end.is_empty() && end.as_int() < start.as_int()) return kFacilityEndBeforeStart;
  return 0;
}

// A set range value must be an integer (the integer rule's codes) within
// [low, high], else `range_code`.
int check_range(const TextValue64& value, int low, int high, int range_code) {
  if (value.is_empty()) return 0;
  IntegerValue number;
  if (int rc = number.set(value.c_str()); rc != 0) return rc;
  const int n = number.as_int();
  return n < low || n > high ? range_code : 0;
}

// Every key is written, an empty value as an empty line: empty rules mean
// that the group's or the module's rule applies.
int put_line(DataFile& file, std::string_view key, const FieldValue& value) {
  return file.put(key, value.c_str(), false);
}

// The window, then usetime 1..12 hours and reservlimit 0..24 months.
int check_rules(const TimeValue& start, const TimeValue& end, const TextValue64& use_time,
                const TextValue64& limit, DataFile& file) {
  if (int rc = check_window(start, end); rc != 0) return rc;
  if (int rc = put_line(file, "starttime", start); rc != 0) return rc;
  if (int rc = put_line(file, "endtime", end); rc != 0) return rc;
  if (int rc = check_range(use_time, 1, 12, kFacilityUseTimeRange); rc != 0) return rc;
  if (int rc = put_line(file, "usetime", use_time); rc != 0) return rc;
  if (int rc = check_range(limit, 0, 24, kFacilityLimitRange); rc != 0) return rc;
  return put_line(file, "reservlimit", limit);
}

bool lists_id(const DataObjectList& list, int id) { return !list.not_contains(id); }

// Loads a per-user or per-group list; a missing file is an empty list.
int load_list(DataObjectList& list) {
  int rc = list.load();
  return rc == kMissing ? 0 : rc;
}

}  // namespace

// ---- FacilityInfo ---------------------------------------------------------------

FacilityInfo::FacilityInfo() { FacilityInfo::clear(); }

int FacilityInfo::set_field(const char* key, const char* text) {
  if (key_equals(key, "id")) {
    IntegerValue number;
    if (int rc = number.set(text); rc != 0) return rc;
    return set_id_text(text);
  }
  if (key_equals(key, kManageGroup)) {
    if (text == nullptr || text[0] == '\0') return 0;
    IdValue group;
    if (int rc = group.set(text); rc != 0) return rc;
    return managing_groups_.add_id(group.as_int(), false);
  }
  return set_keyed_field(key, text,
                         {{"Name", &name_},
                          {"memo", &memo_},
                          {"assigngroup", &assigned_group_},
                          {"starttime", &start_time_},
                          {"endtime", &end_time_},
                          {"usetime", &use_time_},
                          {"reservlimit", &reservation_limit_},
                          {"holidayuse", &holiday_use_}});
}

const char* FacilityInfo::display_text() const { return name_or_nothing(name_); }

void FacilityInfo::clear() {
  name_.reset();
  memo_.reset();
  assigned_group_.reset();
  managing_groups_.clear();
  use_time_.reset();
  reservation_limit_.reset();
  start_time_.reset();
  end_time_.reset();
  holiday_use_.reset();
}

int FacilityInfo::path(std::string& out) const {
  if (id_text()[0] == '\0') return kNoOwner;
  out = str_path_with_id("setubi/plant", id()) + "/info";
  return 0;
}

int FacilityInfo::write_fields(DataFile& file) {
  if (name_.is_empty()) return kRequiredEmpty;
  if (int rc = put_line(file, "Name", name_); rc != 0) return rc;
  if (int rc = put_line(file, "memo", memo_); rc != 0) return rc;
  if (int rc = file.put_int("assigngroup", assigned_group_.as_int()); rc != 0) return rc;
  if (int rc = managing_groups_.write_sub_object_ids(file, kManageGroup, false); rc != 0) return rc;
  if (int rc = check_rules(start_time_, end_time_, use_time_, reservation_limit_, file); rc != 0) return rc;
  return put_line(file, "holidayuse", holiday_use_);
}

int FacilityInfo::read_fields(DataFile& file) {
  int first = get_keyed_fields(file, {{"Name", &name_},
                                      {"memo", &memo_},
                                      {"assigngroup", &assigned_group_},
                                      {"starttime", &start_time_},
                                      {"endtime", &end_time_},
                                      {"usetime", &use_time_},
                                      {"reservlimit", &reservation_limit_}});
  // Facilities stored before the holiday rule existed may be booked on holidays.
  FieldValue holiday;
  file.get("holidayuse", holiday);
  if (holiday.is_empty()) {
    holiday_use_.set("1");
  } else if (int rc = holiday_use_.set(holiday.c_str()); rc != 0 && first == 0) {
    first = rc;
  }
  if (int rc = managing_groups_.read_sub_object_items(file, kManageGroup); rc != 0 && first == 0) first = rc;
  managing_groups_.remove_id(0);
  return first;
}

int FacilityInfo::check_admins(const UserRecord* user, const DataObjectList* wanted, const DataObjectList* previous,
                               DataObjectList* admin_groups) {
  if (user == nullptr || user->is_administrator()) return 0;

  FacilityAdminGroupList loaded;
  if (admin_groups == nullptr) {
    if (int rc = loaded.set_id_text(user->id_text()); rc != 0) return rc;
    if (int rc = load_list(loaded); rc != 0) return rc;
    admin_groups = &loaded;
  }
  FacilityAdminList everything;
  everything.set_id(0);
  if (int rc = load_list(everything); rc != 0) return rc;
  if (lists_id(everything, user->id())) return 0;

  if (wanted != nullptr) {
    bool any_own = false;
    for (int i = 0; i < wanted->count(); ++i) {
      const DataObject* g = wanted->item(i);
      if (g == nullptr) continue;
      const bool own = lists_id(*admin_groups, g->id());
      any_own = any_own || own;
      // A group the user does not administer may stay, but not be added.
      if (!own && (previous == nullptr || !lists_id(*previous, g->id()))) return kFacilityNoAdminGroup;
    }
    if (!any_own) return kFacilityNoAdminGroup;
  }
  if (previous != nullptr) {
    if (wanted != nullptr) {
      for (int i = 0; i < previous->count(); ++i) {
        const DataObject* g = previous->item(i);
        if (g == nullptr || lists_id(*wanted, g->id())) continue;
        if (!lists_id(*admin_groups, g->id())) return kFacilityDropsOthersGroup;
      }
    } else if (previous->disjoint(*admin_groups)) {
      return kFacilityDropsOthersGroup;
    }
  }
  return 0;
}

// ---- Lists ------------------------------------------------------------------------

int FacilityList::path(std::string& out) const {
  out = "setubi/plant/index";
  return 0;
}

int FacilityList::index_item_count(DataFile& file) { return index_count_without_lastid(file); }

std::unique_ptr<DataObject> FacilityList::new_item() { return new_list_member<FacilityInfo>(); }

bool FacilityList::drop_item(DataObject& member) {
  if (group_ == nullptr || filter_.is_empty()) return false;
  return !lists_id(group_->group_index(), member.id());
}

int FacilityGroupIndex::path(std::string& out) const {
  const std::string dir = id() == 0 ? std::string("group/nogroup") : str_path_with_id("group", id());
  out = dir + "/setubi/index";
  return 0;
}

int FacilityGroupIndex::write_fields(DataFile& file) { return write_item_lines(*this, file); }

std::unique_ptr<DataObject> FacilityGroupIndex::new_item() { return new_list_member<FacilityInfo>(); }

// ---- FacilityGroupInfo ------------------------------------------------------------

FacilityGroupInfo::FacilityGroupInfo() { FacilityGroupInfo::clear(); }

int FacilityGroupInfo::set_field(const char* key, const char* text) {
  return set_keyed_field(key, text,
                         {{"Name", &name_},
                          {"starttime", &start_time_},
                          {"endtime", &end_time_},
                          {"usetime", &use_time_},
                          {"reservlimit", &reservation_limit_}});
}

const char* FacilityGroupInfo::display_text() const { return name_or_nothing(name_); }

void FacilityGroupInfo::clear() {
  name_.reset();
  facilities_.clear();
  group_index_.clear();
  use_time_.reset();
  reservation_limit_.reset();
  start_time_.reset();
  end_time_.reset();
}

int FacilityGroupInfo::path(std::string& out) const {
  if (id_text()[0] == '\0') return kNoOwner;
  out = str_path_with_id("setubi/group", id()) + "/info";
  return 0;
}

int FacilityGroupInfo::write_fields(DataFile& file) {
  if (name_.is_empty()) return kRequiredEmpty;
  if (int rc = put_line(file, "Name", name_); rc != 0) return rc;
  return check_rules(start_time_, end_time_, use_time_, reservation_limit_, file);
}

int FacilityGroupInfo::read_fields(DataFile& file) {
  int first = 0;
  if (int rc = file.get("Name", name_); rc != 0) first = rc;
  if (int rc = facilities_.read_sub_object_items(file, "plant"); rc != 0 && first == 0) first = rc;
  if (int rc = get_keyed_fields(file, {{"starttime", &start_time_},
                                       {"endtime", &end_time_},
                                       {"usetime", &use_time_},
                                       {"reservlimit", &reservation_limit_}});
      rc != 0 && first == 0)
    first = rc;
  return first;
}

// ---- FacilityAccess ---------------------------------------------------------------

int FacilityAccess::path(std::string& out) const {
  if (owner_key().is_empty()) return kNoOwner;
  out = str_path_with_id("setubi/plant", owner_key().as_int()) + "/pltacc";
  return 0;
}

}  // namespace tlv
