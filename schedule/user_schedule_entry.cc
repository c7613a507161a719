/*
 * Implements the schedule entry of a single user: tag, reminder and synchronised-group lists on
 * top of the ScheduleEntry fields, and the hooks that make and list participants' copies. Two
 * tables drive set, clear, write and read; Fields hands over to PersonalFields, which can also run
 * alone. The tag functions share `tag`, `tagid` and `tag_list` and work in the caller's store, so
 * that entry and tag change together, while drop_tag_link opens and commits its own. Paired id
 * lists, such as otherto and otherscheduleid, match by position, so a change to one must keep the
 * other in step.
 */
#include "schedule/user_schedule_entry.h"

#include <cstdio>
#include <new>
#include <optional>

#include "cgi/escape.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/date_format.h"
#include "records/module_ids.h"
#include "records/user_record.h"
#include "schedule/calendar_settings.h"
#include "schedule/schedule_notice.h"
#include "store/codes.h"
#include "store/sjis.h"
#include "schedule/schedule_index.h"
#include "schedule/schedule_values.h"
#include "store/data_store.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

// Empty text is accepted and adds nothing, so a blank form value does not fail the set. Text that
// IdValue refuses returns its code with the list unchanged.
int add_id_text(IdList& list, const char* text, bool allow_duplicates) {
  IdValue id;
  if (int rc = id.set(text); rc != 0) return rc;
  if (id.is_empty()) return 0;
  return list.add_id(id.as_int(), allow_duplicates);
}

}  // namespace

// New values are empty, as clear() leaves them, but these two (the base's
// and the alarm settings' are at their reset already).
UserScheduleEntry::UserScheduleEntry() {
  outflg.reset();
  gsyncflg.FieldValue::set("0");  // its reset's text, which its setter would only pass
}

// The personal keys. A refused reminder read ends the read before the
// rest; a summary read stops there. gsyncflg and the group lists are set,
// cleared and read with the entry's keys, written here; a clear of these
// alone is the clear of the personal attributes.
struct UserScheduleEntry::PersonalFields {
  using U = UserScheduleEntry;
  static bool detailed(const U& e) { return e.load_details() && !e.summary_only; }
  // Compares the first three letters without regard to case. The && chain stops at the first
  // mismatch, so a key shorter than three characters is not read past its terminating zero.
  static bool names_tag(const char* key) {
    return (key[0] == 't' || key[0] == 'T') && (key[1] == 'a' || key[1] == 'A') && (key[2] == 'g' || key[2] == 'G');
  }
  static int read_alarm(U& e, DataFile& file) {
    // An entry without a stored reminder is normal, so kMissing counts as success; other codes end
    // the read.
    const int rc = e.alarm_settings.read_fields(file);
    return rc == kMissing ? 0 : rc;
  }
  // A refused reminder key goes on to the entry's keys.
  static int set_alarm(U& e, const char* key, const char* text) {
    return e.alarm_settings.set_field(key, text) == 0 ? 0 : kUnknownKey;
  }
  // Runs as part of the write, so a refusal by check_future fails the save. A negative code from
  // next_notice_date is returned before the date is used.
  static int check_notice(U& e, DataFile&) {
    DateValue notice;
    if (int rc = e.next_notice_date(notice); rc < 0) return rc;
    return e.alarm_settings.check_future(notice, &e.starttime, 0);
  }
  // Lists out of step cannot be trusted: both go, and a group must be chosen again.
  static int drop_lists_out_of_step(U& e, DataFile& file) {
    // The two lists pair by position, group with entry number. With two groups and one number
    // there is no telling which group the number belongs to.
    if (e.gsyncid.count() == e.gsyncsid.count()) return 0;
    file.clear_sub_object("gsyncid");
    file.clear_sub_object("gsyncsid");
    e.gsyncid.clear();
    e.gsyncsid.clear();
    e.gsyncflg.reset();
    return 0;
  }

