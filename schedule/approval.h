// Approval of an entry with participants: the request lives on the source
// entry, each participant answers on his own copy.
#pragma once

#include <string>

#include "schedule/codes.h"
#include "schedule/user_schedule_entry.h"
#include "store/retry_policy.h"

namespace tlv {

class DataObjectList;
class UserRecord;

class ScheduleEntry;

// The entry exists and asks for approval ("1" or "2").
bool sched_approval_requested(const ScheduleEntry* entry);
// Nobody but the asking entry's owner and the registrant is still pending.
// With a list, the walk goes on and collects who refused or lost his copy.
// kMissingArgument in error without a source; an open error of a copy ends the walk.
bool sched_all_approved(const ScheduleEntry* asking, const ScheduleEntry* source, int& error, DataObjectList* list);
// The participant at a position of the source's lists and his copy's id
// (0 when the lists are shorter).
void sched_participant_at(const ScheduleEntry& source, int index, std::string& user_id, int& copy_id);
// Everybody refused: nobody pending or approving (copies that cannot be
// opened are passed over). With a list, collects who refused.
bool sched_approval_walk(const ScheduleEntry& entry, DataObjectList* list);

// Writes only the answer into a participant's copy, and only for the
// participant it belongs to; a refusal also drops the copy's reminder and tag.
class ApprovalScheduleEntry : public UserScheduleEntry {
 public:
  // The user who answers: the copy's owner, else the write is refused.
  void set_answering_user(int user_id) { answering_user_ = user_id; }
  int write_fields(DataFile& file) override;

 private:
  int answering_user_ = 0;
};

// A participant's answer on his copy of an entry that asks for approval:
// its state becomes `state` ("1" approved, "2" refused), in one
// transaction of his file. 0; kMissingArgument for another state or a copy that asks
// nothing; kMissing when the copy is gone; a store code.
int sched_answer_approval(const UserRecord& user, int copy_id, const char* state,
                          const RetryPolicy& retry = {});

}  // namespace tlv
