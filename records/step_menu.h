// Lists of short texts kept as the "_item" lines of one index record, in
// list order, and the top menu's step menus built on them: the items of one
// step (one page of the top menu), each "<item id>_<m>", where the item id is
// a module id or a user-defined step number. The system's step n is
// topmenu/step<n>; a user's copy is user/<uid>/topmenu/step<n>.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;
class DataStore;
class ModuleIndexList;
class StepIndex;

// One text of a list.
class TextLineItem : public DataObject {
 public:
  // The parsed file's current field's value becomes the text; its name is
  // not looked at.
  virtual int read_current_value(DataFile& file);

  const FieldValue& text() const { return text_; }
  int set_text(const char* text) { return text_.set(text); }

 private:
  FieldValue text_;
};

// An item of a step menu.
class TopMenuItem : public TextLineItem {};

class TextLineList : public DataObjectList {
 public:
  // One "_item" line per text (or per line of the text block when one is
  // set). With duplicates refused, equal texts merge, and -50 tells that the
  // last inserted text was listed more than once.
  int write_fields(DataFile& file) override;
  // One item per field of the current record, whatever its name.
  int read_fields(DataFile& file) override;
  // append_list.
  int append_all(DataObjectList& other) override;
  std::unique_ptr<DataObject> new_item() override;
  int index_item_count(DataFile& file) override;

  // A new item with the text: first for an empty after text, right after
  // the after item, else at the end. An equal text met on the way (before
  // the after item) leaves the list unchanged. 0, or kNoMemory.
  int insert(const char* text, const char* after);
  // A new item with the text right after the item `after` (a member of this
  // list), else at the end. Unless duplicates are allowed, an equal text
  // anywhere in the list leaves it unchanged. 0 either way, or kNoMemory.
  int insert(const char* text, bool allow_duplicates, const TextLineItem* after);
  // Deletes the first item whose text is exactly the text.
  void remove(const char* text);
  // Moves every item of other to the end of this list; kNoMemory leaves both as
  // they were.
  int append_list(DataObjectList& other);

  // The text of item i, or none.
  const char* text_at(int i) const;
  // The index of the first item whose text is the text; -1 when none.
  int find_text(const char* text) const;

  // Lines to write instead of the items; owned by the caller, none to drop.
  void set_text_block(const std::string* block) { text_block_ = block; }
  void set_allow_duplicates(bool on) { allow_duplicates_ = on; }
  bool allow_duplicates() const { return allow_duplicates_; }
  const std::string& last_inserted() const { return last_inserted_; }

 private:
  int write_text_block(DataFile& file);

  const std::string* text_block_ = nullptr;
  std::string last_inserted_;
  bool allow_duplicates_ = true;
};

// Splits a step menu item's text at its first "_": the id before it and m
// after it; without "_" the whole text is the id and m is "1". kMissingArgument when an
// argument is missing.
int topmenu_split_item(const TextLineItem* item, std::string* id, std::string* m);

// Which entries reconcile a user's step menu, decided from the step number:
// none named (an empty kind), those of the menu's own number, those of step
// 3 or of step 4. An entry names its kind by the stored text "", "1", "2" or
// "3", in this order.
enum class StepEntryKind { Unnamed, OwnNumber, Step3, Step4 };

// An entry that a user's step menu is reconciled with: an id (a module id or
// a user-defined step), its kind as stored text (see StepEntryKind) and the
// step number it belongs to.
struct StepMenuEntry {
  std::string id;
  std::string kind;
  int number = 0;
};
using StepMenuEntryList = std::vector<StepMenuEntry>;

class UserStepMenu : public TextLineList {
 public:
  UserStepMenu() = default;

  // The file's items without those of modules that are off or hidden,
  // then, for a missing file, the system's items when copy system is set,
  // else the reconcile.
  int load() override;
  // user/<uid>/topmenu/step<n>; kNoOwner without either.
  int path(std::string& out) const override;
  std::unique_ptr<DataObject> new_item() override;

  virtual int set_user_id(const char* text);
  virtual const char* step_number_text() const;
  virtual void set_entry_list(const StepMenuEntryList* entries);
  // Removes the items of the ids in `added` that the list does not hold.
  virtual int remove_added_missing_from(const DataObjectList& list);
  // Replaces the user's file of the step by the system's items, once.
  virtual int reset_from_system(const char* step_number);
  // Saves the system's portal index of that number as the user's own.
  virtual int make_user_portal(const char* portal_number);
  // Drops user-defined steps the entries no longer name and appends the
  // system's items of entries the menu lacks. Nothing is saved.
  virtual int reconcile(int load_code);
  // Takes the items of the system's step.
  virtual int copy_system();

  int set_step_number(const char* text) { return step_number_.set(text); }
  void set_module_list(const ModuleIndexList* list) { module_list_ = list; }
  // The steps whose menus the user already has; not owned.
  void set_step_list(const DataObjectList* list) { step_list_ = list; }
  void set_copy_system_when_missing(bool on) { copy_system_when_missing_ = on; }
  // Whether the mail module is on the user's step 3 (else the system's).
  bool topmenu_has_module(const char* user_id);

  const IdValue& user_id() const { return user_id_; }
  const IdValue& step_number() const { return step_number_; }
  DataObjectList& added() { return added_; }

 protected:
  FieldValue* owner_value() override { return &user_id_; }

 private:
  // Drops the items whose module is off, hidden or without a top page.
  void filter_by_modules();
  // The reconcile's kind for this step; false: nothing to reconcile.
  bool reconcile_kind(int load_code, StepEntryKind& kind) const;
  int drop_unlisted_steps(StepEntryKind kind);
  int add_missing_entries(StepEntryKind kind, const TextLineList& system);

  bool copy_system_when_missing_ = false;
  const DataObjectList* step_list_ = nullptr;
  DataObjectList added_;
  IdValue user_id_;
  IdValue step_number_;
  const ModuleIndexList* module_list_ = nullptr;
  const StepMenuEntryList* entries_ = nullptr;
};

// The system's step menu, topmenu/step<n>; it has no user and nothing to
// reconcile or copy.
class StepMenu : public UserStepMenu {
 public:
  // topmenu/step<n>; kNoOwner without a step number.
  int path(std::string& out) const override;
  int set_user_id(const char* text) override;
  int reconcile(int load_code) override;
  int copy_system() override;

  // A new user-defined step showing the item: its number taken from
  // topmenu/stepindex under that file's update lock, its file with
  // "<item id>_1", the number added to topmenu/index. A null store: a local one.
  virtual int add_step(int item_id, DataStore* store);
  // Removes the step from topmenu/index and its file.
  virtual int delete_step(int step_number, DataStore* store);
  // The number the next user-defined step gets, by the step index's file.
  virtual int next_step_number(StepIndex* index, std::string* out);

 protected:
  FieldValue* owner_value() override { return nullptr; }

 private:
  int add_step_under_lock(int item_id, DataStore& store);
};

}  // namespace tlv
