// Forum administrators besides the system administrators: the users listed
// in discussion/admin/user/index, each with eight rights in
// discussion/admin/user/<uid>/info (an administrator without that file holds
// every right).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "memo/codes.h"

#include "records/setting_values.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;
class UserRecord;

class ForumAdminRights : public DataObject {
 public:
  ForumAdminRights() = default;

  int set_user_id(const char* user_id) { return user_id_.set(user_id); }
  // "id" and the eight rights, ASCII case ignored; kUnknownKey for any other key.
  int set_field(const char* key, const char* text) override;
  // Every right "1".
  void clear() override;
  // discussion/admin/user/<uid>/info; kNoOwner without a user id.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  CheckboxValue delforum;
  CheckboxValue stopforum;
  CheckboxValue startforum;
  CheckboxValue modarticle;
  CheckboxValue delarticle;
  CheckboxValue movearticle;
  CheckboxValue accslog;
  CheckboxValue accsrank;
  IdValue id_key;

 private:
  IdValue user_id_;
};

// The administrators as loaded user records. Ids whose user record no
// longer loads are left out and kept as stale ids; only remove_stale takes
// them out of the files.
class ForumAdminList : public DataObjectList {
 public:
  ForumAdminList() = default;

  // Loads the list with the users' records; a missing list is empty. The
  // files are left as they are.
  int load() override;
  // discussion/admin/user/index.
  int path(std::string& out) const override;
  std::unique_ptr<DataObject> new_item() override;
  bool drop_item(DataObject& member) override;

  // Removes each stale id from the index together with its rights folder.
  // 0, or the store's code of the first removal that failed (that one
  // undone, those before it done).
  int remove_stale();
  const IdList& stale() const { return stale_; }

 private:
  IdList stale_;
};

// Whether the user id names a forum administrator (stale ids never do);
// with `rights`, the administrator's rights are loaded into it (all "1"
// without a rights file). kMissingArgument without a user id text; a load failure other
// than kMissing; else 0.
int forum_is_admin(const char* user_id, bool* is_admin, ForumAdminRights* rights);

// 1 when the user may delete any article as a system administrator or as a
// forum administrator with "delarticle" "1", else 0; kMissingArgument for a null user; a
// failure of forum_is_admin.
int forum_may_delete_article(const UserRecord* user);

}  // namespace tlv
