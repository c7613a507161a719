/*
 * Works out where an approval stands by opening each participant's own copy, and stores a
 * participant's answer in that copy. The source entry holds two parallel lists, users and copy
 * ids, and both walks go through them by position and read the state from each copy: "0" pending,
 * "1" approved, "2" refused. The walks differ in how they treat a copy that fails to open: one
 * stops with the error, the other passes over it. An answer runs in a transaction that loads the
 * copy, checks that it asks for approval, sets the state and saves through
 * ApprovalScheduleEntry::write_fields.
 */
#include "schedule/approval.h"

#include <cstring>

#include "records/access_rights.h"
#include "records/user_record.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_object_list.h"
#include "store/data_store.h"
#include "store/transaction.h"
#include "schedule/id_lists.h"
#include "schedule/schedule_values.h"

namespace tlv {

namespace {

// The participant's copy: 0, kMissing when gone, or the open error.
int open_copy(UserScheduleEntry& copy, const std::string& user_id, int copy_id) {
  // An id of 0 comes from sched_participant_at when the id list is shorter than the user list; it
  // counts as a missing copy without touching the file.
  if (copy_id <= 0) return kMissing;
  copy.set_load_details(true);
  return copy.open(copy_id, user_id.c_str());
}

}  // namespace

// ---- Predicates of a person's entry --------------------------------------------------

bool UserScheduleEntry::is_owner(const char* user_id) const {
  // An owner of 0 matches nobody. Without that test a user text without digits, which atoi turns
  // into 0, would own an entry whose owner is unset.
  return user_id != nullptr && owner_id.as_int() != 0 && std::atoi(user_id) == owner_id.as_int();
}
// True for the copy of user 8 when user 7 registered the entry, false for user 7's own entry.
bool UserScheduleEntry::entered_by_other() const { return owner_id.as_int() != entry.as_int(); }
bool UserScheduleEntry::approvsts_is_0() const { return sched_text_is(approvsts, "0"); }
bool UserScheduleEntry::approvreq_is_2() const { return sched_text_is(approvreq, "2"); }
bool UserScheduleEntry::approvreq_is_1() const { return sched_text_is(approvreq, "1"); }
bool UserScheduleEntry::foreign_and_approvsts_0() const { return entered_by_other() && approvsts_is_0(); }
bool UserScheduleEntry::foreign_and_approvsts_2() const {
  return entered_by_other() && sched_text_is(approvsts, "2");
}
bool UserScheduleEntry::owner_in_list(const DataObjectList& list) const { return sched_lists_id(list, owner_id.as_int()); }

// ---- The walks -----------------------------------------------------------------------

bool sched_approval_requested(const ScheduleEntry* entry) {
  return entry != nullptr && (sched_text_is(entry->approvreq, "1") || sched_text_is(entry->approvreq, "2"));
}

// Position ties the two lists together, so they must be changed in step. With users 8 and 9 but a
// single copy id, index 1 gives "9" and 0.
void sched_participant_at(const ScheduleEntry& source, int index, std::string& user_id, int& copy_id) {
  const DataObject* user = source.otherto.item(index);
  const DataObject* copy = source.otherscheduleid.item(index);
  user_id = user != nullptr ? user->id_text() : "";
  copy_id = copy != nullptr ? copy->id() : 0;
}

// False can mean pending or failed, and error is written only on failure, so callers set it to 0
// first and look at it afterwards. Refusals do not make the result false: with 8 approved and 9
// refused it is true and the list holds 9.
bool sched_all_approved(const ScheduleEntry* asking, const ScheduleEntry* source, int& error, DataObjectList* list) {
  if (source == nullptr) {
    error = kMissingArgument;
    return false;
  }
  bool pending = false;
  for (int i = 0; i < source->otherto.count(); ++i) {
    std::string user;
    int copy_id = 0;
    sched_participant_at(*source, i, user, copy_id);
    const int uid = std::atoi(user.c_str());
    if ((asking != nullptr && uid == asking->owner_id.as_int()) || uid == source->entry.as_int()) continue;
    UserScheduleEntry copy;
    const int rc = open_copy(copy, user, copy_id);
    // A missing copy is no error here, because its participant can no longer be pending; he goes
    // into the list with those who refused.
    if (rc != 0 && rc != kMissing) {
      error = rc;
      return false;
    }
    if (rc == 0 && sched_text_is(copy.approvsts, "0")) {
      pending = true;
      // Without a list one pending answer settles the result, so the remaining copies need not be
      // opened.
      if (list == nullptr) return false;
      continue;
    }
    if (list != nullptr && (rc == kMissing || sched_text_is(copy.approvsts, "2"))) {
      if (int added = list->add_id(uid, false); added < 0) {
        error = added;
        return false;
      }
    }
  }
  return !pending;
}

bool sched_approval_walk(const ScheduleEntry& entry, DataObjectList* list) {
  if (!sched_approval_requested(&entry)) return false;
  // Despite its name this is also set by a pending "0", since that participant may still approve.
  bool someone_agrees = false;
  for (int i = 0; i < entry.otherto.count(); ++i) {
    std::string user;
    int copy_id = 0;
    sched_participant_at(entry, i, user, copy_id);
    const int uid = std::atoi(user.c_str());
    // Only the registrant is skipped here; there is no asking entry whose owner could be left out
    // too.
    if (uid == entry.entry.as_int()) continue;
    UserScheduleEntry copy;
    const int rc = open_copy(copy, user, copy_id);
    if (rc != 0 && rc != kMissing) continue;
    if (rc == 0 && (sched_text_is(copy.approvsts, "0") || sched_text_is(copy.approvsts, "1"))) {
      someone_agrees = true;
      if (list == nullptr) return false;
      continue;
    }
    if (list != nullptr) list->add_id(uid, false);
  }
  // An entry held by someone other than its registrant carries the holder's own answer, which the
  // loop over the participants does not read.
  if (list != nullptr && entry.foreign_and_approvsts_2()) list->add_id(entry.owner_id.as_int(), false);
  // Such a holder must have refused as well. If user 8 holds user 7's entry with "1", the result
  // is false even when all the others refused.
  return !someone_agrees && (!entry.entered_by_other() || entry.foreign_and_approvsts_2());
}

// ---- The answer writer ---------------------------------------------------------------

int ApprovalScheduleEntry::write_fields(DataFile& file) {
  // Nobody answers for another participant.
  if (answering_user_ == 0 || answering_user_ != owner_id.as_int()) return kAccessRefused;
  if (!approvreq.is_empty()) {
    if (int rc = file.put_value("approvreq", approvreq); rc != 0) return rc;
  }
  if (approvsts.is_empty()) return 0;
  const bool requested = sched_text_is(approvreq, "1") || sched_text_is(approvreq, "2");
  // Without a request the stored state is "0", whatever answer was set in memory.
  if (int rc = file.put("approvsts", requested ? approvsts.c_str() : "0", false); rc != 0) return rc;
  if (!requested || !sched_text_is(approvsts, "2")) return 0;
  // A refused entry carries no reminder and no tag.
  alarm_settings.clear();
  // The values are emptied in memory first because write_personal_fields then stores what the
  // entry holds; the other way round, the loaded tag would be written back.
  tag.tagcolor.reset();
  tagid.reset();
  return write_personal_fields(file);
}

// Owner and answering user are both taken from the same user record, which is what lets
// write_fields accept the save. The state is checked before the transaction starts, so a wrong one
// opens no file.
int sched_answer_approval(const UserRecord& user, int copy_id, const char* state, const RetryPolicy& retry) {
  if (state == nullptr || (std::strcmp(state, "1") != 0 && std::strcmp(state, "2") != 0)) return kMissingArgument;
  return run_transaction(TransactionSettings{retry}, [&](DataStore& store) {
    // Declared inside the lambda, so each run starts with a fresh entry and no values from an
    // earlier run.
    ApprovalScheduleEntry copy;
    if (int rc = copy.set_owner(user.id_text()); rc != 0) return rc;
    copy.set_load_details(true);
    copy.set_answering_user(user.id());
    if (int rc = store.open_update_record(copy, copy_id); rc != 0) return rc;
    if (int rc = store.read_current(copy); rc != 0) return rc;
    // The check needs the values just read. An entry without srcsid is no participant's copy, so
    // the registrant cannot answer on the source itself.
    if (copy.srcsid.is_empty() || !sched_approval_requested(&copy)) return kMissingArgument;
    if (int rc = copy.approvsts.set(state); rc != 0) return rc;
    return store.save_record(copy, copy_id, &copy);
  });
}

}  // namespace tlv
