// The forum module's forums: one record per forum (discussion/<id>/info)
// with its kind, display flags, limits, texts, access rights, status,
// retention period and the ids of its thread roots; and the list of all
// forums (discussion/index), which can leave out what a viewing user is not
// to see.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "memo/codes.h"
#include "records/access_rights.h"
#include "records/setting_values.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/date_values.h"
#include "store/field_value.h"
#include "store/int_range_value.h"

namespace tlv {

class DataFile;
class UserRecord;

// A text reading 1 or 2; else reset to "1" and kNotAllowed.
using ForumFlagField = IntRangeValue<1, 2, ResetTo<1>, ResetOnBaseRefusal, StartsAtDefault>;

// A text reading 1 or 2; else reset to "2" and kNotAllowed.
using ForumFlagDefault2Field = IntRangeValue<1, 2, ResetTo<2>, ResetOnBaseRefusal, StartsAtDefault>;

// A text reading 1, 2 or 3; else reset to "1" and kNotAllowed. "3" is a stopped
// forum, "2" a paused one.
using ForumStatusField = IntRangeValue<1, 3, ResetTo<1>, ResetOnBaseRefusal, StartsAtDefault>;

// Any non-empty text, unbounded; kRequiredEmpty for an empty one.
using RequiredLongTextValue = RequiredFreeTextValue;

// A forum's rights: the user list is stored as "users", and a file that
// lists users without their rights gives each right 1 (access kind "0").
class ForumAccessRights : public AccessRights {
 protected:
  const char* user_list_key() const override { return "users"; }
  int fill_missing_user_rights() override;
};

class ForumRecord : public DataObject {
 public:
  ForumRecord();

  // The keys of the record, ASCII case ignored; "users" and "groups" list a
  // user or group once with right 1, "articles" a thread root once. kUnknownKey for
  // any other key.
  int set_field(const char* key, const char* text) override;
  // Loads the forum and purges its threads whose retention period ran out
  // (see forum_purge.h). 0, kMissing for a missing forum, or a store code.
  int load_by_id(int id) override;
  // The defaults, the two texts from the catalog.
  void clear() override;
  // discussion/<id>/info.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  // The creator and system administrators always; else check_access. A
  // null user is the request's user; without one, false.
  virtual bool may_access(const UserRecord* user);
  // The rights grant right 1 (seeing the forum).
  virtual bool check_access(const UserRecord* user);

  bool is_stopped() const { return field_text_is_3(fstatus); }

  RequiredLongTextValue name;
  ForumFlagField ftype;
  ForumFlagDefault2Field fdisp;
  CheckboxValue anonymouse;
  CheckboxValue maxcontribute;
  IntegerValue maxcont;
  ForumFlagDefault2Field fctrl;
  IntegerValue attachsize;
  TextValue64 quot;
  CommaListValue ngword;
  ForumAccessRights rights;
  FieldValue stopmsg;
  IntegerValue save;
  DateTimeValue lastentry;
  IdValue entry;
  DateTimeValue cretime;
  IdList articles;
  ForumStatusField fstatus;
  IdValue id_key;
};

// All forums, as ids or, with the load-details flag, as loaded records.
class ForumIndex : public DataObjectList {
 public:
  ForumIndex() { set_load_details(false); }

  // A missing index is an empty list.
  int load() override;
  // discussion/index.
  int path(std::string& out) const override;
  std::unique_ptr<DataObject> new_item() override;
  // True leaves the forum out: a stopped forum; one the user took off his
  // display (unless it shows to everybody); one under rights that do not let
  // the viewing user see it.
  bool drop_item(DataObject& member) override;

  // The viewing user and the user's own forum list (either may be null;
  // both must outlive the load).
  int set_user(const UserRecord* user, const DataObjectList* user_forums) {
    user_ = user;
    user_forums_ = user_forums;
    return 0;
  }

 private:
  const UserRecord* user_ = nullptr;
  const DataObjectList* user_forums_ = nullptr;
};

// Removes the forum from the index with its record, the two files as one
// transaction, then the rest of its data directory and its attachment
// directory. 0, or the store's code with both files as they were.
int forum_delete_forum(ForumRecord& forum, int forum_id);
// Removes what deletions that died or failed after their commit left of
// their forums' folders: 0, or the first failure (left for the next call).
int forum_finish_deletions();

// discussion/<forum id>, the relative directory of a forum's files.
std::string forum_dir(const char* forum_id);

}  // namespace tlv
