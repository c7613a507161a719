// The copies that participants hold of an entry, written, rewritten and
// removed in step with it through the caller's store, so that the owner's
// file and every participant's file are committed or rolled back together.
#include "schedule/id_lists.h"
#include "schedule/participant_copies.h"

#include <new>
#include <string>
#include <vector>

#include "records/group_record.h"
#include "records/user_record.h"
#include "facility/facility_info.h"
#include "schedule/facility_schedule_entry.h"
#include "schedule/group_schedule_entry.h"
#include "schedule/schedule_access_rights.h"
#include "schedule/schedule_values.h"
#include "schedule/sync_group_schedule_entry.h"
#include "store/attachment_list.h"
#include "store/codes.h"
#include "store/data_store.h"

namespace tlv {

namespace {

// Participant kinds in the order their copies are written.
constexpr char kKinds[] = {'u', 'g', 'p', 's'};

// Returns the first position of the id, or -1. Lists of participants and of their copies run
// parallel, so the position found here also finds the copy id.
int position_of(const IdList& list, int id) {
  for (int i = 0; i < list.count(); ++i) {
    if (const DataObject* m = list.item(i); m != nullptr && m->id() == id) return i;
  }
  return -1;
}

// The facility form of a code from a facility's copy.
int facility_form(int rc) { return rc == kCopyOverlaps ? kFacilityCopyOverlaps : facility_refusal(rc); }

// The record of participant `id`, as the copy's owner.
std::unique_ptr<DataObject> owner_record(char kind, int id) {
  // Kinds g and s share GroupRef. The record gets no more than the id, and null means that memory
  // ran out.
  std::unique_ptr<DataObject> owner;
  try {
    if (kind == 'u') {
      owner = std::make_unique<UserRecord>();
    } else if (kind == 'p') {
      owner = std::make_unique<FacilityInfo>();
    } else {
      owner = std::make_unique<GroupRef>();
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  owner->set_id(id);
  return owner;
}

// One participant's copy to write: who, the object prepared for him (none:
// a fresh one), and the list of copy ids that takes its id.
struct CopyTarget {
  char kind;
  int participant;
  // Points at a holder inside the entry's prepared objects, which keep ownership, so it must not
  // be used after free_copy_objects.
  std::unique_ptr<ScheduleEntry>* held;
  IdList& copies;
};

// Writes the target's copy, made from `from`, through `write`, and lists
// its id. A failed write leaves the copy's month limit with `entry` for
// the message.
template <class Write>
int write_copy(ScheduleEntry& entry, ScheduleEntry& from, const CopyTarget& target, const Write& write) {
  // `fresh` lives until the function returns, so a copy without a prepared object is freed after
  // its id has been listed.
  std::unique_ptr<ScheduleEntry> fresh;
  std::unique_ptr<ScheduleEntry>& copy = target.held != nullptr ? *target.held : fresh;
  const char letter[2] = {target.kind, '\0'};
  // Fill without keep: the copy is filled from `from` and stamped with it as its source. `from`
  // and `entry` differ in update_copy_list, where the given entry is copied and this one does the
  // writing.
  if (int rc = from.make_copy(copy, letter, true, false); rc != 0) return rc;
  copy->operation = from.operation;
  std::unique_ptr<DataObject> owner = owner_record(target.kind, target.participant);
  if (!owner) return kNoMemory;
  if (int rc = write(*owner, *copy); rc != 0) {
    // Has to happen before the return, which frees a fresh copy together with its limit.
    entry.limit_months.set(copy->limit_months.c_str());
    return rc;
  }
  // Repeats are allowed because two participants' files may use the same number, and leaving one
  // out would shift the later ids against their participants. With participants 5, 6 and 7 and
  // copies 12, 12 and 9, dropping the second 12 would pair 6 with 9.
  return target.copies.add_id(copy->id(), true);
}

}  // namespace

// ---- Overlaps ----------------------------------------------------------------------------

bool ScheduleEntry::copy_allows_overlap(int) { return allows_overlap(); }

// ---- Rights -----------------------------------------------------------------------------

int ScheduleEntry::copy_rights_check(const char* owner, int registrant, int right, AccessRights& list,
                                     const UserRecord* user) {
  // Without an acting user (or with a record of nobody, a guest's) nobody
  // is known to hold the right.
  if (user == nullptr || *user->id_text() == '\0') return kAccessRefused;
  // An owner without a stored list is no error: the check goes on with an empty one. The clear
  // matters because the caller reuses `list` from owner to owner.
  if (int rc = list.load_for(owner); rc == kMissing) {
    list.clear();
  } else if (rc != 0) {
    return rc;
  }
  // A facility or group id is no user: only users own their schedules.
  const int owning_user = owner_kind() == 'u' ? int_reading(owner) : 0;
  return list.check(owning_user, registrant, right, user->id_text(), user, false);
}

// Makes the entry, access list and owner record that belong to one kind, or nothing: `out` is
// emptied first and again when memory runs out, so the caller gets no partly filled set. An
// unknown letter returns kMissingArgument with `out` empty.
int sched_make_kind(char kind, OpenedSource& out) {
  out = OpenedSource();
  try {
    switch (kind) {
      case 'u':
        out.entry = std::make_unique<UserScheduleEntry>();
        out.access = std::make_unique<ScheduleAccessRights>();
        out.owner = std::make_unique<UserRecord>();
        return 0;
      case 'g':
      case 's':
        out.entry = std::make_unique<SyncGroupScheduleEntry>(kind == 's', false, false);
        out.access = std::make_unique<GroupScheduleAccess>();
        out.owner = std::make_unique<GroupRef>();
        return 0;
      case 'p':
        out.entry = std::make_unique<FacilityScheduleEntry>();
        out.access = std::make_unique<FacilityAccess>();
        out.owner = std::make_unique<FacilityInfo>();
        return 0;
      default:
        return kMissingArgument;
    }
  } catch (const std::bad_alloc&) {
    out = OpenedSource();
    return kNoMemory;
  }
}

// Compares two lists and stops at the first refusal. For a change with a = {5, 6} and b = {6, 7},
// 6 needs the change right, 7 was removed and needs the delete right, and 5 is new and is not
// checked. For a delete, each id in `a` needs the delete right and `b` plays no part.
int sched_apply_id_diff(ScheduleEntry& scratch, const IdList& a, const IdList& b, int registrant, int right,
                        AccessRights& access, const UserRecord* user, bool skip_registrant) {
  for (int x : sched_list_ids(a)) {
    if (right != kScheduleRightDelete && position_of(b, x) < 0) continue;
    // The registrant is passed over in this loop alone. If he was taken out of the list, the
    // second loop still asks for the delete right.
    if (skip_registrant && x == registrant) continue;
    if (int rc = scratch.copy_rights_check(std::to_string(x).c_str(), registrant, right, access, user); rc != 0) {
      return rc;
    }
  }
  if (right != kScheduleRightChange) return 0;
  for (int y : sched_list_ids(b)) {
    if (position_of(a, y) >= 0) continue;
    if (int rc = scratch.copy_rights_check(std::to_string(y).c_str(), registrant, kScheduleRightDelete, access, user);
        rc != 0) {
      return rc;
    }
  }
  return 0;
}

// Compares this entry's lists with those of `other`, kind by kind, using the registrant of
// `other`. Synchronised groups are not among the kinds checked.
int ScheduleEntry::check_participant_rights(ScheduleEntry& other, int right, const UserRecord* user,
                                            bool users_only) {
  for (char kind : {'u', 'g', 'p'}) {
    // Relies on u being the first kind in the loop: stopping at the next one leaves just the users
    // checked.
    if (users_only && kind != 'u') break;
    IdList *mine = nullptr, *mine_copies = nullptr, *theirs = nullptr, *their_copies = nullptr;
    if (!participant_lists(kind, mine, mine_copies) || !other.participant_lists(kind, theirs, their_copies)) continue;
    OpenedSource scratch;
    if (int rc = sched_make_kind(kind, scratch); rc != 0) return rc;
    const int registrant = other.entry.as_int();
    // A delete puts the lists of `other` first, since its participants are the ones to lose
    // copies; otherwise this entry's lists come first. The delete branch never passes over the
    // registrant.
    const int rc = right == kScheduleRightDelete
                       ? sched_apply_id_diff(*scratch.entry, *theirs, *mine, registrant, right, *scratch.access, user,
                                             false)
                       : sched_apply_id_diff(*scratch.entry, *mine, *theirs, registrant, right, *scratch.access, user,
                                             users_only && kind == 'u');
    if (rc != 0) return rc;
  }
  return 0;
}

// ---- Opening a copy's source --------------------------------------------------------------

int sched_open_copy(const UserRecord* user, const ScheduleEntry& described, OpenedSource& out) {
  // Emptied before the checks, so an early refusal leaves nothing from a previous use. After a
  // failed open the objects are still there, and the caller has to go by the return code.
  out = OpenedSource();
  const std::string kind = described.srctype.c_str();
  // An empty or longer srctype ends here, so kind[0] below is the whole kind.
  if (kind.size() != 1) return kMissingArgument;
  const int personal = described.srctargetpri.as_int();
  // A personal group opens for its own user alone: with srctargetpri 7, user 8 or no user is
  // refused before an object is made.
  if (kind == "g" && personal != 0 && (user == nullptr || user->id() != personal)) return kAccessRefused;
  if (int rc = sched_make_kind(kind[0], out); rc != 0) return rc;
  if (kind == "g" || kind == "s") {
    auto* entry = static_cast<SyncGroupScheduleEntry*>(out.entry.get());
    auto* group = static_cast<GroupRef*>(out.owner.get());
    if (kind == "g" && personal != 0) {
      // A personal group's id has meaning only together with its user, so the entry and the group
      // record both get him before the open.
      const std::string pri = std::to_string(personal);
      if (int rc = entry->set_user(pri.c_str()); rc != 0) return rc;
      if (int rc = group->set_owner(pri.c_str()); rc != 0) return rc;
    }
  }
  out.owner->set_id(described.srctarget.as_int());
  out.entry->set_load_details(true);
  return out.entry->open(described.srcsid.as_int(), described.srctarget.c_str());
}

int sched_open_and_check_copy(ScheduleEntry& entry, const UserRecord* user, const ScheduleEntry& copy, int right,
                              OpenedSource& out, bool check_participants, bool force) {
  if (int rc = sched_open_copy(user, copy, out); rc != 0) return rc;
  ScheduleEntry& source = *out.entry;
  // `force` waives the right on the source only if the source does not count as entered by
  // another.
  if (!force || source.entered_by_other()) {
    if (int rc = source.copy_rights_check(copy.srctarget.c_str(), source.entry.as_int(), right, *out.access, user);
        rc != 0) {
      return rc;
    }
  }
  if (!check_participants) return 0;
  // `force` is handed on as users_only, so groups and facilities are then left out of the
  // participants' check.
  if (int rc = entry.check_participant_rights(source, right, user, force); rc != 0) return rc;
  // An entry that took over and dropped the old source's owner deletes
  // that owner's part: a change then needs the delete right there.
  if (right == kScheduleRightChange && sched_participant_dropped(entry, source, copy)) {
    return source.copy_rights_check(copy.srctarget.c_str(), source.entry.as_int(), kScheduleRightDelete,
                                    *out.access, user);
  }
  return 0;
}

// ---- Writing copies ------------------------------------------------------------------------

int ScheduleEntry::add_copy_list(char kind, DataStore& store, CalendarSettings* context, bool prepared) {
  // Writes a new copy for each participant of one kind and rebuilds the copy ids in the same
  // order. Returns the number written, 0 when the entry has no lists of this kind, or the first
  // failure's code, with `copies` then holding just the ids written so far.
  IdList *ids = nullptr, *copies = nullptr;
  if (!participant_lists(kind, ids, copies)) return 0;
  copies->clear();
  const std::vector<int> participants = sched_list_ids(*ids);
  for (std::size_t i = 0; i < participants.size(); ++i) {
    const int x = participants[i];
    // Position i fits because prepare_copy_objects made one object per listed participant, in list
    // order.
    std::unique_ptr<ScheduleEntry>* held = prepared ? prepared_holder(kind, static_cast<int>(i)) : nullptr;
    const CopyTarget target{.kind = kind, .participant = x, .held = held, .copies = *copies};
    const int rc = write_copy(*this, *this, target, [&](const DataObject& owner, ScheduleEntry& copy) {
      return register_copy(owner, copy, store, copy.copy_allows_overlap(x), context);
    });
    if (rc != 0) return rc;
  }
  return static_cast<int>(participants.size());
}

// Rewrites the copies named by `given`, with this entry as the writer. The lists of `given` decide
// who is written and take the new copy ids; this entry's own lists serve to find the prepared
// objects.
int ScheduleEntry::update_copy_list(char kind, ScheduleEntry& given, DataStore& store, CalendarSettings* context) {
  IdList *ids = nullptr, *copies = nullptr;
  if (!given.participant_lists(kind, ids, copies)) return 0;
  // Must be read before the clear below, which empties the list that the old ids come from.
  const std::vector<int> remembered = sched_list_ids(*copies);
  const std::vector<int> participants = sched_list_ids(*ids);
  copies->clear();
  IdList *mine = nullptr, *mine_copies = nullptr;
  participant_lists(kind, mine, mine_copies);
  for (std::size_t i = 0; i < participants.size(); ++i) {
    const int x = participants[i];
    // A participant of this entry too writes through its prepared object.
    std::unique_ptr<ScheduleEntry>* held = mine != nullptr ? prepared_holder(kind, position_of(*mine, x)) : nullptr;
    // A participant beyond the remembered ids gets 0 as old id: with participants {5, 6, 7} and
    // copies {11, 12}, that is 7.
    const int old_id = i < remembered.size() ? remembered[i] : 0;
    const CopyTarget target{.kind = kind, .participant = x, .held = held, .copies = *copies};
    const int rc = write_copy(*this, given, target, [&](const DataObject& owner, ScheduleEntry& copy) {
      // When an occurrence is deleted, overlap is passed as allowed without asking the copy.
      const bool overlap = occurrence_delete || copy.copy_allows_overlap(x);
      return update_copy(owner, old_id, copy, store, overlap, context, this, &given);
    });
    if (rc != 0) return rc;
  }
  return static_cast<int>(participants.size());
}

// Brings the copies from the stored lists to the present ones. With stored participants {5, 6}
// holding copies {11, 12} and now {6, 7}, copy 11 is deleted, copy 12 is updated for 6, and 7 gets
// a new one. `stored` has to be another object than this entry, since clearing the copy ids here
// would otherwise lose the old ones.
int ScheduleEntry::modify_copy_list(char kind, ScheduleEntry& stored, DataStore& store, CalendarSettings* context) {
  IdList *ids = nullptr, *copies = nullptr, *old_ids = nullptr, *old_copies = nullptr;
  if (!participant_lists(kind, ids, copies) || !stored.participant_lists(kind, old_ids, old_copies)) return 0;
  const char letter[2] = {kind, '\0'};
  // Participants no longer listed lose their copies first.
  for (int i = 0; i < old_ids->count(); ++i) {
    const int x = sched_id_at(*old_ids, i);
    if (position_of(*ids, x) >= 0) continue;
    std::unique_ptr<ScheduleEntry> copy;
    // Without fill the object is merely of the right class for the delete; it is neither filled
    // nor stamped.
    if (int rc = stored.make_copy(copy, letter, false, false); rc != 0) return rc;
    std::unique_ptr<DataObject> owner = owner_record(kind, x);
    if (!owner) return kNoMemory;
    // A copy already gone is the result wanted here, so kMissing does not stop the change.
    if (int rc = delete_copy(*owner, sched_id_at(*old_copies, i), *copy, store); rc != 0 && rc != kMissing) return rc;
  }
  copies->clear();
  const std::vector<int> participants = sched_list_ids(*ids);
  for (std::size_t i = 0; i < participants.size(); ++i) {
    const int x = participants[i];
    std::unique_ptr<ScheduleEntry>* held = prepared_holder(kind, static_cast<int>(i));
    const int at = position_of(*old_ids, x);
    const CopyTarget target{.kind = kind, .participant = x, .held = held, .copies = *copies};
    const int rc = write_copy(*this, *this, target, [&](const DataObject& owner, ScheduleEntry& copy) {
      if (at < 0) return register_copy(owner, copy, store, copy.copy_allows_overlap(x), context);
      const bool overlap = occurrence_delete || copy.copy_allows_overlap(x);
      return update_copy(owner, sched_id_at(*old_copies, at), copy, store, overlap, context, this, source_entry);
    });
    if (rc != 0) return rc;
  }
  return static_cast<int>(participants.size());
}

// Deletes the copies that the stored entry lists. It answers 0 and not a count, and a missing copy
// ends the removal with its code, unlike in modify_copy_list.
int ScheduleEntry::remove_copy_list(char kind, ScheduleEntry& stored, DataStore& store) {
  IdList *ids = nullptr, *copies = nullptr;
  if (!stored.participant_lists(kind, ids, copies)) return 0;
  const char letter[2] = {kind, '\0'};
  for (int i = 0; i < ids->count(); ++i) {
    std::unique_ptr<ScheduleEntry> copy;
    if (int rc = stored.make_copy(copy, letter, false, false); rc != 0) return rc;
    std::unique_ptr<DataObject> owner = owner_record(kind, sched_id_at(*ids, i));
    if (!owner) return kNoMemory;
    if (int rc = delete_copy(*owner, sched_id_at(*copies, i), *copy, store); rc != 0) return rc;
  }
  return 0;
}

// Users get the entry's settings, groups and facilities none; a facility's
// code is answered in its facility form.
int ScheduleEntry::run_copy_kinds(const std::function<int(char)>& one) {
  // Adds up the counts and stops at the first negative code, so later kinds are not touched. Two
  // users and one facility give 3.
  int total = 0;
  for (char kind : kKinds) {
    int rc = one(kind);
    if (rc < 0) return kind == 'p' ? facility_form(rc) : rc;
    total += rc;
  }
  return total;
}

namespace {

// The settings each kind of copy is written with: users those of the
// entry's hook for people (released after the copies), groups none.
class CopySettings {
 public:
  // The settings are opened once and shared by the user copies. The class cannot be copied,
  // because a second object would free the same settings again.
  explicit CopySettings(ScheduleEntry& entry) : entry_(entry), people_(entry.open_schedule_settings()) {}
  ~CopySettings() { entry_.free_schedule_settings(people_); }
  CopySettings(const CopySettings&) = delete;
  CopySettings& operator=(const CopySettings&) = delete;
  CalendarSettings* for_kind(char kind) const { return kind == 'u' ? people_ : nullptr; }

 private:
  ScheduleEntry& entry_;
  CalendarSettings* people_;
};

}  // namespace

// A copy has no copies of its own, so a call on one writes nothing and answers 0.
int ScheduleEntry::add_copies(DataStore& store) {
  if (is_copy) return 0;
  const CopySettings context(*this);
  return run_copy_kinds([&](char kind) { return add_copy_list(kind, store, context.for_kind(kind), false); });
}

// A caller that prepared no copy objects gets them made for this one
// operation (and freed after it).
int ScheduleEntry::with_copy_objects(const std::function<int()>& run) {
  // Decided before preparing, since prepare_copy_objects sets the flag. Objects the caller
  // prepared stay for the caller to free; those made here go after the run, also when it returns a
  // failure.
  const bool own_objects = !copies_prepared_;
  if (own_objects) {
    if (int rc = prepare_copy_objects(); rc != 0) return rc;
  }
  const int rc = run();
  if (own_objects) free_copy_objects();
  return rc;
}

int ScheduleEntry::add_copies_prepared(DataStore& store) {
  if (is_copy) return 0;
  return with_copy_objects([&] {
    // Local to the run, so the settings are released before with_copy_objects frees the objects it
    // made.
    const CopySettings context(*this);
    return run_copy_kinds([&](char kind) { return add_copy_list(kind, store, context.for_kind(kind), true); });
  });
}

int ScheduleEntry::update_copies(ScheduleEntry& given, DataStore& store) {
  if (is_copy) return 0;
  // Keeps the earlier value instead of assuming false, so a nested call does not switch the flag
  // off for the outer one. It is put back after a failure code too.
  const bool was = updating_copies;
  updating_copies = true;
  const int rc = with_copy_objects([&] {
    const CopySettings context(*this);
    return run_copy_kinds([&](char kind) { return update_copy_list(kind, given, store, context.for_kind(kind)); });
  });
  updating_copies = was;
  return rc;
}

int ScheduleEntry::modify_copies(ScheduleEntry& stored, DataStore& store) {
  if (is_copy) return 0;
  return with_copy_objects([&] {
    const CopySettings context(*this);
    return run_copy_kinds([&](char kind) { return modify_copy_list(kind, stored, store, context.for_kind(kind)); });
  });
}

int ScheduleEntry::remove_copies(ScheduleEntry& stored, DataStore& store) {
  if (is_copy) return 0;
  return run_copy_kinds([&](char kind) { return remove_copy_list(kind, stored, store); });
}

namespace {

// The place in kKinds is also the index into prepared_, so a change to the order or number of
// kinds affects both.
int kind_slot(char kind) {
  for (int k = 0; k < 4; ++k) {
    if (kKinds[k] == kind) return k;
  }
  return -1;
}

}  // namespace

// One object per participant, made before any file is touched, so that a
// lack of memory stops the change before it begins.
int ScheduleEntry::prepare_copy_objects() {
  // Starts from nothing, as a second call would otherwise append to the first one's objects and
  // break the match of positions.
  free_copy_objects();
  for (int k = 0; k < 4; ++k) {
    const char kind = kKinds[k];
    IdList *ids = nullptr, *copies = nullptr;
    if (!participant_lists(kind, ids, copies)) continue;
    // Positions are fixed here: reordering the participants between this and the writing would
    // hand out another participant's object.
    for (int i = 0; i < ids->count(); ++i) {
      std::unique_ptr<ScheduleEntry> object;
      try {
        if (kind == 'u') {
          object = new_participant_copy();
        } else if (kind == 'p') {
          object = std::make_unique<FacilityScheduleEntry>();
        } else {
          object = std::make_unique<SyncGroupScheduleEntry>(kind == 's', false, false);
        }
        // A null object and a caught bad_alloc take the same way out: both fall through to the
        // release of what was made so far and to kNoMemory.
        if (object) {
          object->is_copy = true;
          prepared_[k].push_back(std::move(object));
          continue;
        }
      } catch (const std::bad_alloc&) {
      }
      free_copy_objects();
      return kNoMemory;
    }
  }
  // Set last, so that prepared_holder gives out nothing from an incomplete set.
  copies_prepared_ = true;
  return 0;
}

void ScheduleEntry::free_copy_objects() {
  for (auto& objects : prepared_) objects.clear();
  copies_prepared_ = false;
}

// Null tells write_copy to make a fresh object. That covers a set not prepared, an unknown kind,
// the -1 of position_of, a position past the end, and a holder left empty.
std::unique_ptr<ScheduleEntry>* ScheduleEntry::prepared_holder(char kind, int position) {
  const int k = kind_slot(kind);
  if (!copies_prepared_ || k < 0 || position < 0 || position >= static_cast<int>(prepared_[k].size())) {
    return nullptr;
  }
  std::unique_ptr<ScheduleEntry>& holder = prepared_[k][static_cast<std::size_t>(position)];
  return holder ? &holder : nullptr;
}

int ScheduleEntry::make_copy(std::unique_ptr<ScheduleEntry>&, const char*, bool, bool) { return kEntryMakesNoCopy; }

// Makes a filled object for a participant. A null or empty `kind` falls back to this entry's own
// srctype.
int ScheduleEntry::copy_for_participant(std::unique_ptr<ScheduleEntry>& target, const char* kind) {
  const std::string letter = kind != nullptr && *kind != '\0' ? kind : srctype.c_str();
  if (int rc = make_copy(target, letter.c_str(), true, false); rc != 0) return rc;
  // make_copy has just stamped these three; left in place they would name this entry as the
  // target's source.
  for (FieldValue* v : std::initializer_list<FieldValue*>{&target->srctype, &target->srcsid, &target->srctarget}) {
    v->reset();
  }
  if (!took_over) {
    if (int rc = list_owner_in(false); rc != 0) return rc;
  }
  target->source_entry = this;
  return share_lists(*target, true);
}

bool sched_participant_dropped(const ScheduleEntry& source, const ScheduleEntry& participant,
                               const ScheduleEntry& copy) {
  // Only an entry that took over can have dropped anyone. The participant's owner is then looked
  // up in the list for the copy's kind: owner 5 with kind u and otherto {6} counts as dropped.
  // Kind s is not looked up and gives false.
  if (!source.took_over) return false;
  const int owner = participant.owner_id.as_int();
  const std::string kind = copy.srctype.c_str();
  if (kind == "u") return source.otherto.find_by_id(owner) == nullptr;
  if (kind == "g") return source.gids.find_by_id(owner) == nullptr;
  if (kind == "p") return source.pids.find_by_id(owner) == nullptr;
  return false;
}

// ---- The copy object of each kind ------------------------------------------------------
// An entry's copies are entries of every class, so they are made here, above them all.

int UserScheduleEntry::make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill, bool keep) {
  // Remembers whether the object is made here. When a later step returns a failure code, a new
  // object is freed, while one the caller supplied stays in its holder.
  const bool made = !holder;
  try {
    if (sched_one_letter(kind, 'u')) {
      if (made && (holder = new_participant_copy()) == nullptr) return kNoMemory;
    } else if (sched_one_letter(kind, 'g') || sched_one_letter(kind, 's')) {
      // Sync is on for s and off for g. A holder that came in with an object of another class is
      // refused below and left as it is.
      if (made) holder = std::make_unique<SyncGroupScheduleEntry>(sched_one_letter(kind, 's'), false, false);
      auto* group = dynamic_cast<SyncGroupScheduleEntry*>(holder.get());
      if (group == nullptr) return kMissingArgument;
      if (int rc = group->set_user(owner_id.c_str()); rc != 0) {
        if (made) holder.reset();
        return rc;
      }
    } else if (sched_one_letter(kind, 'p')) {
      if (made) holder = std::make_unique<FacilityScheduleEntry>();
    } else {
      return kMissingArgument;
    }
  } catch (const std::bad_alloc&) {
    // Empties the holder even if the caller supplied the object; prepared_holder then answers null
    // for that place.
    holder.reset();
    return kNoMemory;
  }
  ScheduleEntry& copy = *holder;
  copy.is_copy = true;
  copy.store_retry = store_retry;
  int rc = 0;
  if (fill) {
    rc = prepare_copy(this, &holder, keep);
    // Comes after prepare_copy, so that no approval request from the filling remains on a
    // synchronised group's copy.
    if (rc == 0 && sched_one_letter(kind, 's')) copy.approvreq.reset();
  }
  if (rc == 0 && fill && !keep) {
    // For entry 30 of user 4 the stamp is "u", 30 and 4, the three values sched_open_copy reads to
    // find the source again.
    rc = copy.srctype.set("u");
    if (rc == 0) rc = copy.srcsid.set(id_text());
    if (rc == 0) rc = copy.srctarget.set(owner_id.c_str());
  }
  if (rc != 0 && made) holder.reset();
  return rc;
}

// Calls the person's version with keep set, so that it does not stamp "u", and then stamps "g"
// itself. Kind s is refused beforehand, because the person's version would accept it. A
// personal_user of 0 stands for a public group.
int GroupScheduleEntry::make_group_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, CopyChoice choice,
                                        int personal_user) {
  if (!sched_one_letter(kind, 'u') && !sched_one_letter(kind, 'g') && !sched_one_letter(kind, 'p')) return kMissingArgument;
  const bool made = !holder;
  if (int rc = UserScheduleEntry::make_copy(holder, kind, choice.fill, true); rc != 0) return rc;
  // A negative group id names a personal group of the list's user: the
  // personal group's user; a public group's list has none, so that such a
  // copy has no file to go to.
  if (auto* group = dynamic_cast<UserGroupScheduleEntry*>(holder.get()); group != nullptr && sched_one_letter(kind, 'g')) {
    // Replaces the user that UserScheduleEntry::make_copy has set from owner_id, which in a
    // group's entry is a group's id.
    if (int rc = group->set_user(personal_user != 0 ? std::to_string(personal_user).c_str() : ""); rc != 0) {
      if (made) holder.reset();
      return rc;
    }
  }
  if (choice.fill && !choice.keep) {
    int rc = holder->srctype.set("g");
    if (rc == 0) rc = holder->srcsid.set(id_text());
    if (rc == 0) rc = holder->srctarget.set(owner_id.c_str());
    if (rc == 0 && personal_user != 0) rc = holder->srctargetpri.set(std::to_string(personal_user).c_str());
    if (rc != 0) {
      if (made) holder.reset();
      return rc;
    }
  }
  return 0;
}

int GroupScheduleEntry::make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill, bool keep) {
  return make_group_copy(holder, kind, {.fill = fill, .keep = keep}, 0);
}

