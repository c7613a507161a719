#include "schedule/shared_changes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/access_rights.h"
#include "records/user_record.h"
#include "schedule/approval.h"
#include "store/attachment_list.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "schedule/id_lists.h"
#include "schedule/participant_copies.h"
#include "schedule/schedule_access_rights.h"
#include "schedule/schedule_values.h"
#include "schedule/shared_change_steps.h"
#include "schedule/user_schedule_entry.h"
#include "store/data_store.h"
#include "store/transaction.h"

namespace tlv {

namespace {

// The store of one operation on a user's schedule and its working entry,
// which touches no copy by itself.
int prepare_working(DataStore& store, UserScheduleEntry& working, const UserRecord& owner,
                    const RetryPolicy& retry) {
  store.set_retry(retry);
  working.store_retry = retry;
  working.is_copy = true;
  return working.set_owner(owner.id_text());
}

}  // namespace

int sched_leave_copy(const UserRecord& user, int copy_id, const RetryPolicy& retry) {
  UserScheduleEntry copy;
  if (int rc = copy.open(copy_id, user.id_text()); rc != 0) return rc;
  if (copy.srctype.is_empty()) return kMissingArgument;
  UserScheduleEntry working;
  working.store_retry = retry;
  // Only his own copy goes, whatever rights he holds over the others'.
  working.detached = true;
  return working.remove(copy_id, user, nullptr, &user, "", "", 0, nullptr);
}

}  // namespace tlv

// ---- Changing a shared entry ------------------------------------------------------------

namespace tlv {

namespace {

int take_source_fields(ScheduleEntry& entry, const ScheduleEntry& from, bool with_personal_owner) {
  int rc = entry.srctype.set(from.srctype.c_str());
  if (rc == 0) rc = entry.srcsid.set(from.srcsid.c_str());
  if (rc == 0) rc = entry.srctarget.set(from.srctarget.c_str());
  if (rc == 0 && with_personal_owner) rc = entry.srctargetpri.set(from.srctargetpri.c_str());
  return rc;
}

// The six participant lists and a person's synchronised groups emptied.
void drop_participants(ScheduleEntry& entry) {
  for (IdList* list : {&entry.otherto, &entry.otherscheduleid, &entry.gids, &entry.gsids, &entry.pids, &entry.psids}) {
    list->clear();
  }
  if (auto* person = dynamic_cast<UserScheduleEntry*>(&entry)) {
    person->gsyncid.clear();
    person->gsyncsid.clear();
  }
}

bool has_participants(const ScheduleEntry& entry) {
  return entry.otherto.count() > 0 || entry.gids.count() > 0 || entry.pids.count() > 0 ||
         entry.sync_group_count() > 0;
}

// The dates and the rule of an entry as a trial split found them, so that
// the entry can get them back.
class SeriesDates {
 public:
  explicit SeriesDates(ScheduleEntry& entry) : entry_(entry), operation_(entry.operation) {
    for (FieldValue* v : fields()) texts_.emplace_back(v->c_str());
    dates_.copy_ids(entry.dates, true);
    deldates_.copy_ids(entry.deldates, true);
  }
  int give_back() {
    std::size_t i = 0;
    for (FieldValue* v : fields()) {
      const std::string& text = texts_[i++];
      if (text.empty()) {
        v->reset();
      } else if (int rc = v->set(text.c_str()); rc != 0) {
        return rc;
      }
    }
    if (int rc = entry_.dates.copy_ids(dates_, true); rc != 0) return rc;
    if (int rc = entry_.deldates.copy_ids(deldates_, true); rc != 0) return rc;
    entry_.operation = operation_;
    return 0;
  }

