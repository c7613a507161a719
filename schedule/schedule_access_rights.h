// Who may see, add to, change or delete entries of a user's schedule:
// the user's access list user/<uid>/schacc.
#pragma once

#include <string>

#include "records/access_rights.h"

namespace tlv {

class UserRecord;

// Right bits the schedule tests.
inline constexpr int kScheduleRightChange = 4;
inline constexpr int kScheduleRightDelete = 8;

class ScheduleAccessRights : public AccessRights {
 public:
  // Access kind 3 when no list is stored: neither change nor delete.
  ScheduleAccessRights();

  // user/<owner>/schacc; kNoOwner without an owner.
  int path(std::string& out) const override;

  // 0 when the user may, kAccessRefused when not, kMissingArgument without a user id. The
  // schedule's owner and the entry's registrant (second_id) always may, a
  // system administrator too; everyone else as the list's rights say (all:
  // every bit of the mask needed, else any one). A user record that cannot
  // be loaded is refused.
  int check(int owner_id, int second_id, int mask, const char* user_id, const UserRecord* user,
            bool all) override;

  // Sets the owner whose list this is.
  int set_owner(const char* user_id) { return set_owner_key(user_id); }
};

}  // namespace tlv
