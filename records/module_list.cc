/*
 * Keeps module entries and their ordered lists in data files and merges a group's choices with the
 * system's. Each entry class down to the single module has a key table that takes in its base's
 * table as one part, so setting, clearing, reading and writing run through the class chain. An
 * owner or group id selects the file and the keys, and must be set before a load or save. A group
 * list loads the system list first, then its own, and hands its group id to the items it makes so
 * that they can merge their own files.
 */
#include "records/module_list.h"

#include <new>
#include <utility>

#include "records/catalog.h"
#include "records/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/record_bases.h"

namespace tlv {

// ---- NamedEntry -----------------------------------------------------------------

// The id is set by key too, but not stored among the fields.
struct NamedEntry::Fields {
  using N = NamedEntry;
  // Other keys get kUnknownKey, which leaves them to the rows after this one.
  static int set_id(N& r, const char* key, const char* text) {
    return key_equals(key, "id") ? r.set_id_text(text) : kUnknownKey;
  }

  // The write step stands before the name row, so an empty name ends the write with kRequiredEmpty
  // before the name is put.
  static constexpr FieldSpec<N> kSpecs[] = {
      part<N>({.set = set_id, .write = [](N& r, DataFile&) { return r.name_.is_empty() ? kRequiredEmpty : 0; }}),
      field<&N::name_>("Name"),
  };
};

int NamedEntry::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

// Although const, this changes the entry: the catalog text is stored in the mutable name and stays
// there, so a later save would write it. A test for an empty name, such as the one in drop_item,
// tells a nameless entry only if this has not filled the name first.
const char* NamedEntry::display_text() const {
  if (name_.is_empty()) {
    const char* nothing = msg_text("comdatanothing");
    // The required value refuses the empty text and stays empty.
    name_.set(nothing != nullptr ? nothing : "");
  }
  return name_.c_str();
}

void NamedEntry::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int NamedEntry::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int NamedEntry::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int NamedEntry::add(DataObject& index, DataStore* store) {
  return with_store(store, [&](DataStore& s) { return s.register_indexed(index, *this); });
}

int NamedEntry::update(int id, DataStore* store) {
  return with_store(store, [&](DataStore& s) { return s.update(*this, id); });
}

int NamedEntry::delete_entry(int id, DataObject& index, DataStore* store) {
  return with_store(store, [&](DataStore& s) { return s.remove_indexed(index, *this, id, false); });
}

// ---- MenuEntry ------------------------------------------------------------------

struct MenuEntry::Fields {
  using E = MenuEntry;

  static constexpr FieldSpec<E> kSpecs[] = {
      base_part<E, NamedEntry, ReadFailure::Ignored>(),
      field<&E::off_>("off"),
      field<&E::target_>("target"),
  };
};

int MenuEntry::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

void MenuEntry::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int MenuEntry::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int MenuEntry::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

// ---- ModuleEntry ----------------------------------------------------------------

ModuleEntry::ModuleEntry() { subwindow_.reset(); }

// A user's entry holds only the sub-window choice; the system's the menu
// entry's keys and the module's. The image is set by the installation, never
// by this program. Older files spell the module's keys capitalized: such a
// key is read while the current one left the value empty.
struct ModuleEntry::Fields {
  using M = ModuleEntry;
  // An owner of 0 counts as none, so such an entry is handled as the system's.
  static bool of_user(const M& r) { return r.has_owner(); }
  static bool of_system(const M& r) { return !r.has_owner(); }

  // Runs as the last row, after the current keys have been read. A file with both toppage=a and
  // TopPage=b therefore gives a. The results of get are dropped, since lacking an older key is no
  // error.
  static int read_older_keys(M& r, DataFile& file) {
    for (auto [value, key] : {std::pair<FieldValue*, const char*>{&r.toppage_, "TopPage"},
                              {&r.image_, "Image"},
                              {&r.cginame_, "CgiName"}}) {
      if (value->is_empty()) file.get(key, *value);
    }
    return 0;
  }