  // The tagid row stands before the one that sends keys beginning with "tag" to the tag object, so
  // that tagid lands in the entry's own member. gsyncid refuses duplicates while gsyncsid allows
  // them: two groups can hold entries of the same number, and dropping one would break the
  // pairing.
  static constexpr FieldSpec<U> kSpecs[] = {
      part<U>({.read = read_alarm}),
      field<&U::tag, &TagItem::tagcolor>("tagcolor", Put::Value, Clear::Reset, Settable::No)
          .read_if(detailed)
          .read_by_get(),
      field<&U::tagid>("tagid").read_if(detailed).read_by_get(),
      part<U>({.set = [](U& e, const char* key, const char* text) {
        return names_tag(key) ? e.tag.set_field(key, text) : kUnknownKey;
      }}),
      part<U>({.set = set_alarm,
               .clear = [](U& e) { e.alarm_settings.clear(); },
               .write = [](U& e, DataFile& file) { return e.alarm_settings.write_fields(file); }}),
      part<U>({.write = check_notice}),
      field<&U::gsyncflg>("gsyncflg", Put::Value, Clear::Keep, Settable::No).read_if(never<U>),
      id_list<&U::gsyncid>("gsyncid", false, ReadFailure::Stops, Settable::No).kept_on_clear().read_if(detailed),
      id_list<&U::gsyncsid>("gsyncsid", true, ReadFailure::Stops, Settable::No).kept_on_clear().read_if(detailed),
      part<U>({.read = drop_lists_out_of_step}).read_if(detailed),
  };
};

// The schedule entry's keys first and its setter last; a record must show
// something. The personal keys follow the old single facility's, which go
// from the file once moved into the lists.
struct UserScheduleEntry::Fields {
  using U = UserScheduleEntry;
  using Personal = FieldTable<PersonalFields::kSpecs>;
  static constexpr auto detailed = PersonalFields::detailed;
  static FieldValue& entry_place(U& e) { return e.place; }
  static FieldValue& entry_other(U& e) { return e.other; }
  static int check_something_to_show(U& e, DataFile&) {
    // This check stands before the place row, so the "--" filled in here is what gets written for
    // an empty place.
    if (e.place.is_empty()) e.place.set("--");
    // The placeholder "--" counts as empty. An entry with "--" as place and event and nothing else
    // is refused, while an iconno of 3 or any text in level is enough to let it through.
    const bool nothing = sched_text_is(e.place, "--") && e.other.is_empty() && sched_text_is(e.event, "--") &&
                         e.detail.is_empty() && e.memo.is_empty() && e.iconno.as_int() == 0 &&
                         !sched_text_is(e.rankflg, "2") && !sched_text_is(e.reserve, "2") &&
                         !sched_text_is(e.outflg, "2") && !sched_text_is(e.flag, "1") && e.level.is_empty();
    return nothing ? kEntryNothingToShow : 0;
  }
  static int drop_single_facility(U&, DataFile& file) {
    for (const char* key : {"pid", "psid"}) {
      if (int rc = file.put(key, "", true); rc != 0) return rc;
    }
    return 0;
  }
  // An entry stored before facility lists names its facility alone.
  static int move_single_facility(U& e, DataFile&) {
    // A record that already has a facility list is left alone. One with pid 4, psid 17 and no list
    // ends up with 4 in pids and 17 in psids, at the same position.
    if (e.pid.is_empty() || e.pids.count() != 0) return 0;
    if (int rc = e.pids.add_id(e.pid.as_int(), false); rc != 0) return rc;
    return e.psids.add_id(e.psid.as_int(), true);
  }
  static int add_sync_id(U& e, const char* text) { return add_id_text(e.gsyncid, text, false); }
  static int add_sync_sid(U& e, const char* text) { return add_id_text(e.gsyncsid, text, true); }

