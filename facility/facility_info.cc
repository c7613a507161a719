#include "facility/codes.h"
#include "facility/facility_info.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "records/user_record.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/install_paths.h"
#include "store/record_bases.h"

namespace tlv {

namespace {

constexpr const char* kManageGroup = "managegroup";
constexpr const char* kHolidayUse = "holidayuse";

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

// The rules of a facility and of a facility group, checked as the keys are
// written: the window before its times, usetime 1..12 hours before it and
// reservlimit 0..24 months before it.
template <class R>
int check_window_of(R& r, DataFile&) {
  return check_window(r.start_time(), r.end_time());
}
template <class R>
int check_use_time(R& r, DataFile&) {
  return check_range(r.use_time(), 1, 12, kFacilityUseTimeRange);
}
template <class R>
int check_limit(R& r, DataFile&) {
  return check_range(r.reservation_limit(), 0, 24, kFacilityLimitRange);
}
template <class R>
int check_named(R& r, DataFile&) {
  return r.name().is_empty() ? kRequiredEmpty : 0;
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

// Every key is written, an empty value as an empty line: empty rules mean
// that the group's or the module's rule applies. Every field is read, the
// first refused value told; the holiday use and the managing groups are
// read last.
struct FacilityInfo::Fields {
  using F = FacilityInfo;

  static int set_id(F& r, const char* key, const char* text) {
    if (!key_equals(key, "id")) return kUnknownKey;
    IntegerValue number;
    if (int rc = number.set(text); rc != 0) return rc;
    return r.set_id_text(text);
  }
  // An empty text adds nothing.
  static int add_manager(F& r, const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    IdValue group;
    if (int rc = group.set(text); rc != 0) return rc;
    return r.managing_groups_.add_id(group.as_int(), false);
  }
  // Facilities stored before the holiday rule existed may be booked on holidays.
  static int read_holiday_use(F& r, DataFile& file) {
    FieldValue holiday;
    file.get(kHolidayUse, holiday);
    if (holiday.is_empty()) {
      r.holiday_use_.set("1");
      return 0;
    }
    return r.holiday_use_.set(holiday.c_str());
  }
  static int read_managers(F& r, DataFile& file) {
    const int rc = r.managing_groups_.read_sub_object_items(file, kManageGroup);
    r.managing_groups_.remove_id(0);
    return rc;
  }

  static constexpr FieldSpec<F> kSpecs[] = {
      part<F>({.set = set_id, .write = check_named<F>}),
      field<&F::name_>("Name", Put::Text),
      field<&F::memo_>("memo", Put::Text),
      field<&F::assigned_group_>("assigngroup", Put::Integer),
      id_list<&F::managing_groups_>(kManageGroup, false).set_by(add_manager).read_if(never<F>),
      part<F>({.write = check_window_of<F>}),
      field<&F::start_time_>("starttime", Put::Text),
      field<&F::end_time_>("endtime", Put::Text),
      part<F>({.write = check_use_time<F>}),
      field<&F::use_time_>("usetime", Put::Text),
      part<F>({.write = check_limit<F>}),
      field<&F::reservation_limit_>("reservlimit", Put::Text),
      field<&F::holiday_use_>(kHolidayUse, Put::Text).read_if(never<F>),
      part<F>({.read = read_holiday_use}),
      part<F>({.read = read_managers}),
  };
};

int FacilityInfo::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

const char* FacilityInfo::display_text() const { return name_or_nothing(name_); }

void FacilityInfo::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int FacilityInfo::path(std::string& out) const {
  if (id_text()[0] == '\0') return kNoOwner;
  out = str_path_with_id("setubi/plant", id()) + "/info";
  return 0;
}

int FacilityInfo::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int FacilityInfo::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read_reporting(*this, file); }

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

// The facility list is read but not written; the group's index is neither.
// Every field is read, the first refused value told.
struct FacilityGroupInfo::Fields {
  using G = FacilityGroupInfo;

  static constexpr FieldSpec<G> kSpecs[] = {
      part<G>({.clear = [](G& r) { r.group_index_.clear(); }, .write = check_named<G>}),
      field<&G::name_>("Name", Put::Text),
      id_list<&G::facilities_>("plant", false, ReadFailure::Stops, Settable::No).written_if(never<G>),
      part<G>({.write = check_window_of<G>}),
      field<&G::start_time_>("starttime", Put::Text),
      field<&G::end_time_>("endtime", Put::Text),
      part<G>({.write = check_use_time<G>}),
      field<&G::use_time_>("usetime", Put::Text),
      part<G>({.write = check_limit<G>}),
      field<&G::reservation_limit_>("reservlimit", Put::Text),
  };
};

int FacilityGroupInfo::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

const char* FacilityGroupInfo::display_text() const { return name_or_nothing(name_); }

void FacilityGroupInfo::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int FacilityGroupInfo::path(std::string& out) const {
  if (id_text()[0] == '\0') return kNoOwner;
  out = str_path_with_id("setubi/group", id()) + "/info";
  return 0;
}

int FacilityGroupInfo::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int FacilityGroupInfo::read_fields(DataFile& file) {
  return FieldTable<Fields::kSpecs>::read_reporting(*this, file);
}

// ---- FacilityAccess ---------------------------------------------------------------

int FacilityAccess::path(std::string& out) const {
  if (owner_key().is_empty()) return kNoOwner;
  out = str_path_with_id("setubi/plant", owner_key().as_int()) + "/pltacc";
  return 0;
}

}  // namespace tlv
