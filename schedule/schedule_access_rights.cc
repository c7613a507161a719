#include "schedule/schedule_access_rights.h"

#include <memory>
#include <new>

#include "records/user_record.h"
#include "store/install_paths.h"

namespace tlv {

ScheduleAccessRights::ScheduleAccessRights() {
  set_default_kind("3");
  reset_kind();
}

int ScheduleAccessRights::path(std::string& out) const {
  if (owner_key().is_empty()) return -71;
  out = str_path_with_id("user", owner_key().as_int()) + "/schacc";
  return 0;
}

int ScheduleAccessRights::check(int owner_id, int second_id, int mask, const char* user_id, const UserRecord* user,
                                bool all) {
  if (user_id == nullptr || user_id[0] == '\0') return -99;
  IdValue id;
  // A text that is no user id names nobody: never the owner, never allowed.
  if (id.set(user_id) != 0 || id.as_int() <= 0) return kAccessRefused;
  const int uid = id.as_int();
  if (uid == owner_id || uid == second_id) return 0;
  std::unique_ptr<UserRecord> loaded;
  if (user == nullptr) {
    loaded.reset(new (std::nothrow) UserRecord());
    if (!loaded || loaded->load_by_id(uid) != 0) return kAccessRefused;
    user = loaded.get();
  }
  if (user->is_administrator()) return 0;
  return test_mask(uid, mask, all) ? 0 : kAccessRefused;
}

}  // namespace tlv
