/*
 * Supplies the default behaviour of a schedule entry: carrying state or stored fields from one
 * entry to another, dropping records older than a cutoff, and neutral answers for the hooks that
 * owner classes override. A purge runs in stages: attach_settings derives oldest_date,
 * may_drop_on_rewrite reports whether a cutoff is set, drop_on_rewrite judges a record through
 * is_expired, and remove_pending_dirs deletes the directories collected on the way. Scratch
 * entries come from the virtual new_empty, so the shared code works with objects of the owner's
 * class. The base has no file of its own, so its path and its store-level modify and remove answer
 * kNoPath.
 */
#include "schedule/schedule_entry.h"

#include <new>
#include <cstdio>
#include <string>
#include <vector>

#include "records/user_record.h"
#include "schedule/calendar_settings.h"
#include "schedule/schedule_occurrences.h"
#include "store/attachment_list.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/dates.h"

namespace tlv {

namespace {


}  // namespace

ScheduleEntry::ScheduleEntry() = default;

ScheduleEntry::~ScheduleEntry() = default;

int ScheduleEntry::path(std::string&) const { return kNoPath; }
int ScheduleEntry::attachment_dir(std::string&) const { return kNoPath; }

// ---- Purge filter ------------------------------------------------------------------------

bool ScheduleEntry::is_expired(DataFile& file) {
  // The date test comes first, so a record that is kept costs no second object and no full read.
  if (!ends_before_oldest(file)) return false;
  // The record is read into a separate entry of the same class and owner, so this entry's own
  // fields stay as they are. If that entry cannot be made or filled, the answer is false and the
  // record stays in the file.
  std::unique_ptr<ScheduleEntry> gone = new_empty_entry();
  if (!gone || gone->set_owner(owner_id.c_str()) != 0) return false;
  gone->set_id(file.current_id());
  gone->summary_only = false;
  if (gone->read_fields(file) != 0) return false;
  // Both hooks run on the expired entry itself and get no store. Their answers are ignored: a
  // failure in either does not keep the record.
  gone->tag_on_delete(gone.get(), nullptr);
  gone->notice_on_delete(*gone, nullptr);
  // Removed once the rewrite is committed, so that a roll-back keeps it.
  std::string dir;
  if (gone->attachment_dir(dir) == 0) pending_dirs_.push_back(dir);
  return true;
}

bool ScheduleEntry::drop_on_rewrite(DataFile& file) { return is_expired(file); }
// oldest_date is 0 until attach_settings finds a nonzero keep period, so an entry without such
// settings purges nothing.
bool ScheduleEntry::may_drop_on_rewrite() const { return oldest_date != 0; }

// Clearing the list afterwards makes a second call harmless. The directories belong to records
// already gone from the file, so calling this before the commit would leave a rolled-back record
// without its attachments.
void ScheduleEntry::remove_pending_dirs() {
  for (const std::string& dir : pending_dirs_) AttachmentList::remove_dir(dir);
  pending_dirs_.clear();
}

// The owner is set before the load, because the store works from this entry to find the record. A
// refused owner returns its code before a store is made.
int ScheduleEntry::open(int id, const char* owner) {
  if (int rc = set_owner(owner); rc != 0) return rc;
  DataStore store;
  return store.load_by_id(*this, id);
}

// ---- The caller's input of a change -------------------------------------------------------

int ScheduleEntry::take_state(const ScheduleEntry& o) {
  // Taking its own state would copy each list onto itself, so that case is settled at once.
  if (&o == this) return 0;
  return no_throw([&]() -> int {
    // Assignment of ScheduleEntry is deleted, so only the DataObject part is copied in one go and
    // the members are listed by hand below. A new field or working flag must be added here too, or
    // a repeated run starts with what the previous run left in it.
    DataObject::operator=(o);
    set_write_files(o.write_files());
    set_write_list(o.write_list());
    // An error here or in the lists below returns midway, leaving this entry partly replaced; it
    // is not fit for use until a later call succeeds.
    if (int rc = attachments().copy_from(o.attachments()); rc != 0) return rc;
    // The pairs hold references with the destination first, the reverse of the tables in
    // copy_from. Swapping a pair would not compile here, since o is const.
    const struct {
      FieldValue& to;
      const FieldValue& from;
    } values[] = {{startdate, o.startdate},       {enddate, o.enddate},
                  {starttime, o.starttime},       {endtime, o.endtime},
                  {event, o.event},               {detail, o.detail},
                  {memo, o.memo},                 {iconno, o.iconno},
                  {rankflg, o.rankflg},           {reserve, o.reserve},
                  {level, o.level},               {eventflg, o.eventflg},
                  {approvreq, o.approvreq},       {approvsts, o.approvsts},
                  {aprvmailnotice, o.aprvmailnotice}, {repeat, o.repeat},
                  {everyweek, o.everyweek},       {everyweekday, o.everyweekday},
                  {everymonth, o.everymonth},     {repeatlimit, o.repeatlimit},
                  {entry, o.entry},               {creuser, o.creuser},
                  {flag, o.flag},                 {daycolor, o.daycolor},
                  {intervalkind, o.intervalkind}, {interval, o.interval},
                  {srctype, o.srctype},           {srcsid, o.srcsid},
                  {srctarget, o.srctarget},       {srctargetpri, o.srctargetpri},
                  {place, o.place},               {other, o.other},
                  {limit_months, o.limit_months}, {owner_id, o.owner_id},
                  {pending_approvreq, o.pending_approvreq}};
    for (const auto& v : values) v.to = v.from;
    const struct {
      IdList& to;
      const IdList& from;
    } lists[] = {{dates, o.dates},       {otherto, o.otherto}, {otherscheduleid, o.otherscheduleid},
                 {deldates, o.deldates}, {gids, o.gids},       {gsids, o.gsids},
                 {pids, o.pids},         {psids, o.psids},     {approval_list, o.approval_list}};
    for (const auto& l : lists) {
      if (int rc = l.to.copy_ids(l.from, true); rc != 0) return rc;
    }
    // settings, source_entry and writer_entry are copied as bare pointers, so both entries then
    // refer to the same objects. pending_dirs_ and the prepared copy objects are not taken over
    // and stay as this entry has them.
    is_copy = o.is_copy;
    skip_conflict_check = o.skip_conflict_check;
    summary_only = o.summary_only;
    oldest_date = o.oldest_date;
    settings = o.settings;
    today = o.today;
    operation = o.operation;
    handing_over = o.handing_over;
    store_retry = o.store_retry;
    source_entry = o.source_entry;
    writer_entry = o.writer_entry;
    detached = o.detached;
    took_over = o.took_over;
    occurrence_delete = o.occurrence_delete;
    updating_copies = o.updating_copies;
    refused_own_copy = o.refused_own_copy;
    left_by_holder = o.left_by_holder;
    return 0;
  });
}

// ---- Lists of participants --------------------------------------------------------------

bool ScheduleEntry::participant_lists(char kind, IdList*& ids, IdList*& copies) {
  // Each kind pairs the participants' ids with the ids of their copies. A kind the base does not
  // keep, such as 's', sets both pointers to null and answers false, which share_lists takes as a
  // reason to skip it.
  switch (kind) {
    case 'u': ids = &otherto; copies = &otherscheduleid; return true;
    case 'g': ids = &gids; copies = &gsids; return true;
    case 'p': ids = &pids; copies = &psids; return true;
    default: ids = copies = nullptr; return false;
  }
}

char ScheduleEntry::owner_kind() const { return '\0'; }

int ScheduleEntry::share_lists(ScheduleEntry& target, bool with_attachments) {
  // A kind is shared only when both entries keep lists for it, so entries of different classes can
  // be combined. An error stops the loop and leaves the kinds already done in the target.
  for (char kind : {'u', 'g', 'p', 's'}) {
    IdList *ids = nullptr, *copies = nullptr, *their_ids = nullptr, *their_copies = nullptr;
    if (!participant_lists(kind, ids, copies) || !target.participant_lists(kind, their_ids, their_copies)) continue;
    if (int rc = their_ids->copy_ids(*ids, false); rc != 0) return rc;
    if (int rc = their_copies->copy_ids(*copies, true); rc != 0) return rc;
  }
  // Attachments stay with the entry that owns their directory.
  (void)with_attachments;
  return 0;
}

int ScheduleEntry::count_revision(ScheduleEntry&) { return 0; }

// ---- Copies, keys and limits ---------------------------------------------------------------

int ScheduleEntry::copy_from(const ScheduleEntry& source, ScheduleEntry* target) const {
  // Reads source and writes target; this entry's own fields take no part. The participant lists
  // and attachments are not copied here.
  if (target == nullptr) return kMissingArgument;
  ScheduleEntry& t = *target;
  int first = 0;
  // Remembers the first nonzero code and ignores later ones, so the fields of the first group are
  // all tried. If startdate is refused, enddate and the rest are still set, and the code of
  // startdate is returned.
  const auto keep = [&first](int rc) {
    if (first == 0) first = rc;
  };
  const struct {
    const FieldValue& from;
    FieldValue& to;
  } loose[] = {{source.startdate, t.startdate}, {source.enddate, t.enddate},         {source.starttime, t.starttime},
               {source.endtime, t.endtime},     {source.event, t.event},             {source.detail, t.detail},
               {source.memo, t.memo},           {source.rankflg, t.rankflg},         {source.reserve, t.reserve},
               {source.level, t.level},         {source.eventflg, t.eventflg},       {source.repeat, t.repeat},
               {source.everyweek, t.everyweek}, {source.everyweekday, t.everyweekday}, {source.everymonth, t.everymonth},
               {source.repeatlimit, t.repeatlimit}};
  for (const auto& f : loose) keep(f.to.set(f.from.c_str()));
  keep(t.dates.copy_ids(source.dates, false));
  keep(t.entry.set(source.entry.c_str()));
  keep(t.deldates.copy_ids(source.deldates, false));
  // An error in the first group ends the copy here, before the second group is touched.
  if (first != 0) return first;
  const struct {
    const FieldValue& from;
    FieldValue& to;
  } strict[] = {{source.iconno, t.iconno},
                {source.flag, t.flag},
                {source.daycolor, t.daycolor},
                {source.intervalkind, t.intervalkind},
                {source.interval, t.interval},
                {source.creuser, t.creuser},
                {source.place, t.place},
                {source.other, t.other},
                {source.approvreq, t.approvreq},
                {source.aprvmailnotice, t.aprvmailnotice}};
  // In this group the first refusal returns at once, so the fields after it keep the target's
  // former values.
  for (const auto& f : strict) {
    if (int rc = f.to.set(f.from.c_str()); rc != 0) return rc;
  }
  // No pending request stays none: its setter would make "" a "0" that
  // the writer then stores over the copy's request, with no state.
  if (source.pending_approvreq.is_empty()) {
    t.pending_approvreq.reset();
  } else if (int rc = t.pending_approvreq.set(source.pending_approvreq.c_str()); rc != 0) {
    return rc;
  }
  return t.approval_list.copy_ids(source.approval_list, true);
}

// Builds a key of fixed columns, so that comparing keys as text goes by repeat first and iconno
// last. With repeat 2, flag 1, level 3, reserve 0 and iconno 5 the key is "002  1  3  00005". The
// widths are minimums: a longer value shifts the columns after it.
void ScheduleEntry::sort_key(std::string& out) const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%03d%3s%3s%3s%04d", repeat.as_int(), flag.c_str(), level.c_str(), reserve.c_str(),
                iconno.as_int());
  out = buf;
}

