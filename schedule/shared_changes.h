// A participant leaving an entry that others share: his copy goes, and the
// source entry stops naming him; nobody else's copy changes.
#pragma once

namespace tlv {

class UserRecord;

// A participant without the delete right cannot leave an entry that
// requests approval.
inline constexpr int kLeaveRefusedApproval = -2197;

// `user` leaves the shared entry whose copy in his own schedule is
// `copy_id`. The copy and the source entry are written in one store: both
// or neither. A source entry already gone leaves only the copy to remove.
// -99 when the record is no copy.
int sched_leave_copy(const UserRecord& user, int copy_id, int tries = 10, int wait_seconds = 1);

}  // namespace tlv
