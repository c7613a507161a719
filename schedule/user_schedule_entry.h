// A schedule entry owned by one user: one record of user/<owner>/schedule.
#pragma once

#include <memory>
#include <string>

#include "schedule/schedule_entry.h"

namespace tlv {

class UserScheduleEntry : public ScheduleEntry {
 public:
  // user/<owner>/schedule; -71 without an owner.
  int path(std::string& out) const override;
  // The installation's file/user/<owner>/schedule/<entry id>; -71 without an owner.
  int attachment_dir(std::string& out) const override;
  std::unique_ptr<DataObject> new_empty() const override;
  // The owner's ScheduleIndex; none when it cannot be made.
  std::unique_ptr<DataObject> new_index() const override;
};

}  // namespace tlv
