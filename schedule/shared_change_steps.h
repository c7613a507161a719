// The steps of shared changes that the storage's own operations take: a
// handed-over entry's successor written with its attachment files, and a
// participant's own tag and reminder kept when his edit went through the
// source. Below both the storage and the shared changes, which use them.
#pragma once

#include <string>
#include <vector>

#include "schedule/participant_copies.h"
#include "store/retry_policy.h"

namespace tlv {

class AttachmentList;
class DataStore;

// The attachment files of a handed-over entry, copied into the successor's
// directory; taken back on destruction unless kept (once the change is
// committed).
class SuccessorFiles {
 public:
  SuccessorFiles() = default;
  SuccessorFiles(const SuccessorFiles&) = delete;
  SuccessorFiles& operator=(const SuccessorFiles&) = delete;
  ~SuccessorFiles();
  int copy(const AttachmentList& list, const std::string& from, const std::string& to);
  void keep() { kept_ = true; }

 private:
  void undo();
  std::vector<std::string> copied_;
  std::vector<std::string> made_dirs_;
  bool kept_ = false;
};

// What the change that gives an entry up lends the write of its successor:
// who acts, the store and files it commits with, and the store's retries.
struct SuccessorWrite {
  const UserRecord* user;
  DataStore& store;
  SuccessorFiles& files;
  RetryPolicy retry;
};

// The successor that hand_over opened into `successor` written through
// `write.store` as the source entry: every other participant's copy names
// it, and the attachment files of `stored` (the entry given up) are copied
// into its directory. `write.user` needs the change right on the
// successor's schedule unless the successor is the registrant's own copy.
int sched_write_successor(const ScheduleEntry& stored, OpenedSource& successor, const SuccessorWrite& write);

// A participant's copy rewritten from its source takes the tag colour, tagid
// and reminder settings of `edited` when that is the participant's own edit.
int sched_take_own_attributes(ScheduleEntry& copy, ScheduleEntry& edited);

// An entry that names no source entry: it stands on its own.
void sched_clear_source_fields(ScheduleEntry& entry);

}  // namespace tlv