int ScheduleEntry::check_occurrence(const ScheduleEntry&, ChangeScope scope, const char* date) {
  // A scope that names no days has no date to check, so the date is not even read.
  if (!names_days(scope)) return 0;
  DateValue day;
  // A missing, malformed or empty date gets the same answer as a day the series does not fall on.
  if (date == nullptr || day.set(date) != 0 || day.is_empty()) return kEntryNotOccurrence;
  const int d = day.as_int();
  // The number is taken apart by digits: 20240117 gives year 2024, month 1 and day 17, a
  // Wednesday. The day is tested against this entry's own series; the first parameter is not used.
  return sched_occurs_on(*this, d, date_weekday(d / 10000, d / 100 % 100, d % 100)) ? 0 : kEntryNotOccurrence;
}

int ScheduleEntry::set_start_date(const char* date) { return set_field("startdate", date); }

int ScheduleEntry::next_notice_date(FieldValue& out) const { return out.set(startdate.c_str()); }

void ScheduleEntry::clear_participants() {
  // A copy keeps its lists, since they name the participants of the source entry as well.
  if (is_copy) return;
  for (IdList* list : {&otherto, &otherscheduleid, &gids, &gsids, &pids, &psids}) list->clear();
}

void ScheduleEntry::forget_lists() {
  // Empties the item containers directly instead of calling clear() on the lists as
  // clear_participants does, and does so for copies too. Lists that an owner class adds need an
  // override.
  for (IdList* list : {&otherto, &otherscheduleid, &gids, &gsids, &pids, &psids}) list->items().clear();
  attachments().clear();
}