  // The gsyncflg, gsyncid and gsyncsid rows are marked as not written because PersonalFields
  // writes them. pid and psid are still read for move_single_facility, which therefore has to
  // follow their rows. ScheduleEntry's setter comes last so that it sees just the keys no earlier
  // row took.
  static constexpr FieldSpec<U> kSpecs[] = {
      part<U>({.clear = [](U& e) { e.ScheduleEntry::clear(); },
               .write = [](U& e, DataFile& file) { return e.ScheduleEntry::write_fields(file); },
               .read = [](U& e, DataFile& file) { return e.ScheduleEntry::read_fields(file); }}),
      field<&U::outflg>("outflg").read_by_get(),
      field<&U::gsyncflg>("gsyncflg", Put::Value, "0").written_if(never<U>).read_by_get(),
      part<U>({.write = check_something_to_show}),
      field_by<U>("place", entry_place, Put::Value, Clear::Keep, Settable::No).read_if(detailed).read_by_get(),
      field_by<U>("other", entry_other, Put::Value, Clear::Keep, Settable::No).read_if(detailed).read_by_get(),
      field<&U::pid>("pid", Put::Value, Clear::Reset, Settable::No).written_if(never<U>).read_if(detailed).read_by_get(),
      field<&U::psid>("psid", Put::Value, Clear::Reset, Settable::No).written_if(never<U>).read_if(detailed).read_by_get(),
      part<U>({.write = drop_single_facility, .read = move_single_facility}).read_if(detailed),
      part<U>({.set = Personal::set,
               .clear = [](U& e) { e.clear_personal_attributes(); },
               .write = [](U& e, DataFile& file) { return e.write_personal_fields(file); },
               .read = [](U& e, DataFile& file) { return e.read_personal_fields(file); }}),
      id_list<&U::gsyncid>("gsyncid", false).set_by(add_sync_id).written_if(never<U>).read_if(never<U>),
      id_list<&U::gsyncsid>("gsyncsid", true).set_by(add_sync_sid).written_if(never<U>).read_if(never<U>),
      part<U>({.set = [](U& e, const char* key, const char* text) { return e.ScheduleEntry::set_field(key, text); }}),
  };
};

int UserScheduleEntry::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void UserScheduleEntry::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

void UserScheduleEntry::clear_personal_attributes() { Fields::Personal::clear(*this); }

int UserScheduleEntry::validate() {
  // A request for approval puts approvsts to "0" whatever it held before, ahead of the inherited
  // checks, so those see the new status.
  if (sched_text_is(approvreq, "1")) {
    if (int rc = approvsts.set("0"); rc != 0) return rc;
  }
  return ScheduleEntry::validate();
}

int UserScheduleEntry::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int UserScheduleEntry::write_personal_fields(DataFile& file) { return Fields::Personal::write(*this, file); }

int UserScheduleEntry::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int UserScheduleEntry::read_personal_fields(DataFile& file) { return Fields::Personal::read(*this, file); }

// Fixed widths make plain text comparison sort by repeat, then flag, level, outflg, reserve and
// iconno. Repeat 2, flag "1", empty level, outflg "2", empty reserve and icon 7 give "002  1     2
// 0007"; without the padding, 10 would sort before 2.
void UserScheduleEntry::sort_key(std::string& out) const {
  char key[64];
  std::snprintf(key, sizeof key, "%03d%3s%3s%3s%3s%04d", repeat.as_int(), flag.c_str(), level.c_str(), outflg.c_str(),
                reserve.c_str(), iconno.as_int());
  out = key;
}

// The values go through the target's set_field, so its setters can refuse them, and the first
// refusal stops the copy with the earlier values already in place. future_check is no key and is
// assigned directly.
int UserScheduleEntry::copy_personal_attributes(ScheduleEntry& target) {
  auto* t = dynamic_cast<UserScheduleEntry*>(&target);
  if (t == nullptr) return kMissingArgument;
  for (const auto& [key, value] : {std::pair<const char*, const FieldValue*>{"tagcolor", &tag.tagcolor},
                                   {"tagid", &tagid},
                                   {"alarm", &alarm_settings.alarm},
                                   {"alarmtime", &alarm_settings.alarmtime},
                                   {"alarmcnt", &alarm_settings.alarmcnt}}) {
    if (int rc = t->set_field(key, value->c_str()); rc != 0) return rc;
  }
  t->alarm_settings.future_check = alarm_settings.future_check;
  return 0;
}

// Ids are numbered within an owner's file, so two users can both have an entry 12; the owner has
// to match too.
bool UserScheduleEntry::is_same_entry(const ScheduleEntry& other) const {
  return std::string(owner_id.c_str()) == other.owner_id.c_str() && id() == other.id();
}

bool UserScheduleEntry::has_tag_colour() const { return tag.tagcolor.as_int() != 0; }

