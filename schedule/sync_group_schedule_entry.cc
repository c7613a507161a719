/*
 * Keeps schedule entries that live in several places under one class: the mode flags and the sign
 * of the owner id select the file, the index and the keys. Fields::kSpecs drives set_field, clear,
 * write_fields and read_fields. A sync-mode save goes through count_revision or edit_occurrence,
 * which carry revid and modflg on from the stored entry. remove() collects the tombstone's
 * contents first, then deletes, then writes the tombstone, with both changes in one store.
 * export_text and import_text use the same fields, with the parser standing in for a data file.
 */
#include "schedule/sync_group_schedule_entry.h"

#include <algorithm>
#include <new>
#include <optional>
#include <set>

#include "schedule/schedule_index.h"
#include "schedule/schedule_values.h"
#include "store/codes.h"
#include "store/data_format.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/install_paths.h"
#include "store/numbered_list.h"

namespace tlv {

namespace {

std::set<int> id_set(const IdList& list) {
  std::set<int> out;
  for (int i = 0; i < list.count(); ++i) {
    if (const DataObject* m = list.item(i)) out.insert(m->id());
  }
  return out;
}

// One common id is enough for false: {3, 5} against {5, 9} shares 5. An empty `a` gives true even
// against an empty `b`, which is why differs() tests the count first.
bool share_none(const IdList& a, const IdList& b) {
  const std::set<int> x = id_set(a);
  const std::set<int> y = id_set(b);
  return std::none_of(x.begin(), x.end(), [&](int d) { return y.count(d) != 0; });
}

// A line of exchange text the data-file reader takes: a structure line, a
// continuation, or key=value.
bool known_line(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.empty() || line.front() == '\t') return true;
  if (line.substr(0, 7) == "object " || line == "object") return true;
  if (line == "end" || line.substr(0, 4) == "end ") return true;
  // The key needs at least one character: "event=" passes with an empty value, "=x" is refused,
  // and so is other text with no equals sign.
  const std::size_t eq = line.find('=');
  return eq != std::string_view::npos && eq > 0;
}

}  // namespace

// ---- The parser ------------------------------------------------------------------------

bool ScheduleExportParser::field_name_is(std::string_view name) const {
  if (fields_done()) return false;
  return current_field_key() == name;
}

bool ScheduleExportParser::sub_object_name_is(std::string_view name) const {
  const DataSubObject* sub = current_sub_object();
  return sub != nullptr && sub->name == name;
}

// ---- Construction, keys, files ---------------------------------------------------------

SyncGroupScheduleEntry::SyncGroupScheduleEntry(bool sync_mode, bool imported, bool middle_store)
    : sync_mode_(sync_mode), middle_store_(middle_store), imported_(imported) {
  SyncGroupScheduleEntry::clear();
}

// The exchange keys are the partner's, set, written and read only in sync
// mode; the exchange ids are written only by an import or to the middle store.
struct SyncGroupScheduleEntry::Fields {
  using S = SyncGroupScheduleEntry;
  static bool synced(const S& s) { return s.sync_mode_; }
  // A plain local save leaves the three ids out, though a read in sync mode takes them. remove()
  // makes its tombstone with middle_store_ on, so that the ids do reach that record.
  static bool ids_written(const S& s) { return s.sync_mode_ && (s.imported_ || s.middle_store_); }
  // A registrant of this system names the entry; the partner's name goes.
  static int drop_partner_name(S& s, DataFile&) {
    if (!s.entry.is_empty()) s.entryname.reset();
    return 0;
  }

  // Order matters: drop_partner_name has to empty entryname before the row that writes it, and
  // gsyncid and gsyncsid have to be met here as single numbers before UserScheduleEntry can take
  // them as its lists of groups.
  static constexpr FieldSpec<S> kSpecs[] = {
      part<S>({.write = drop_partner_name}).written_if(synced),
      field<&S::entryname>("entryname", Put::Text).written_if(synced).read_if(synced),
      field<&S::createname>("createname").written_if(synced).read_if(synced),
      field<&S::revid>("revid", Put::Integer).written_if(synced).read_if(synced),
      field<&S::modflg>("modflg").written_if(synced).read_if(synced),
      field<&S::sync_id>("gsyncid", Put::Integer).written_if(ids_written).read_if(synced),
      field<&S::sync_group_id>("gsyncgid", Put::Integer).written_if(ids_written).read_if(synced),
      field<&S::sync_second_id>("gsyncsid", Put::Integer).written_if(ids_written).read_if(synced),
      base_part<S, UserScheduleEntry>(),
  };
};

