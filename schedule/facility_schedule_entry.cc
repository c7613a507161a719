/*
 * Gives a schedule entry the behaviour of a facility reservation: where it is stored, how it is
 * copied to users and groups, and when a booking is refused. check_rules tests opening hours and
 * length; check_on_add, check_on_modify and check_on_remove deal between them with holidays and
 * past reservations. They rest on rules_apply, which answers 1 for a user bound by the rules and 0
 * for an exempt one. Facility records, settings and holidays are cached in a single RuleState that
 * facility_rules_reset empties. The holiday check settles a date range, widens the cached set to
 * cover it, then picks a test by the kind of entry.
 */
#include "schedule/facility_schedule_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "records/app_config.h"
#include "records/catalog.h"
#include "records/week_holiday_setting.h"
#include "records/shutdown_hook.h"
#include "records/user_record.h"
#include "schedule/calendar_settings.h"
#include "facility/facility_info.h"
#include "schedule/schedule_index.h"
#include "schedule/schedule_values.h"
#include "schedule/schedule_occurrences.h"
#include "schedule/sync_group_schedule_entry.h"
#include "schedule/user_schedule_entry.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/dates.h"
#include "store/field_table.h"
#include "store/install_paths.h"
#include "store/sjis.h"
#include "schedule/holiday_calendar.h"

namespace tlv {

// Turns the refusals of the general schedule entry into the facility's own codes. Any other value,
// 0 included, passes through unchanged, so a result can be wrapped without testing it first.
int facility_refusal(int rc) {
  switch (rc) {
    case kEntryNot10Minutes: return kFacilityNot10Minutes;
    case kEntryNot15Minutes: return kFacilityNot15Minutes;
    case kEntryNotUnit: return kFacilityNotUnit;
    case kEntryNot5Minutes: return kFacilityNot5Minutes;
    case kEntryPrivateRefused: return kFacilityPrivateRefused;
    default: return rc;
  }
}

namespace {


// What the rules keep for one process (one request).
struct RuleState {
  // Cleared by clear_rule_flag and set again when the state is reset, since a fresh RuleState
  // starts with true.
  bool enabled = true;
  std::unique_ptr<FacilityAdminGroupList> admin_groups;
  int admin_user = 0;  // whose list admin_groups is
  std::unique_ptr<FacilityInfo> facility;
  int facility_id = 0;
  std::unique_ptr<FacilityGroupInfo> group;
  int group_id = 0;
  std::unique_ptr<FacilitySettings> settings;
  std::unique_ptr<WeekHolidaySetting> week;
  // Set after a successful load, so a failed one is tried again at the next use.
  bool week_loaded = false;
  std::unique_ptr<DataObjectList> holidays;
  // First and last day that holidays covers, as YYYYMMDD text, so that comparing the strings
  // compares the dates. They have a meaning once holidays is set.
  std::string from, to;
};

void reset_rule_state();

RuleState& rule_state() {
  static RuleState state;
  // The request's shut-down clears it, so that a process serving several
  // requests never answers one request's records for another. Asked at each
  // use until the request layer takes the step.
  static bool handed = false;
  if (!handed) handed = shutdown_hook_add_step(reset_rule_state);
  return state;
}

// Assigning a fresh state frees the cached records and turns the rules back on. Pointers and
// references into the old state are dead afterwards.
void reset_rule_state() { rule_state() = RuleState(); }

bool lists_id(const DataObjectList& list, int id) { return !list.not_contains(id); }

// A record that was never saved counts as one with nothing filled in; other load errors are passed
// on.
int load_or_empty(DataObject& record) {
  const int rc = record.load();
  return rc == kMissing ? 0 : rc;
}

// "%s%04d" of a date and a time (empty: 0).
std::string moment(const char* date, const FieldValue& time) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.8s%04d", date, time.is_empty() ? 0 : int_reading(time.c_str()));
  return buf;
}

bool in_set(const DataObjectList& set, int day) { return !set.not_contains(day); }

// The yearly holidays of the years first..last into the set.
int add_year_holidays(int first, int last, DataObjectList& set) {
  for (int y = first; y <= last; ++y) {
    HolidayList list;
    const int rc = holiday_load_period(list, std::to_string(y).c_str(), nullptr);
    if (rc != 0 && rc != kMissing && rc != kNoHolidayData) return rc;
    for (const auto& item : list.items()) {
      const auto* h = dynamic_cast<const HolidayList*>(item.get());
      if (h == nullptr || h->md().is_empty()) continue;
      // The day becomes a number that is also its id in the set: May 3 of 2024 is 2024 * 10000 + 5
      // * 100 + 3 = 20240503.
      if (int added = set.add_id(y * 10000 + h->md().month() * 100 + h->md().day(), false); added != 0) return added;
    }
  }
  return 0;
}

}  // namespace

bool facility_rules_enabled() { return rule_state().enabled; }

void facility_rules_reset() { reset_rule_state(); }

// The base class is destroyed after own_settings_, so its pointer must not be left aimed at
// settings that are already freed. Settings the caller attached are not touched.
FacilityScheduleEntry::~FacilityScheduleEntry() {
  if (own_settings_ && settings == own_settings_.get()) settings = nullptr;
}

// ---- Fields and paths ---------------------------------------------------------------

