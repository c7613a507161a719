/*
 * Ties the general access rights to one user's schedule: the kind that holds by default, where the
 * list is stored, and an early answer for calls without a user id.
 */
#include "schedule/schedule_access_rights.h"

#include "store/codes.h"
#include "store/install_paths.h"

namespace tlv {

ScheduleAccessRights::ScheduleAccessRights() {
  set_default_kind("3");
  reset_kind();
}

int ScheduleAccessRights::path(std::string& out) const {
  if (owner_key().is_empty()) return kNoOwner;
  out = str_path_with_id("user", owner_key().as_int()) + "/schacc";
  return 0;
}

int ScheduleAccessRights::check(int owner_id, int second_id, int mask, const char* user_id, const UserRecord* user,
                                bool all) {
  // Answered before the base check, so that one never gets a null or empty id.
  if (user_id == nullptr || user_id[0] == '\0') return kMissingArgument;
  return AccessRights::check(owner_id, second_id, mask, user_id, user, all);
}

}  // namespace tlv
