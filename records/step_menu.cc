/*
 * Keeps ordered lists of short texts as the fields of an index record and builds the top menu's
 * steps on them. A load reads the fields into items, takes out those whose module is hidden, then
 * either takes over the system's items or reconciles the user's own with the entry list. Both ways
 * load a StepMenu, whose own copy_system and reconcile do nothing, which ends the recursion. The
 * step number, and for a user the user id, must be set before a load, since path builds the file
 * name from them. Loads change the list in memory; resets, added steps and deleted steps go to the
 * files through a DataStore.
 */
#include "records/step_menu.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "records/app_config.h"
#include "records/codes.h"
#include "records/module_list.h"
#include "records/portal_index.h"
#include "records/topmenu_index.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/sjis.h"

namespace tlv {

namespace {

// Longest line of a text block in bytes, counted without its line end: 255 bytes pass, 256 give
// kTooLong.
constexpr std::size_t kLineMax = 255;

// Null counts as the empty text here, so callers that must tell the two apart check for null
// first.
bool same_text(const char* a, const char* b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

// Whether the entry's stored kind text names the kind.
bool entry_is(const StepMenuEntry& entry, StepEntryKind kind) {
  // The enumerator's value is the index, so this order must match StepEntryKind: Step3 has the
  // value 2 and gives "2". A new kind needs its text here too, or the index runs past the array.
  static constexpr const char* kTexts[] = {"", "1", "2", "3"};
  return entry.kind == kTexts[static_cast<int>(kind)];
}

// The item id of a step menu item, as text and as a number.
int split_id(const DataObject* member, std::string& id) {
  // The m part is dropped, but topmenu_split_item refuses a null for it. A null member, or one
  // that is no TextLineItem, casts to null and comes back as kMissingArgument.
  std::string m;
  return topmenu_split_item(dynamic_cast<const TextLineItem*>(member), &id, &m);
}

}  // namespace

// ---- TextLineItem ---------------------------------------------------------------

int TextLineItem::read_current_value(DataFile& file) {
  // current_field hands back the name together with the value; the name is dropped.
  std::string key;
  return file.current_field(key, text_);
}

// "10_2_3" gives "10" and "2_3", "_5" gives an empty id and "5", and "10" alone gives "10" and
// "1".
int topmenu_split_item(const TextLineItem* item, std::string* id, std::string* m) {
  if (item == nullptr || id == nullptr || m == nullptr) return kMissingArgument;
  const std::string_view text(item->text().c_str());
  // The search must know Shift-JIS: the second byte of some two-byte characters equals "_", and a
  // plain byte search would cut such a character in half.
  const std::size_t cut = sjis_find(text, '_');
  if (cut == std::string_view::npos) {
    *id = text;
    *m = "1";
  } else {
    *id = text.substr(0, cut);
    *m = text.substr(cut + 1);
  }
  return 0;
}

// ---- TextLineList -----------------------------------------------------------------

std::unique_ptr<DataObject> TextLineList::new_item() {
  // A failed allocation gives null instead of an exception; read_fields and both inserts then see
  // a null cast and return kNoMemory.
  return std::unique_ptr<DataObject>(new (std::nothrow) TextLineItem());
}

int TextLineList::index_item_count(DataFile& file) { return file.field_count(); }

// The pointer leads into the item itself, so copy the text before the item is changed or removed.
const char* TextLineList::text_at(int i) const {
  const auto* line = dynamic_cast<const TextLineItem*>(item(i));
  return line != nullptr ? line->text().c_str() : nullptr;
}

// An item without a text is passed over first, because same_text would take its null as equal to
// an empty text.
int TextLineList::find_text(const char* text) const {
  for (int i = 0; i < count(); ++i) {
    if (text_at(i) != nullptr && same_text(text_at(i), text)) return i;
  }
  return -1;
}

// The old items go first, and a field's item joins the list after its value was read. A failure
// midway therefore leaves the items read up to that point.
int TextLineList::read_fields(DataFile& file) {
  clear();
  return no_throw([&]() -> int {
    // A negative count is raised to 0, since the cast would turn it into a huge size.
    items().reserve(static_cast<std::size_t>(std::max(index_item_count(file), 0)));
    for (file.first_field(); !file.fields_done(); file.next_field()) {
      if (file.field_dropped()) continue;
      std::unique_ptr<DataObject> member = new_item();
      auto* line = dynamic_cast<TextLineItem*>(member.get());
      if (line == nullptr) return kNoMemory;
      if (int rc = line->read_current_value(file); rc != 0) return rc;
      items().push_back(std::move(member));
    }
    return 0;
  });
}

// Works in two passes: all lines are split and measured before the first is added, so one line
// that is too long keeps the whole block out of the file. The lines are views into the caller's
// block, which has to stay unchanged meanwhile. "one\r\n\r\ntwo\nthree" splits into "one", an
// empty line, "two" and "three", and the second pass skips the empty one.
int TextLineList::write_text_block(DataFile& file) {
  std::vector<std::string_view> lines;
  std::string_view rest(*text_block_);
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    // The CR goes before the length check, so that 255 bytes followed by CR LF still fit.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kLineMax) return kTooLong;
    lines.push_back(line);
  }
  for (std::string_view line : lines) {
    if (line.empty()) continue;
    if (int rc = file.add_item_text(line, allow_duplicates_); rc != 0) return rc;
  }
  return 0;
}

// A text block takes the place of the items, which are then not looked at. Otherwise the repeats
// of the last inserted text are counted while the lines are added, so the duplicate code comes
// after all items were handed to the file.
int TextLineList::write_fields(DataFile& file) {
  if (text_block_ != nullptr) return no_throw([&] { return write_text_block(file); });
  int repeats = 0;
  for (int i = 0; i < count(); ++i) {
    const char* text = text_at(i);
    if (text == nullptr) continue;
    if (int rc = file.add_item_text(text, allow_duplicates_); rc != 0) return rc;
    if (!last_inserted_.empty() && last_inserted_ == text) ++repeats;
  }
  // The first occurrence counts as one, hence the test for more than 1: "y", "x", "x" with "x"
  // inserted last gives 2 and kDuplicateEntry. Repeats of another text do not raise the code.
  return !allow_duplicates_ && repeats > 1 ? kDuplicateEntry : 0;
}

int TextLineList::insert(const char* text, const char* after) {
  return no_throw([&]() -> int {
    // Noted even when the list stays as it is, because write_fields reports duplicates of this
    // text.
    last_inserted_ = text != nullptr ? text : "";
    int position = count();
    // The place is fixed without a search, so an equal text further on does not stop the insert:
    // "a" put first into "b", "a" gives "a", "b", "a".
    if (after != nullptr && *after == '\0') {
      position = 0;
    } else {
      for (int i = 0; i < count(); ++i) {
        const char* here = text_at(i);
        if (here == nullptr) continue;
        // Tested before the equal text below, so the search ends at the after item. Inserting "a"
        // after "b" into "b", "a" gives "b", "a", "a", while "c" after "a" in "c", "a" meets the
        // equal "c" first and changes nothing.
        if (after != nullptr && same_text(here, after)) {
          position = i + 1;
          break;
        }
        if (same_text(here, text)) return 0;
      }
    }
    std::unique_ptr<DataObject> member = new_item();
    auto* line = dynamic_cast<TextLineItem*>(member.get());
    if (line == nullptr || line->set_text(text) != 0) return kNoMemory;
    items().insert(items().begin() + position, std::move(member));
    return 0;
  });
}

int TextLineList::insert(const char* text, bool allow_duplicates, const TextLineItem* after) {
  return no_throw([&]() -> int {
    last_inserted_ = text != nullptr ? text : "";
    // Searches the whole list, unlike the other insert, which stops at the after item.
    if (!allow_duplicates && find_text(last_inserted_.c_str()) >= 0) return 0;
    auto at = items().end();
    if (after != nullptr) {
      // The item is matched by address, not by text: one from another list is not found, and the
      // new item goes to the end.
      auto found = std::find_if(items().begin(), items().end(), [after](const auto& m) { return m.get() == after; });
      if (found != items().end()) at = found + 1;
    }
    std::unique_ptr<DataObject> member = new_item();
    auto* line = dynamic_cast<TextLineItem*>(member.get());
    if (line == nullptr || line->set_text(last_inserted_.c_str()) != 0) return kNoMemory;
    // The place found above is an iterator, so nothing between there and here may add or remove
    // items.
    items().insert(at, std::move(member));
    return 0;
  });
}

void TextLineList::remove(const char* text) {
  const int i = find_text(text);
  if (i >= 0) remove_at(i);
}

int TextLineList::append_list(DataObjectList& other) {
  return no_throw([&]() -> int {
    // Reserving first is what makes the move all or nothing: after it the push_backs need no
    // memory and cannot fail halfway.
    items().reserve(items().size() + other.items().size());
    for (auto& member : other.items()) items().push_back(std::move(member));
    // The moved members left null pointers behind; clearing them brings other's count to 0.
    other.items().clear();
    return 0;
  });
}

int TextLineList::append_all(DataObjectList& other) { return append_list(other); }

// ---- UserStepMenu: the file ----------------------------------------------------------

int UserStepMenu::path(std::string& out) const {
  if (user_id_.is_empty() || step_number_.is_empty()) return kNoOwner;
  out = std::string("user/") + user_id_.c_str() + "/topmenu/step" + step_number_.c_str();
  return 0;
}

std::unique_ptr<DataObject> UserStepMenu::new_item() {
  return std::unique_ptr<DataObject>(new (std::nothrow) TopMenuItem());
}

int UserStepMenu::set_user_id(const char* text) { return user_id_.set(text); }

const char* UserStepMenu::step_number_text() const { return step_number_.c_str(); }

// The list is kept by pointer and must outlive the loads that use it. Null switches the reconcile
// off.
void UserStepMenu::set_entry_list(const StepMenuEntryList* entries) { entries_ = entries; }

namespace {

// The module entry that decides over an item id: the schedule's for its two
// portal variants.
const ModuleEntry* module_entry_for(const ModuleIndexList& modules, int id) {
  if (id == 100010 || id == 100011) id = 1;
  for (int i = 0; i < modules.count(); ++i) {
    const DataObject* member = modules.item(i);
    if (member != nullptr && member->id() == id) return dynamic_cast<const ModuleEntry*>(member);
  }
  // An id without a module entry, such as a user-defined step, has nothing to hide it, so the
  // filter keeps its item.
  return nullptr;
}

// An entry without a top page hides its item even when the module is on. Module 10 depends on
// app_mail_enabled() as well, so the same module list can give two different menus.
bool module_hides_item(const ModuleEntry& entry) {
  if (entry.is_off() || entry.toppage().is_empty()) return true;
  return entry.id() == 10 && !app_mail_enabled();
}

}  // namespace

// Expects module_list_ to be set, which load checks. After a removal the index stays, because the
// next item has moved into its place.
void UserStepMenu::filter_by_modules() {
  for (int i = 0; i < count();) {
    std::string id;
    const ModuleEntry* entry = split_id(item(i), id) == 0 ? module_entry_for(*module_list_, int_reading(id.c_str()))
                                                           : nullptr;
    if (entry != nullptr && module_hides_item(*entry)) {
      remove_at(i);
    } else {
      ++i;
    }
  }
}

// A missing file is no error here. The filter runs on the user's own items before any system items
// join them; those pass the same filter in the system menu's own load. The code goes on to
// reconcile, which must tell a missing file from an empty one.
int UserStepMenu::load() {
  DataStore store;
  const int rc = store.load_first(*this);
  if (rc != 0 && rc != kMissing) return rc;
  if (module_list_ != nullptr && count() > 0) filter_by_modules();
  if (rc == kMissing && copy_system_when_missing_) return copy_system();
  return reconcile(rc);
}

// ---- UserStepMenu: following the system's step -----------------------------------------

int UserStepMenu::copy_system() {
  StepMenu system;
  if (int rc = system.set_step_number(step_number_.c_str()); rc != 0) return rc;
  // Without the module list the system's items would come over unfiltered, since load filters the
  // user's items before this call.
  system.set_module_list(module_list_);
  const int rc = system.load();
  if (rc != 0 && rc != kMissing) return rc;
  return append_list(system);
}

// Steps 3 and 4 go by their number alone, with or without a file. For the others an existing file
// means OwnNumber, and a missing one is decided by the step list: with step 6 missing, a list
// holding 6 gives OwnNumber and a list holding just 5 gives false. Without a step list the unnamed
// entries apply.
bool UserStepMenu::reconcile_kind(int load_code, StepEntryKind& kind) const {
  const int step = step_number_.as_int();
  if (step == 3) {
    kind = StepEntryKind::Step3;
  } else if (step == 4) {
    kind = StepEntryKind::Step4;
  } else if (load_code == 0) {
    kind = StepEntryKind::OwnNumber;
  } else if (step_list_ != nullptr) {
    if (step_list_->not_contains(step)) return false;
    kind = StepEntryKind::OwnNumber;
  } else {
    kind = StepEntryKind::Unnamed;
  }
  return true;
}

// Items of plain modules start as kept, so a user-defined step alone can be dropped. To stay it
// needs an entry with the same id and the right kind; the entry's step number is not compared.
int UserStepMenu::drop_unlisted_steps(StepEntryKind kind) {
  for (int i = 0; i < count();) {
    std::string id;
    if (int rc = split_id(item(i), id); rc != 0) return rc;
    bool keep = !is_user_defined_item(int_reading(id.c_str()));
    for (const StepMenuEntry& entry : *entries_) {
      if (keep) break;
      keep = entry.id == id && entry_is(entry, kind);
    }
    if (keep) {
      ++i;
    } else {
      remove_at(i);
    }
  }
  return 0;
}

// Takes the entries of the kind in their order and appends, for each that the menu lacks, the
// first system item with that id. The item's whole text is copied, so its m part comes along. An
// entry that the system's step does not hold adds nothing.
int UserStepMenu::add_missing_entries(StepEntryKind kind, const TextLineList& system) {
  const int step = step_number_.as_int();
  for (const StepMenuEntry& entry : *entries_) {
    if (!entry_is(entry, kind)) continue;
    bool named = false;
    for (int i = 0; i < count() && !named; ++i) {
      std::string id;
      if (int rc = split_id(item(i), id); rc != 0) return rc;
      named = id == entry.id;
    }
    // Entries of the OwnNumber kind belong to many steps, so the number has to match too: an entry
    // for step 7 adds nothing to step 6.
    if (named || (kind == StepEntryKind::OwnNumber && entry.number != step)) continue;
    const int entry_id = int_reading(entry.id.c_str());
    for (int i = 0; i < system.count(); ++i) {
      std::string id;
      if (int rc = split_id(system.item(i), id); rc != 0) return rc;
      if (int_reading(id.c_str()) != entry_id) continue;
      const std::string text = system.text_at(i);
      if (int rc = insert(text.c_str(), nullptr); rc != 0) return rc;
      if (step == 3 || step == 4) {
        // Noted for remove_added_missing_from, which can then take back these items without
        // touching those the user already had.
        if (int rc = added_.add_id(entry_id, false); rc != 0) return rc;
      }
      break;
    }
  }
  return 0;
}

// The system's step is loaded before the entries are looked at, so a read error there fails the
// user's load even when no entry list is set.
int UserStepMenu::reconcile(int load_code) {
  StepMenu system;
  if (int rc = system.set_step_number(step_number_.c_str()); rc != 0) return rc;
  system.set_module_list(module_list_);
  if (int rc = system.load(); rc != 0 && rc != kMissing) return rc;
  if (entries_ == nullptr) return 0;
  StepEntryKind kind = StepEntryKind::Unnamed;
  if (!reconcile_kind(load_code, kind)) return 0;
  if (int rc = no_throw([&] { return drop_unlisted_steps(kind); }); rc != 0) return rc;
  return no_throw([&] { return add_missing_entries(kind, system); });
}

// Looks just at ids noted by add_missing_entries, so the user's own items stay. With 10 and 200004
// added and a list holding 200004, the item of 10 goes. The noted ids themselves are kept.
int UserStepMenu::remove_added_missing_from(const DataObjectList& list) {
  for (int a = 0; a < added_.count(); ++a) {
    const DataObject* added = added_.item(a);
    if (added == nullptr || !list.not_contains(added->id())) continue;
    for (int i = 0; i < count(); ++i) {
      std::string id;
      if (int rc = split_id(item(i), id); rc != 0) return rc;
      if (int_reading(id.c_str()) == added->id()) {
        remove_at(i);
        break;
      }
    }
  }
  return 0;
}

// The system menu gets no module list here, so the user's file also receives items of modules that
// are off; a later load with a module list filters them.
int UserStepMenu::reset_from_system(const char* step_number) {
  StepMenu system;
  if (int rc = set_step_number(step_number); rc != 0) return rc;
  if (int rc = system.set_step_number(step_number); rc != 0) return rc;
  if (int rc = system.load(); rc != 0 && rc != kMissing) return rc;
  // The system's texts, equal ones merged, replace the user's file at once.
  clear();
  for (int i = 0; i < system.count(); ++i) {
    // With no after text, insert skips a text already listed: "4_1", "9_1", "4_1" becomes "4_1",
    // "9_1".
    if (int rc = insert(system.text_at(i), nullptr); rc != 0) return rc;
  }
  DataStore store;
  // An empty step is stored as no file at all, not as an empty record.
  int rc = count() == 0 ? store.remove_file(*this) : store.save_or_create(*this);
  if (rc == 0 && store_slot() >= 0) rc = store.close(*this);
  return rc;
}

int UserStepMenu::make_user_portal(const char* portal_number) {
  PortalIndex system;
  if (int rc = system.set_portal_number(portal_number); rc != 0) return rc;
  // Any code but 0 ends the call here, before the user's own index is written.
  if (int rc = system.load_with_defaults(); rc != 0) return rc;
  UserPortalIndex own;
  if (int rc = own.set_user_id(user_id_.c_str()); rc != 0) return rc;
  if (int rc = own.set_portal_number(portal_number); rc != 0) return rc;
  if (int rc = own.copy_ids(system, true); rc != 0) return rc;
  DataStore store;
  if (int rc = store.save_or_create(own); rc != 0) return rc;
  return store.close(own);
}

// Sets this menu's user and step 3 and leaves the items it read in the list. Failures count as
// false.
bool UserStepMenu::topmenu_has_module(const char* user_id) {
  if (set_user_id(user_id) != 0 || set_step_number("3") != 0) return false;
  DataStore store;
  // load_first instead of load: the answer is about the stored items, without the module filter
  // and the reconcile.
  int rc = store.load_first(*this);
  if (rc != 0 && rc != kMissing) return false;
  // The system's step counts just for a missing file; a user's file without mail gives false
  // whatever the system's step holds.
  if (rc == kMissing) {
    StepMenu system;
    system.set_step_number("3");
    DataStore system_store;
    rc = system_store.load_first(system);
    if (rc != 0 && rc != kMissing) return false;
    if (append_list(system) != 0) return false;
  }
  for (int i = 0; i < count(); ++i) {
    std::string id;
    if (split_id(item(i), id) == 0 && int_reading(id.c_str()) == 10) return true;
  }
  return false;
}

// ---- StepMenu ------------------------------------------------------------------------------

int StepMenu::path(std::string& out) const {
  if (step_number().is_empty()) return kNoOwner;
  out = std::string("topmenu/step") + step_number().c_str();
  return 0;
}

// Reports success but stores nothing, so user_id stays empty.
int StepMenu::set_user_id(const char*) { return 0; }
int StepMenu::reconcile(int) { return 0; }
int StepMenu::copy_system() { return 0; }

namespace {

// The number after the step index's last one; the first for a fresh index.
int step_number_after(int lastid) { return lastid != 0 ? lastid + 1 : StepIndex::kFirstCounter; }

}  // namespace

// Reads without the update lock and reserves nothing, so the number is a forecast and add_step
// takes its own. A stored 200001 gives 200002; without a file the counter's starting value is used
// as it is.
int StepMenu::next_step_number(StepIndex* index, std::string* out) {
  if (index == nullptr || out == nullptr) return kMissingArgument;
  const int rc = index->load();
  if (rc != 0 && rc != kMissing) return rc;
  return no_throw([&] {
    *out = std::to_string(rc == 0 ? step_number_after(index->counter().as_int()) : index->counter().as_int());
    return 0;
  });
}

int StepMenu::add_step_under_lock(int item_id, DataStore& store) {
  // The step index stays held until the new step is registered, so that a
  // second adder waits for the number after this one.
  StepIndex index;
  if (int rc = store.open_update_or_create(index); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = store.file_of(index, file); rc < 0) return rc;
  file->rewind();
  // An index that was just created is at its end and counts as 0, which gives the first number. A
  // stored 200003 gives 200004.
  const int number = step_number_after(file->at_end() ? 0 : file->read_lastid());
  const std::string number_text = std::to_string(number);
  if (int rc = set_step_number(number_text.c_str()); rc != 0) return rc;

  const std::string item_text = std::to_string(item_id) + "_1";
  // Every file stays held until all are written: a failure puts them back.
  if (int rc = store.add_index_text_and_save(*this, item_text.c_str(), false); rc != 0) return rc;
  TopMenuIndex top;
  if (int rc = store.add_index_text_and_save(top, number_text.c_str(), false); rc != 0) return rc;
  if (int rc = index.set_counter(number_text.c_str()); rc != 0) return rc;
  if (int rc = store.save_record(index, 1, nullptr); rc != 0) return rc;
  if (int rc = store.close(*this); rc != 0) return rc;
  if (int rc = store.close(top); rc != 0) return rc;
  return store.close(index);
}

int StepMenu::add_step(int item_id, DataStore* store) {
  DataStore local;
  return no_throw([&] { return add_step_under_lock(item_id, store != nullptr ? *store : local); });
}

// Leaves the step index alone, so the number of a deleted step is not given out again. The menu
// keeps the deleted step's number as its own.
int StepMenu::delete_step(int step_number, DataStore* store) {
  if (step_number == 0) return kMissingArgument;
  DataStore local;
  DataStore& s = store != nullptr ? *store : local;
  if (int rc = set_step_number(std::to_string(step_number).c_str()); rc != 0) return rc;
  TopMenuIndex top;
  if (int rc = s.open_update(top, nullptr, true); rc != 0) return rc;
  if (int rc = s.delete_index_item(top, step_number, true); rc != 0) return rc;
  // Both files held until the last close, which commits them together.
  if (int rc = s.remove_file(*this); rc != 0) return rc;
  if (int rc = s.close(top); rc != 0) return rc;
  return store_slot() >= 0 ? s.close(*this) : 0;
}

}  // namespace tlv
