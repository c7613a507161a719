// A user of the installation: names, login id, mail addresses, level,
// primary group, password, office data, telephone numbers, assigned groups,
// and a close and a use flag per kind of mail address. Each user is the only
// record of its own file user/<id>/info; the index user/index lists them all.
#pragma once

#include <array>
#include <memory>
#include <new>
#include <string>

#include "records/setting_values.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;
class GroupIndexList;
class GroupRecord;

// A new member for a list's new_item; none when memory runs out.
template <class Member>
std::unique_ptr<DataObject> new_list_member() {
  return std::unique_ptr<DataObject>(new (std::nothrow) Member());
}

// A record's Name for display: an empty one first takes the catalog's
// "comdatanothing" (or stays empty without it), and keeps it.
const char* name_or_nothing(RequiredTextValue& name);

// The member count of an index record ("_item" lines): its field count less
// the "_lastid" line when it holds one.
int index_count_without_lastid(DataFile& file);

class UserRecord : public DataObject {
 public:
  // Every member as after clear; own_group as constructed.
  UserRecord();
  ~UserRecord() override;
  UserRecord(const UserRecord&) = delete;
  UserRecord& operator=(const UserRecord&) = delete;

  // Keys ignore ASCII case. "_word" takes the plain password, "assigngroup"
  // adds a group id once; a refused UserID, postcode or mobileid answers
  // kBadLoginId, kBadPostcode or kBadMobileId; kUnknownKey for any other key.
  int set_field(const char* key, const char* text) override;
  // Name; an empty Name first takes the catalog's "comdatanothing".
  const char* display_text() const override;
  // Every member back to its default except own_group.
  void clear() override;
  // user/<id>/info; kNoOwner without an id.
  int path(std::string& out) const override;
  // kRequiredEmpty without a Name (after an English request composed it).
  int write_fields(DataFile& file) override;
  // Refused values are left as their setters leave them; always 0.
  int read_fields(DataFile& file) override;

  // A level reading other than 0 is a system administrator.
  bool is_administrator() const { return level_.as_int() != 0; }

  TextValue256& first_name() { return first_name_; }
  TextValue256& middle_name() { return middle_name_; }
  TextValue256& last_name() { return last_name_; }
  RequiredTextValue& name() { return name_; }
  const RequiredTextValue& name() const { return name_; }
  // "UserID": the login id, lower-cased.
  IdentifierValue& login_id() { return login_id_; }
  const IdentifierValue& login_id() const { return login_id_; }
  TextValue256& mail() { return mail_; }
  UserFlagValue& level() { return level_; }
  const UserFlagValue& level() const { return level_; }
  // "Group": the id of the primary group.
  IdValue& group() { return group_; }
  const IdValue& group() const { return group_; }
  // The plain password; the file holds it scrambled under "_word". Fifteen
  // asterisks stand for "unchanged" in forms.
  TextValue64& password() { return password_; }
  TextValue256& kana() { return kana_; }
  TextValue256& office() { return office_; }
  TextValue256& dept1() { return dept1_; }
  TextValue256& dept2() { return dept2_; }
  TextValue256& post() { return post_; }
  IdentifierValue& postcode() { return postcode_; }
  TextValue127& tel1() { return tel1_; }
  TextValue127& tel2() { return tel2_; }
  TextValue127& tel_fax() { return tel_fax_; }
  TextValue127& tel_home() { return tel_home_; }
  TextValue127& tel_other() { return tel_other_; }
  TextValue127& tel_hand() { return tel_hand_; }
  IdentifierValue& mobileid() { return mobileid_; }
  // "Naisen": the extension number.
  TextValue64& naisen() { return naisen_; }
  // The groups the user is assigned to (list sub-object "assigngroup").
  GroupIndexList& assigngroup() { return *assigngroup_; }
  const GroupIndexList& assigngroup() const { return *assigngroup_; }
  TextValue256& mailmobile() { return mailmobile_; }
  TextValue256& mailprivate() { return mailprivate_; }
  TextValue256& mailother() { return mailother_; }
  NumericFlagValue& mailclosecorp() { return mailclosecorp_; }
  NumericFlagValue& mailclosemobile() { return mailclosemobile_; }
  NumericFlagValue& mailcloseprivate() { return mailcloseprivate_; }
  NumericFlagValue& mailcloseother() { return mailcloseother_; }
  CheckboxValue& mailusecorp() { return mailusecorp_; }
  CheckboxValue& mailusemobile() { return mailusemobile_; }
  CheckboxValue& mailuseprivate() { return mailuseprivate_; }
  CheckboxValue& mailuseother() { return mailuseother_; }
  // The primary group, loaded by request start-up; not part of the file.
  GroupRecord& own_group() { return *own_group_; }
  const GroupRecord& own_group() const { return *own_group_; }

 private:
  // The keys in file order, with their values' places: a nested class of
  // the source file, so that its table names the private members.
  struct Fields;

  int compose_english_name();
  int write_password(DataFile& file);

  TextValue256 first_name_;
  TextValue256 middle_name_;
  TextValue256 last_name_;
  // display_text fills an empty Name, as the record's own default text.
  mutable RequiredTextValue name_;
  IdentifierValue login_id_;
  TextValue256 mail_;
  UserFlagValue level_;
  IdValue group_;
  TextValue64 password_;
  TextValue256 kana_;
  TextValue256 office_;
  TextValue256 dept1_;
  TextValue256 dept2_;
  TextValue256 post_;
  IdentifierValue postcode_;
  TextValue127 tel1_;
  TextValue127 tel2_;
  TextValue127 tel_fax_;
  TextValue127 tel_home_;
  TextValue127 tel_other_;
  TextValue127 tel_hand_;
  IdentifierValue mobileid_;
  TextValue64 naisen_;
  std::unique_ptr<GroupIndexList> assigngroup_;
  TextValue256 mailmobile_;
  TextValue256 mailprivate_;
  TextValue256 mailother_;
  NumericFlagValue mailclosecorp_;
  NumericFlagValue mailclosemobile_;
  NumericFlagValue mailcloseprivate_;
  NumericFlagValue mailcloseother_;
  CheckboxValue mailusecorp_;
  CheckboxValue mailusemobile_;
  CheckboxValue mailuseprivate_;
  CheckboxValue mailuseother_;
  std::unique_ptr<GroupRecord> own_group_;
  // "_word" as read: written back byte for byte while the password is what
  // the reading made of it, so a save never re-scrambles or loses it.
  FieldValue stored_word_;
  // "_word" was set by key since the last read: an empty one removes the word.
  bool password_given_ = false;
};

// All users: the index user/index ("_item" per user id, and "_lastid").
// Members are UserRecords, as ids or whole as the load-details flag says.
class UserIndexList : public DataObjectList {
 public:
  UserIndexList() = default;

  int path(std::string& out) const override;
  int index_item_count(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;
};

}  // namespace tlv
