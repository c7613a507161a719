// Facility master data: one record per facility (setubi/plant/<id>/info)
// with its usage rules, the index of all facilities, facility groups with
// their default rules and member index, a facility's access list, and the
// lists of users who administer the facilities of a group.
#pragma once

#include <string>

#include "facility/codes.h"
#include "records/access_rights.h"
#include "records/group_record.h"
#include "records/setting_values.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/date_values.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;
class FacilityGroupInfo;
class UserRecord;

// The group ids whose facility administrators manage a facility; the
// facility record keeps them as its "managegroup" sub-object.
class FacilityManageGroups : public DataObjectList {
 public:
  FacilityManageGroups() = default;
};

class FacilityInfo : public DataObject {
 public:
  FacilityInfo();

  // "id", "Name", "memo", "assigngroup", "managegroup" (adds a group id once),
  // "starttime", "endtime", "usetime", "reservlimit", "holidayuse"; keys
  // ignore ASCII case; kUnknownKey for others.
  int set_field(const char* key, const char* text) override;
  // The name; an empty one first becomes the catalog's "comdatanothing".
  const char* display_text() const override;
  void clear() override;
  // setubi/plant/<id>/info; kNoOwner without an id.
  int path(std::string& out) const override;
  // kRequiredEmpty without a name; the time and range rules; keys in file order.
  int write_fields(DataFile& file) override;
  // A missing holiday use reads as "1"; group 0 leaves the managing groups.
  int read_fields(DataFile& file) override;

  // Whether `user` may change the managing groups from `previous` to
  // `wanted` (either may be none); `admin_groups` is the user's list of
  // administered groups, loaded when none is given. 0, kFacilityNoAdminGroup, kFacilityDropsOthersGroup or the
  // list's load code.
  virtual int check_admins(const UserRecord* user, const DataObjectList* wanted, const DataObjectList* previous,
                           DataObjectList* admin_groups);

  RequiredTextValue& name() { return name_; }
  const RequiredTextValue& name() const { return name_; }
  FieldValue& memo() { return memo_; }
  IdValue& assigned_group() { return assigned_group_; }
  const IdValue& assigned_group() const { return assigned_group_; }
  FacilityManageGroups& managing_groups() { return managing_groups_; }
  const FacilityManageGroups& managing_groups() const { return managing_groups_; }
  TextValue64& use_time() { return use_time_; }
  const TextValue64& use_time() const { return use_time_; }
  TextValue64& reservation_limit() { return reservation_limit_; }
  const TextValue64& reservation_limit() const { return reservation_limit_; }
  TimeValue& start_time() { return start_time_; }
  const TimeValue& start_time() const { return start_time_; }
  TimeValue& end_time() { return end_time_; }
  const TimeValue& end_time() const { return end_time_; }
  CheckboxValue& holiday_use() { return holiday_use_; }
  const CheckboxValue& holiday_use() const { return holiday_use_; }

 private:
  // The keys in file order, with their values' places: a nested class of
  // the source file, so that its table names the private members.
  struct Fields;

  // display_text may fill the empty name in, as the name shown.
  mutable RequiredTextValue name_;
  FieldValue memo_;
  IdValue assigned_group_;
  FacilityManageGroups managing_groups_;
  TextValue64 use_time_;
  TextValue64 reservation_limit_;
  TimeValue start_time_;
  TimeValue end_time_;
  CheckboxValue holiday_use_;
};

// setubi/plant/index: "_lastid" and one "_item" per facility. Inside a
// facility group, a set filter keeps only the facilities of the group's
// member index.
class FacilityList : public DataObjectList {
 public:
  FacilityList() = default;
  explicit FacilityList(const FacilityGroupInfo* group) : group_(group) {}

  int path(std::string& out) const override;
  int index_item_count(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;
  bool drop_item(DataObject& member) override;

  IdValue& filter() { return filter_; }

 private:
  const FacilityGroupInfo* group_ = nullptr;
  IdValue filter_;
};

// group/<list id>/setubi/index (group/nogroup/setubi/index for id 0): the
// facilities of one group.
class FacilityGroupIndex : public DataObjectList {
 public:
  FacilityGroupIndex() = default;

  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;
};

// setubi/group/<id>/info: a facility group and its default rules.
class FacilityGroupInfo : public DataObject {
 public:
  FacilityGroupInfo();

  // "Name", "starttime", "endtime", "usetime", "reservlimit"; kUnknownKey for others.
  int set_field(const char* key, const char* text) override;
  const char* display_text() const override;
  void clear() override;
  // setubi/group/<id>/info; kNoOwner without an id.
  int path(std::string& out) const override;
  // The facility list is not written.
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  RequiredTextValue& name() { return name_; }
  FacilityList& facilities() { return facilities_; }
  FacilityGroupIndex& group_index() { return group_index_; }
  const FacilityGroupIndex& group_index() const { return group_index_; }
  TextValue64& use_time() { return use_time_; }
  const TextValue64& use_time() const { return use_time_; }
  TextValue64& reservation_limit() { return reservation_limit_; }
  const TextValue64& reservation_limit() const { return reservation_limit_; }
  TimeValue& start_time() { return start_time_; }
  const TimeValue& start_time() const { return start_time_; }
  TimeValue& end_time() { return end_time_; }
  const TimeValue& end_time() const { return end_time_; }

 private:
  // As FacilityInfo's.
  struct Fields;

  mutable RequiredTextValue name_;
  FacilityList facilities_{this};
  FacilityGroupIndex group_index_;
  TextValue64 use_time_;
  TextValue64 reservation_limit_;
  TimeValue start_time_;
  TimeValue end_time_;
};

// group/<id>/setubi/admin: the users who administer the facilities of a
// group; group 0 (group/nogroup/setubi/admin) those of every facility.
class FacilityAdminList : public GroupScopedList {
 public:
  const char* list_name() const override { return "setubi/admin"; }
};

// user/<id>/setubi/admingroup: the groups whose facilities the user
// administers; group 0 means every facility.
class FacilityAdminGroupList : public UserScopedList {
 public:
  const char* list_name() const override { return "setubi/admingroup"; }
};

// setubi/plant/<id>/pltacc: the access list of one facility.
class FacilityAccess : public AccessRights {
 public:
  FacilityAccess() = default;

  // kNoOwner without the facility id.
  int path(std::string& out) const override;
  int set_facility(const char* id) { return set_owner_key(id); }
};

}  // namespace tlv