int UserScheduleEntry::take_state(const ScheduleEntry& other) {
  if (int rc = ScheduleEntry::take_state(other); rc != 0) return rc;
  const auto* o = dynamic_cast<const UserScheduleEntry*>(&other);
  if (o == nullptr || o == this) return 0;
  return no_throw([&]() -> int {
    for (auto [to, from] : {std::pair<FieldValue*, const FieldValue*>{&pid, &o->pid},
                            {&psid, &o->psid},
                            {&outflg, &o->outflg},
                            {&alarm_settings.alarm, &o->alarm_settings.alarm},
                            {&alarm_settings.alarmtime, &o->alarm_settings.alarmtime},
                            {&alarm_settings.alarmcnt, &o->alarm_settings.alarmcnt},
                            {&tag.mid, &o->tag.mid},
                            {&tag.tagcolor, &o->tag.tagcolor},
                            {&tag.url, &o->tag.url},
                            {&tag.date, &o->tag.date},
                            {&tag.subject, &o->tag.subject},
                            {&tag.substr, &o->tag.substr},
                            {&tag.did, &o->tag.did},
                            {&tag.owner, &o->tag.owner},
                            {&tagid, &o->tagid},
                            {&gsyncflg, &o->gsyncflg}}) {
      *to = *from;
    }
    alarm_settings.future_check = o->alarm_settings.future_check;
    // Assigns the DataObject part of the tag alone; the tag's own fields are copied by name above
    // and its lists below, so a new TagItem field must be added here to be carried over.
    tag.DataObject::operator=(o->tag);
    for (auto [to, from] : {std::pair<IdList*, const IdList*>{&tag.subids, &o->tag.subids},
                            {&tag.subcolor, &o->tag.subcolor},
                            {&gsyncid, &o->gsyncid},
                            {&gsyncsid, &o->gsyncsid}}) {
      // Duplicates are kept: dropping a repeated number from gsyncsid would shift it against
      // gsyncid.
      if (int rc = to->copy_ids(*from, true); rc != 0) return rc;
    }
    // The tags a run read are read again.
    tag_list.clear();
    return 0;
  });
}

int UserScheduleEntry::read_tag_id(DataFile& file) { return file.get("tagid", tagid); }

// ---- Tags ---------------------------------------------------------------------------------

namespace {

// The tag id an entry names, 0 for none (or an entry of another class).
int tag_id_of(const ScheduleEntry* entry) {
  const auto* person = dynamic_cast<const UserScheduleEntry*>(entry);
  return person != nullptr && !person->tagid.is_empty() ? person->tagid.as_int() : 0;
}

// A tag or tag list that is not there is no failure of the caller's
// change: its failed open must not undo the other files.
int pass_missing(int rc, bool was_failed, DataStore* store, std::initializer_list<DataObject*> objects) {
  if (rc != kMissing) return rc;
  if (store != nullptr) {
    for (DataObject* o : objects) {
      // Unwritten: nothing of it to commit, the others' commit answers.
      if (store->file_index(*o) >= 0) (void)store->close(*o);
    }
    // Left out if the store had failed before the tag was tried, so that an earlier error is not
    // passed over. For this reason callers note store.error() before the attempt, not after it.
    if (!was_failed) store->commit();
  }
  return 0;
}

}  // namespace

// Builds the tag's date and subject from the entry's current values, so it has to run before the
// tag is added or saved. A null `link` gives an empty url. Setting stops at the first value the
// tag refuses.
int UserScheduleEntry::fill_tag(DataObject& target, const char* link) {
  auto* t = dynamic_cast<TagItem*>(&target);
  if (t == nullptr) return kMissingArgument;
  return no_throw([&]() -> int {
    std::string when, part;
    date_value_format_ymd(startdate, when);
    const bool one_off = !is_repeating();
    if (!one_off) {
      when += sched_msg_text("comfromto");
      if (sched_text_is(repeatlimit, "2")) {
        date_value_format_md(enddate, part);
        when += part;
      }
      DateValue latest;
      // Entries repeated on chosen dates show the last of them. If there are no dates or last_date
      // fails, the general repeat text is used instead.
      if (repeat.kind() == RepeatKind::Dates && dates.count() > 0 && last_date(latest) == 0) {
        date_value_format_md(latest, part);
        when += part + sched_msg_text("schxlrepcal");
      } else {
        when += sched_msg_text("schxlrep");
      }
    }
    if (!starttime.is_empty()) {
      time_value_format(starttime, part);
      when += " " + part;
    }
    // An end date equal to the start date is not shown; the entry then reads as a single day.
    const bool spans = one_off && !enddate.is_empty() && std::string(enddate.c_str()) != startdate.c_str();
    if (spans) {
      date_value_format_md(enddate, part);
      when += sched_msg_text("comfromto") + part;
    }
    if (!endtime.is_empty()) {
      time_value_format(endtime, part);
      // The range sign appears once in a one-off entry. Over several days it already stands before
      // the end date, so a blank leads to the time: start day 9:00, sign, end day 10:00. On a
      // single day the sign goes between the two times.
      when += (spans ? std::string(" ") : std::string(sched_msg_text("comfromto"))) + part;
    }
    std::string subject;
    if (sched_text_is(rankflg, "2")) subject += sched_msg_text("comxmailimportant");
    const bool has_detail = !detail.is_empty();
    // The placeholder event "--" gives way to a detail text: "--" with "Budget" shows "Budget",
    // "Meeting" with "Budget" shows "Meeting:Budget", and "--" alone stays "--".
    if (!(sched_text_is(event, "--") && has_detail)) subject += event.c_str();
    if (!sched_text_is(event, "--") && has_detail) subject += ":";
    if (has_detail) subject += detail.c_str();
    for (const auto& [value, text] : {std::pair<FieldValue*, const char*>{&t->url, link != nullptr ? link : ""},
                                      {&t->date, when.c_str()},
                                      {&t->subject, subject.c_str()}}) {
      if (int rc = value->set(text); rc != 0) return rc;
    }
    return 0;
  });
}