int SyncGroupScheduleEntry::set_field(const char* key, const char* text) {
  // Outside sync mode this table is passed over, so gsyncid and gsyncsid fill the inherited lists
  // instead. A null key is left to the base as well.
  const int rc = key != nullptr && sync_mode_ ? FieldTable<Fields::kSpecs>::set(*this, key, text)
                                              : UserScheduleEntry::set_field(key, text);
  // A partner's entry may have no registrant of this system.
  if (rc == kRequiredEmpty && sync_mode_ && key_equals(key, "entry")) return 0;
  return rc;
}

void SyncGroupScheduleEntry::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int SyncGroupScheduleEntry::take_state(const ScheduleEntry& other) {
  if (int rc = UserGroupScheduleEntry::take_state(other); rc != 0) return rc;
  const auto* o = dynamic_cast<const SyncGroupScheduleEntry*>(&other);
  if (o == nullptr || o == this) return 0;
  return no_throw([&] {
    for (auto [to, from] : {std::pair<FieldValue*, const FieldValue*>{&sync_id, &o->sync_id},
                            {&sync_group_id, &o->sync_group_id},
                            {&sync_second_id, &o->sync_second_id},
                            {&entryname, &o->entryname},
                            {&createname, &o->createname},
                            {&revid, &o->revid},
                            {&modflg, &o->modflg}}) {
      *to = *from;
    }
    sync_mode_ = o->sync_mode_;
    edit_result_ = o->edit_result_;
    middle_store_ = o->middle_store_;
    imported_ = o->imported_;
    return 0;
  });
}

// In sync mode owner 7 gives gsync/group/7/schedule, or middle.sch beside it for the middle store.
// Otherwise 7 gives group/7/schedule, and -12 with user 5 gives user/5/group/12/schedule; a
// negative owner without a user id is refused like an empty one.
int SyncGroupScheduleEntry::path(std::string& out) const {
  if (owner_id.is_empty()) return kNoOwner;
  return no_throw([&] {
    const std::string owner = owner_id.c_str();
    if (sync_mode_) {
      out = "gsync/group/" + owner + (middle_store_ ? "/middle.sch" : "/schedule");
    } else if (owner_id.as_int() >= 0) {
      out = "group/" + owner + "/schedule";
    } else {
      if (user_id().is_empty()) return kNoOwner;
      out = "user/" + std::string(user_id().c_str()) + "/group/" + std::to_string(-owner_id.as_int()) + "/schedule";
    }
    return 0;
  });
}

int SyncGroupScheduleEntry::attachment_dir(std::string& out) const {
  // A sync entry has no attachment directory. The answer is success with an empty path, so a
  // caller has to look at the text as well as the code.
  if (sync_mode_) {
    out.clear();
    return 0;
  }
  if (owner_id.is_empty()) return kNoOwner;
  if (owner_id.as_int() >= 0) return GroupScheduleEntry::attachment_dir(out);
  if (user_id().is_empty()) return kNoOwner;
  return no_throw([&] {
    out = app_file_path("user/" + std::string(user_id().c_str()) + "/group/" +
                        std::to_string(-owner_id.as_int()) + "/schedule/" + std::to_string(id()));
    return 0;
  });
}

int SyncGroupScheduleEntry::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int SyncGroupScheduleEntry::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int SyncGroupScheduleEntry::validate() {
  if (int rc = UserScheduleEntry::validate(); rc != 0) return rc;
  // The partner has no private entries.
  if (sync_mode_ && sched_text_is(level, "1")) return kEntryPrivateRefused;
  return 0;
}

void SyncGroupScheduleEntry::entry_user_name(const UserRecord* user, std::string& out) const {
  // The partner's name wins while one is held. Once the entry has a registrant here, the next
  // write drops that name and the user record answers instead.
  if (sync_mode_ && !entryname.is_empty()) {
    no_throw([&] {
      out = entryname.c_str();
      return 0;
    });
    return;
  }
  ScheduleEntry::entry_user_name(user, out);
}

void SyncGroupScheduleEntry::creator_name(const UserRecord* user, std::string& out) const {
  if (sync_mode_ && !createname.is_empty()) {
    no_throw([&] {
      out = createname.c_str();
      return 0;
    });
    return;
  }
  ScheduleEntry::creator_name(user, out);
}

// Stricter than exchanged(), which accepts a sync_second_id of 0: with sync_id 40 and
// sync_second_id 0 in sync mode, both functions return true. They cannot be used as each other's
// opposite.
bool SyncGroupScheduleEntry::not_exchanged() const {
  return !(sync_mode_ && sync_second_id.as_int() > 0 && sync_id.as_int() != 0);
}