int UserGroupScheduleEntry::make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill,
                                      bool keep) {
  return make_group_copy(holder, kind, {.fill = fill, .keep = keep}, user_id_.as_int());
}

// The sign of the owner id decides: group -3 of user 7 is stamped with srctargetpri 7, while group
// 4 goes the public way and gets no such stamp.
int SyncGroupScheduleEntry::make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill,
                                      bool keep) {
  // A personal group's copy stands for the user's group entry.
  if (owner_id.as_int() < 0) return make_group_copy(holder, kind, {.fill = fill, .keep = keep}, user_id().as_int());
  return GroupScheduleEntry::make_copy(holder, kind, fill, keep);
}

// ---- A participant's own entry -------------------------------------------------------
// It is added to the participant's file through the storage, so it is made
// here, above the storage and the entries.

// A participant adding an entry to another user's schedule makes it his
// own: it goes into his file with the first owner as a participant, who
// then gets the copy. 1 when added there.
int UserScheduleEntry::register_in_participant(const UserRecord* user, DataStore& store) {
  // Returns 0 with the entry unchanged when there is no real user, when the user already owns it,
  // or when he is not among its participants.
  if (user == nullptr || user->id() <= 0 || std::string(user->id_text()) == owner_id.c_str()) return 0;
  if (otherto.find_by_id(user->id()) == nullptr) return 0;
  // The order matters: the first owner is listed while owner_id still names him, then the owner
  // changes, then the new owner leaves the participants. Owner 4 with participant 5 becomes owner
  // 5 with participant 4.
  int rc = list_owner_in(false);
  if (rc == 0) rc = set_owner(user->id_text());
  if (rc != 0) return rc;
  remove_owner_from_own_list();
  operation = EntryOperation::Add;
  const bool overlap = allows_overlap(user->id_text());
  rc = store.open_update_or_create(*this);
  if (rc == 0) rc = add(*user, nullptr, user, settings, overlap, &store);
  if (rc != 0) {
    // Marks the caller's store as failed, so that a partial write is not committed. The change of
    // owner on this object is not undone.
    store.mark_failed();
    return rc;
  }
  return 1;
}