namespace {

// The link of an entry's tag: the entry in its owner's schedule, on its first day.
int tag_link(const UserScheduleEntry& entry, std::string& out) {
  if (int rc = sched_tag_link_query(entry, entry.owner_id.c_str(), out); rc != 0) return rc;
  return no_throw([&] {
    // The date is appended with no separator, so the query text has to end where its value
    // belongs.
    out += entry.startdate.c_str();
    return 0;
  });
}

}  // namespace

// Tags live in the owner's tag list whoever acts, so that every later
// change of the entry finds the tag its tagid names.
int UserScheduleEntry::tag_on_add(DataStore& store) {
  // Without a colour there is no tag and the call succeeds. Otherwise the order is fixed: link,
  // contents, add, and then tagid from the added tag. The entry must be written after this call to
  // keep that id.
  if (!has_tag_colour()) return 0;
  std::string link;
  if (int rc = tag_link(*this, link); rc != 0) return rc;
  if (int rc = fill_tag(tag, link.c_str()); rc != 0) return rc;
  if (int rc = tag.tag_add(kScheduleModule, owner_id.c_str(), &tag_list, &store); rc != 0) return rc;
  return set_field("tagid", tag.id_text());
}

int UserScheduleEntry::tag_on_modify(const ScheduleEntry* old, DataStore& store) {
  // `old` decides between the cases: colour gone removes its tag, colour present without an old
  // tag adds one, and colour present with an old tag saves over it under the same id.
  const int old_id = tag_id_of(old);
  // A colour taken away removes the tag as a delete of the entry would.
  if (!has_tag_colour()) return UserScheduleEntry::tag_on_delete(old, &store);
  if (old_id == 0) return tag_on_add(store);
  std::string link;
  if (int rc = tag_link(*this, link); rc != 0) return rc;
  if (int rc = fill_tag(tag, link.c_str()); rc != 0) return rc;
  const bool was_failed = store.error() != 0;
  const int rc = tag.tag_save(kScheduleModule, old_id, owner_id.c_str(), &store);
  if (rc == kMissing) {
    // The tag was removed meanwhile: the entry gets a new one.
    pass_missing(rc, was_failed, &store, {&tag});
    return tag_on_add(store);
  }
  if (rc != 0) return rc;
  // The tag kept its number, so tagid is set again in case this entry was filled without it.
  return set_field("tagid", std::to_string(old_id).c_str());
}

int UserScheduleEntry::tag_on_delete(const ScheduleEntry* old, DataStore* store) {
  // The id comes from the stored entry, not from this one, whose tagid may be empty or changed. An
  // entry that names no tag succeeds at once.
  const int old_id = tag_id_of(old);
  if (old_id == 0) return 0;
  TagItem gone;
  const bool was_failed = store != nullptr && store->error() != 0;
  const int rc = gone.tag_remove_sub(old_id, owner_id.c_str(), &tag_list, store, -1);
  // A removal that fails for another reason fails the delete, so that the
  // entry and its tag stay together.
  return pass_missing(rc, was_failed, store, {&gone, &tag_list});
}