std::unique_ptr<DataObject> SyncGroupScheduleEntry::new_empty() const {
  try {
    auto e = std::make_unique<SyncGroupScheduleEntry>(sync_mode_, imported_, middle_store_);
    if (e->set_owner(owner_id.c_str()) != 0 || e->set_user(user_id().c_str()) != 0) return nullptr;
    e->store_retry = store_retry;
    return e;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The choice of index follows the same mode and sign tests as path(), and the two must stay in
// step. For owner -12 the user id becomes the second key and "12" the owner.
std::unique_ptr<DataObject> SyncGroupScheduleEntry::new_index() const {
  try {
    std::unique_ptr<LastIdIndex> index;
    if (sync_mode_) {
      index = std::make_unique<SyncGroupScheduleIndex>();
    } else if (owner_id.as_int() >= 0) {
      index = std::make_unique<GroupScheduleIndex>();
    } else {
      index = std::make_unique<UserGroupScheduleIndex>();
      if (index->index_set_second_key(user_id().c_str()) != 0) return nullptr;
    }
    const std::string owner = owner_id.as_int() >= 0 ? owner_id.c_str() : std::to_string(-owner_id.as_int());
    if (index->set_owner(owner.c_str()) != 0) return nullptr;
    return index;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void SyncGroupScheduleEntry::remove_owner_from_own_list() {
  if (sync_mode_) {
    // gsyncid is the inherited list of group ids. The entry's own exchange number, stored under a
    // key of the same name, is the member sync_id.
    if (!owner_id.is_empty()) gsyncid.remove_id(owner_id.as_int());
    return;
  }
  GroupScheduleEntry::remove_owner_from_own_list();
}

// ---- Revisions ---------------------------------------------------------------------------

bool SyncGroupScheduleEntry::differs(const SyncGroupScheduleEntry* o) const {
  if (o == nullptr) return true;
  const auto same_text = [](const FieldValue& a, const FieldValue& b) { return std::string(a.c_str()) == b.c_str(); };
  for (auto [a, b] : {std::pair<const FieldValue*, const FieldValue*>{&startdate, &o->startdate},
                      {&enddate, &o->enddate},
                      {&starttime, &o->starttime},
                      {&endtime, &o->endtime},
                      {&event, &o->event},
                      {&detail, &o->detail},
                      {&memo, &o->memo},
                      {&repeatlimit, &o->repeatlimit},
                      {&daycolor, &o->daycolor},
                      {&intervalkind, &o->intervalkind},
                      {&place, &o->place},
                      {&other, &o->other}}) {
    if (!same_text(*a, *b)) return true;
  }
  if (iconno.as_int() != o->iconno.as_int() || interval.as_int() != o->interval.as_int()) return true;
  // What counts for these flags is whether the value is the one named here. A rankflg that goes
  // from empty to "1" was not "2" before or after, so it is no change.
  for (auto [a, b, t] : {std::tuple<const FieldValue*, const FieldValue*, const char*>{&rankflg, &o->rankflg, "2"},
                         {&reserve, &o->reserve, "2"},
                         {&level, &o->level, "1"},
                         {&eventflg, &o->eventflg, "1"},
                         {&flag, &o->flag, "1"},
                         {&outflg, &o->outflg, "2"}}) {
    if (sched_text_is(*a, t) != sched_text_is(*b, t)) return true;
  }
  if (dates.count() != o->dates.count() || deldates.count() != o->deldates.count()) return true;
  if (dates.count() > 0 && share_none(dates, o->dates)) return true;
  return o->deldates.count() > 0 && share_none(deldates, o->deldates);
}

// Repeated changes count once while modflg stays "1": a stored revid of 4 with another modflg
// becomes 5 and "1", and the next change leaves it at 5. Without a difference both values are
// taken over as they stand. `stored` itself is altered on the way.
void SyncGroupScheduleEntry::count_against(SyncGroupScheduleEntry& stored) {
  if (differs(&stored)) {
    if (!stored.modflg.is_1()) stored.revid.set_int(stored.revid.as_int() + 1);
    stored.modflg.set("1");
  }
  revid.set(stored.revid.c_str());
  modflg.set(stored.modflg.c_str());
}

int SyncGroupScheduleEntry::count_revision(ScheduleEntry& stored) {
  if (int rc = UserGroupScheduleEntry::count_revision(stored); rc != 0) return rc;
  auto* s = dynamic_cast<SyncGroupScheduleEntry*>(&stored);
  // An imported entry keeps the revid and modflg it came with; counting it here would replace them
  // with the stored ones.
  if (sync_mode_ && !imported_ && s != nullptr) count_against(*s);
  return 0;
}

int SyncGroupScheduleEntry::edit_occurrence(ScheduleEntry& stored, ScheduleEntry* copy, ChangeScope scope, const char* date,
                                            DataStore& store, int flags) {
  edit_result_ = UserGroupScheduleEntry::edit_occurrence(stored, copy, scope, date, store, flags);
  if (edit_result_ < 0) return edit_result_;
  if (!sync_mode_ || imported_) return edit_result_;
  auto* s = dynamic_cast<SyncGroupScheduleEntry*>(&stored);
  if (edit_result_ == 1) {
    // The occurrence became an entry of its own, new to the partner.
    if (s != nullptr) createname.set(s->entryname.c_str());
    revid.reset();
    modflg.reset();
  } else if (s != nullptr) {
    count_against(*s);
  }
  return edit_result_;
}

// ---- Removal with a tombstone -----------------------------------------------------------

int SyncGroupScheduleEntry::remove(int id, const DataObject& owner, DataObjectList* participants,
                                   const UserRecord* actor, const char* scope, const char* date, int months_kept,
                                   DataStore* given) {
  // Outside sync mode there is no partner to tell, and an import already comes from the partner's
  // side, so neither leaves a tombstone.
  if (!sync_mode_ || imported_) {
    return ScheduleEntry::remove(id, owner, participants, actor, scope, date, months_kept, given);
  }
  if (int rc = set_owner(owner.id_text()); rc != 0) return rc;
  std::optional<DataStore> own;
  DataStore* store = given;
  // A store opened by this call is marked failed and closed. One handed in is left alone, since
  // the caller decides about the other files in it.
  const auto fail = [&](int rc) {
    if (own) {
      own->mark_failed();
      (void)own->close_all_files();  // rc is the answer; the next open finishes a restore that failed
    }
    return rc;
  };
  if (store == nullptr) {
    detached = true;
    own.emplace();
    own->set_retry(store_retry);
    store = &*own;
    operation = EntryOperation::Remove;
    if (int rc = store->open_update(*this, false); rc != 0) return fail(rc);
  }
  edit_result_ = 0;
  SyncGroupScheduleEntry tomb(true, false, true);
  tomb.set_owner(owner_id.c_str());
  tomb.set_load_details(true);
  // An earlier tombstone is looked up through a separate store, so that a missing file or record
  // leaves no error on the store that is to be committed.
  DataStore reader;
  int found = reader.load_by_id(tomb, id);
  (void)reader.close_all_files();  // read only: nothing to commit
  if (found == kMissing) {
    // Without an earlier tombstone the contents come from the live record. They have to be read
    // now, because the removal further down deletes it.
    tomb.clear();
    DataFile* file = nullptr;
    if (int rc = store->file_of(*this, file); rc < 0) return fail(rc);
    if (file->find_record(std::to_string(id), 0) < 0 || file->current_deleted()) return fail(kMissing);
    tomb.set_id(id);
    if (int rc = tomb.read_fields(*file); rc != 0) return fail(rc);
  } else if (found != 0) {
    return fail(found);
  }
  // An entry with sync_id 40 and sync_second_id 3 needs a tombstone; one with sync_id 0 or a
  // negative sync_second_id does not.
  const bool prepared = tomb.exchanged();
  if (prepared) {
    // Opened ahead of the removal, so that a middle.sch that cannot be opened stops the call while
    // the entry is still there.
    if (int rc = store->open_update_or_create(tomb); rc != 0) return fail(rc);
  }
  if (int rc = ScheduleEntry::remove(id, owner, participants, actor, scope, date, months_kept, store); rc != 0) {
    return fail(rc);
  }
  int rc = 0;
  // edit_result_ was set to 0 above. If the removal goes through edit_occurrence and that stores
  // another value, the entry lives on and gets no tombstone.
  if (prepared && edit_result_ == 0) rc = write_tombstone(tomb, id, found == 0, *store);
  if (rc != 0) return fail(rc);
  if (own) {
    // Committed as one, or every file put back and that is the answer.
    if (int closing = own->commit_all(); closing != 0) return closing;
    // Left until the commit has succeeded: a failed one restores files, and their directories must
    // still exist then.
    remove_pending_dirs();
  }
  return 0;
}

int SyncGroupScheduleEntry::write_tombstone(SyncGroupScheduleEntry& tomb, int id, bool replace,
                                            DataStore& store) {
  // "2" marks the deletion. Unlike in count_against, the number goes up whatever modflg was: revid
  // 5 becomes 6.
  tomb.modflg.set("2");
  tomb.revid.set_int(tomb.revid.as_int() + 1);
  if (!replace) return store.append_record(tomb, id);
  DataFile* file = nullptr;
  if (int rc = store.file_of(tomb, file); rc < 0) return rc;
  if (file->find_record(std::to_string(id), 0) < 0) return kMissing;
  return store.save_record(tomb, id, nullptr);
}

// ---- Exchange text ---------------------------------------------------------------------

bool SyncGroupScheduleEntry::is_owner_key(std::string_view key) {
  // The match is exact, including upper and lower case. export_text tests plain fields against
  // this list and sub-objects against is_copy_id_key, so a key is held back only if it stands in
  // the list for its kind.
  for (const char* k : {"entry", "creuser", "entryname", "createname", "srctype", "srcsid", "srctarget",
                        "srctargetpri", "tagcolor", "tagid"}) {
    if (key == k) return true;
  }
  return false;
}

bool SyncGroupScheduleEntry::is_copy_id_key(std::string_view key) {
  for (const char* k : {"otherscheduleid", "gids", "gsids", "pids", "psids", "gsyncid", "gsyncsid"}) {
    if (key == k) return true;
  }
  return false;
}

int SyncGroupScheduleEntry::export_text(std::string* out) {
  if (out == nullptr) return kMissingArgument;
  return no_throw([&] {
    // The parser acts as a data file in memory. The entry goes through the same write_fields as a
    // save, so an entry that write refuses cannot be exported either. `out` is assigned last and
    // keeps its old text on failure.
    ScheduleExportParser parser;
    if (int rc = parser.add_record(id_text()); rc != 0) return rc;
    if (int rc = before_write(parser); rc != 0) return rc;
    if (int rc = write_fields(parser); rc != 0) return rc;
    const DataRecord& record = *parser.current();
    std::string text;
    if (int rc = format_object_line(text, id_text()); rc != 0) return rc;
    for (const DataField& f : record.fields()) {
      if (f.left_out || is_owner_key(f.key)) continue;
      if (int rc = format_field(text, f.key, f.value); rc != 0) return rc;
    }
    for (const DataSubObject& sub : record.subs()) {
      // This test concerns lists. A plain gsyncid field, written for an imported or middle-store
      // entry, is not caught by it and stays in the text.
      if (is_copy_id_key(sub.name)) continue;
      if (int rc = format_sub_object(text, sub); rc != 0) return rc;
    }
    if (int rc = format_end_line(text); rc != 0) return rc;
    *out = std::move(text);
    return 0;
  });
}

int SyncGroupScheduleEntry::import_text(std::string_view text, NumberedRecordList& list) {
  return no_throw([&] {
    for (std::size_t at = 0; at < text.size();) {
      std::size_t eol = text.find('\n', at);
      if (eol == std::string_view::npos) eol = text.size();
      std::string_view line = text.substr(at, eol - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!known_line(line)) return kExchangeLineRefused;
      at = eol + 1;
    }
    ScheduleExportParser parser;
    if (int rc = read_data_text(parser, text); rc != 0) return rc;
    if (parser.is_empty()) return kMissing;
    // Outside input: every value must pass the entry's own setters.
    std::unique_ptr<ScheduleEntry> probe = new_empty_entry();
    if (!probe) return kNoMemory;
    // The probe is cleared between records so that one record's values cannot influence how the
    // next is judged. Unknown keys are passed over, not refused.
    for (const DataRecord& record : parser.records()) {
      probe->clear();
      for (const DataField& f : record.fields()) {
        const int rc = probe->set_field(f.key.c_str(), f.value.c_str());
        if (rc != 0 && rc != kUnknownKey) return rc;
      }
      for (const DataSubObject& sub : record.subs()) {
        if (is_copy_id_key(sub.name)) continue;
        for (const DataItem& item : sub.items) {
          const int rc = probe->set_field(sub.name.c_str(), item.value.c_str());
          if (rc != 0 && rc != kUnknownKey) return rc;
        }
      }
    }
    std::unique_ptr<DataObject> prototype = new_empty();
    if (!prototype) return kNoMemory;
    list.set_prototype(std::move(prototype));
    // `list` has received no entry up to here, so a refused value leaves its contents alone. The
    // rewind makes the real read start at the first record.
    parser.rewind();
    return list.read_all_items(parser);
  });
}

}  // namespace tlv
