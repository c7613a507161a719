// Opening the source entry a participant's copy names, and the rights
// checks over the participants that a change touches.
#pragma once

#include <memory>

#include "records/access_rights.h"
#include "schedule/schedule_entry.h"
#include "store/data_object.h"

namespace tlv {

class UserRecord;

// What a copy's source opens into: the entry, its owner's record and the
// owner's access list, by the copy's srctype.
struct OpenedSource {
  std::unique_ptr<ScheduleEntry> entry;
  std::unique_ptr<DataObject> owner;
  std::unique_ptr<AccessRights> access;
};

// The scratch objects of one participant kind ("u", "g", "s", "p"); kMissingArgument
// for another letter, kNoMemory without memory.
int sched_make_kind(char kind, OpenedSource& out);
// Opens the entry that `described`'s source fields name: kMissing when it or its
// file is gone, kAccessRefused for a personal group's entry of another user.
int sched_open_copy(const UserRecord* user, const ScheduleEntry& described, OpenedSource& out);
// sched_open_copy, then the user's right (4 change, 8 delete) on the source
// and, when asked, on every participant the change touches.
int sched_open_and_check_copy(ScheduleEntry& entry, const UserRecord* user, const ScheduleEntry& copy, int right,
                              OpenedSource& out, bool check_participants, bool force);
// The rights check over one kind of participant: ids of `a` (only those
// also in `b` unless right is 8) need the right; for right 4 ids of `b` not
// in `a` (being dropped) need 8.
int sched_apply_id_diff(ScheduleEntry& scratch, const IdList& a, const IdList& b, int registrant, int right,
                        AccessRights& access, const UserRecord* user, bool skip_registrant);
// Whether the source, which has taken over as source entry, no longer names
// the owner of `participant` among its participants of the copy's kind.
bool sched_participant_dropped(const ScheduleEntry& source, const ScheduleEntry& participant,
                               const ScheduleEntry& copy);

}  // namespace tlv
