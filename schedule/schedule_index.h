// The schedule indexes: record 1 of <owner>/sch/schindex beside each owner's
// schedule file, holding the last id given to an entry of that file.
#pragma once

#include <string>

#include "store/field_value.h"
#include "store/record_bases.h"

namespace tlv {

// user/<owner>/sch/schindex
class ScheduleIndex : public LastIdIndex {
 public:
  int path(std::string& out) const override;
};

// group/<owner>/sch/schindex
class GroupScheduleIndex : public LastIdIndex {
 public:
  int path(std::string& out) const override;
};

// user/<second key>/group/<owner without sign>/sch/schindex: a personal
// group's index, kept under the user who owns the group.
class UserGroupScheduleIndex : public LastIdIndex {
 public:
  int path(std::string& out) const override;
  const FieldValue& second_key() const { return user_; }

 protected:
  FieldValue* second_key_value() override { return &user_; }

 private:
  TextValue64 user_;
};

// gsync/group/<owner>/sch/schindex
class SyncGroupScheduleIndex : public LastIdIndex {
 public:
  int path(std::string& out) const override;
};

// setubi/plant/<owner>/sch/schindex
class FacilityScheduleIndex : public LastIdIndex {
 public:
  int path(std::string& out) const override;
};

}  // namespace tlv