int GroupScheduleEntry::register_in_participant(const UserRecord* user, DataStore& store) {
  if (user == nullptr || otherto.find_by_id(user->id()) == nullptr) return 0;
  // Done before the new entry is made and given its lists, so that the group is among the
  // participants there.
  if (int rc = gids.add_id(owner_id.as_int(), false); rc != 0) return rc;
  std::unique_ptr<ScheduleEntry> temp;
  // Names the person's version to pass by the group override, and with keep set no source is
  // stamped: the result is to be the user's own entry.
  if (int rc = UserScheduleEntry::make_copy(temp, "u", true, true); rc != 0) return rc;
  // make_copy has set the flag; left on, add_copies would return at once and the participants
  // would get no copies.
  temp->is_copy = false;
  temp->store_retry = store_retry;
  if (int rc = share_lists(*temp, true); rc != 0) return rc;
  int rc = temp->set_owner(user->id_text());
  // Asked after the owner is set, and not at all if setting him failed.
  const bool overlap = rc == 0 && temp->copy_allows_overlap(user->id());
  if (rc == 0) rc = store.open_update_or_create(*temp);
  if (rc == 0) rc = temp->add(*user, nullptr, nullptr, settings, overlap, &store);
  if (rc == 0) temp->share_lists(*this, false);
  if (rc != 0) {
    store.mark_failed();
    return rc;
  }
  return 1;
}

}  // namespace tlv