// The schedule entry is a part whose codes become the facility's; the place
// and the other text follow it, then a reservation must carry something.
// A read or a posted level marks the level given.
struct FacilityScheduleEntry::Fields {
  using F = FacilityScheduleEntry;

  static bool detailed(const F& f) { return !f.summary_only && f.load_details(); }
  // The schedule entry holds, sets and clears these two.
  static FieldValue& entry_place(F& f) { return f.place; }
  static FieldValue& entry_other(F& f) { return f.other; }
  // Remembers that a level was given, even if its value is the default, because
  // check_carries_something counts that as content. A refused value does not mark it.
  static int set_entry(F& f, const char* key, const char* text) {
    const int rc = f.ScheduleEntry::set_field(key, text);
    if (rc == 0 && key != nullptr && std::strcmp(key, "level") == 0) f.level_given_ = true;
    return rc;
  }
  static void clear_entry(F& f) {
    f.ScheduleEntry::clear();
    f.level_given_ = false;
  }
  // Times are completed before the base part writes them. Refusals of that part are translated to
  // facility codes, while an error from complete_times goes back as it is.
  static int write_entry(F& f, DataFile& file) {
    if (int rc = f.complete_times(); rc != 0) return rc;
    return facility_refusal(f.ScheduleEntry::write_fields(file));
  }
  static int read_entry(F& f, DataFile& file) {
    f.level_given_ = true;
    return f.ScheduleEntry::read_fields(file);
  }
  // Writes no field; it stands last in the table to refuse an empty reservation. One filled item
  // is enough to pass: an event of "--" with a memo is accepted, the same event with nothing else
  // gives kReservationEmpty. Copies pass regardless, and so do entries read from a file, since
  // reading marks the level as given.
  static int check_carries_something(F& f, DataFile&) {
    const bool carries_nothing = std::string(f.event.c_str()) == "--" && f.detail.is_empty() && f.memo.is_empty() &&
                                 f.iconno.as_int() == 0 && !field_text_is_2(f.rankflg) &&
                                 !field_text_is_2(f.reserve) && !field_text_is_1(f.flag) && !f.level_given_ &&
                                 !f.is_copy;
    return carries_nothing ? kReservationEmpty : 0;
  }

  // The order is the order of work: the base entry first, then place and other, then the check.
  // The two texts are read when the entry is not a summary and its details can be loaded, and
  // setting or clearing them is left to the base part.
  static constexpr FieldSpec<F> kSpecs[] = {
      part<F>({.set = set_entry, .clear = clear_entry, .write = write_entry, .read = read_entry}),
      field_by<F>("place", entry_place, Put::Value, Clear::Keep, Settable::No).read_if(detailed).read_by_get(),
      field_by<F>("other", entry_other, Put::Value, Clear::Keep, Settable::No).read_if(detailed).read_by_get(),
      part<F>({.write = check_carries_something}),
  };
};

int FacilityScheduleEntry::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int FacilityScheduleEntry::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

// The level mark exists in facility entries alone, so taking the state of another kind of entry
// leaves this one's mark as it was.
int FacilityScheduleEntry::take_state(const ScheduleEntry& other) {
  if (int rc = ScheduleEntry::take_state(other); rc != 0) return rc;
  if (const auto* o = dynamic_cast<const FacilityScheduleEntry*>(&other)) level_given_ = o->level_given_;
  return 0;
}

void FacilityScheduleEntry::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int FacilityScheduleEntry::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

// Owner 12 gives "setubi/plant/12/schedule". Without an owner there is no directory to name, hence
// the refusal; running out of memory while building the text becomes a return code through
// no_throw.
int FacilityScheduleEntry::path(std::string& out) const {
  if (owner_id.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = "setubi/plant/" + std::string(owner_id.c_str()) + "/schedule";
    return 0;
  });
}

// The entry's id is added to the schedule path, so entry 345 of owner 12 has its own directory
// "setubi/plant/12/schedule/345" below the application's files.
int FacilityScheduleEntry::attachment_dir(std::string& out) const {
  if (owner_id.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = app_file_path("setubi/plant/" + std::string(owner_id.c_str()) + "/schedule/" + std::to_string(id()));
    return 0;
  });
}