int UserScheduleEntry::drop_tag_link(const char* owner, int id) {
  if (owner == nullptr || *owner == '\0') return kMissingArgument;
  if (int rc = set_owner(owner); rc != 0) return rc;
  DataStore store;
  store.set_retry(store_retry);
  // Read and written under one hold, so that no change in between is lost.
  int rc = store.open_update_record(*this, id);
  DataFile* file = nullptr;
  if (rc == 0) rc = store.file_of(*this, file) < 0 ? kMissing : 0;
  if (rc == 0 && (file->find_record(std::to_string(id), 0) < 0 || file->current_deleted())) rc = kMissing;
  if (rc == 0) {
    set_id(id);
    // A summary read would skip details such as tag, place and group lists, and the save below
    // would then write the record without them. Full reading is therefore forced before the two
    // tag values are reset.
    summary_only = false;
    set_load_details(true);
    rc = read_fields(*file);
  }
  if (rc == 0) {
    tagid.reset();
    tag.tagcolor.reset();
    rc = store.save_record(*this, id, nullptr);
  }
  if (rc == 0) return store.commit_all();
  store.mark_failed();
  (void)store.close_all_files();  // rc is the answer; the next open finishes a restore that failed
  return rc;
}

int UserScheduleEntry::attach_settings(CalendarSettings* s) {
  // With synchronisation off, any groups chosen are dropped. With it on, at least one group is
  // required, except for an entry that has a srctype.
  if (!sync_enabled()) {
    gsyncid.clear();
    gsyncsid.clear();
  } else if (gsyncid.count() == 0 && srctype.is_empty()) {
    return kEntrySyncWithoutGroup;
  }
  return ScheduleEntry::attach_settings(s);
}

int UserScheduleEntry::path(std::string& out) const {
  if (owner_id.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = "user/" + std::string(owner_id.c_str()) + "/schedule";
    return 0;
  });
}

int UserScheduleEntry::attachment_dir(std::string& out) const {
  if (owner_id.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = app_file_path("user/" + std::string(owner_id.c_str()) + "/schedule/" + std::to_string(id()));
    return 0;
  });
}

// A user's copy whatever class the source is: it lives in a user's file.
std::unique_ptr<ScheduleEntry> ScheduleEntry::new_participant_copy() const {
  std::unique_ptr<ScheduleEntry> copy(new (std::nothrow) UserScheduleEntry());
  if (!copy) return nullptr;
  copy->is_copy = true;
  copy->store_retry = store_retry;
  return copy;
}