int ScheduleEntry::fill_record(DataStore& store) { return store.fill_current(*this, nullptr); }

int ScheduleEntry::fallback_id(std::string& out) const {
  out.clear();
  return 0;
}

void ScheduleEntry::destroy(ScheduleEntry* e) const { delete e; }

// Owner classes override this to return their own type; new_empty_entry and through it is_expired
// depend on that. A refused owner or exhausted memory gives null, so callers must test the result.
std::unique_ptr<DataObject> ScheduleEntry::new_empty() const {
  try {
    auto entry = std::make_unique<ScheduleEntry>();
    if (entry->set_owner(owner_id.c_str()) != 0) return nullptr;
    return entry;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<ScheduleEntry> ScheduleEntry::new_empty_entry() const {
  std::unique_ptr<DataObject> made = new_empty();
  auto* entry = dynamic_cast<ScheduleEntry*>(made.get());
  if (entry == nullptr) return nullptr;
  // Ownership is given up only after the cast has succeeded. When it fails, made still holds the
  // object and frees it on return.
  made.release();
  return std::unique_ptr<ScheduleEntry>(entry);
}

// Goes through the virtual destroy, so a class that overrides destroy changes this as well.
void ScheduleEntry::free_participant_copy(ScheduleEntry* copy) const { destroy(copy); }

// The actor is ignored here: the full approval check runs whoever acts.
int ScheduleEntry::check_approval_except_actor(const char*) { return check_approval(); }

// ---- Hooks that the owner classes fill in ---------------------------------------------------

int ScheduleEntry::modify(DataStore*) { return kNoPath; }
// As with modify(DataStore*) above, there is no file to write. The overloads that take an id are
// separate functions and carry out the changes of the owner's file.
int ScheduleEntry::remove(DataStore*) { return kNoPath; }
bool ScheduleEntry::allows_overlap() { return true; }
// Denies by default: an owner class must override this before its entries are visible to anyone.
bool ScheduleEntry::is_visible_to(const UserRecord*) { return false; }
// Unlike the neighbouring hooks this one answers an error, because an entry without an owner class
// has nobody to prepare a copy for.
int ScheduleEntry::prepare_copy(ScheduleEntry*) { return kNoOwner; }
int ScheduleEntry::list_owner_in(bool) { return 0; }
void ScheduleEntry::unlist_owner_from(ScheduleEntry&) {}
int ScheduleEntry::copy_personal_attributes(ScheduleEntry&) { return 0; }
void ScheduleEntry::clear_personal_attributes() {}
bool ScheduleEntry::is_same_entry(const ScheduleEntry&) const { return false; }
void ScheduleEntry::owner_name(std::string& out) const { out.clear(); }
void ScheduleEntry::facility_name(std::string& out) const { out.clear(); }
int ScheduleEntry::file_in_list(DataObjectList&) { return 0; }
namespace {

// The display text of user `id`; empty when it cannot be loaded.
void user_name(int id, std::string& out) {
  // Cleared first, so an id of 0 or less, a failed load or a failed text copy leaves an empty name
  // and not the caller's previous text.
  out.clear();
  if (id <= 0) return;
  UserRecord user;
  if (user.load_by_id(id) != 0) return;
  no_throw([&] {
    out = user.display_text();
    return 0;
  });
}

}  // namespace

void ScheduleEntry::entry_user_name(const UserRecord*, std::string& out) const { user_name(entry.as_int(), out); }
// Falls back to the user in entry when creuser is empty or 0: with entry 7, a creuser of "" or "0"
// names user 7, while a creuser of 8 names user 8.
void ScheduleEntry::creator_name(const UserRecord*, std::string& out) const {
  user_name(creuser.is_empty() || creuser.as_int() == 0 ? entry.as_int() : creuser.as_int(), out);
}
bool ScheduleEntry::not_exchanged() const { return true; }
int ScheduleEntry::sync_group_count() const { return 0; }
void ScheduleEntry::receive_extra_lists(ScheduleEntry&, bool) {}
void ScheduleEntry::give_extra_lists(ScheduleEntry&, bool) {}
int ScheduleEntry::compare_sync_lists(const ScheduleEntry&) const { return 0; }
int ScheduleEntry::compare_sync_lists_of(const ScheduleEntry&) const { return 0; }
void ScheduleEntry::disable_facility_rules() {}
bool ScheduleEntry::is_owner(const char*) const { return false; }
bool ScheduleEntry::entered_by_other() const { return false; }
// This and the next four answer false without reading approvsts or approvreq, whatever those
// fields hold.
bool ScheduleEntry::approvsts_is_0() const { return false; }
bool ScheduleEntry::approvreq_is_2() const { return false; }
bool ScheduleEntry::approvreq_is_1() const { return false; }
bool ScheduleEntry::foreign_and_approvsts_0() const { return false; }
bool ScheduleEntry::foreign_and_approvsts_2() const { return false; }
bool ScheduleEntry::owner_in_list(const DataObjectList&) const { return false; }
int ScheduleEntry::drop_refused_participants(ScheduleEntry&, const char*) { return 0; }
void ScheduleEntry::report_copy_conflict(const ScheduleEntry&) {}
// Pairs with new_index, which makes none here; deleting a null pointer does nothing.
void ScheduleEntry::free_index(DataObject* index) const { delete index; }
std::unique_ptr<DataObject> ScheduleEntry::new_index() const { return nullptr; }
void ScheduleEntry::remove_owner_from_own_list() {}
int ScheduleEntry::after_modify(DataStore&) { return 0; }
int ScheduleEntry::notice_on_add(DataStore&) { return 0; }
int ScheduleEntry::notice_on_modify(const ScheduleEntry*, DataStore&) { return 0; }
// is_expired calls this and tag_on_delete on the record being purged, so an override must cope
// with a null store.
int ScheduleEntry::notice_on_delete(const ScheduleEntry&, DataStore*) { return 0; }
bool ScheduleEntry::has_alarm() const { return false; }
int ScheduleEntry::copy_for_alarm(ScheduleEntry&) const { return 0; }
int ScheduleEntry::fill_tag(DataObject&, const char*) { return 0; }
int ScheduleEntry::tag_on_add(DataStore&) { return 0; }
int ScheduleEntry::tag_on_modify(const ScheduleEntry*, DataStore&) { return 0; }
int ScheduleEntry::tag_on_delete(const ScheduleEntry*, DataStore*) { return 0; }
bool ScheduleEntry::has_tag_colour() const { return false; }
int ScheduleEntry::read_tag_id(DataFile&) { return 0; }
// Turns the settings' keep period into the purge cutoff. With a period of 3 months and today 2
// January 2024, oldest_date becomes 2 October 2023. A period of 0 leaves oldest_date as it was,
// and null settings leave today unchanged as well.
int ScheduleEntry::attach_settings(CalendarSettings* s) {
  if (s != nullptr) {
    // Read before the period is set to 0 below; the other way round no cutoff would ever be
    // derived.
    const int months = s->keep_period().as_int();
    date_today(today);
    // Applied once: a second entry given the same settings gets no cutoff.
    s->keep_period().set_int(0);
    if (months != 0) {
      std::string oldest;
      date_add_months(today.c_str(), -months, oldest);
      oldest_date = int_reading(oldest.c_str());
    }
  }
  // Only the pointer is kept, so the settings must outlive their use through this entry. Passing
  // null detaches earlier settings but does not reset the cutoff they gave.
  settings = s;
  return 0;
}
int ScheduleEntry::open_reservation_settings() { return 0; }
void ScheduleEntry::free_reservation_settings() {}
CalendarSettings* ScheduleEntry::open_facility_settings(bool) { return nullptr; }
void ScheduleEntry::free_facility_settings(CalendarSettings*) {}
bool ScheduleEntry::owner_missing_from(const ScheduleEntry&) const { return false; }
int ScheduleEntry::register_in_participant(const UserRecord*, DataStore&) { return 0; }
// Hands out the attached settings themselves, possibly null. free_schedule_settings therefore
// releases nothing here; an override that opens its own settings must override both.
CalendarSettings* ScheduleEntry::open_schedule_settings() { return settings; }
void ScheduleEntry::free_schedule_settings(CalendarSettings*) {}
void ScheduleEntry::drop_sync_membership() {}
int ScheduleEntry::stamp_sync_source(ScheduleEntry&) { return 0; }
// The three check hooks answer 0, so the base adds no rule of its own to an add, a modify or a
// removal.
int ScheduleEntry::check_on_add(DataStore&) { return 0; }
int ScheduleEntry::check_on_modify(DataStore&, const char*, const char*, ScheduleEntry&) { return 0; }
int ScheduleEntry::check_on_remove(DataStore&, const char*, const char*, ScheduleEntry&) { return 0; }

}  // namespace tlv
