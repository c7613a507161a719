/*
 * Keeps ordered lists of step ids and makes a user's list follow the system's.
 * UserTopMenuIndex::load reads the user's file and then merges, which creates the system's file
 * through topmenu_init_index when it is missing; topmenu_init_index in turn loads a user's index
 * to fill a new file. That circle ends at TopMenuIndex, whose user id stays empty and whose merge
 * does nothing.
 */
#include "records/topmenu_index.h"

#include "records/codes.h"
#include "store/data_store.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

constexpr int kDefaultSteps[] = {1, 2, 3, 4, 5};

}  // namespace

// The limit itself is built in: 199999 answers false, 200000 true, which is where StepIndex starts
// counting.
bool is_user_defined_item(int id) { return id > int_reading(kLastBuiltInItemId); }

int merge_with_system_list(DataObjectList& list, const DataObjectList& system, DataObjectList& added) {
  // Runs from the end because remove_at shifts the members behind i, and those are already
  // checked. With the system at 1, 2, 3, 200001, 5, the list 5, 9, 1, 200002 shrinks to 5, 1 and
  // the next loop appends 2, 3, 200001.
  for (int i = list.count() - 1; i >= 0; --i) {
    const DataObject* member = list.item(i);
    if (member != nullptr && system.not_contains(member->id())) list.remove_at(i);
  }
  for (int i = 0; i < system.count(); ++i) {
    const DataObject* member = system.item(i);
    if (member == nullptr || !list.not_contains(member->id())) continue;
    if (int rc = list.add_id(member->id(), false); rc != 0) return rc;
    if (int rc = added.add_id(member->id(), false); rc != 0) return rc;
  }
  return 0;
}

// ---- UserTopMenuIndex -------------------------------------------------------------

int UserTopMenuIndex::load() {
  {
    // The inner block ends this store's life before the merge opens one of its own.
    DataStore store;
    if (int rc = store.load_first(*this); rc != 0 && rc != kMissing) return rc;
  }
  return merge_with_system_index();
}

void UserTopMenuIndex::clear() {
  DataObjectList::clear();
  added_.clear();
}

int UserTopMenuIndex::path(std::string& out) const {
  if (user_id_.is_empty()) return kNoOwner;
  out = "user/" + std::string(user_id_.c_str()) + "/topmenu/index";
  return 0;
}

int UserTopMenuIndex::set_user_id(const char* text) { return user_id_.set(text); }

int UserTopMenuIndex::merge_with_system_index() {
  TopMenuIndex system;
  DataStore store;
  int rc = store.open_read(system);
  if (rc == kMissing) {
    if (int created = topmenu_init_index(system, ""); created != 0) return created;
    rc = store.open_read(system);
  }
  if (rc != 0) return rc;
  store.rewind(system);
  if (rc = store.read_current(system); rc != 0) return rc;
  // An empty list takes the system's order as it is, and added_ stays empty: nothing counts as new
  // to a user without a list.
  if (count() == 0) return append_all(system);
  return merge_with_system_list(*this, system, added_);
}

// ---- TopMenuIndex -------------------------------------------------------------------

int TopMenuIndex::path(std::string& out) const {
  out = "topmenu/index";
  return 0;
}

// Ignoring the id keeps user_id() empty, by which fill_new_index recognises the system's list.
int TopMenuIndex::set_user_id(const char*) { return 0; }

int TopMenuIndex::merge_with_system_index() { return 0; }

// ---- topmenu_init_index ---------------------------------------------------------------

namespace {

// The ids the new file starts with: the built-in steps for the system's
// list, the system's list (through a merge) for a user's.
int fill_new_index(DataStore& store, UserTopMenuIndex& index) {
  if (index.user_id().is_empty()) {
    for (int step : kDefaultSteps) {
      if (int rc = store.add_item_to_index(index, step); rc != 0) return rc;
    }
    return 0;
  }
  // The store holds the new file open, and load opens the same path through another store, so it
  // is closed here and reopened for the writing.
  if (int rc = store.close(index); rc != 0) return rc;
  if (int rc = index.load(); rc != 0 && rc != kMissing) return rc;
  if (int rc = store.open_update_or_create(index); rc != 0) return rc;
  for (int i = 0; i < index.count(); ++i) {
    const DataObject* member = index.item(i);
    if (member == nullptr) continue;
    if (int rc = store.add_item_to_index(index, member->id()); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int topmenu_init_index(UserTopMenuIndex& index, const char* user_id) {
  if (int rc = index.set_user_id(user_id); rc != 0) return rc;
  DataStore store;
  int rc = store.open_read(index);
  if (rc == 0) {
    // Drops ids the caller had in memory; the ids in the file are not loaded in their place.
    index.clear();
    return 0;
  }
  // Only a missing file is made; a busy or unreadable one keeps its content.
  if (rc != kMissing) return rc;
  if (rc = store.open_update_or_create(index); rc != 0) return rc;
  rc = fill_new_index(store, index);
  if (rc == 0) rc = store.rewrite_filtered(index);
  // Closes after a failed fill too; the earlier error then wins over the close's code.
  int closed = store.close(index);
  return rc != 0 ? rc : closed;
}

// ---- StepIndex ------------------------------------------------------------------------

StepIndex::StepIndex() { set_counter(std::to_string(kFirstCounter).c_str()); }

int StepIndex::path(std::string& out) const {
  out = "topmenu/stepindex";
  return 0;
}

}  // namespace tlv
