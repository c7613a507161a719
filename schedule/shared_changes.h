// Entries that others share: a participant changing one through its
// source, a participant leaving one (his copy goes, and the source entry
// stops naming him; nobody else's copy changes), and the holder handing
// one over to a participant.
#pragma once

#include "schedule/codes.h"
// The participants' copies and their sources, which these changes open.
#include "schedule/participant_copies.h"
#include "store/retry_policy.h"

namespace tlv {

class UserRecord;

// `holder`'s entry `id`, which others share, passes to one participant's
// copy (the registrant's, the acting user's, else the first participant's):
// that copy becomes the source entry with the participant lists and the
// attachments, every other copy names it as its source, and the entry
// leaves the holder's schedule, all in one store. `user` needs the delete
// right on the holder's schedule and the change right on the successor's,
// checked before anything is written. 1 handed over, 0 nobody to hand it to
// (nothing changed), kMissingArgument for a copy, negative errors with every file as it was.
int sched_hand_over_entry(const UserRecord& user, const UserRecord& holder, int id,
                          const RetryPolicy& retry = {});

// `user` leaves the shared entry whose copy in his own schedule is
// `copy_id`. The copy and the source entry are written in one store: both
// or neither. A source entry already gone leaves only the copy to remove.
// kMissingArgument when the record is no copy.
int sched_leave_copy(const UserRecord& user, int copy_id, const RetryPolicy& retry = {});

}  // namespace tlv
