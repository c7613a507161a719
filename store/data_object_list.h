// A data object holding other data objects: stored either as an index record
// (one "_item" line per member id, with "_lastid" in counter-keeping indexes)
// or as a named list sub-object inside another record. Members are loaded as
// ids only or as whole objects from their own files, optionally one page at a
// time.
#pragma once

#include <memory>
#include <vector>

#include "store/data_object.h"

namespace tlv {

class FieldValue;

class DataObjectList : public DataObject {
 public:
  DataObjectList();
  ~DataObjectList() override;
  DataObjectList(const DataObjectList&) = delete;
  DataObjectList& operator=(const DataObjectList&) = delete;

  // Deletes every member; the ids array stays.
  void clear() override;
  // Reads the index record: one member per "_item" field (or per id held
  // in memory after load_ids), "_lastid" passed over.
  int read_fields(DataFile& file) override;
  // True while an ids array is held, so that a load takes them from memory.
  bool skip_file() override;

  virtual bool not_contains(int id) const;
  // False when both are the same list or share a member id.
  virtual bool disjoint(const DataObjectList& other) const;
  // Members from the list sub-object `name` of the current record; a missing
  // sub-object gives an empty list and 0.
  virtual int read_sub_object_items(DataFile& file, const char* name);
  // Moves every member of other to the end of this list.
  virtual int append_all(DataObjectList& other);
  virtual int copy_ids(const DataObjectList& other, bool allow_duplicates);
  // Loads the ids only, through a store of its own; their number (0 for a
  // missing file) or a failure code.
  virtual int load_ids();
  // Members the index record holds: its number of fields (a counter-keeping
  // index subtracts its "_lastid").
  virtual int index_item_count(DataFile& file);
  virtual int sub_object_item_count(DataFile& file);
  virtual void free_item(std::unique_ptr<DataObject> member);
  // A new member; the base makes a bare object that holds an id only.
  virtual std::unique_ptr<DataObject> new_item();
  // Asked for each loaded member; true drops it.
  virtual bool drop_item(DataObject& member);

  // Appends a member with the id (after the member `after_id` when given);
  // nothing when a member has it already, unless duplicates are allowed.
  int add_id(int id, bool allow_duplicates, const char* after_id = nullptr);
  // Removes the first member with the id, and the id from the ids array.
  int remove_id(int id);
  // Deletes the member at index and closes the gap; past the end: nothing.
  int remove_at(int index);
  // Empties the list sub-object `name` of the current record and adds one
  // item per member id; empty entries are passed over.
  int write_sub_object_ids(DataFile& file, const char* name, bool allow_duplicates);
  // One "_item" per member id into the current record, a left-out equal
  // entry revived instead of doubled.
  int write_id_index(DataFile& file);
  // Stores the owner user id of a per-user list through its setter; kMissingArgument for
  // a list class that keeps none.
  int list_set_user_id(const char* text);

  int count() const { return static_cast<int>(items_.size()); }
  // The member at index (null for an empty entry or past the end).
  DataObject* item(int index) const;
  // The first member whose id is n, or null.
  DataObject* find_by_id(int n) const;
  std::vector<std::unique_ptr<DataObject>>& items() { return items_; }
  const std::vector<int>& ids() const { return ids_; }
  bool has_ids() const { return has_ids_; }
  // Drops the ids array, so that the next load reads the file again.
  void clear_ids();

  void set_first_index(int index) { first_index_ = index; }
  int first_index() const { return first_index_; }
  void set_page_size(int size) { page_size_ = size; }
  int page_size() const { return page_size_; }
  void set_ids_only(bool on) { ids_only_ = on; }
  bool ids_only() const { return ids_only_; }

 protected:
  // The owner user id of a per-user list; none in the base.
  virtual FieldValue* owner_value() { return nullptr; }
  // A member with the id, loaded by id when the load-details flag is set (a
  // missing member file leaves it with its defaults); null and a code on failure.
  int make_member(int id, std::unique_ptr<DataObject>& out);

 private:
  int read_ids(DataFile& file, int n);
  int read_members(DataFile& file, int n);
  int place_member(std::unique_ptr<DataObject> member, std::size_t& used);

  std::vector<int> ids_;
  bool has_ids_ = false;
  std::vector<std::unique_ptr<DataObject>> items_;
  int first_index_ = -1;
  int page_size_ = 0;
  bool ids_only_ = false;
};

// A list of plain ids kept as a named list sub-object of its owner's record.
class IdList : public DataObjectList {
 public:
  IdList() = default;
};

}  // namespace tlv
