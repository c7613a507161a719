// Who may do what with a module item: a default kind of access for everybody
// and lists of users and groups, each with a rights mask. The rights live
// inside the owner item's record (the key "accesskind" and the list
// sub-objects "user", "uaccess", "group", "gaccess"), or, in subclasses, in
// a file of their own. The modules own the meaning of the mask bits; these
// classes only compare masks.
//
// DisplayGroupList is a user's list of groups by signed id (above 0 public,
// below 0 the owner's personal group, 0 all); it is also the group list of
// the rights.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "records/codes.h"
#include "records/group_record.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;
class UserRecord;

class DisplayGroupList : public GroupIndexList {
 public:
  DisplayGroupList() = default;
  ~DisplayGroupList() override;

  // user/<owner>/dispgroups; kNoOwner without an owner.
  int path(std::string& out) const override;
  // One "_item" line per group id, in order.
  int write_fields(DataFile& file) override;
  // A GroupRef of the list's owner; none when the owner is refused.
  std::unique_ptr<DataObject> new_item() override;
  // Loaded whole, a group that no longer exists (no name) is dropped; id 0
  // (all) always stays.
  bool drop_item(DataObject& member) override;

  // The owner's personal groups (ids negated), then every public group,
  // appended to this list. A missing index counts as empty.
  virtual int load_selectable();
  // Frees the items of a load_selectable fill and empties the list.
  virtual void free_mixed_items();

  int set_owner(const char* user_id) { return owner_.set(user_id); }
  const IdValue& owner() const { return owner_; }
  bool mixed_items() const { return mixed_items_; }

 protected:
  FieldValue* owner_value() override { return &owner_; }

 private:
  IdValue owner_;
  bool mixed_items_ = false;
};

// The group list inside AccessRights.
class AccessGroupList : public DisplayGroupList {
 public:
  AccessGroupList() = default;
};

class AccessRights : public DataObject {
 public:
  AccessRights();

  // "accesskind" sets the mask text; "user" and "group" add an id once;
  // "uaccess" and "gaccess" add a rights value. Keys ignore ASCII case;
  // kUnknownKey for any other key. A user or group posted twice is listed once and
  // the rights value posted at its place is passed over, so that the ids
  // and their rights stay in step.
  int set_field(const char* key, const char* text) override;
  // accesskind back to the default kind; the four lists emptied.
  void clear() override;
  // "accesskind", then the four lists as sub-objects.
  int write_fields(DataFile& file) override;
  // Reads and repairs: lists that do not match their rights are dropped
  // from the parsed record too; listed groups enter the group cache.
  int read_fields(DataFile& file) override;

  // The rights test against the masks; all: every bit of the mask needed,
  // else any one of them.
  virtual bool test_mask(int user_id, int mask, bool all);
  // The one user test under every form below: 0 when the user may, else
  // kAccessRefused (a subclass may answer other codes, which never allow).
  // The item's owner, its registrant (when above 0) and administrators
  // always may; then the mask test. Without a record the user's is loaded.
  // Subclasses with a rule of their own override this.
  virtual int check(int owner_user_id, int registrant_id, int mask, const char* user_id, const UserRecord* user,
                    bool all);
  // check without a registrant.
  int test_user(int owner_user_id, int mask, const char* user_id, const UserRecord* user, bool all) {
    return check(owner_user_id, 0, mask, user_id, user, all);
  }
  // Sets the owner key and loads the first record of the object's own file.
  virtual int load_for(const char* key);

  // True only when check answers 0.
  bool allows(int owner_user_id, int mask, const char* user_id, const UserRecord* user, bool all) {
    return check(owner_user_id, 0, mask, user_id, user, all) == 0;
  }
  // The same for an item with a registrant, any bit of the kind sufficing.
  bool allows(int owner_user_id, int registrant_id, int kind, const char* user_id, const UserRecord* user) {
    return check(owner_user_id, registrant_id, kind, user_id, user, false) == 0;
  }

  // For an owner record's own write and read.
  int write_to_record(DataFile& file) { return write_fields(file); }
  int read_from_record(DataFile& file) { return read_fields(file); }

  int set_group_owner(const char* user_id) { return group_owner_.set(user_id); }
  const IdValue& group_owner() const { return group_owner_; }
  // The kind that clear puts into accesskind.
  int set_default_kind(const char* text) { return default_kind_.set(text); }
  // accesskind back to the default kind, the lists kept.
  int reset_kind() { return accesskind_.set(default_kind_.c_str()); }

  const FieldValue& accesskind() const { return accesskind_; }
  GroupMemberList& users() { return users_; }
  const GroupMemberList& users() const { return users_; }
  AccessGroupList& groups() { return groups_; }
  const AccessGroupList& groups() const { return groups_; }
  IdList& user_rights() { return user_rights_; }
  const IdList& user_rights() const { return user_rights_; }
  IdList& group_rights() { return group_rights_; }
  const IdList& group_rights() const { return group_rights_; }
  const IdValue& owner_key() const { return owner_key_; }
  bool is_subclass() const { return subclass_; }

 protected:
  int set_owner_key(const char* text) { return owner_key_.set(text); }
  // The key of the user list in the file and in forms.
  virtual const char* user_list_key() const { return "user"; }
  // Asked while reading, after unloadable users went and before users and
  // rights that do not match are dropped: the place to fill in rights that
  // an older file lacks. The base does nothing.
  virtual int fill_missing_user_rights() { return 0; }

 private:
  // An id list posted by a form with its parallel rights values: which ids
  // were passed over as already listed, by their place in the posting.
  struct Posting {
    int ids_posted = 0;
    int rights_posted = 0;
    std::vector<int> passed_over;
    void clear() { *this = Posting(); }
  };
  static int post_id(DataObjectList& list, Posting& posting, const char* text);
  static int post_rights(IdList& rights, Posting& posting, const char* text);

  int read_users(DataFile& file);
  int read_groups(DataFile& file);
  int cache_groups();

  // The keys in file order: a nested class of the source file, so that its
  // table names the private members.
  struct Fields;

  CodeValue accesskind_;
  GroupMemberList users_;
  AccessGroupList groups_;
  IdList user_rights_;
  IdList group_rights_;
  CodeValue default_kind_;
  IdValue owner_key_;
  IdValue group_owner_;
  bool subclass_ = true;
  Posting user_posting_;
  Posting group_posting_;
};

}  // namespace tlv
