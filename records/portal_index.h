// The item ids of the portal's pages: the system's list of portal n,
// topmenu/portalindex<n>, with built-in defaults for portals 1 to 6, and a
// user's copy user/<uid>/topmenu/portalindex<n>, merged with the system's
// list on load.
#pragma once

#include <string>
#include <vector>

#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

// An entry of a portal page: an item id (the object's id) and the portal it
// belongs to.
class PortalEntry : public DataObject {
 public:
  IntegerValue& portal_number() { return portal_number_; }
  const IntegerValue& portal_number() const { return portal_number_; }

 private:
  IntegerValue portal_number_;
};

using PortalEntryList = std::vector<PortalEntry>;

// One "_item" line per item id.
class PortalIndexBase : public DataObjectList {
 public:
  int write_fields(DataFile& file) override { return write_id_index(file); }

  // The number of items the portal holds by rule.
  virtual int item_count() = 0;
  // The list renumbered 1 to item_count() and saved (its file removed when
  // that leaves no item).
  virtual int renumber_and_save();
};

class UserPortalIndex : public PortalIndexBase {
 public:
  UserPortalIndex() = default;

  // load_with_defaults.
  int load() override { return load_with_defaults(); }
  // The list and `added`.
  void clear() override;
  // user/<uid as a number>/topmenu/portalindex<n>; kNoOwner without a user id or
  // a portal number.
  int path(std::string& out) const override;

  // 2 for portals 1 and 6, 3 for portal 2, 1 for portal 5; for portals 3
  // and 4 the number of items of the system's list after a merge; else 0.
  int item_count() override;
  // The caller's entries, which give the default item of a portal number
  // other than 1 to 6. Not owned.
  virtual void set_entry_list(const PortalEntryList* entries);
  virtual int set_user_id(const char* text);
  // Drops the ids that the system's list (or its defaults) lacks and
  // appends (also to `added`) the system's ids this list lacks; an empty
  // list takes the system's over, its user-defined ids going to `added`.
  // Nothing is saved.
  virtual int merge_with_system();

  int set_portal_number(const char* text) { return portal_number_.set(text); }
  // The file's ids, topped up from the portal's default list when it holds
  // fewer, then merged with the system's list; a missing system file is its
  // default list, a missing file of a user's own the system's list.
  int load_with_defaults();

  DataObjectList& added() { return added_; }
  const IdValue& user_id() const { return user_id_; }
  const IdValue& portal_number() const { return portal_number_; }
  const PortalEntryList* entry_list() const { return entries_; }

 protected:
  FieldValue* owner_value() override { return &user_id_; }

 private:
  // The default ids of this portal; false for a portal number other than
  // 1 to 6 without an entry list.
  bool default_ids(std::vector<int>& out) const;

  DataObjectList added_;
  IdValue user_id_;
  IdValue portal_number_;
  const PortalEntryList* entries_ = nullptr;
};

// The system's list of portal n: no user id and no merge.
class PortalIndex : public UserPortalIndex {
 public:
  int path(std::string& out) const override;
  int set_user_id(const char* text) override;
  int merge_with_system() override;

 protected:
  FieldValue* owner_value() override { return nullptr; }
};

}  // namespace tlv