  // A user's entry can be saved without a name, because the base part that demands one is written
  // for the system only. Settable::No closes image and cginame to set_field, but not to set_image
  // and set_cginame, which copy_from needs.
  static constexpr FieldSpec<M> kSpecs[] = {
      field<&M::subwindow_>("subwindow").written_if(of_user).read_if(of_user),
      base_part<M, MenuEntry, ReadFailure::Ignored>().written_if(of_system).read_if(of_system),
      field<&M::toppage_>("toppage").written_if(of_system).read_if(of_system),
      field<&M::image_>("image", Put::Value, Clear::Reset, Settable::No).written_if(never<M>).read_if(of_system),
      field<&M::cginame_>("cginame", Put::Value, Clear::Reset, Settable::No).written_if(of_system).read_if(of_system),
      part<M>({.read = read_older_keys}).read_if(of_system),
  };
};

int ModuleEntry::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

void ModuleEntry::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int ModuleEntry::path(std::string& out) const {
  // An entry without an id has no file, and the code for a missing owner reports that too. Id 5
  // gives module/5, or user/12/module/5 with owner 12.
  if (id_text()[0] == '\0') return kNoOwner;
  if (has_owner()) {
    out = std::string("user/") + owner().c_str() + "/module/" + id_text();
  } else {
    out = std::string("module/") + id_text();
  }
  return 0;
}

int ModuleEntry::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int ModuleEntry::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

// ---- ModuleGroupEntry -----------------------------------------------------------

int ModuleGroupEntry::path(std::string& out) const {
  if (group_id_.is_empty()) return ModuleEntry::path(out);
  if (id_text()[0] == '\0') return kNoOwner;
  out = std::string("group/") + group_id_.c_str() + "/module/" + std::to_string(id());
  return 0;
}

// Goes past the key table on purpose of scope: only the group's two keys are put, so the name,
// pages and image merged in from the system do not end up in the group's file, and no name is
// required.
int ModuleGroupEntry::write_fields(DataFile& file) {
  if (int rc = file.put_value("off", off()); rc != 0) return rc;
  return file.put_value("target", target());
}

// With a group id, the system entry is read first, then the group's file, and the two are merged.
// The order of the merge matters: off is settled first, then target, and the shared values are
// copied last over whatever the group's file held.
int ModuleGroupEntry::load_by_id(int id) {
  if (group_id_.is_empty()) {
    int rc = DataObject::load_by_id(id);
    from_system_ = true;
    return rc;
  }
  ModuleEntry system;
  // A module the system lacks fails here with kMissing even if the group has a file for it; the
  // group list relies on that to leave it out.
  if (int rc = system.load_by_id(id); rc != 0) return rc;
  int rc = DataObject::load_by_id(id);
  // The group has no choice of its own yet. That is no failure: the entry takes the id by hand and
  // goes on with the system's values.
  if (rc == kMissing) {
    from_system_ = true;
    set_id(id);
  } else if (rc != 0) {
    return rc;
  }
  // The group cannot switch on what the system has switched off.
  if (system.is_off()) {
    // With the system's off at 1, a group's 0 becomes 1 and the entry is marked as not switchable.
    // With the system's module on, the group's own value stands.
    switchable_ = false;
    if (int code = set_off("1"); code != 0) return code;
  }
  // The system's target is used only when the group has no record; a group's own target stands
  // even if it is empty.
  if (from_system_) {
    if (int code = set_target(system.target().c_str()); code != 0) return code;
  }
  return copy_from(&system);
}

// The values pass through the setters as text, so each is checked again, and the first refusal
// returns with the earlier ones already copied. off and target are left out because the caller
// decides them.
int ModuleGroupEntry::copy_from(const ModuleEntry* entry) {
  if (entry == nullptr) return kMissingArgument;
  // The display text is taken because the required name refuses an empty one.
  const char* name = entry->display_text();
  if (int rc = set_name(name != nullptr ? name : ""); rc != 0) return rc;
  if (int rc = set_toppage(entry->toppage().c_str()); rc != 0) return rc;
  if (int rc = set_image(entry->image().c_str()); rc != 0) return rc;
  if (int rc = set_cginame(entry->cginame().c_str()); rc != 0) return rc;
  return set_subwindow(entry->subwindow().c_str());
}

int ModuleGroupEntry::save() {
  DataStore store;
  if (int rc = store.open_update_or_create(*this); rc != 0) return rc;
  DataFile* file = nullptr;
  // Only a negative result is a failure here, unlike the tests around it.
  if (int rc = store.file_of(*this, file); rc < 0) return rc;
  // A second record of the same id would never be read: replace the first.
  const int id_now = id();
  // A positive result from find_record means the id is already in the file, so that record is
  // rewritten; otherwise a new one is appended.
  int rc = file->find_record(std::to_string(id_now), 0) > 0 ? store.save_record(*this, id_now, nullptr)
                                                            : store.append_record(*this, id_now);
  if (rc != 0) return rc;
  // Reached only after a good write, and its code is returned so that a failure while closing is
  // reported as well.
  return store.close(*this);
}

// ---- Module lists ---------------------------------------------------------------

int ModuleIndexList::index_item_count(DataFile& file) { return file.field_count() - 1; }

// The nothrow form gives null when memory runs out, which build_from turns into kNoMemory.
std::unique_ptr<DataObject> ModuleIndexList::new_item() {
  return std::unique_ptr<DataObject>(new (std::nothrow) ModuleEntry());
}

// An empty name means a missing file only if details were loaded; without them the names are not
// read, and testing them would empty the list. An entry with id 0 is kept.
bool ModuleIndexList::drop_item(DataObject& member) {
  auto* entry = dynamic_cast<ModuleEntry*>(&member);
  return entry != nullptr && load_details() && entry->id() != 0 && entry->name().is_empty();
}

int ModuleIndexList::path_part(std::string& out) const {
  out = "module/index";
  return 0;
}

int ModuleGroupList::path(std::string& out) const {
  if (group_id_.is_empty()) return path_part(out);
  out = std::string("group/") + group_id_.c_str() + "/module/index";
  return 0;
}

// The system's index has one line besides its items, so four fields there mean three modules,
// while in a group's index four fields mean four.
int ModuleGroupList::index_item_count(DataFile& file) {
  // A group's list keeps no "_lastid" line.
  if (group_id_.is_empty()) return ModuleIndexList::index_item_count(file);
  return file.field_count();
}

std::unique_ptr<DataObject> ModuleGroupList::new_item() {
  std::unique_ptr<ModuleGroupEntry> entry(new (std::nothrow) ModuleGroupEntry());
  if (!entry) return nullptr;
  // Set before the item is handed out, as the item's path depends on it: without a group id it
  // would read module/<id> instead of the group's file.
  if (entry->set_group_id(group_id_.c_str()) != 0) return nullptr;
  return entry;
}

// Differs from the system list in that an id of 0 does not keep a nameless entry.
bool ModuleGroupList::drop_item(DataObject& member) {
  auto* entry = dynamic_cast<ModuleEntry*>(&member);
  return entry != nullptr && load_details() && entry->name().is_empty();
}

// The group's order wins and the system's remaining modules follow: system 1, 5, 7 and group 7, 1
// give 7, 1, 5. Only ids are needed from the system list, so it is loaded without asking for
// details. If it fails, the group's file is not tried.
int ModuleGroupList::load() {
  if (group_id_.is_empty()) return DataObject::load();
  ModuleIndexList system;
  if (int rc = system.load(); rc != 0) return rc;
  int rc = DataObject::load();
  if (rc == kMissing) return build_from(system);
  // Whatever the group's own list answered, the system's modules are shown.
  return append_missing(system);
}

int ModuleGroupList::build_from(const ModuleIndexList& system) {
  clear();
  try {
    // Room for one item per system id is taken here, so the push_back below cannot need memory
    // outside this try block.
    items().reserve(static_cast<std::size_t>(system.count()));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  for (int i = 0; i < system.count(); ++i) {
    const DataObject* source = system.item(i);
    if (source == nullptr) continue;
    std::unique_ptr<DataObject> entry = new_item();
    if (!entry) return kNoMemory;
    // Passed on before the item loads, so that it follows the list's own choice.
    entry->set_load_details(load_details());
    if (load_details()) {
      int rc = entry->load_by_id(source->id());
      // A module listed in the index but without an entry file is skipped, so the result may be
      // shorter than the system list.
      if (rc == kMissing) continue;
      if (rc != 0) return rc;
    } else if (int rc = entry->set_id(source->id()); rc != 0) {
      return rc;
    }
    items().push_back(std::move(entry));
  }
  // Set only once the whole list is built; an early return leaves it as it was.
  from_system_ = true;
  return 0;
}

int ModuleGroupList::append_missing(const ModuleIndexList& system) {
  for (int i = 0; i < system.count(); ++i) {
    const DataObject* source = system.item(i);
    // Ids the group already lists are passed over, which keeps their place and prevents
    // duplicates.
    if (source == nullptr || !not_contains(source->id())) continue;
    if (int rc = add_id(source->id(), false); rc != 0) return rc;
    if (!load_details()) continue;
    // add_id has put the new item at the end, so the last position is the one to load.
    DataObject* added = item(count() - 1);
    added->set_load_details(true);
    int rc = added->load_by_id(source->id());
    if (rc == kMissing) {
      // Here the item is already in the list when its file turns out to be missing, so it has to
      // be taken out again, whereas build_from places an item only after loading it.
      remove_at(count() - 1);
    } else if (rc != 0) {
      return rc;
    }
  }
  return 0;
}

}  // namespace tlv
