// The operations that change an owner's schedule file: adding an entry with
// a new id, modifying and removing it, the scoped edits of a repeating
// entry, and the participant copies written through a caller's store. Each
// runs under one store: every file it touched is written, or all are put
// back. Operations that read other records (the double-booking check) or
// rewrite the file parse the whole file, so no other entry can be lost.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "records/app_config.h"
#include "records/user_record.h"
#include "schedule/approval.h"
#include "schedule/calendar_settings.h"
#include "schedule/id_lists.h"
#include "schedule/participant_copies.h"
#include "schedule/schedule_access_rights.h"
#include "schedule/schedule_entry.h"
#include "schedule/shared_change_steps.h"
#include "store/attachment_list.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/dates.h"
#include "store/transaction.h"

namespace tlv {

namespace {


// 1 when the series still has an occurrence, 0 when not, -1 when it cannot tell.
int series_has_occurrence(const ScheduleEntry& entry) {
  EntrySummary s;
  if (entry.make_summary(s) != 0) return -1;
  return sched_rule_has_occurrence(s.start, s.rule, s.limit, s.end, s.dates, s.excluded, s.start, s.interval,
                                   s.weekdays);
}

// The day as YYYYMMDD, or 0 when it is not a valid date.
int valid_day(const char* date) {
  DateValue day;
  if (date == nullptr || day.set(date) != 0 || day.is_empty()) return 0;
  return day.as_int();
}

int day_before(int day) {
  std::string out;
  date_add_days(std::to_string(day).c_str(), -1, out);
  return int_reading(out.c_str());
}

// A copy's source entry written in the copy's store, with the copy's
// retry settings; a file the store holds already is shared.
int open_source_in(DataStore& store, ScheduleEntry& src, const ScheduleEntry& copy) {
  src.store_retry = copy.store_retry;
  return store.join_open(src) >= 0 ? 0 : store.open_update(src, false);
}

// Past a change's checks every exit lets go of the prepared copy objects,
// and a failed one marks the store failed, so that every file it touched
// is put back.
class ChangeExit {
 public:
  ChangeExit(ScheduleEntry& entry, DataStore& store, const int& rc) : entry_(entry), store_(store), rc_(rc) {}
  ChangeExit(const ChangeExit&) = delete;
  ChangeExit& operator=(const ChangeExit&) = delete;
  ~ChangeExit() {
    entry_.free_copy_objects();
    if (rc_ != 0) store_.mark_failed();
  }

