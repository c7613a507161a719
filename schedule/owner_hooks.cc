// What the participant and approval machinery asks of each kind of owner:
// which lists name the owner, the synchronised groups a person's entry
// keeps, and who may still approve or refuse an entry.
#include <cstring>
#include <string>

#include "records/app_config.h"
#include "schedule/approval.h"
#include "schedule/group_schedule_entry.h"
#include "schedule/id_lists.h"
#include "schedule/schedule_values.h"
#include "schedule/sync_group_schedule_entry.h"
#include "schedule/user_schedule_entry.h"
#include "store/codes.h"

namespace tlv {

namespace {

// The synchronised groups of an entry; none for an entry that keeps none.
const IdList* sync_ids(const ScheduleEntry& entry) {
  // Only a person's entry has the list; any other kind gives null, which the callers treat as no
  // groups. The pointer leads into the entry and lasts no longer than it does.
  const auto* person = dynamic_cast<const UserScheduleEntry*>(&entry);
  return person != nullptr ? &person->gsyncid : nullptr;
}

// Answers 0 for alike and -1 for different. Lists of equal length count as alike once they share
// one group, so {3, 5} and {5, 9} give 0; two empty or absent lists are alike too.
int sync_lists_differ(const ScheduleEntry& a, const ScheduleEntry& b) {
  const IdList* mine = sync_ids(a);
  const IdList* theirs = sync_ids(b);
  const int n = mine != nullptr ? mine->count() : 0;
  const int m = theirs != nullptr ? theirs->count() : 0;
  if (n != m) return -1;
  if (n == 0) return 0;
  for (int i = 0; i < n; ++i) {
    // theirs cannot be null here: n is above 0 and equals m, and a null list would have made m 0.
    if (const DataObject* g = mine->item(i); g != nullptr && sched_lists_id(*theirs, g->id())) return 0;
  }
  return -1;
}

// Who acts: the request's user when one is logged in, else the registrant.
std::string acting_user(const ScheduleEntry& entry) {
  const int current = app_current_user_id();
  return current != 0 ? std::to_string(current) : std::string(entry.entry.c_str());
}

}  // namespace

// ---- The base forms -----------------------------------------------------------------------

int ScheduleEntry::check_approval() {
  // An entry with no approval requested, with a srcsid, or left by its holder passes before
  // anyone's part in it is looked at.
  if (!sched_approval_requested(this) || !srcsid.is_empty() || left_by_holder) return 0;
  const std::string actor = acting_user(*this);
  const int actor_id = int_reading(actor.c_str());
  if (otherto.count() == 0) return is_owner(actor.c_str()) ? kApprovalOwnerAlone : kApprovalNotParticipant;
  // Has to come before the plain owner test, which would let an owner who is the sole participant
  // through with 0.
  if (only_participant_is(actor.c_str())) return kApprovalOwnerAlone;
  if (is_owner(actor.c_str())) return 0;
  if (!sched_lists_id(otherto, actor_id)) return kApprovalNotParticipant;
  return 0;
}

bool ScheduleEntry::only_participant_is(const char* user_id) const {
  return user_id != nullptr && otherto.count() == 1 && sched_lists_id(otherto, int_reading(user_id));
}

// Empties the value only while copies are being updated; otherwise it stays as it is. The answer
// is 0 either way.
int ScheduleEntry::reset_when_copy_update(FieldValue& value) {
  if (updating_copies) value.reset();
  return 0;
}

// During an update of copies the new value is ignored, and the 0 returned does not tell the caller
// so.
int ScheduleEntry::take_approvreq(const FieldValue& value) {
  if (updating_copies) return 0;
  return approvreq.set(value.c_str());
}

int ScheduleEntry::update_approval(ScheduleEntry& target, int) {
  if (!detached || !sched_approval_requested(&target)) return 0;
  if (int rc = target.pending_approvreq.set(target.approvreq.c_str()); rc != 0) return rc;
  sched_approval_walk(target, &target.approval_list);
  return 0;
}

// ---- A person's entry ------------------------------------------------------------------

void UserScheduleEntry::forget_lists() {
  ScheduleEntry::forget_lists();
  // Empties the item containers directly, where clear_participants goes through the lists' own
  // clear().
  gsyncid.items().clear();
  gsyncsid.items().clear();
}

void UserScheduleEntry::clear_participants() {
  ScheduleEntry::clear_participants();
  // A copy keeps its synchronised groups; only the base class's part is cleared for it.
  if (is_copy) return;
  gsyncid.clear();
  gsyncsid.clear();
}

int UserScheduleEntry::sync_group_count() const { return gsyncid.count(); }

// The call is turned round so that the source's own kind decides what there is to give.
// give_extra_lists then checks the receiver's kind and leaves anything but a person's entry
// untouched.
void UserScheduleEntry::receive_extra_lists(ScheduleEntry& source, bool flag) { source.give_extra_lists(*this, flag); }

void UserScheduleEntry::give_extra_lists(ScheduleEntry& target, bool flag) {
  auto* person = dynamic_cast<UserScheduleEntry*>(&target);
  if (person == nullptr) return;
  if (flag) {
    person->gsyncid.clear();
    person->gsyncsid.clear();
  }
  person->gsyncid.copy_ids(gsyncid, false);
  person->gsyncsid.copy_ids(gsyncsid, true);
  person->gsyncflg.set(gsyncflg.c_str());
}

int UserScheduleEntry::compare_sync_lists(const ScheduleEntry& other) const { return sync_lists_differ(*this, other); }

int UserScheduleEntry::compare_sync_lists_of(const ScheduleEntry& other) const {
  return sync_lists_differ(other, *this);
}

// Only an entry that took over can report its owner missing; for others the answer is false
// whatever the list holds.
bool UserScheduleEntry::owner_missing_from(const ScheduleEntry& other) const {
  return took_over && !sched_lists_id(other.otherto, owner_id.as_int());
}

void UserScheduleEntry::drop_sync_membership() {
  gsyncid.clear();
  gsyncflg.set("");
}

// Returns 1 when the copy was stamped and 0 when there is no group and the copy is untouched; a
// failed set returns its own code, with the earlier values already in place. Only the first group
// counts, paired with the id at the same position in gsyncsid.
int UserScheduleEntry::stamp_sync_source(ScheduleEntry& copy) {
  if (gsyncid.count() == 0) return 0;
  const DataObject* group = gsyncid.item(0);
  const DataObject* copy_id = gsyncsid.item(0);
  if (int rc = copy.srctype.set("s"); rc != 0) return rc;
  if (int rc = copy.srctarget.set(group != nullptr ? group->id_text() : ""); rc != 0) return rc;
  if (int rc = copy.srcsid.set(copy_id != nullptr ? copy_id->id_text() : ""); rc != 0) return rc;
  return 1;
}

int UserScheduleEntry::update_approval(ScheduleEntry& target, int) {
  // Unlike the base form, this resets the pending value to 0 when no approval is requested, even
  // if the entry is not detached.
  if (!sched_approval_requested(&target)) return target.pending_approvreq.set("0");
  if (!detached) return 0;
  const int owner = owner_id.as_int();
  const bool only_owner = target.otherto.count() == 1 && sched_lists_id(target.otherto, target.owner_id.as_int());
  // Nothing is left pending when this owner registered the entry, when nobody takes part, or when
  // the target's owner is the sole participant.
  if (target.entry.as_int() == owner || target.otherto.count() == 0 || only_owner) {
    return target.pending_approvreq.set("0");
  }
  ApprovalScheduleEntry asking;
  if (int rc = asking.set_owner(owner_id.c_str()); rc != 0) return rc;
  // Set before the checks below, because their early returns leave this value standing.
  if (int rc = target.pending_approvreq.set(target.approvreq.c_str()); rc != 0) return rc;
  int error = 0;
  if (!sched_all_approved(&asking, &target, error, &target.approval_list)) return error;
  if (target.foreign_and_approvsts_0()) return error;
  // Stays 0 only for a target that fails the test below, has at most one participant and an
  // approvreq other than 1.
  const char* pending = "0";
  if (target.foreign_and_approvsts_2()) {
    // Only a negative result is a failure here; other results of add_id are passed over.
    if (int rc = target.approval_list.add_id(owner, false); rc < 0) return rc;
    pending = "2";
  } else if (sched_text_is(target.approvreq, "1") || target.otherto.count() > 1) {
    pending = "2";
  }
  if (int rc = target.pending_approvreq.set(pending); rc != 0) return rc;
  return error;
}

int UserScheduleEntry::drop_refused_participants(ScheduleEntry& target, const char* scope) {
  // No scope counts as all days. Any other scope returns here, so refused_own_copy keeps its
  // earlier value too.
  if (scope != nullptr && *scope != '\0' && scope_named(scope) != ChangeScope::AllDays) return 0;
  if (sched_approval_requested(&target) && target.entry.as_int() == owner_id.as_int()) {
    // Runs from the end because remove_at moves later members down: with three members, removing
    // position 1 shifts only position 2, which has been visited.
    for (int i = target.otherto.count() - 1; i >= 0; --i) {
      std::string user;
      int copy_id = 0;
      sched_participant_at(target, i, user, copy_id);
      UserScheduleEntry copy;
      copy.set_load_details(true);
      // A participant without a copy id is treated like one whose copy is missing, and is dropped
      // without an open.
      const int rc = copy_id > 0 ? copy.open(copy_id, user.c_str()) : kMissing;
      if (rc != 0 && rc != kMissing) return rc;
      if (rc == kMissing || sched_text_is(copy.approvsts, "2")) {
        // The two lists run in parallel, so both lose the same position or the remaining users
        // would be paired with the wrong copies.
        target.otherto.remove_at(i);
        target.otherscheduleid.remove_at(i);
      }
    }
  }
  refused_own_copy = target.foreign_and_approvsts_2();
  return 0;
}

// Takes the actor off the participant list, runs the usual check and puts the list back. The check
// works out its own acting user, so the argument only decides who is taken off. If owner 7 acts on
// {7}, the check sees an empty list and can answer kApprovalOwnerAlone; with {7, 9} it sees {9}.
int UserScheduleEntry::check_approval_except_actor(const char* actor) {
  const std::string who = actor != nullptr && *actor != '\0' ? actor : acting_user(*this);
  IdList kept;
  kept.copy_ids(otherto, true);
  otherto.remove_id(int_reading(who.c_str()));
  // The result is held in rc so that the list is restored whatever the check answered; a return
  // before this point would leave the actor off it.
  const int rc = check_approval();
  // The list as it was, order and all.
  otherto.copy_ids(kept, false);
  return rc;
}

// ---- A group's entry ----------------------------------------------------------------------

bool GroupScheduleEntry::owner_missing_from(const ScheduleEntry& other) const {
  // A group is looked up among the entry's gids, not among the participants in otherto.
  return took_over && !sched_lists_id(other.gids, owner_id.as_int());
}

int GroupScheduleEntry::update_approval(ScheduleEntry& target, int argument) {
  // Goes to the ScheduleEntry form by name, so the pending rules of a person's entry do not apply.
  return ScheduleEntry::update_approval(target, argument);
}

// The actor is ignored and the participant list stays whole during the check.
int GroupScheduleEntry::check_approval_except_actor(const char*) { return check_approval(); }

bool GroupScheduleEntry::only_participant_is(const char* user_id) const {
  return ScheduleEntry::only_participant_is(user_id);
}

// ---- A synchronised group's entry -----------------------------------------------------------

void SyncGroupScheduleEntry::unlist_owner_from(ScheduleEntry& other) {
  auto* person = dynamic_cast<UserScheduleEntry*>(&other);
  // Outside sync mode, with a negative owner id, or against an entry that is not a person's, the
  // group's own handling applies.
  if (!sync_mode() || owner_id.as_int() < 0 || person == nullptr) {
    GroupScheduleEntry::unlist_owner_from(other);
    return;
  }
  for (int i = 0; i < person->gsyncid.count(); ++i) {
    const DataObject* member = person->gsyncid.item(i);
    // The test for an empty owner id keeps its number from matching a member by chance.
    if (member == nullptr || owner_id.is_empty() || member->id() != owner_id.as_int()) continue;
    // Both lists lose the same position to stay paired. The return after the first match means the
    // shifted positions are not walked again.
    person->gsyncid.remove_at(i);
    person->gsyncsid.remove_at(i);
    if (person->gsyncid.count() == 0) person->gsyncflg.set("");
    return;
  }
}

bool SyncGroupScheduleEntry::owner_missing_from(const ScheduleEntry& other) const {
  if (!sync_mode()) return GroupScheduleEntry::owner_missing_from(other);
  const IdList* groups = sync_ids(other);
  // An entry that keeps no synchronised groups counts as lacking the owner, just as a list without
  // its id does.
  return took_over && (groups == nullptr || !sched_lists_id(*groups, owner_id.as_int()));
}

}  // namespace tlv
