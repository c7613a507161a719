/*
 * Holds an ordered, owning list of objects and fills it from the ids in an index record, a named
 * sub-object or another list. When a store reads the list, read_fields either gathers bare ids
 * into ids_ or builds members in items_. Once has_ids_ is set, later reads build from the held ids
 * and skip_file spares opening the file. Paging can leave empty slots in items_, so the walks that
 * need an id test each pointer first.
 */
#include "store/data_object_list.h"

#include <algorithm>
#include <new>
#include <string>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_value.h"

namespace tlv {

// With details off, make_member gives a member just its id; turning them on costs one load_by_id
// for each member built.
DataObjectList::DataObjectList() { set_load_details(false); }

DataObjectList::~DataObjectList() { clear(); }

// Empty slots go through free_item too, so it must accept null. The held ids stay, since
// read_members and load_ids still need them after this call.
void DataObjectList::clear() {
  for (auto& member : items_) free_item(std::move(member));
  items_.clear();
  items_.shrink_to_fit();
}

bool DataObjectList::skip_file() { return has_ids_; }

void DataObjectList::clear_ids() {
  ids_.clear();
  has_ids_ = false;
}

// Null means either an index out of range or a slot left empty by paging.
DataObject* DataObjectList::item(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return items_[static_cast<std::size_t>(index)].get();
}

DataObject* DataObjectList::find_by_id(int n) const {
  auto found = std::find_if(items_.begin(), items_.end(),
                            [n](const auto& m) { return m && m->id() == n; });
  return found != items_.end() ? found->get() : nullptr;
}

int DataObjectList::read_fields(DataFile& file) {
  int n = has_ids_ ? static_cast<int>(ids_.size()) : index_item_count(file);
  if (n <= 0) return n;
  return ids_only_ ? read_ids(file, n) : read_members(file, n);
}

// The "_item" fields of the current record, in order; "_lastid" and entries
// removed in this store are passed over.
namespace {
// The visitor answers 0 to go on, a positive value to stop with success, or a negative code that
// ends the walk and reaches the caller.
template <typename Visit>
int walk_index_fields(DataFile& file, Visit visit) {
  for (file.first_field(); !file.fields_done(); file.next_field()) {
    if (file.current_field_is_lastid() || file.field_dropped()) continue;
    int value = 0;
    if (int rc = file.current_field_int(value); rc != 0) return rc;
    if (int rc = visit(value); rc != 0) return rc > 0 ? 0 : rc;  // > 0: stop here
  }
  return 0;
}
}  // namespace

int DataObjectList::read_ids(DataFile& file, int n) {
  std::vector<int> ids;
  try {
    ids.reserve(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  int rc = walk_index_fields(file, [&](int id) {
    // Stopping at n keeps push_back within the reserved room, so it cannot throw outside the try
    // block.
    if (static_cast<int>(ids.size()) >= n) return 1;
    ids.push_back(id);
    return 0;
  });
  ids_ = std::move(ids);
  has_ids_ = true;
  return rc;
}

int DataObjectList::read_members(DataFile& file, int n) {
  clear();
  try {
    items_.reserve(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  int loaded = 0;
  auto take = [&](int id) -> int {
    if (static_cast<int>(items_.size()) >= n) return 1;
    // Filler slots load nothing. With first_index_ 2, page_size_ 2 and ids 5, 6, 7, 8, 9, two
    // empty slots are followed by 7 and 8, and 9 ends the walk.
    if (first_index_ >= 0 && static_cast<int>(items_.size()) < first_index_) {
      items_.emplace_back();  // before the page: stays empty
      return 0;
    }
    if (page_size_ > 0 && loaded >= page_size_) return 1;
    std::unique_ptr<DataObject> member;
    if (int rc = make_member(id, member); rc != 0) return rc;
    // A dropped member takes no slot and does not count towards the page, so the next id can fill
    // its place.
    if (drop_item(*member)) {
      free_item(std::move(member));
      return 0;
    }
    items_.push_back(std::move(member));
    ++loaded;
    return 0;
  };
  if (!has_ids_) return walk_index_fields(file, take);
  for (int id : ids_) {
    if (int rc = take(id); rc != 0) return rc > 0 ? 0 : rc;
  }
  return 0;
}

int DataObjectList::make_member(int id, std::unique_ptr<DataObject>& out) {
  out = new_item();
  if (!out) return kNoMemory;
  out->set_load_details(load_details());
  if (load_details()) {
    int rc = out->load_by_id(id);
    // An id whose record is missing still yields a member; other failures end the whole read.
    if (rc != 0 && rc != kMissing) {
      out.reset();
      return rc;
    }
  }
  // Set after the load, so the member carries the listed id even when nothing was loaded.
  out->set_id(id);
  return 0;
}

int DataObjectList::read_sub_object_items(DataFile& file, const char* name) {
  clear();
  // A sub-object that cannot be selected reads as an empty list, not as an error.
  if (name == nullptr || file.select_sub_object(name) != 0) return 0;
  for (file.first_item(); !file.items_done(); file.next_item()) {
    if (file.item_deleted()) continue;
    int id = 0;
    if (int rc = file.current_item_int(id); rc != 0) return rc;
    std::unique_ptr<DataObject> member;
    if (int rc = make_member(id, member); rc != 0) return rc;
    if (drop_item(*member)) {
      free_item(std::move(member));
      continue;
    }
    try {
      items_.push_back(std::move(member));
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
  }
  return 0;
}

bool DataObjectList::not_contains(int id) const {
  return std::none_of(items_.begin(), items_.end(),
                      [id](const auto& member) { return member && member->id() == id; });
}

bool DataObjectList::disjoint(const DataObjectList& other) const {
  // A list is not disjoint from itself, even when empty, whereas two separate empty lists are.
  if (&other == this) return false;
  for (const auto& member : items_) {
    if (member && !other.not_contains(member->id())) return false;
  }
  return true;
}

int DataObjectList::append_all(DataObjectList& other) {
  if (&other == this) return 0;
  try {
    // Reserving first means the moves below cannot run out of memory halfway, so a failure leaves
    // both lists as they were.
    items_.reserve(items_.size() + other.items_.size());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  for (auto& member : other.items_) items_.push_back(std::move(member));
  other.items_.clear();
  return 0;
}

// Makes new members that carry ids alone. Without duplicates, 4, 4, 7 becomes 4, 7.
int DataObjectList::copy_ids(const DataObjectList& other, bool allow_duplicates) {
  if (&other == this) return 0;
  clear();
  for (const auto& member : other.items_) {
    if (!member) continue;
    if (int rc = add_id(member->id(), allow_duplicates); rc != 0) return rc;
  }
  return 0;
}

int DataObjectList::load_ids() {
  // Read from the file, not from ids held from an earlier load.
  clear_ids();
  // Steers read_fields to read_ids, and must be reset before any return or later loads would
  // gather ids instead of members.
  ids_only_ = true;
  DataStore store;
  int rc = store.load_first(*this);
  ids_only_ = false;
  clear();
  if (rc == kMissing) rc = 0;
  if (rc != 0) return rc;
  return static_cast<int>(ids_.size());
}

int DataObjectList::index_item_count(DataFile& file) { return file.field_count(); }

int DataObjectList::sub_object_item_count(DataFile& file) { return file.sub_object_count(); }

// The pointer is taken by value, so the member is destroyed when the call ends, even with an empty
// body.
void DataObjectList::free_item(std::unique_ptr<DataObject>) {}

std::unique_ptr<DataObject> DataObjectList::new_item() {
  // A failed allocation gives null instead of throwing, which make_member and add_id turn into
  // kNoMemory.
  return std::unique_ptr<DataObject>(new (std::nothrow) DataObject());
}

bool DataObjectList::drop_item(DataObject&) { return false; }

int DataObjectList::add_id(int id, bool allow_duplicates, const char* after_id) {
  if (!allow_duplicates && !not_contains(id)) return 0;
  std::unique_ptr<DataObject> member = new_item();
  if (!member) return kNoMemory;
  if (int rc = member->set_id(id); rc != 0) return rc;
  auto at = items_.end();
  // Inserting 9 after "8" into 3, 8, 5 gives 3, 8, 9, 5; an id that is not found leaves the new
  // member at the end.
  if (after_id != nullptr) {
    int after = int_reading(after_id);
    auto found = std::find_if(items_.begin(), items_.end(),
                              [after](const auto& m) { return m && m->id() == after; });
    if (found != items_.end()) at = found + 1;
  }
  try {
    items_.insert(at, std::move(member));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

int DataObjectList::remove_id(int id) {
  auto found = std::find_if(items_.begin(), items_.end(),
                            [id](const auto& m) { return m && m->id() == id; });
  if (found != items_.end()) remove_at(static_cast<int>(found - items_.begin()));
  // The held ids lose the entry too, or the next read from them would bring the member back. One
  // match goes from each list, so a duplicate stays, and an absent id still returns 0.
  auto in_ids = std::find(ids_.begin(), ids_.end(), id);
  if (in_ids != ids_.end()) ids_.erase(in_ids);
  return 0;
}

int DataObjectList::remove_at(int index) {
  if (index < 0 || index >= count()) return 0;
  auto at = items_.begin() + index;
  free_item(std::move(*at));
  items_.erase(at);
  return 0;
}

int DataObjectList::write_sub_object_ids(DataFile& file, const char* name, bool allow_duplicates) {
  if (name == nullptr) return kMissingArgument;
  // The sub-object is there afterwards, empty for an empty list.
  if (file.select_sub_object(name) != 0) {
    if (int rc = file.add_sub_object(); rc != 0) return rc;
    if (int rc = file.set_sub_object_name(name); rc != 0) return rc;
  }
  // Emptied before filling, so ids no longer in the list do not survive in the file.
  if (int rc = file.clear_sub_object(name); rc != 0) return rc;
  for (const auto& member : items_) {
    if (!member) continue;
    if (int rc = file.add_sub_object_id(name, member->id(), allow_duplicates); rc != 0) return rc;
  }
  return 0;
}

// Adds entries without clearing earlier ones, unlike write_sub_object_ids, and stops at the first
// that fails.
int DataObjectList::write_id_index(DataFile& file) {
  for (const auto& member : items_) {
    if (!member) continue;
    if (int rc = file.add_item_text(member->id_text(), false); rc != 0) return rc;
  }
  return 0;
}

int DataObjectList::list_set_user_id(const char* text) {
  FieldValue* owner = owner_value();
  if (owner == nullptr) return kMissingArgument;
  return owner->set(text);
}

}  // namespace tlv