 private:
  std::vector<FieldValue*> fields() {
    ScheduleEntry& e = entry_;
    return {&e.startdate, &e.enddate,      &e.repeat,       &e.everyweek, &e.everyweekday,
            &e.everymonth, &e.repeatlimit, &e.intervalkind, &e.interval};
  }
  ScheduleEntry& entry_;
  EntryOperation operation_;
  std::vector<std::string> texts_;
  IdList dates_;
  IdList deldates_;
};

// The scope work of a split of `stored` on `entry`, nothing written: 1 when
// the series keeps occurrences (both keep what the split made of them), 0
// when the scope covers all of it (both get their dates back).
int trial_split(ScheduleEntry& entry, ScheduleEntry& stored, const char* scope, const char* day) {
  SeriesDates mine(entry);
  SeriesDates theirs(stored);
  DataStore untouched;
  const int split = entry.edit_occurrence(stored, nullptr, scope_reading(scope), day, untouched, 1);
  if (split == 1) return 1;
  if (int rc = theirs.give_back(); rc != 0) return rc;
  if (int rc = mine.give_back(); rc != 0) return rc;
  return split;
}

bool scoped(const ScheduleEntry& stored, const char* scope) {
  return scope != nullptr && *scope != '\0' && stored.is_repeating();
}

}  // namespace

// With an access list, the user needs the right over the owner's schedule.
int ScheduleEntry::check_list_right(AccessRights* access, const UserRecord* user, const ScheduleEntry& stored,
                                    int right) {
  if (access == nullptr) return 0;
  if (user == nullptr) return kMissingArgument;
  return copy_rights_check(owner_id.c_str(), stored.entry.as_int(), right, *access, user);
}

int ScheduleEntry::modify_shared(AccessRights* access, const UserRecord* user, ScheduleEntry& stored,
                                 OpenedSource& source, const char* scope, const char* day, int& flag) {
  source = OpenedSource();
  flag = 0;
  if (int rc = check_list_right(access, user, stored, kScheduleRightChange); rc != 0) return rc;
  if (int rc = creuser.set(stored.creuser.is_empty() ? stored.entry.c_str() : stored.creuser.c_str()); rc != 0) {
    return rc;
  }
  if (stored.srctype.is_empty()) {
    return modify_own_shared(stored, {.user = user, .scope = scope, .day = day, .flag = flag});
  }
  if (detached) {
    drop_participants(*this);
    if (int rc = take_source_fields(*this, stored, false); rc != 0) return rc;
    return 2;
  }
  const int rc = sched_open_and_check_copy(*this, user, stored, kScheduleRightChange, source, true, false);
  if (rc == 0) return modify_through_source(user, stored, source);
  return modify_without_source(rc, user, stored, source);
}

// An entry of this owner's own: another user changes it for everybody with
// the right over its participants, else only the entry itself.
int ScheduleEntry::modify_own_shared(ScheduleEntry& stored, const SharedChange& change) {
  detached = false;
  const UserRecord* user = change.user;
  if (user != nullptr && user->id() != stored.entry.as_int()) {
    const int rc = check_participant_rights(stored, kScheduleRightChange, user, false);
    if (rc == kAccessRefused) {
      bool split = false;
      if (int refused = change_entry_only(stored, change, split); refused != 0 || split) {
        return refused;
      }
    } else if (rc != 0) {
      return rc;
    } else if (int set = entry.set(user->id_text()); set != 0) {
      return set;
    }
  }
  return owner_missing_from(*this) ? kSharedOwnerMissing : 0;
}

// Without the right over the participants only the entry itself changes:
// the changed days leave the series as an entry of the user's own (`split`),
// or the entry shares the stored lists and the participants keep their copies.
int ScheduleEntry::change_entry_only(ScheduleEntry& stored, const SharedChange& change, bool& split) {
  if (compare_sync_lists(stored) != 0) return kSharedSyncChanged;
  if (sched_text_is(approvreq, "1")) {
    const int approval = check_approval();
    return approval != 0 ? approval : kSharedApprovalRefused;
  }
  is_copy = true;
  if (scoped(stored, change.scope)) {
    const int tried = trial_split(*this, stored, change.scope, change.day);
    if (tried < 0) return tried;
    if (tried == 1) {
      split = true;
      change.flag = 2;
      drop_participants(*this);
      return entry.set(change.user->id_text());
    }
  }
  return stored.share_lists(*this, true);
}

// A copy whose source opened: the change goes through the source (1),
// unless the successor of a hand-over no longer names the old source's
// owner: then this copy becomes an entry of its own, which names that
// owner instead.
int ScheduleEntry::modify_through_source(const UserRecord* user, ScheduleEntry& stored, OpenedSource& source) {
  ScheduleEntry& src = *source.entry;
  if (!took_over || !sched_participant_dropped(*this, src, stored)) return 1;
  if (owner_missing_from(*this)) return kSharedOwnerMissing;
  if (int rc = src.list_owner_in(true); rc != 0) return rc;
  unlist_owner_from(src);
  if (int rc = src.share_lists(stored, true); rc != 0) return rc;
  source = OpenedSource();
  sched_clear_source_fields(stored);
  return user != nullptr ? entry.set(user->id_text()) : 0;
}

// A copy whose source did not open for the change (`opened` says why).
int ScheduleEntry::modify_without_source(int opened, const UserRecord* user, ScheduleEntry& stored,
                                         OpenedSource& source) {
  if (source.entry && compare_sync_lists(*source.entry) != 0) {
    source = OpenedSource();
    return kSharedSyncChanged;
  }
  // The copies carry no request of their own: the source entry tells.
  const bool asks_approval =
      sched_text_is(approvreq, "1") || (source.entry && sched_text_is(source.entry->approvreq, "1"));
  source = OpenedSource();
  if (opened == kMissing) {
    // The source entry is gone: the copy stands on its own from now on.
    sched_clear_source_fields(stored);
    sched_clear_source_fields(*this);
    return user != nullptr ? entry.set(user->id_text()) : 0;
  }
  if (opened != kAccessRefused) return opened;
  if (asks_approval) {
    const int approval = check_approval_except_actor(user != nullptr ? user->id_text() : nullptr);
    return approval != 0 ? approval : kSharedApprovalRefused;
  }
  // Only the user's own copy changes.
  drop_participants(*this);
  if (int rc = take_source_fields(*this, stored, true); rc != 0) return rc;
  is_copy = true;
  return 2;
}

int ScheduleEntry::save_through_source(const UserRecord* user, ScheduleEntry& stored, OpenedSource& opened,
                                       DataStore& store) {
  if (!opened.entry || !opened.owner) return kMissingArgument;
  std::unique_ptr<ScheduleEntry>& source = opened.entry;
  if (int rc = copy_for_participant(source, stored.srctype.c_str()); rc != 0) return rc;
  // The source entry: its copies follow the change.
  source->is_copy = false;
  source->store_retry = store_retry;
  int rc = source->check_approval();
  if (rc != 0) return rc;
  source->reset_when_copy_update(source->pending_approvreq);
  source->updating_copies = false;
  if (sync_group_count() > 0 && source->sync_group_count() == 0) {
    rc = sched_text_is(stored.srctype, "g") ? kSharedSyncCopiesGroup : kSharedSyncCopies;
  } else {
    if (user != nullptr) rc = source->entry.set(user->id_text());
    const bool overlap = source->copy_allows_overlap(opened.owner->id());
    if (rc == 0 && store.join_open(*source) < 0) rc = store.open_update(*source, false);
    if (rc == 0) {
      rc = source->modify(source->id(), *opened.owner, 0, user, "", "", nullptr, overlap, &store);
    }
  }
  // The lists, with the copies' ids as written, go back to this entry.
  if (int back = source->share_lists(*this, true); rc == 0) rc = back;
  if (rc != 0) store.mark_failed();
  return rc;
}

// ---- Removing a shared entry ----------------------------------------------------------------

int ScheduleEntry::leave(AccessRights* access, const UserRecord* user, ScheduleEntry& stored, OpenedSource& source,
                         const char* scope, const char* day, int& flag) {
  source = OpenedSource();
  flag = 0;
  refused_own_copy = false;
  if (int rc = check_list_right(access, user, stored, kScheduleRightDelete); rc != 0) return rc;
  if (!stored.srctype.is_empty()) return leave_copy(user, stored, source, scope);
  return leave_own(stored, source, {.user = user, .scope = scope, .day = day, .flag = flag});
}

// A copy: its source entry settles the removal (1), or the copy goes like
// an entry of its own (0) when the source is gone.
int ScheduleEntry::leave_copy(const UserRecord* user, ScheduleEntry& stored, OpenedSource& source, const char* scope) {
  const int rc = sched_open_and_check_copy(*this, user, stored, kScheduleRightDelete, source, true, false);
  if (rc == kMissing) {
    // The source entry is gone: the copy goes like an entry of its own.
    source = OpenedSource();
    sched_clear_source_fields(stored);
    return 0;
  }
  if (rc == kAccessRefused) {
    if (int refused = leave_refused_copy(stored, source, scope); refused != 0) {
      source = OpenedSource();
      return refused;
    }
    detached = true;
  } else if (rc != 0) {
    source = OpenedSource();
    return rc;
  }
  // A source that cannot be opened names nobody to take out.
  if (!source.entry) return 0;
  if (detached) {
    unlist_owner_from(*source.entry);
    if (int dropped = drop_refused_participants(*source.entry, scope); dropped != 0) return dropped;
  }
  return 1;
}

// Without the right to delete for everybody: a participant who refused
// what another user registered may take his copy away; the others wait
// for their answer. 0 lets this copy go alone.
int ScheduleEntry::leave_refused_copy(ScheduleEntry& stored, const OpenedSource& source, const char* scope) {
  if (int marked = drop_refused_participants(stored, scope); marked != 0) return marked;
  // The copies carry no request of their own: the source entry tells.
  if (!refused_own_copy && (sched_approval_requested(this) || sched_approval_requested(&stored) ||
                            sched_approval_requested(source.entry.get()))) {
    return kLeaveRefusedApproval;
  }
  return 0;
}

// An entry of this owner's own: deleted for everybody (0), its days or the
// owner's part alone taken away, or handed over to a participant (1).
int ScheduleEntry::leave_own(ScheduleEntry& stored, OpenedSource& source, const SharedChange& change) {
  if (int rc = drop_refused_participants(stored, change.scope); rc != 0) return rc;
  const UserRecord* user = change.user;
  // Without an acting user the removal is the system's own.
  if (user == nullptr) {
    detached = false;
    return 0;
  }
  if (user->id() == stored.entry.as_int() && !sched_approval_requested(&stored)) {
    detached = false;
  } else if (!detached) {
    const int rc = check_participant_rights(stored, kScheduleRightDelete, user, false);
    if (rc == kAccessRefused) {
      // The owner who refused it takes only his part away.
      if (!refused_own_copy && sched_approval_requested(&stored)) return kLeaveRefusedApproval;
      detached = true;
    } else if (rc != 0) {
      return rc;
    }
  }
  if (!detached || !has_participants(stored)) return 0;
  if (scoped(stored, change.scope)) {
    stored.operation = operation;
    const int split = trial_split(*this, stored, change.scope, change.day);
    if (split < 0) return split;
    if (split == 1) {
      // The days go from this schedule only; the participants keep theirs.
      is_copy = true;
      change.flag = 2;
      return 0;
    }
  }
  const int handed = hand_over(user, stored, source);
  if (handed != 1) source = OpenedSource();
  return handed;
}

// ---- Handing an entry over -----------------------------------------------------------------

namespace {

struct Candidate {
  char kind = '\0';
  int id = 0;
  int copy_id = 0;
};

// The first place whose id is id; an empty entry reads as id 0.
int slot_of_id(const IdList& list, int id) {
  for (int i = 0; i < list.count(); ++i) {
    if (sched_id_at(list, i) == id) return i;
  }
  return -1;
}

// The participant who takes the entry over: the registrant, else the
// acting user, else the first user, group or facility.
bool next_candidate(const ScheduleEntry& source, const UserRecord* user, Candidate& out) {
  const int registrant = source.entry.as_int();
  int at = slot_of_id(source.otherto, registrant);
  if (at < 0 && user != nullptr && user->id() != registrant) at = slot_of_id(source.otherto, user->id());
  if (at < 0 && source.otherto.count() > 0) at = 0;
  if (at >= 0) {
    out = {'u', sched_id_at(source.otherto, at), sched_id_at(source.otherscheduleid, at)};
    return true;
  }
  if (source.gids.count() > 0) {
    out = {'g', sched_id_at(source.gids, 0), sched_id_at(source.gsids, 0)};
    return true;
  }
  if (source.pids.count() > 0) {
    out = {'p', sched_id_at(source.pids, 0), sched_id_at(source.psids, 0)};
    return true;
  }
  return false;
}

void drop_candidate(ScheduleEntry& source, const Candidate& c) {
  IdList *ids = nullptr, *copies = nullptr;
  if (!source.participant_lists(c.kind, ids, copies)) return;
  const int at = slot_of_id(*ids, c.id);
  if (at < 0) return;
  ids->remove_at(at);
  copies->remove_at(at);
}

}  // namespace

int ScheduleEntry::hand_over(const UserRecord* user, ScheduleEntry& source, OpenedSource& out) {
  out = OpenedSource();
  UserScheduleEntry scratch;
  for (;;) {
    Candidate c;
    bool synced = false;
    if (!next_candidate(source, user, c)) {
      const int stamped = source.stamp_sync_source(scratch);
      if (stamped <= 0) return stamped;
      synced = true;
      c = {'s', scratch.srctarget.as_int(), scratch.srcsid.as_int()};
    }
    const char letter[2] = {c.kind, '\0'};
    int rc = scratch.srctype.set(letter);
    if (rc == 0) rc = scratch.srctarget.set(std::to_string(c.id).c_str());
    if (rc == 0) rc = scratch.srcsid.set(std::to_string(c.copy_id).c_str());
    // A personal group's copy lies under the user it belongs to.
    if (rc == 0) rc = scratch.srctargetpri.set(c.kind == 'g' && c.id < 0 && user != nullptr ? user->id_text() : "");
    if (rc != 0) return rc;
    rc = c.copy_id > 0 ? sched_open_copy(user, scratch, out) : kMissing;
    if (rc == kMissing) {
      out = OpenedSource();
      if (synced) return 0;
      // That copy is gone: its participant is dropped, the next one asked.
      drop_candidate(source, c);
      continue;
    }
    if (rc != 0) {
      out = OpenedSource();
      return rc;
    }
    break;
  }
  ScheduleEntry& successor = *out.entry;
  if (int rc = source.share_lists(successor, true); rc != 0) return rc;
  // The attachments follow the entry; their files stay where they are
  // until the caller copies them into the successor's directory.
  for (int i = 0; i < source.attachments().count(); ++i) {
    const FileRef* f = source.attachments().entry(i);
    if (int rc = successor.add_attachment(f->file_name.c_str(), f->display_name.c_str(), f->mime_type.c_str(), false);
        rc != 0) {
      return rc;
    }
  }
  source.forget_lists();
  source.srctype.set(std::string(1, successor.owner_kind()).c_str());
  successor.took_over = true;
  sched_clear_source_fields(successor);
  // The successor holds the entry now: it names no copy of its own.
  successor.unlist_owner_from(successor);
  return 1;
}

int sched_hand_over_entry(const UserRecord& user, const UserRecord& holder, int id, const RetryPolicy& retry) {
  // The holder's schedule and every participant's: run so that it never
  // waits in a circle with another change of the same users. Each run starts
  // from a fresh working entry and attachment copies (the last run's copies
  // go with it).
  constexpr int kNobody = 1;  // a run that found nobody to hand over to
  std::optional<UserScheduleEntry> working;  // the copies are rewritten by the successor
  std::optional<SuccessorFiles> files;
  const int rc = run_transaction(TransactionSettings{retry}, [&](DataStore& store) {
    working.emplace();
    files.emplace();
    if (int rc = prepare_working(store, *working, holder, retry); rc != 0) return rc;
    if (int rc = store.open_update(*working, false); rc != 0) return rc;

    // The entry as the holder's file has it, read under the file's hold.
    UserScheduleEntry stored;
    if (int rc = stored.set_owner(holder.id_text()); rc != 0) return rc;
    DataFile* file = nullptr;
    if (int rc = store.file_of(*working, file); rc < 0) return rc;
    if (file->find_record(std::to_string(id), 0) < 0 || file->current_deleted()) return kMissing;
    stored.set_id(id);
    stored.set_load_details(true);
    if (int rc = stored.read_fields(*file); rc != 0) return rc;
    if (!stored.srctype.is_empty()) return kMissingArgument;

    // Rights on both owners before anything is written.
    ScheduleAccessRights holder_rights;
    if (int rc = working->copy_rights_check(holder.id_text(), stored.entry.as_int(), kScheduleRightDelete,
                                            holder_rights, &user);
        rc != 0) {
      return rc;
    }
    OpenedSource successor;
    const int handed = working->hand_over(&user, stored, successor);
    if (handed <= 0) return handed == 0 ? kNobody : handed;
    int rc = sched_write_successor(
        stored, successor,
        {.user = &user, .store = store, .files = *files, .retry = retry});
    // The entry leaves the holder's schedule, with its reminders and tag.
    if (rc == 0) rc = working->remove(id, holder, nullptr, &user, "", "", 0, &store);
    return rc;
  });
  if (rc == kNobody) return 0;
  // Committed as one, or every file put back and that is the answer.
  if (rc != 0) return rc;
  files->keep();
  working->remove_pending_dirs();
  return 1;
}

}  // namespace tlv
