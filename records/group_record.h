// Groups of users, of three kinds: public groups (group/<id>/info, listed in
// group/index), the pseudo group of the users without a group
// (group/nogroup/info) and the personal groups a user keeps for himself
// (user/<uid>/group/<id>/info, listed in user/<uid>/group/index). A group
// holds its name, telephone, memo and the ids of its member users.
//
// GroupRef names a group of any kind by one signed number: above 0 a public
// group, below 0 the personal group of its owner, 0 all users.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "records/user_record.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;
class GroupIndexList;
class NoGroupRecord;

// The member users of a group (its list sub-object "user"), and the user
// lists of access rights. With check_files on, members whose user no longer
// exists are dropped as the list is read.
class GroupMemberList : public UserIndexList {
 public:
  GroupMemberList() = default;

  // With check_files on: loading whole members drops those without a Name;
  // loading ids drops those whose user file is missing or empty.
  bool drop_item(DataObject& member) override;

  bool check_files() const { return check_files_; }
  void set_check_files(bool on) { check_files_ = on; }

 private:
  bool check_files_ = false;
};

class GroupRecord : public DataObject {
 public:
  GroupRecord();
  ~GroupRecord() override;

  // "Name", "Tel" or "memo" (ASCII case ignored); kUnknownKey for any other key.
  int set_field(const char* key, const char* text) override;
  // Name; an empty Name first takes the catalog's "comdatanothing".
  const char* display_text() const override;
  // Name, Tel and memo emptied, members deleted; write_members stays.
  void clear() override;
  // group/<id>/info; kNoOwner without an id.
  int path(std::string& out) const override;
  // kRequiredEmpty without a Name; the members go to the sub-object "user" while
  // write_members is on.
  int write_fields(DataFile& file) override;
  // Always 0.
  int read_fields(DataFile& file) override;

  // A new record of this kind and a new index of its kind; a new no-group
  // record too when no_group is given. kMissingArgument without the first two outputs,
  // kNoMemory when memory runs out (then every output is none).
  virtual int new_companions(std::unique_ptr<GroupRecord>* record, std::unique_ptr<GroupIndexList>* index,
                             std::unique_ptr<NoGroupRecord>* no_group) const;
  // Destroys each given object.
  virtual void delete_companions(std::unique_ptr<GroupRecord>& record, std::unique_ptr<GroupIndexList>& index,
                                 std::unique_ptr<NoGroupRecord>* no_group) const;
  // Later writes leave the stored member list alone; 0.
  virtual int skip_member_list();

  RequiredTextValue& name() { return name_; }
  const RequiredTextValue& name() const { return name_; }
  TextValue64& tel() { return tel_; }
  FieldValue& memo() { return memo_; }
  GroupMemberList& members() { return members_; }
  const GroupMemberList& members() const { return members_; }
  bool write_members() const { return write_members_; }

 protected:
  int write_member_list(DataFile& file);

 private:
  // The record's keys in the order the file holds them: a nested class of
  // the source file, so that its table names the private members.
  struct Fields;

  // display_text fills an empty Name, as the record's own default text.
  mutable RequiredTextValue name_;
  TextValue64 tel_;
  FieldValue memo_;
  GroupMemberList members_;
  bool write_members_ = true;
};

// The users without a group: group/nogroup/info. Its members are written
// whenever it has some, write_members or not.
class NoGroupRecord : public GroupRecord {
 public:
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
};

// A group a user keeps for himself; members whose user is gone are dropped
// as the group is read.
class PersonalGroup : public GroupRecord {
 public:
  PersonalGroup();

  // user/<owner>/group/<id>/info; kNoOwner without the id or the owner.
  int path(std::string& out) const override;
  // A PersonalGroup and a PersonalGroupIndexList of this owner; no_group,
  // when given, becomes none.
  int new_companions(std::unique_ptr<GroupRecord>* record, std::unique_ptr<GroupIndexList>* index,
                     std::unique_ptr<NoGroupRecord>* no_group) const override;
  // A personal group always writes its members; 0.
  int skip_member_list() override { return 0; }

  int set_owner(const char* user_id) { return owner_.set(user_id); }
  IdValue& owner() { return owner_; }
  const IdValue& owner() const { return owner_; }

 protected:
  // The personal path with the given group id.
  int personal_path(int group_id, std::string& out) const;

 private:
  IdValue owner_;
};

// A reference to any group by a signed id (see above). Loading a negative id
// reads the owner's personal group, so the owner is set first.
class GroupRef : public PersonalGroup {
 public:
  GroupRef() = default;

  // 0: nothing is loaded. Otherwise record |n| of the group's file; the id
  // becomes n whatever the load answered, and the load's code is returned.
  int load_by_id(int n) override;
  // Id 0: the catalog's "comxallselect"; else the group's name.
  const char* display_text() const override;
  int path(std::string& out) const override;

  bool has_member(int user_id) const { return !members().not_contains(user_id); }
  bool is_personal() const { return is_personal_; }

 private:
  bool is_personal_ = true;
};

// The public groups: group/index ("_item" per group id, and "_lastid");
// also the assigned groups inside a user record. With a member filter set,
// only the groups that list that user are kept.
class GroupIndexList : public DataObjectList {
 public:
  GroupIndexList() = default;

  int path(std::string& out) const override;
  int index_item_count(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;
  bool drop_item(DataObject& member) override;

  // Loads the index keeping the groups of that user (whole groups), or every
  // group for an empty user id. The filter's setter code, or the load's.
  int load_for_user(const char* user_id);

  IdValue& member_filter() { return member_filter_; }

 private:
  IdValue member_filter_;
};

// A user's personal groups: user/<owner>/group/index.
class PersonalGroupIndexList : public GroupIndexList {
 public:
  PersonalGroupIndexList() = default;

  // kNoOwner without an owner.
  int path(std::string& out) const override;
  // A PersonalGroup of the list's owner; none when the owner is refused.
  std::unique_ptr<DataObject> new_item() override;

  int set_owner(const char* user_id) { return owner_.set(user_id); }
  IdValue& owner() { return owner_; }
  const IdValue& owner() const { return owner_; }

 protected:
  FieldValue* owner_value() override { return &owner_; }

 private:
  IdValue owner_;
};

// Lists a module keeps under a group (group/<id>/<list_name>, or
// group/nogroup/<list_name> for id 0): users, as "_item" lines only.
class GroupScopedList : public DataObjectList {
 public:
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;
  // The file name under the group's directory.
  virtual const char* list_name() const = 0;
};

// Lists a module keeps under a user (user/<id>/<list_name>): groups, as
// "_item" lines only. Loaded whole, groups that no longer load are dropped.
class UserScopedList : public DataObjectList {
 public:
  // kNoOwner without an id.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;
  bool drop_item(DataObject& member) override;
  // The file name under the user's directory.
  virtual const char* list_name() const = 0;
};

// One "_item" line per member id of the list, in order.
int write_item_lines(const DataObjectList& list, DataFile& file);

// Reloads each member of list by its id; one whose record is missing (kMissing)
// is removed together with the entry at the same position of parallel (its
// rights value). 0.
int list_prune_unloadable(DataObjectList& list, DataObjectList& parallel);

}  // namespace tlv
