#include "schedule/shared_changes.h"

#include "records/access_rights.h"
#include "records/user_record.h"
#include "schedule/participant_copies.h"
#include "schedule/schedule_access_rights.h"
#include "schedule/user_schedule_entry.h"
#include "store/data_store.h"

namespace tlv {

namespace {

constexpr int kNoTarget = -99;
constexpr int kMissing = -110;

bool requests_approval(const ScheduleEntry& entry) {
  const std::string req = entry.approvreq.c_str();
  return req == "1" || req == "2";
}

}  // namespace

int sched_leave_copy(const UserRecord& user, int copy_id, int tries, int wait_seconds) {
  UserScheduleEntry copy;
  if (int rc = copy.open(copy_id, user.id_text()); rc != 0) return rc;
  if (copy.srctype.is_empty()) return kNoTarget;
  OpenedSource source;
  int rc = sched_open_and_check_copy(copy, &user, copy, kScheduleRightDelete, source, false, false);
  if (rc == kMissing) {
    source = OpenedSource();
  } else if (rc == kAccessRefused) {
    // The copies carry no request of their own: the source entry tells.
    if (source.entry && requests_approval(*source.entry)) return kLeaveRefusedApproval;
  } else if (rc != 0) {
    return rc;
  }

  DataStore store;
  store.set_tries(tries);
  store.set_wait_seconds(wait_seconds);
  UserScheduleEntry working;
  working.store_tries = tries;
  working.store_wait_seconds = wait_seconds;
  working.is_copy = true;  // the other participants' copies stay as they are
  if (rc = working.set_owner(user.id_text()); rc != 0) return rc;
  rc = store.open_update(working, false);
  if (rc == 0) rc = working.remove(copy_id, user, nullptr, &user, "", "", 0, &store);
  if (rc == 0 && source.entry) {
    ScheduleEntry& src = *source.entry;
    if (rc = working.set_owner(user.id_text()); rc == 0) working.unlist_owner_from(src);
    src.is_copy = true;
    src.store_tries = tries;
    src.store_wait_seconds = wait_seconds;
    if (rc == 0) rc = store.open_update(src, false);
    if (rc == 0) rc = src.modify(src.id(), *source.owner, 0, nullptr, "", "", nullptr, true, &store);
  }
  if (rc != 0) {
    store.mark_failed();
    store.close_all_files();
    return rc;
  }
  store.commit();
  store.close_all_files();
  working.remove_pending_dirs();
  return 0;
}

}  // namespace tlv