std::unique_ptr<DataObject> UserScheduleEntry::new_empty() const {
  try {
    auto entry = std::make_unique<UserScheduleEntry>();
    if (entry->set_owner(owner_id.c_str()) != 0) return nullptr;
    entry->store_retry = store_retry;
    return entry;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<ScheduleSettings> UserScheduleEntry::load_schedule_settings() const {
  std::unique_ptr<ScheduleSettings> s(new (std::nothrow) ScheduleSettings());
  if (!s) return nullptr;
  // A missing settings record leaves the object at its defaults; other load failures give null.
  if (int rc = s->load(); rc != 0 && rc != kMissing) return nullptr;
  return s;
}

CalendarSettings* UserScheduleEntry::open_facility_settings(bool wanted) {
  // The caller owns the result and hands it back through free_facility_settings. Null can mean
  // that no settings were wanted as well as that loading failed, so it does not tell the two
  // apart.
  if (!wanted) return nullptr;
  std::unique_ptr<FacilitySettings> s(new (std::nothrow) FacilitySettings());
  if (!s) return nullptr;
  if (int rc = s->load(); rc != 0 && rc != kMissing) return nullptr;
  // A personal entry's copies are not purged by the facilities' keeping period.
  if (s->keep_period().set("0") != 0) return nullptr;
  return s.release();
}

void UserScheduleEntry::free_facility_settings(CalendarSettings* s) { delete s; }

std::unique_ptr<DataObject> UserScheduleEntry::new_index() const {
  try {
    auto index = std::make_unique<ScheduleIndex>();
    if (index->set_owner(owner_id.c_str()) != 0) return nullptr;
    return index;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---- Participant hooks -----------------------------------------------------------------

int UserScheduleEntry::prepare_copy(ScheduleEntry* source, std::unique_ptr<ScheduleEntry>* holder, bool keep) {
  if (holder == nullptr) return kMissingArgument;
  std::unique_ptr<ScheduleEntry> made;
  ScheduleEntry* target = holder->get();
  // An object already in `holder` is filled in place and may be left partly filled on failure. A
  // new one moves into `holder` after everything succeeded. With a null `source` a new copy is
  // handed out unfilled.
  if (target == nullptr) {
    made = new_participant_copy();
    if (!made) return kNoMemory;
    target = made.get();
  }
  int rc = 0;
  if (source != nullptr) {
    rc = source->copy_from(*source, target);
    const auto* from = dynamic_cast<const UserScheduleEntry*>(source);
    auto* person = dynamic_cast<UserScheduleEntry*>(target);
    if (rc == 0 && person != nullptr) {
      rc = person->outflg.set(from != nullptr ? from->outflg.c_str() : "");
      if (rc == 0 && keep) {
        // The source's own tag and reminder, as its class hands them on.
        rc = source->copy_personal_attributes(*target);
      } else if (rc == 0) {
        target->clear_personal_attributes();
      }
    }
  }
  if (rc != 0) return rc;  // a new object goes with `made`
  if (made) *holder = std::move(made);
  return 0;
}

bool UserScheduleEntry::allows_overlap(const char* user_id) {
  // With no user to ask, or an id the settings refuse, overlapping is allowed.
  if (user_id == nullptr || *user_id == '\0') return true;
  ScheduleSettings user_settings;
  if (user_settings.setting_set_user_id(user_id) != 0) return true;
  // The user's record, else the system's; unreadable ones leave the defaults.
  user_settings.load();
  return user_settings.overlaps_allowed();
}

bool UserScheduleEntry::copy_allows_overlap(int owner) {
  // Zero and negative owners are not user numbers, so no settings are looked up for them.
  if (owner <= 0) return true;
  return allows_overlap(std::to_string(owner).c_str());
}

void UserScheduleEntry::report_copy_conflict(const ScheduleEntry& copy) {
  UserRecord user;
  // If the copy's owner cannot be loaded, a general message without a name is shown.
  if (copy.owner_id.is_empty() || user.load_by_id(copy.owner_id.as_int()) != 0) {
    app_set_message(0, sched_msg_text("schnogetother"));
    return;
  }
  no_throw([&] {
    std::string name = user.display_text();
    // The name is shortened before it is escaped; cutting it afterwards could split an escape
    // sequence. If escaping gives no result, the message is built with an empty name.
    sjis_truncate_entities(name, 128);
    const std::optional<std::string> escaped = html_escape_alloc(name, false, false, false);
    std::string line;
    msg_format("schotherdup", escaped ? escaped->c_str() : "", line, 256);
    app_set_message(0, line.c_str());
    return 0;
  });
}

void UserScheduleEntry::remove_owner_from_own_list() {
  if (!owner_id.is_empty()) otherto.remove_id(owner_id.as_int());
}

// The owner is added to otherto unless it is there already. The copy's number goes in with
// duplicates allowed, since entries in different users' files can have the same one.
int UserScheduleEntry::list_owner_in(bool copy_id) {
  if (owner_id.is_empty()) return kNoOwner;
  if (otherto.find_by_id(owner_id.as_int()) == nullptr) {
    if (int rc = otherto.add_id(owner_id.as_int(), false); rc != 0) return rc;
  }
  return copy_id ? otherscheduleid.add_id(id(), true) : 0;
}

// The same position is removed from both lists, because otherscheduleid holds the copy of the user
// at that index in otherto. The loop ends after the first match, as the later positions have
// moved.
void UserScheduleEntry::unlist_owner_from(ScheduleEntry& other) {
  for (int i = 0; i < other.otherto.count(); ++i) {
    const DataObject* member = other.otherto.item(i);
    if (member == nullptr || owner_id.is_empty() || member->id() != owner_id.as_int()) continue;
    other.otherto.remove_at(i);
    other.otherscheduleid.remove_at(i);
    return;
  }
}

bool UserScheduleEntry::participant_lists(char kind, IdList*& ids, IdList*& copies) {
  // Kind 's' is what a sync-mode SyncGroupScheduleEntry reports as its owner_kind. The pointers
  // lead into this entry's own lists, so changes made through them change the entry and they must
  // not outlive it.
  if (kind != 's') return ScheduleEntry::participant_lists(kind, ids, copies);
  ids = &gsyncid;
  copies = &gsyncsid;
  return true;
}

}  // namespace tlv
