// The step numbers of the portal's top menu, in display order: the system's
// list topmenu/index and a user's own order user/<uid>/topmenu/index, which
// always follows the system's list (ids it no longer holds go, ids it adds
// are appended). StepIndex counts the user-defined step numbers.
#pragma once

#include <string>

#include "store/data_object_list.h"
#include "store/field_value.h"
#include "store/record_bases.h"

namespace tlv {

class DataFile;

// Ids above this are user-defined steps.
inline constexpr const char* kLastBuiltInItemId = "199999";
bool is_user_defined_item(int id);

// A user's list follows the system's: the members whose id the system lacks
// are removed (the others keep their order), then each system id the list
// lacks is appended to it and to `added`, in the system's order.
int merge_with_system_list(DataObjectList& list, const DataObjectList& system, DataObjectList& added);

class UserTopMenuIndex : public DataObjectList {
 public:
  UserTopMenuIndex() = default;

  // The file's ids, then the merge with the system's list; a missing file
  // of the user's own loads as the system's list.
  int load() override;
  // The list and `added`.
  void clear() override;
  // user/<uid as stored>/topmenu/index; kNoOwner without a user id.
  int path(std::string& out) const override;

  virtual int set_user_id(const char* text);
  // Drops the ids that the system's list lacks and appends (also to
  // `added`) the system's ids that this list lacks; an empty list takes the
  // system's over. The system's file is created when missing. Nothing is saved.
  virtual int merge_with_system_index();

  // The ids that the last merge appended.
  DataObjectList& added() { return added_; }
  const IdValue& user_id() const { return user_id_; }

 protected:
  FieldValue* owner_value() override { return &user_id_; }

 private:
  DataObjectList added_;
  IdValue user_id_;
};

// The system's list, topmenu/index: no user id and no merge.
class TopMenuIndex : public UserTopMenuIndex {
 public:
  int path(std::string& out) const override;
  int set_user_id(const char* text) override;
  int merge_with_system_index() override;

 protected:
  FieldValue* owner_value() override { return nullptr; }
};

// Creates a missing top menu index file: the system's with the steps 1 to
// 5, a user's with the system's list. An existing file is left as it is
// (the index then cleared); a file that cannot be read for another reason
// than being missing answers that code and is not touched.
int topmenu_init_index(UserTopMenuIndex& index, const char* user_id);

// The counter of user-defined step numbers, topmenu/stepindex.
class StepIndex : public LastIdIndex {
 public:
  static constexpr int kFirstCounter = 200000;

  StepIndex();
  int path(std::string& out) const override;
};

}  // namespace tlv