 private:
  ScheduleEntry& entry_;
  DataStore& store_;
  const int& rc_;
};

}  // namespace

// How a top-level removal is settled once leave has spoken.
struct RemovalRoute {
  OpenedSource source;
  int settled = 0;
  bool handed = false;          // the entry passed to a participant
  bool leaving = false;         // only this copy goes; its source stops naming the owner
  bool through_source = false;  // the source entry went, and every copy with it
};

// ---- Shared steps ------------------------------------------------------------------------

// A change on a store of its own runs through run_transaction: an open
// that finds its file busy while the store holds another gives way, every
// file is put back, and the change runs again from the caller's input, so
// that two changes taking the same files in opposite order never wait for
// each other. Every file commits as one, or every file is put back and that
// is the answer; dropped entries' directories go only once it committed.
int ScheduleEntry::run_from_input(const std::function<int(DataStore&)>& run) {
  std::unique_ptr<ScheduleEntry> input = new_empty_entry();
  if (!input) return kNoMemory;
  if (int rc = input->take_state(*this); rc != 0) return rc;
  bool again = false;
  const int rc = run_transaction(TransactionSettings{store_retry}, [&](DataStore& store) {
    if (again) {
      free_copy_objects();
      pending_dirs_.clear();
      if (int rc = take_state(*input); rc != 0) return rc;
    }
    again = true;
    return run(store);
  });
  if (rc == 0) {
    remove_pending_dirs();
  } else {
    pending_dirs_.clear();
  }
  return rc;
}

// Another user's change of a person's entry needs his right on the
// owner's schedule (the registrant and administrators always have it);
// without a user named, the request's user acts, and nobody holds no right.
int ScheduleEntry::check_owner_right(const UserRecord* actor, const ScheduleEntry& stored, int right) {
  if (owner_kind() != 'u') return 0;
  if (actor == nullptr) actor = app_current_user();
  if (actor != nullptr && actor->id() == owner_id.as_int()) return 0;
  ScheduleAccessRights rights;
  return copy_rights_check(owner_id.c_str(), stored.entry.as_int(), right, rights, actor);
}

int ScheduleEntry::read_stored(DataStore& store, int id, ScheduleEntry& stored) {
  DataFile* file = nullptr;
  if (int rc = store.file_of(*this, file); rc < 0) return rc;
  if (file->find_record(std::to_string(id), 0) < 0 || file->current_deleted()) return kMissing;
  stored.set_id(id);
  stored.summary_only = false;
  stored.set_load_details(true);
  return stored.read_fields(*file);
}

int ScheduleEntry::new_id(DataStore& store, std::string& id_out, std::unique_ptr<DataObject>& index_out) {
  index_out = new_index();
  if (!index_out) return fallback_id(id_out);
  auto* index = dynamic_cast<LastIdIndex*>(index_out.get());
  if (index == nullptr) return fallback_id(id_out);
  // Taken for update right away and held to the commit, so the index is
  // opened once for both the id and its save.
  int rc = store.join_or_open_update_or_create(*index);
  DataFile* file = nullptr;
  if (rc == 0) rc = store.file_of(*index, file);
  if (rc < 0) {
    free_index(index_out.release());
    return rc;
  }
  // Record 1, where the save writes too (an empty file reads as missing).
  file->rewind();
  rc = index->read_fields(*file);
  if (rc == kMissing) return fallback_id(id_out);
  if (rc != 0) {
    free_index(index_out.release());
    return rc;
  }
  return no_throw([&] {
    id_out = std::to_string(index->counter().as_int() + 1);
    return 0;
  });
}

// ---- Add ----------------------------------------------------------------------------------

int ScheduleEntry::add(const DataObject& owner, DataObjectList* registrations, const UserRecord* actor,
                       CalendarSettings* context, bool skip_check, DataStore* given) {
  if (given != nullptr) {
    return add_in({.owner = owner, .store = *given, .actor = actor, .context = context, .skip_check = skip_check},
                  registrations);
  }
  return run_from_input([&](DataStore& store) {
    return add_in(
        {.owner = owner, .store = store, .actor = actor, .context = context, .skip_check = skip_check, .top = true},
        registrations);
  });
}

int ScheduleEntry::add_in(const Change& change, DataObjectList* registrations) {
  if (int rc = attach_settings(change.context); rc != 0) return rc;
  if (change.actor != nullptr && change.top) {
    // A request never chooses who owns or registered the entry.
    if (int rc = entry.set(change.actor->id_text()); rc != 0) return rc;
    creuser.reset();
  }
  if (creuser.is_empty()) creuser.set(entry.c_str());
  skip_conflict_check = change.skip_check;
  if (int rc = set_owner(change.owner.id_text()); rc != 0) return rc;
  DataStore& store = change.store;
  if (change.top) {
    bool joined = false;
    if (int rc = enter_added(change.owner, registrations, change.actor, store, joined); rc != 0 || joined) return rc;
  }
  int rc = check_on_add(store);
  std::string id;
  std::unique_ptr<DataObject> index;
  if (rc == 0) rc = new_id(store, id, index);
  if (rc == 0) rc = write_added(store, id, static_cast<LastIdIndex*>(index.get()));
  if (index) {
    // Only a complete add keeps the index; in a caller's store it stays
    // open, so that a failure there puts it back with every other file.
    if (change.top && rc == 0) rc = store.close(*index);
    free_index(index.release());
  }
  if (rc != 0) store.mark_failed();
  return rc;
}

// A top-level add: a copy the acting participant's entry settles (joined),
// else the owner's file open for the add.
int ScheduleEntry::enter_added(const DataObject& owner, DataObjectList* registrations, const UserRecord* actor,
                               DataStore& store, bool& joined) {
  if (int rc = apply_date_list(); rc != 0) return rc;
  const int settled = register_in_participant(actor, store);
  if (settled == 1) {
    joined = true;
    return 0;
  }
  if (settled != 0) return settled;
  remove_owner_from_own_list();
  if (registrations != nullptr) {
    if (actor == nullptr) return kMissingArgument;
    if (int rc = registrations->add_id(int_reading(owner.id_text()), false); rc != 0) return rc;
  }
  operation = EntryOperation::Add;
  return store.open_for_append(*this);
}

// The record, its tag, the index's counter, the copies and the reminders.
// Without an id from the index the store numbers the record, and the tag
// follows the record so that it can name it.
int ScheduleEntry::write_added(DataStore& store, const std::string& id, LastIdIndex* index) {
  const bool id_known = !id.empty();
  if (int rc = read_before_add(store, id_known); rc != 0) return rc;
  // A file opened for this add alone, whose records the add needs none of,
  // gets the record at its end: the others stay byte for byte as they are,
  // so a file not in the writer's form (LF line ends, stray text) is not
  // normalised as a whole rewrite would.
  const bool append = store.holds_part(*this);
  const bool files = write_files();
  if (id_known) {
    if (int rc = tag_on_add(store); rc != 0) return rc;
  }
  set_write_files(false);
  int rc = store.add_record(*this, nullptr, id_known ? id.c_str() : nullptr);
  set_write_files(files);
  if (rc != 0) return rc;
  if (!id_known) {
    if (rc = tag_on_add(store); rc != 0) return rc;
  }
  if (index != nullptr) {
    if (rc = index->set_counter(id_text()); rc != 0) return rc;
  }
  const int copies = add_copies(store);
  if (copies < 0) return copies;
  if (copies > 0 || files || (!id_known && has_tag_colour())) {
    if (rc = store.fill_current(*this, nullptr); rc != 0) return rc;
  }
  if (rc = append ? store.append_current(*this) : store.rewrite_filtered(*this); rc != 0) return rc;
  if (rc = notice_on_add(store); rc != 0) return rc;
  return index != nullptr ? store.save_record(*index, 1, nullptr) : 0;
}

// A file opened for the add alone is read only when the add needs its
// records: for the highest id or a purge of expired records (which a whole
// rewrite does) all of them, for the conflict check those it may conflict
// with.
int ScheduleEntry::read_before_add(DataStore& store, bool id_known) {
  if (!id_known || may_drop_on_rewrite()) return store.read_unread(*this);
  return skip_conflict_check ? 0 : store.read_unread(*this, conflict_peek());
}

// ---- Scoped edits -----------------------------------------------------------------------

int ScheduleEntry::split_tail(ScheduleEntry& stored, DataStore& store, int flags) {
  if (flags == 1) return 1;
  if (!is_copy) {
    otherscheduleid.clear();
    if (int rc = update_copies(stored, store); rc < 0) return rc;
  }
  // The stored series goes back into its record, the current one.
  if (int rc = store.fill_current(*this, &stored); rc != 0) return rc;
  return 1;
}

int ScheduleEntry::edit_occurrence(ScheduleEntry& stored, ScheduleEntry*, ChangeScope scope, const char* date,
                                   DataStore& store, int flags) {
  if ((flags & 1) == 0) return split_tail(stored, store, flags);
  if (int rc = stored.check_occurrence(stored, scope, date); rc != 0) return rc;
  const int day = valid_day(date);
  if (names_days(scope) && drops_version(stored.operation) && day != 0) {
    std::string now_date;
    date_today(now_date);
    const int end_time = stored.endtime.is_empty() ? 2400 : stored.endtime.as_int();
    const long long occurrence_end = static_cast<long long>(day) * 10000 + end_time;
    const long long now = static_cast<long long>(int_reading(now_date.c_str())) * 10000;
    if (occurrence_end >= now) stored.operation = EntryOperation::None;
  }
  if (scope == ChangeScope::ThisDay) {
    if (stored.repeat.kind() == RepeatKind::Dates) {
      std::vector<int> left;
      for (int d : sched_list_ids(stored.dates)) {
        if (d != day) left.push_back(d);
      }
      stored.dates.clear();
      for (int d : left) stored.dates.add_id(d, false);
      if (left.empty()) {
        enddate.set(startdate.c_str());
        clear_repeat();
        return 0;
      }
      stored.apply_date_list();
      clear_repeat();
      startdate.set_int(day);
      enddate.set_int(day);
      return split_tail(stored, store, flags);
    }
    if (day == 0) return kEntryBadDay;
    if (int rc = stored.deldates.add_id(day, false); rc != 0) return rc;
    const int left = series_has_occurrence(stored);
    if (left < 0) return kMissingArgument;
    clear_repeat();
    startdate.set_int(day);
    enddate.set_int(day);
    return left == 0 ? 0 : split_tail(stored, store, flags);
  }
  if (scope == ChangeScope::ThisDayAndLater) {
    if (stored.repeat.kind() == RepeatKind::Dates) {
      dates.clear();
      std::vector<int> kept;
      for (int d : sched_list_ids(stored.dates)) {
        if (d >= day) {
          dates.add_id(d, false);
        } else {
          kept.push_back(d);
        }
      }
      stored.dates.clear();
      for (int d : kept) stored.dates.add_id(d, false);
      if (kept.empty()) return 0;
      stored.apply_date_list();
      apply_date_list();
      return split_tail(stored, store, flags);
    }
    if (day == 0) return kEntryBadDay;
    if (stored.startdate.as_int() < day) {
      stored.repeatlimit.set("2");
      stored.enddate.set_int(day_before(day));
      const int left = series_has_occurrence(stored);
      if (left < 0) return kEntryNoOccurrence;
      startdate.set_int(day);
      return left == 0 ? 0 : split_tail(stored, store, flags);
    }
    return edit_all(stored, ChangeScope::AllDays);
  }
  return edit_all(stored, scope);
}

int ScheduleEntry::edit_all(ScheduleEntry& stored, ChangeScope scope) {
  if (scope != ChangeScope::AllDays) return kEntryNotAllDays;
  bool same = true;
  for (auto [mine, theirs] : {std::pair<const FieldValue*, const FieldValue*>{&repeat, &stored.repeat},
                              {&everyweek, &stored.everyweek},
                              {&everyweekday, &stored.everyweekday},
                              {&everymonth, &stored.everymonth},
                              {&intervalkind, &stored.intervalkind},
                              {&interval, &stored.interval}}) {
    if (std::string(mine->c_str()) != theirs->c_str()) same = false;
  }
  if (!same) return 0;
  for (int d : sched_list_ids(stored.deldates)) {
    if (int rc = set_field("deldates", std::to_string(d).c_str()); rc != 0) return rc;
  }
  return 0;
}

// ---- Modify -------------------------------------------------------------------------------

// The series that stays after a split keeps its tag, captioned anew; its
// record (the store's current one) is written again, since a tag made anew
// (the old one was gone) has a new id.
int ScheduleEntry::refresh_series_tag(ScheduleEntry& stored, DataStore& store) {
  if (!stored.has_tag_colour()) return 0;
  if (int rc = stored.tag_on_modify(&stored, store); rc != 0) return rc;
  return store.fill_current(*this, &stored);
}

int ScheduleEntry::add_split_off(ScheduleEntry& stored, const ScheduleEntry* snapshot, const UserRecord* actor,
                                 int shared, DataStore& store) {
  if (shared == 2) {
    for (FieldValue* v : std::initializer_list<FieldValue*>{&srctype, &srcsid, &srctarget, &srctargetpri}) v->reset();
    if (actor != nullptr) entry.set(actor->id_text());
  }
  if (approvreq.is_empty()) take_approvreq(stored.approvreq);
  std::string id;
  std::unique_ptr<DataObject> index;
  int rc = new_id(store, id, index);
  if (rc == 0) rc = tag_on_add(store);
  if (rc == 0) rc = store.add_record(*this, nullptr, id.empty() ? nullptr : id.c_str());
  if (rc == 0 && index) rc = static_cast<LastIdIndex*>(index.get())->set_counter(id_text());
  if (rc == 0 && !is_copy) {
    const int copies = add_copies_prepared(store);
    if (copies < 0) rc = copies;
    if (rc == 0 && copies > 0) rc = store.fill_current(*this, nullptr);
  }
  if (rc == 0) rc = store.rewrite_filtered(*this);
  if (rc == 0 && index) rc = store.save_record(*index, 1, nullptr);
  // The index stays held by the store: a failure of the reminders below
  // puts it back with the entry.
  if (index) free_index(index.release());
  if (rc == 0) rc = stored.notice_on_modify(snapshot, store);
  return rc;
}

int ScheduleEntry::modify(int id, const DataObject& owner, int, const UserRecord* actor, const char* scope_text,
                          const char* date, CalendarSettings* context, bool skip_check, DataStore* given) {
  if (given != nullptr) {
    return modify_in(id, {.owner = owner, .store = *given, .actor = actor, .scope = scope_text, .date = date,
                          .context = context, .skip_check = skip_check});
  }
  return run_from_input([&](DataStore& store) {
    return modify_in(id, {.owner = owner, .store = store, .actor = actor, .scope = scope_text, .date = date,
                          .context = context, .skip_check = skip_check, .top = true});
  });
}

int ScheduleEntry::modify_in(int id, const Change& change) {
  if (int rc = attach_settings(change.context); rc != 0) return rc;
  skip_conflict_check = handing_over ? true : change.skip_check;
  if (int rc = set_owner(change.owner.id_text()); rc != 0) return rc;
  set_id(id);
  std::unique_ptr<ScheduleEntry> stored = new_empty_entry();
  if (!stored) return kNoMemory;
  DataStore& store = change.store;
  if (int rc = change.top ? read_for_change(store, id, change.actor, *stored)
                          : read_for_copy_update(store, id, *stored);
      rc != 0) {
    return rc;
  }
  // The reminders of a split series are told from the series as it was.
  std::unique_ptr<ScheduleEntry> alarm_copy;
  if (stored->is_repeating() && stored->has_alarm()) {
    alarm_copy = new_empty_entry();
    if (!alarm_copy) return kNoMemory;
    stored->copy_for_alarm(*alarm_copy);
  }
  int shared = 0;
  int settled = 0;
  if (change.top) {
    OpenedSource source;
    shared = modify_shared(nullptr, change.actor, *stored, source, change.scope, change.date, settled);
    if (shared == 1) {
      int rc = 0;
      const ChangeExit on_exit(*this, store, rc);
      rc = save_through_source(change.actor, *stored, source, store);
      return rc;
    }
    if (shared != 0 && shared != 2) return shared;
    remove_owner_from_own_list();
    if (!is_copy) {
      if (int rc = prepare_copy_objects(); rc != 0) return rc;
    }
    operation = EntryOperation::Modify;
  }
  int rc = 0;
  const ChangeExit on_exit(*this, store, rc);
  rc = check_on_modify(store, change.scope, change.date, *stored);
  int split = 0;
  if (rc == 0 && change.date != nullptr && *change.date != '\0' && stored->is_repeating()) {
    rc = split_series(change, *stored, settled, split);
  }
  if (rc == 0) rc = apply_date_list();
  if (rc != 0) return rc;
  rc = split == 1 ? add_split_off(*stored, alarm_copy.get(), change.actor, shared, store)
                  : rewrite_modified(*stored, store);
  return rc;
}

// The stored version of a top-level change, with the owner's file open
// whole: the double-booking check and the rewrite need every record.
int ScheduleEntry::read_for_change(DataStore& store, int id, const UserRecord* actor, ScheduleEntry& stored) {
  if (int rc = apply_date_list(); rc != 0) return rc;
  if (int rc = store.open_update(*this, false); rc != 0) return rc;
  if (int rc = read_stored(store, id, stored); rc != 0) return rc;
  if (int rc = check_owner_right(actor, stored, kScheduleRightChange); rc != 0) return rc;
  // A request never changes who registered the entry.
  if (!handing_over) {
    entry.set(stored.entry.c_str());
    creuser.set(stored.creuser.c_str());
  }
  return count_revision(stored);
}

// The stored version of a participant's copy that its source rewrites.
int ScheduleEntry::read_for_copy_update(DataStore& store, int id, ScheduleEntry& stored) {
  if (int rc = read_stored(store, id, stored); rc != 0) return rc;
  if (int rc = count_revision(stored); rc != 0) return rc;
  if (int rc = after_modify(store); rc != 0) return rc;
  stored.copy_personal_attributes(*this);
  // The participant whose edit went through the source keeps the tag
  // and reminder he chose; the others keep theirs.
  if (source_entry == nullptr) return 0;
  return sched_take_own_attributes(*this, *source_entry);
}

// The named days leave the stored series (`split` 1: what stays is
// written back and this entry becomes one of its own). A split that settled
// the change has done the scope work already.
int ScheduleEntry::split_series(const Change& change, ScheduleEntry& stored, int settled, int& split) {
  stored.operation = EntryOperation::None;
  split = edit_occurrence(stored, nullptr, scope_reading(change.scope), change.date, change.store,
                          settled == 2 ? 2 : 3);
  if (split < 0) return split;
  return split == 1 ? refresh_series_tag(stored, change.store) : 0;
}

// The changed record in place, its tag, its copies and its reminders.
int ScheduleEntry::rewrite_modified(ScheduleEntry& stored, DataStore& store) {
  const bool files = write_files();
  if (int rc = tag_on_modify(&stored, store); rc != 0) return rc;
  set_write_files(false);
  int rc = store.fill_current(*this, nullptr);
  set_write_files(files);
  if (rc != 0) return rc;
  if (!is_copy) {
    stored.operation = operation;
    otherscheduleid.clear();
    const int copies = modify_copies(stored, store);
    if (copies < 0) return copies;
    if (copies > 0) {
      if (rc = store.fill_current(*this, nullptr); rc != 0) return rc;
    }
  }
  if (files) {
    if (rc = store.fill_current(*this, nullptr); rc != 0) return rc;
  }
  if (rc = store.rewrite_filtered(*this); rc != 0) return rc;
  return notice_on_modify(&stored, store);
}

// ---- Remove -------------------------------------------------------------------------------

int ScheduleEntry::remove(int id, const DataObject& owner, DataObjectList*, const UserRecord* actor,
                          const char* scope_text, const char* date, int months_kept, DataStore* given) {
  if (given != nullptr) {
    return remove_in(id, {.owner = owner, .store = *given, .actor = actor, .scope = scope_text, .date = date},
                     months_kept, nullptr);
  }
  // The attachment copies of a hand-over stay once the change committed;
  // a run put back takes its copies with it.
  std::optional<SuccessorFiles> kept;
  const int rc = run_from_input([&](DataStore& store) {
    kept.emplace();
    return remove_in(
        id, {.owner = owner, .store = store, .actor = actor, .scope = scope_text, .date = date, .top = true},
        months_kept, &*kept);
  });
  if (rc == 0 && kept) kept->keep();
  return rc;
}

int ScheduleEntry::remove_in(int id, const Change& change, int months_kept, SuccessorFiles* kept) {
  if (months_kept != 0) {
    date_today(today);
    std::string oldest;
    date_add_months(today.c_str(), -months_kept, oldest);
    oldest_date = int_reading(oldest.c_str());
  }
  clear_participants();
  if (int rc = set_owner(change.owner.id_text()); rc != 0) return rc;
  set_id(id);
  std::unique_ptr<ScheduleEntry> stored = new_empty_entry();
  if (!stored) return kNoMemory;
  DataStore& store = change.store;
  if (change.top) {
    operation = EntryOperation::Remove;
    if (int rc = store.open_update(*this, false); rc != 0) return rc;
  }
  if (int rc = check_removal(id, change, *stored); rc != 0) {
    store.mark_failed();
    return rc;
  }
  int rc = 0;
  const ChangeExit on_exit(*this, store, rc);
  RemovalRoute route;
  if (change.top) {
    rc = route_removal(change, *stored, months_kept, *kept, route);
    if (rc != 0 || route.through_source) return rc;
  }
  bool whole = true;
  if (!route.handed && change.scope != nullptr && *change.scope != '\0' && stored->is_repeating()) {
    rc = remove_days(change, *stored, route.settled, whole);
  }
  if (rc == 0 && whole) rc = remove_whole(*stored, id, route.leaving ? &route.source : nullptr, store);
  return rc;
}

int ScheduleEntry::check_removal(int id, const Change& change, ScheduleEntry& stored) {
  if (int rc = read_stored(change.store, id, stored); rc != 0) return rc;
  if (change.top) {
    if (int rc = check_owner_right(change.actor, stored, kScheduleRightDelete); rc != 0) return rc;
  }
  return check_on_remove(change.store, change.scope, change.date, stored);
}

// Whether a participant leaves the entry, hands it over, or deletes it
// for everybody through its source entry.
int ScheduleEntry::route_removal(const Change& change, ScheduleEntry& stored, int months_kept, SuccessorFiles& kept,
                                 RemovalRoute& route) {
  const int left = leave(nullptr, change.actor, stored, route.source, change.scope, change.date, route.settled);
  if (left < 0) return left;
  if (left != 1) return 0;
  ScheduleEntry& src = *route.source.entry;
  if (detached && !src.took_over && sched_approval_requested(&src)) {
    if (int rc = update_approval(src, 0); rc != 0) return rc;
  }
  if (src.took_over) {
    const int rc = sched_write_successor(stored, route.source,
                                         {.user = change.actor, .store = change.store, .files = kept,
                                          .retry = store_retry});
    is_copy = true;  // the copies stay: they name the successor now
    route.handed = true;
    return rc;
  }
  if (detached) {
    is_copy = true;
    route.leaving = true;
    return 0;
  }
  // Allowed to delete for everybody: the source entry goes, and with it
  // every copy, this one too.
  route.through_source = true;
  const int rc = remove_through_source(change, route.source, months_kept);
  // The source's dropped directories go with this entry's, once committed.
  if (rc == 0) {
    for (std::string& dir : src.pending_dirs_) pending_dirs_.push_back(std::move(dir));
  }
  src.pending_dirs_.clear();
  return rc;
}

// The stored series gives up the named days; what stays is written back
// whatever rules the owner has taken up since it was booked (`whole` false).
// A split that settled the removal has done the scope work already.
int ScheduleEntry::remove_days(const Change& change, ScheduleEntry& stored, int settled, bool& whole) {
  disable_facility_rules();
  if (settled != 2) stored.operation = operation;
  int rc = 0;
  std::unique_ptr<ScheduleEntry> alarm_copy;
  if (stored.has_alarm()) {
    alarm_copy = new_empty_entry();
    if (!alarm_copy) rc = kNoMemory;
    if (rc == 0) rc = stored.copy_for_alarm(*alarm_copy);
  }
  // The copies of the series that stays are rewritten through objects made first.
  if (rc == 0 && !is_copy) rc = prepare_copy_objects();
  const int left = rc != 0 ? rc
                           : edit_occurrence(stored, nullptr, scope_reading(change.scope), change.date, change.store,
                                             settled == 2 ? 2 : 3);
  free_copy_objects();
  if (left < 0) return left;
  if (left != 1) return 0;
  whole = false;
  if (rc = refresh_series_tag(stored, change.store); rc != 0) return rc;
  if (rc = change.store.rewrite_filtered(*this); rc != 0) return rc;
  return stored.notice_on_modify(alarm_copy.get(), change.store);
}

// The record goes with its tag, its copies and its reminders; its
// attachment directory once the change committed. A copy that left its
// source has the source rewritten without its owner (`leaving`).
int ScheduleEntry::remove_whole(ScheduleEntry& stored, int id, OpenedSource* leaving, DataStore& store) {
  if (int rc = tag_on_delete(&stored, &store); rc != 0) return rc;
  if (int rc = store.delete_record(*this, id); rc != 0) return rc;
  if (!is_copy) {
    stored.operation = operation;
    if (int copies = remove_copies(stored, store); copies < 0) return copies;
  }
  if (int rc = notice_on_delete(stored, &store); rc != 0) return rc;
  std::string dir;
  if (stored.attachment_dir(dir) == 0) pending_dirs_.push_back(dir);
  return leaving != nullptr ? rewrite_left_source(*leaving, store) : 0;
}

int ScheduleEntry::remove_through_source(const Change& change, OpenedSource& source, int months_kept) {
  ScheduleEntry& src = *source.entry;
  src.operation = EntryOperation::Remove;
  int rc = open_source_in(change.store, src, *this);
  if (rc == 0) {
    rc = src.remove(src.id(), *source.owner, nullptr, change.actor, change.scope, change.date, months_kept,
                    &change.store);
  }
  return rc;
}

int ScheduleEntry::rewrite_left_source(OpenedSource& source, DataStore& store) {
  // The source without the leaving owner; nobody else's copy changes.
  ScheduleEntry& src = *source.entry;
  src.is_copy = true;
  src.left_by_holder = true;
  int rc = open_source_in(store, src, *this);
  if (rc == 0) rc = src.modify(src.id(), *source.owner, 0, nullptr, "", "", nullptr, true, &store);
  return rc;
}

// ---- Participant copies -------------------------------------------------------------------

int ScheduleEntry::register_copy(const DataObject& owner, ScheduleEntry& copy, DataStore& store, bool skip_check,
                                 CalendarSettings* context) {
  if (int rc = copy.set_owner(owner.id_text()); rc != 0) return rc;
  // A file this transaction holds already (the acting participant's own)
  // is written through that hold; any other is opened for the add alone.
  int rc = store.join_open(copy);
  if (rc == kNotOpenHere) rc = store.open_for_append(copy);
  if (rc == kAlreadyOpen || rc > 0) rc = 0;
  if (rc == 0) rc = copy.add(owner, nullptr, nullptr, context, skip_check, &store);
  if (rc == 0) return 0;
  store.mark_failed();
  if (rc == kEntryOverlaps) {
    copy.report_copy_conflict(copy);
    return kCopyOverlaps;
  }
  return rc;
}

int ScheduleEntry::update_copy(const DataObject& owner, int id, ScheduleEntry& copy, DataStore& store,
                               bool skip_check, CalendarSettings* context, ScheduleEntry* writer,
                               ScheduleEntry* source) {
  if (int rc = copy.set_owner(owner.id_text()); rc != 0) return rc;
  copy.source_entry = source;
  copy.writer_entry = writer;
  copy.set_id(id);
  const bool was_failed = store.error() != 0;
  const bool joined = store.join_open(copy) >= 0;
  int rc = joined ? 0 : store.open_update(copy, false);
  if (rc == 0) rc = copy.modify(id, owner, 0, nullptr, "", "", context, skip_check, &store);
  if (rc == kMissing || rc == kCopyMissing) {
    // A copy already gone: the failed open must not undo the others' work.
    // Unwritten: nothing of it to commit, the others' commit answers.
    if (!joined && store.file_index(copy) >= 0) (void)store.close(copy);
    if (joined) copy.detach();
    if (!was_failed) store.commit();
    return register_copy(owner, copy, store, skip_check, context);
  }
  if (rc == kEntryOverlaps) {
    store.mark_failed();
    copy.report_copy_conflict(copy);
    return kCopyOverlaps;
  }
  if (rc != 0) store.mark_failed();
  return rc;
}

int ScheduleEntry::delete_copy(const DataObject& owner, int id, ScheduleEntry& copy, DataStore& store) {
  if (int rc = copy.set_owner(owner.id_text()); rc != 0) return rc;
  copy.set_id(id);
  const bool was_failed = store.error() != 0;
  const bool joined = store.join_open(copy) >= 0;
  int rc = joined ? 0 : store.open_update(copy, false);
  if (rc == 0) rc = copy.remove(id, owner, nullptr, nullptr, "", "", 0, &store);
  if (rc == kMissing || rc == kCopyMissing) {
    // A copy already gone: the failed open must not undo the others' work.
    // Unwritten: nothing of it to commit, the others' commit answers.
    if (!joined && store.file_index(copy) >= 0) (void)store.close(copy);
    if (joined) copy.detach();
    if (!was_failed) store.commit();
    return 0;
  }
  if (rc != 0) store.mark_failed();
  return rc;
}

}  // namespace tlv