// The new entry gets the same owner, because its path depends on it, and the same copy and retry
// marks. Null stands for a refused owner as well as for lack of memory.
std::unique_ptr<DataObject> FacilityScheduleEntry::new_empty() const {
  try {
    auto e = std::make_unique<FacilityScheduleEntry>();
    if (e->set_owner(owner_id.c_str()) != 0) return nullptr;
    e->is_copy = is_copy;
    e->store_retry = store_retry;
    return e;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<DataObject> FacilityScheduleEntry::new_index() const {
  try {
    auto index = std::make_unique<FacilityScheduleIndex>();
    if (index->set_owner(owner_id.c_str()) != 0) return nullptr;
    return index;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---- Copies -------------------------------------------------------------------------

int FacilityScheduleEntry::make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill,
                                     bool keep) {
  const bool made = !holder;
  int rc = 0;
  if (sched_one_letter(kind, 'p')) {
    rc = prepare_copy(fill ? this : nullptr, &holder, keep);
  } else if (sched_one_letter(kind, 'u') || sched_one_letter(kind, 'g')) {
    try {
      if (made && sched_one_letter(kind, 'u')) holder = std::make_unique<UserScheduleEntry>();
      if (made && sched_one_letter(kind, 'g')) holder = std::make_unique<SyncGroupScheduleEntry>(false, false, false);
    } catch (const std::bad_alloc&) {
      holder.reset();
      return kNoMemory;
    }
    // An entry handed in by the caller is marked as a copy too, not just one made here.
    holder->is_copy = true;
    if (fill) rc = copy_from(*this, holder.get());
  } else {
    return kMissingArgument;
  }
  if (rc == 0) {
    holder->store_retry = store_retry;
  }
  // Records where the copy came from: type "p", the id of this reservation and its facility. With
  // keep set, the origin the copy already carries must survive, so the three fields are left
  // alone.
  if (rc == 0 && fill && !keep) {
    rc = holder->srctype.set("p");
    if (rc == 0) rc = holder->srcsid.set(id_text());
    if (rc == 0) rc = holder->srctarget.set(owner_id.c_str());
  }
  // On failure an entry made here is dropped, but one the caller passed in stays in the holder,
  // possibly half filled.
  if (rc != 0 && made) holder.reset();
  return rc;
}

// A reservation has no personal attributes: the mode changes nothing.
int FacilityScheduleEntry::prepare_copy(const ScheduleEntry* source, std::unique_ptr<ScheduleEntry>* holder,
                                        bool) {
  if (holder == nullptr) return kMissingArgument;
  const bool made = !*holder;
  if (made) {
    // The copy mark is set before the contents are copied in. An entry that was already in the
    // holder keeps the mark it has.
    holder->reset(new (std::nothrow) FacilityScheduleEntry());
    if (!*holder) return kNoMemory;
    (*holder)->is_copy = true;
  }
  const int rc = source != nullptr ? source->copy_from(*source, holder->get()) : 0;
  if (rc != 0 && made) holder->reset();
  return rc;
}

// Puts this facility among the entry's own participants unless it is there already. With copy_id
// the id of this entry goes into psids as well, the list that runs beside pids.
int FacilityScheduleEntry::list_owner_in(bool copy_id) {
  if (owner_id.is_empty()) return kNoOwner;
  if (pids.find_by_id(owner_id.as_int()) == nullptr) {
    if (int rc = pids.add_id(owner_id.as_int(), false); rc != 0) return rc;
  }
  return copy_id ? psids.add_id(id(), true) : 0;
}

void FacilityScheduleEntry::unlist_owner_from(ScheduleEntry& other) {
  for (int i = 0; i < other.pids.count(); ++i) {
    const DataObject* member = other.pids.item(i);
    if (member == nullptr || owner_id.is_empty() || member->id() != owner_id.as_int()) continue;
    // pids and psids are parallel lists: the same position in both belongs to the same facility.
    // Removing from one alone would pair the later facilities with the wrong copy ids.
    other.pids.remove_at(i);
    other.psids.remove_at(i);
    return;
  }
}

void FacilityScheduleEntry::remove_owner_from_own_list() {
  if (!owner_id.is_empty()) pids.remove_id(owner_id.as_int());
}

// Leaves out unchanged when there is no owner or its record cannot be loaded, so the caller should
// preset a fallback.
void FacilityScheduleEntry::owner_name(std::string& out) const {
  FacilityInfo facility;
  if (owner_id.is_empty() || facility.load_by_id(owner_id.as_int()) != 0) return;
  no_throw([&] {
    out = facility.display_text();
    return 0;
  });
}

// The message line names the facility that is booked already.
void FacilityScheduleEntry::report_copy_conflict(const ScheduleEntry& copy) {
  FacilityInfo facility;
  if (copy.owner_id.is_empty() || facility.load_by_id(copy.owner_id.as_int()) != 0) {
    const char* text = msg_text("schnogetother");
    app_set_message(0, text != nullptr ? text : "");
    return;
  }
  no_throw([&] {
    std::string name = facility.display_text();
    // Shift_JIS has two-byte characters, and a plain cut at 128 bytes could split one and garble
    // the rest of the line.
    sjis_truncate(name, 128);
    std::string line;
    msg_format("schplantdup", name.c_str(), line, 256);
    app_set_message(0, line.c_str());
    return 0;
  });
}

// ---- Settings, registration through a user, rights -------------------------------------------

CalendarSettings* FacilityScheduleEntry::open_schedule_settings() {
  // Only settings the caller gave count: those the rules attached are the
  // facility module's own.
  if (settings == nullptr || settings == own_settings_.get()) return nullptr;
  std::unique_ptr<ScheduleSettings> s(new (std::nothrow) ScheduleSettings());
  // The keep period is set to 0 in this private instance, not in the stored settings. Failure to
  // load or set it gives null, the same answer as having no settings from the caller.
  if (!s || load_or_empty(*s) != 0 || s->keep_period().set("0") != 0) return nullptr;
  // The entry owns the settings. The pointer handed out stays valid until free_schedule_settings,
  // the next successful open or the end of this entry.
  people_settings_ = std::move(s);
  return people_settings_.get();
}

// Frees the settings only if they are the ones this entry handed out; another pointer is ignored.
void FacilityScheduleEntry::free_schedule_settings(CalendarSettings* s) {
  if (s != nullptr && s == people_settings_.get()) people_settings_.reset();
}

// Registers the reservation in the schedule of a user listed in otherto. The result is 0 when the
// user is absent or not listed, 1 when the entry was added, otherwise an error code.
int FacilityScheduleEntry::register_in_participant(const UserRecord* user, DataStore& store) {
  if (user == nullptr || otherto.find_by_id(user->id()) == nullptr) return 0;
  if (owner_id.is_empty()) return kNoOwner;
  // The facility must be listed and the source type set before the copy is taken, so that the
  // user's entry starts out with both.
  if (int rc = pids.add_id(owner_id.as_int(), false); rc != 0) return rc;
  if (int rc = srctype.set("p"); rc != 0) return rc;
  std::unique_ptr<ScheduleEntry> own;
  if (int rc = copy_for_participant(own, "u"); rc != 0) return rc;
  // From here on it is an entry in its own right, to be added under the user as owner instead of
  // as a copy.
  own->is_copy = false;
  ScheduleSettings system;
  if (int rc = load_or_empty(system); rc != 0) return rc;
  int rc = own->set_owner(user->id_text());
  const bool overlap = rc == 0 && own->copy_allows_overlap(user->id());
  // The user's entry is added as its owner adds it: without himself among
  // its participants, its copies checked by the rules of an add.
  if (rc == 0) {
    own->remove_owner_from_own_list();
    own->operation = EntryOperation::Add;
    rc = store.open_update_or_create(*own);
  }
  if (rc == 0) rc = own->add(*user, nullptr, nullptr, &system, overlap, &store);
  // The lists the user's entry now holds (with the copy ids) come back.
  own->share_lists(*this, false);
  if (rc != 0) {
    // An entry or some of its copies may already have been written, so the store is told that the
    // whole operation failed.
    store.mark_failed();
    return rc;
  }
  return 1;
}

// Matters only for an entry that took over from another one: says whether that other entry lacks
// this facility among its participants.
bool FacilityScheduleEntry::owner_missing_from(const ScheduleEntry& other) const {
  return took_over && !owner_id.is_empty() && other.pids.find_by_id(owner_id.as_int()) == nullptr;
}

// An exempt user gets 0 here and the base rights check is skipped. A bound user goes on to the
// base check, as does a call without a user, and an error from rules_apply is returned as it is.
int FacilityScheduleEntry::copy_rights_check(const char* owner, int registrant, int right, AccessRights& list,
                                             const UserRecord* user) {
  if (user != nullptr) {
    if (const int applies = rules_apply(user, owner); applies != 1) return applies;
  }
  return ScheduleEntry::copy_rights_check(owner, registrant, right, list, user);
}

// ---- Exemption and the cached records ----------------------------------------------------

int FacilityScheduleEntry::rules_apply(const UserRecord* user, const char* facility_id) {
  if (user == nullptr) return kReservationNoUser;
  if (user->is_administrator()) return 0;
  RuleState& st = rule_state();
  // The list is the user's own: a list loaded for another user is never answered.
  if (!st.admin_groups || st.admin_user != user->id()) {
    st.admin_groups.reset(new (std::nothrow) FacilityAdminGroupList());
    // Zeroed until the load succeeds, so that a list left half set up by an error is not taken for
    // this user's.
    st.admin_user = 0;
    if (!st.admin_groups) return kNoMemory;
    if (int rc = st.admin_groups->set_id_text(user->id_text()); rc != 0) return rc;
    int rc = st.admin_groups->load();
    if (rc == kMissing) {
      // A user without a stored list administers no group. The empty list is kept, which saves
      // asking the store again.
      st.admin_groups->clear_ids();
      rc = 0;
    }
    if (rc != 0) {
      st.admin_groups.reset();
      return rc;
    }
    st.admin_user = user->id();
  }
  const DataObjectList& groups = *st.admin_groups;
  // Group id 0 in the list stands for every facility, so this is decided before a facility record
  // is needed.
  if (lists_id(groups, 0)) return 0;
  if (groups.count() == 0) return 1;
  // May replace the cached facility, which is why callers load the one they need after asking
  // rules_apply.
  if (int rc = load_facility(int_reading(facility_id != nullptr ? facility_id : "")); rc != 0) return rc;
  const DataObjectList& managing = st.facility->managing_groups();
  for (int i = 0; i < managing.count(); ++i) {
    if (const DataObject* g = managing.item(i); g != nullptr && lists_id(groups, g->id())) return 0;
  }
  return 1;
}

namespace {

// The cached record of one facility or group: made on first use, loaded
// again only for another id; a missing one stays empty.
template <class Record>
int load_cached(std::unique_ptr<Record>& record, int& held_id, int id) {
  if (!record) {
    record.reset(new (std::nothrow) Record());
    if (!record) return kNoMemory;
    held_id = 0;
  }
  // An id of 0 or below leaves the held record in place, possibly one from an earlier call.
  // Callers therefore test that a group is assigned before they read the group record.
  if (id <= 0 || id == held_id) return 0;
  // Old contents are cleared and the id forgotten first, so that a failed load neither mixes two
  // records nor passes for a hit next time.
  record->clear();
  held_id = 0;
  const int rc = record->load_by_id(id);
  if (rc != 0) record->clear();
  if (rc != 0 && rc != kMissing) return rc;
  // A missing id is remembered as well: later calls get the empty record without another lookup.
  held_id = id;
  return 0;
}

}  // namespace

int FacilityScheduleEntry::load_facility(int id) {
  RuleState& st = rule_state();
  return load_cached(st.facility, st.facility_id, id);
}

int FacilityScheduleEntry::load_facility_group(int id) {
  RuleState& st = rule_state();
  return load_cached(st.group, st.group_id, id);
}

// Loaded once and then kept until the state is reset. The slot is filled only after success, so an
// error is not cached.
int FacilityScheduleEntry::load_facility_settings() {
  RuleState& st = rule_state();
  if (st.settings) return 0;
  std::unique_ptr<FacilitySettings> s(new (std::nothrow) FacilitySettings());
  if (!s) return kNoMemory;
  if (int rc = load_or_empty(*s); rc != 0) return rc;
  st.settings = std::move(s);
  return 0;
}

void FacilityScheduleEntry::clear_rule_flag() { rule_state().enabled = false; }

// ---- Checks on writing ------------------------------------------------------------------------

int FacilityScheduleEntry::check_rules() {
  if (!writes_version(operation) || !facility_rules_enabled()) return ScheduleEntry::validate();
  const UserRecord* user = app_current_user();
  if (user == nullptr) return kReservationNoUser;
  const int applies = rules_apply(user, owner_id.c_str());
  if (applies < 0) return applies;
  if (applies == 0) return ScheduleEntry::validate();
  if (int rc = load_facility(owner_id.as_int()); rc != 0) return rc;
  const FacilityInfo& f = *rule_state().facility;
  const bool has_group = !f.assigned_group().is_empty();
  if (int rc = load_facility_group(f.assigned_group().as_int()); rc != 0) return rc;
  const FacilityGroupInfo& g = *rule_state().group;
  std::string window_start, window_end;
  // The hours are taken as a pair from one source. A facility with a start time of its own uses
  // its own end time too, even an empty one; otherwise the group's pair applies.
  if (!f.start_time().is_empty()) {
    window_start = f.start_time().c_str();
    window_end = f.end_time().c_str();
  } else if (has_group) {
    window_start = g.start_time().c_str();
    window_end = g.end_time().c_str();
  }
  int hours = int_reading(f.use_time().c_str());
  // Length falls back to the group separately from the hours, so a facility may have its own hours
  // and the group's maximum.
  if (hours < 1 && has_group) hours = int_reading(g.use_time().c_str());
  if (!window_start.empty()) {
    // A reservation lies within one day.
    if (!is_repeating() && startdate.compare(enddate.c_str()) != 0) return kReservationOutsideHours;
    // Times are compared as numbers. With a window of 900 to 1800, a start at 830 or an end at
    // 1830 is refused. An entry without a start time counts as starting at 0, and an empty window
    // end leaves the end unchecked.
    const int start = starttime.is_empty() ? 0 : int_reading(starttime.c_str());
    if (start < int_reading(window_start.c_str())) return kReservationOutsideHours;
    if (!window_end.empty() && int_reading(endtime.c_str()) > int_reading(window_end.c_str())) {
      return kReservationOutsideHours;
    }
  }
  if (hours >= 1) {
    std::string end, latest;
    // A series has its last day in enddate, so the end of one occurrence is taken on the start
    // date. Adding 0 minutes brings it into the same form as the limit for the text comparison.
    // With 2 hours from 900 the latest end is 1100, so 1130 is too long and 1100 itself is
    // allowed.
    datetime_add_minutes(moment(is_repeating() ? startdate.c_str() : enddate.c_str(), endtime).c_str(), 0, end);
    datetime_add_minutes(moment(startdate.c_str(), starttime).c_str(), hours * 60, latest);
    if (end.compare(latest) > 0) return kReservationTooLong;
  }
  // The limit of the base check needs settings and today; the module's
  // settings stand in when the caller attached none.
  if (settings == nullptr) {
    if (!own_settings_) {
      own_settings_.reset(new (std::nothrow) FacilitySettings());
      if (!own_settings_) return kNoMemory;
      if (int rc = load_or_empty(*own_settings_); rc != 0) {
        own_settings_.reset();
        return rc;
      }
    }
    // The attached settings stay after this call. open_schedule_settings recognises them by this
    // pointer, and the destructor detaches them.
    settings = own_settings_.get();
  }
  if (today.empty()) date_today(today);
  return ScheduleEntry::validate();
}

// Gives the limit in months: the facility's own value first, then that of its group, then the
// attached settings. With none at the facility, 3 at the group and 6 in the settings, the answer
// is 3. Exempt users and disabled rules give 0.
int FacilityScheduleEntry::reservation_limit() {
  if (!writes_version(operation) || !facility_rules_enabled()) return 0;
  const UserRecord* user = app_current_user();
  if (user == nullptr) return 0;
  const int applies = rules_apply(user, owner_id.c_str());
  if (applies < 0) return applies;
  if (applies != 1) return 0;
  // A facility or group that cannot be read yields a limit of 1 instead of an error code.
  if (load_facility(owner_id.as_int()) != 0) return 1;
  const FacilityInfo& f = *rule_state().facility;
  if (load_facility_group(f.assigned_group().as_int()) != 0) return 1;
  const FacilityGroupInfo& g = *rule_state().group;
  if (!f.reservation_limit().is_empty()) return int_reading(f.reservation_limit().c_str());
  if (!f.assigned_group().is_empty() && !g.reservation_limit().is_empty()) {
    return int_reading(g.reservation_limit().c_str());
  }
  return settings != nullptr ? settings->reservlimit.as_int() : 0;
}

bool FacilityScheduleEntry::beyond_reservation_limit(const char* today_text, const char* date, int months) {
  const UserRecord* user = app_current_user();
  // Only a clear answer of exempt lifts the limit. An error from rules_apply falls through to the
  // base check.
  if (user != nullptr && rules_apply(user, owner_id.c_str()) == 0) return false;
  return ScheduleEntry::beyond_reservation_limit(today_text, date, months);
}

// ---- Checks of add, modify and remove ---------------------------------------------------------

int FacilityScheduleEntry::holiday_end(const ScheduleEntry& of, std::string& out) const {
  if (of.repeat.kind() == RepeatKind::Dates) {
    DateValue latest;
    if (int rc = of.last_date(latest); rc != 0) return rc;
    out = latest.c_str();
    return 0;
  }
  out = of.enddate.c_str();
  return 0;
}

int FacilityScheduleEntry::check_on_add(DataStore&) {
  const UserRecord* user = app_current_user();
  if (user == nullptr) return kReservationNoUser;
  const int applies = rules_apply(user, owner_id.c_str());
  if (applies <= 0) return applies;
  if (!writes_version(operation) || !facility_rules_enabled()) return 0;
  if (int rc = load_facility(owner_id.as_int()); rc != 0) return rc;
  // A facility whose holiday_use is 1 may be booked on rest days, so no calendar needs loading.
  if (field_text_is_1(rule_state().facility->holiday_use())) return 0;
  std::string end;
  if (int rc = holiday_end(*this, end); rc != 0) return rc;
  return check_holidays(nullptr, end.c_str(), nullptr, nullptr, this, nullptr);
}

namespace {

// The days by which a change is judged: day decides whether the reservation is already over, start
// is where the change begins.
struct Reference {
  std::string day, start;
};

// A change to named days of a series is judged by the named day. A whole series is judged by its
// first day, a one-off entry by its last, so a booking running from the 3rd to the 5th is not past
// until the 5th has ended.
Reference reference_of(const char* scope, const char* day, const ScheduleEntry& stored) {
  const bool one_day = names_days(scope_named(scope));
  if (one_day && stored.is_repeating()) return {day != nullptr ? day : "", day != nullptr ? day : ""};
  return {stored.is_repeating() ? stored.startdate.c_str() : stored.enddate.c_str(), stored.startdate.c_str()};
}

// Whether now lies after the reference day's end (stored end time, 2400 when none).
bool ended_before_now(const Reference& ref, const ScheduleEntry& stored) {
  std::string now;
  date_now_stamp(now);
  char end[32];
  // With no end time, 2400 sorts after every minute of the day, so the reservation is not past
  // before the next day begins.
  std::snprintf(end, sizeof end, "%.8s%04d", ref.day.c_str(),
                stored.endtime.is_empty() ? 2400 : int_reading(stored.endtime.c_str()));
  return now.compare(end) > 0;
}

}  // namespace

// A modification may drop the old version, write a new one, or both, and each half has its own
// test. Dropping is refused for a past reservation, writing for one that falls on a rest day.
int FacilityScheduleEntry::check_on_modify(DataStore&, const char* scope, const char* day, ScheduleEntry& stored) {
  const UserRecord* user = app_current_user();
  if (user == nullptr) return kReservationNoUser;
  const int applies = rules_apply(user, owner_id.c_str());
  if (applies < 0) return applies;
  Reference ref = reference_of(scope, day, stored);
  const bool binding = applies == 1 && facility_rules_enabled();
  if (drops_version(operation) && binding) {
    if (int rc = load_facility_settings(); rc != 0) return rc;
    // A datadel of 1 in the facility settings permits removing reservations that are over.
    if (!field_text_is_1(rule_state().settings->datadel) && ended_before_now(ref, stored)) return kReservationPast;
  }
  if (!writes_version(operation) || !binding) return 0;
  if (int rc = load_facility(owner_id.as_int()); rc != 0) return rc;
  if (field_text_is_1(rule_state().facility->holiday_use())) return 0;
  std::string end;
  if (int rc = holiday_end(*this, end); rc != 0) return rc;
  // Changing one day must not bring in the rest of the series, so the range passed on ends at that
  // day.
  if (scope_named(scope) == ChangeScope::ThisDay) end = ref.day;
  return check_holidays(&ref.start, end.c_str(), scope, day, this, &stored);
}

// Exempt users may remove past reservations. For the others the settings decide, and without their
// permission a reservation that has ended stays.
int FacilityScheduleEntry::check_on_remove(DataStore&, const char* scope, const char* day, ScheduleEntry& stored) {
  const UserRecord* user = app_current_user();
  if (user == nullptr) return kReservationNoUser;
  const int applies = rules_apply(user, owner_id.c_str());
  if (applies <= 0) return applies;
  const Reference ref = reference_of(scope, day, stored);
  if (int rc = load_facility_settings(); rc != 0) return rc;
  if (field_text_is_1(rule_state().settings->datadel)) return 0;
  return ended_before_now(ref, stored) ? kReservationPast : 0;
}

// ---- Holidays -------------------------------------------------------------------------

int FacilityScheduleEntry::add_weekly_holidays(const char* from, const char* to, DataObjectList* set) {
  if (from == nullptr || to == nullptr || set == nullptr) return kMissingArgument;
  RuleState& st = rule_state();
  if (!st.week_loaded) {
    st.week.reset(new (std::nothrow) WeekHolidaySetting());
    if (!st.week) return kNoMemory;
    if (int rc = load_or_empty(*st.week); rc != 0) {
      st.week.reset();
      return rc;
    }
    st.week_loaded = true;
  }
  const std::string pattern = st.week->weekholiday().c_str();
  // Seven marks are needed, one for each weekday; any other length means that no weekly rest days
  // are set.
  if (pattern.size() != 7) return 0;
  const std::string last(to, std::min<std::size_t>(6, std::strlen(to)));
  int year = date_year(from), month = date_month(from);
  for (;;) {
    char ym[16];
    std::snprintf(ym, sizeof ym, "%04d%02d", year, month);
    // Year and month are compared as text with the first six characters of to. From 20231115 to
    // 20240203 the loop runs through 202311, 202312, 202401 and 202402. A five-digit year would
    // sort wrongly, and the limit of 9999 stops the loop there.
    if (last.compare(ym) < 0 || year > 9999) break;
    MonthGrid grid;
    date_month_grid(year, month, 0, grid);
    for (std::size_t i = 0; i < grid.size(); ++i) {
      const int column = static_cast<int>(i % 7);
      // Column 0 is Sunday, the pattern's last digit.
      const char mark = pattern[static_cast<std::size_t>(column == 0 ? 6 : column - 1)];
      if (mark != '1' || grid[i] == 0) continue;
      if (int rc = set->add_id(grid[i], false); rc != 0) return rc;
    }
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return 0;
}

namespace {

// What the holiday check tests: the entry (and the stored version a scoped
// change starts from) against the rest days that cover the tested range.
struct HolidayTest {
  const ScheduleEntry& entry;
  const ScheduleEntry* stored;
  const DataObjectList& holidays;
  ChangeScope scope;
  const char* day;  // the day a scoped change names, never null
  int last;         // the range's last day
};

// A change of one day of a series tests that day; the one date left of a
// dated entry stands for the entry's start date.
int day_on_holiday(const HolidayTest& t) {
  const int the_day = int_reading(t.day);
  if (t.entry.repeat.kind() == RepeatKind::Dates && t.stored != nullptr && t.stored->dates.count() == 1 &&
      t.stored->dates.item(0)->id() == the_day) {
    return in_set(t.holidays, t.entry.startdate.as_int()) ? kReservationOnHoliday : 0;
  }
  return in_set(t.holidays, the_day) ? kReservationOnHoliday : 0;
}

// A dated entry: each of its dates in range that is not excluded; from the
// named day on for "this day and later".
int dates_on_holiday(const HolidayTest& t) {
  const bool later = t.scope == ChangeScope::ThisDayAndLater;
  // For "this day and later" the dates come from the stored version, counted from the named day;
  // otherwise from the entry itself, counted from its start date.
  const ScheduleEntry& tested = later && t.stored != nullptr ? *t.stored : t.entry;
  const int lower = later ? int_reading(t.day) : t.entry.startdate.as_int();
  for (int i = 0; i < tested.dates.count(); ++i) {
    const int d = tested.dates.item(i)->id();
    if (d < lower || d > t.last || tested.deldates.find_by_id(d) != nullptr) continue;
    if (in_set(t.holidays, d)) return kReservationOnHoliday;
  }
  return 0;
}

// A series by rule: every rest day on which it occurs. "This day and later"
// tests the series as it would start on the named day.
int series_on_holiday(const HolidayTest& t) {
  const ScheduleEntry* tested = &t.entry;
  std::unique_ptr<ScheduleEntry> scratch;
  if (t.scope == ChangeScope::ThisDayAndLater) {
    // The start date has to be moved for the test, which must not alter the entry being saved, so
    // a scratch copy takes the change.
    scratch = t.entry.new_empty_entry();
    if (!scratch) return kNoMemory;
    if (int rc = t.entry.copy_from(t.entry, scratch.get()); rc != 0) return rc;
    if (t.stored == nullptr || std::string(t.stored->startdate.c_str()) != t.day) {
      if (int rc = scratch->startdate.set_required(t.day); rc != 0) return rc;
    }
    tested = scratch.get();
  }
  for (int i = 0; i < t.holidays.count(); ++i) {
    const int d = t.holidays.item(i)->id();
    int weekday = 0;
    // Adding 0 days serves to get the weekday that sched_occurs_on needs. A number that is no
    // valid date is passed over.
    if (date_add_days_checked(std::to_string(d).c_str(), 0, nullptr, &weekday) != 0) continue;
    if (sched_occurs_on(*tested, d, weekday) && tested->deldates.find_by_id(d) == nullptr) {
      return kReservationOnHoliday;
    }
  }
  return 0;
}

// A one-off entry: every day from its start to its end.
int span_on_holiday(const HolidayTest& t) {
  const ScheduleEntry& e = t.entry;
  if (e.startdate.compare(e.enddate.c_str()) != 0) {
    std::string d = e.startdate.c_str();
    // Ends at the end date or after 4000 days, whichever comes first, so an extreme range cannot
    // keep the loop running.
    for (int guard = 0; guard < 4000 && d.compare(e.enddate.c_str()) <= 0; ++guard) {
      if (in_set(t.holidays, int_reading(d.c_str()))) return kReservationOnHoliday;
      std::string next;
      if (int rc = date_add_days_checked(d.c_str(), 1, &next, nullptr); rc != 0) return rc;
      d = next;
    }
  }
  return in_set(t.holidays, e.startdate.as_int()) ? kReservationOnHoliday : 0;
}

}  // namespace

// Finds the last day for which holidays are needed: the later of the caller's end and the one
// worked out here. A change to named days of a dated entry takes the last date of the stored
// version.
int FacilityScheduleEntry::holiday_range_end(const ScheduleEntry& e, const ScheduleEntry* stored, ChangeScope scope,
                                             const char* end_arg, std::string& end) {
  std::string own_end;
  if (int rc = holiday_end(names_days(scope) && stored != nullptr ? *stored : e, own_end); rc != 0) return rc;
  const bool dated = e.repeat.kind() == RepeatKind::Dates;
  if (!dated) own_end = e.enddate.c_str();
  // A series without an end falls on the rest days of every window it can
  // be booked in: they are looked for as far ahead as the facility may be
  // booked, a year when it sets no limit.
  if (e.is_repeating() && !dated && std::strcmp(e.repeatlimit.c_str(), "2") != 0 && !e.startdate.is_empty()) {
    const int months = reservation_limit();
    std::string window_end;
    // A series starting on 20240401 with a limit of 3 months is looked at up to three months after
    // that day, even if its own end date is earlier. A limit of 0 or an error code gives 12
    // months.
    date_add_months(e.startdate.c_str(), months > 0 ? months : 12, window_end);
    if (own_end.compare(window_end) < 0) own_end = window_end;
  }
  end = end_arg != nullptr && *end_arg != '\0' ? end_arg : own_end;
  if (own_end.compare(end) > 0) end = own_end;
  return 0;
}

int FacilityScheduleEntry::add_holidays(int first_year, int last_year, const char* from, const char* to,
                                        DataObjectList& set) {
  if (int rc = add_year_holidays(first_year, last_year, set); rc != 0) return rc;
  return add_weekly_holidays(from, to, &set);
}

// The cached set covers st.from..st.to and only grows: a range that reaches
// past either end adds the years and months beyond it.
int FacilityScheduleEntry::cover_holidays(const std::string& start, const std::string& end) {
  RuleState& st = rule_state();
  if (!st.holidays) {
    std::unique_ptr<DataObjectList> set(new (std::nothrow) DataObjectList());
    if (!set) return kNoMemory;
    if (int rc = add_holidays(date_year(start.c_str()), date_year(end.c_str()), start.c_str(), end.c_str(), *set);
        rc != 0) {
      return rc;
    }
    // Stored only when complete, so a failed first load leaves no partly filled set behind.
    st.holidays = std::move(set);
    st.from = start;
    st.to = end;
  }
  if (start.compare(st.from) < 0) {
    if (int rc = add_holidays(date_year(start.c_str()), date_year(st.from.c_str()) - 1, start.c_str(), st.to.c_str(),
                              *st.holidays);
        rc != 0) {
      return rc;
    }
    // The bound moves after the days are in. If adding fails, the old range stands and the next
    // call tries again.
    st.from = start;
  }
  if (end.compare(st.to) > 0) {
    if (int rc = add_holidays(date_year(st.to.c_str()) + 1, date_year(end.c_str()), st.to.c_str(), end.c_str(),
                              *st.holidays);
        rc != 0) {
      return rc;
    }
    st.to = end;
  }
  return 0;
}

// Answers 0 when no rest day is hit, kReservationOnHoliday when one is, or an error. An entry
// without a start date, or a range without an end, has nothing to test and passes.
int FacilityScheduleEntry::check_holidays(std::string* out, const char* end_arg, const char* scope_text,
                                          const char* day, const ScheduleEntry* e, const ScheduleEntry* stored) {
  if (e == nullptr) return kMissingArgument;
  const ChangeScope scope = scope_named(scope_text);
  std::string end;
  if (int rc = holiday_range_end(*e, stored, scope, end_arg, end); rc != 0) return rc;
  const std::string start = e->startdate.c_str();
  if (start.empty() || end.empty()) return 0;
  if (int rc = cover_holidays(start, end); rc != 0) return rc;
  // The set exists at this point because cover_holidays has just succeeded. A null day becomes an
  // empty text, as the tests read it without asking.
  const HolidayTest test{*e, stored, *rule_state().holidays, scope, day != nullptr ? day : "", int_reading(end.c_str())};
  // Comes before the tests by kind, because a change to one day must not be refused for a rest day
  // elsewhere in the series. Here out receives the named day; other cases leave it alone.
  if (scope == ChangeScope::ThisDay && (e->is_repeating() || (stored != nullptr && stored->is_repeating()))) {
    if (out != nullptr) *out = test.day;
    return day_on_holiday(test);
  }
  if (e->repeat.kind() == RepeatKind::Dates) return dates_on_holiday(test);
  if (e->is_repeating()) return series_on_holiday(test);
  return span_on_holiday(test);
}

}  // namespace tlv
