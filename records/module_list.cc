#include "records/module_list.h"

#include <new>

#include "records/catalog.h"
#include "records/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/record_bases.h"

namespace tlv {

namespace {

// Reads `key` and, while the value is still empty, the older key.
void get_with_old_key(DataFile& file, const char* key, const char* old_key, FieldValue& value) {
  file.get(key, value);
  if (value.is_empty()) file.get(old_key, value);
}

}  // namespace

// ---- NamedEntry -----------------------------------------------------------------

int NamedEntry::set_field(const char* key, const char* text) {
  if (key_equals(key, "id")) return set_id_text(text);
  if (key_equals(key, "Name")) return name_.set(text);
  return kUnknownKey;
}

const char* NamedEntry::display_text() const {
  if (name_.is_empty()) {
    const char* nothing = msg_text("comdatanothing");
    // The required value refuses the empty text and stays empty.
    name_.set(nothing != nullptr ? nothing : "");
  }
  return name_.c_str();
}

void NamedEntry::clear() { name_.reset(); }

int NamedEntry::write_fields(DataFile& file) {
  if (name_.is_empty()) return kRequiredEmpty;
  return file.put_value("Name", name_);
}

int NamedEntry::read_fields(DataFile& file) {
  file.get("Name", name_);
  return 0;
}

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

int MenuEntry::set_field(const char* key, const char* text) {
  if (key_equals(key, "off")) return off_.set(text);
  if (key_equals(key, "target")) return target_.set(text);
  return NamedEntry::set_field(key, text);
}

void MenuEntry::clear() {
  NamedEntry::clear();
  off_.reset();
  target_.reset();
}

int MenuEntry::write_fields(DataFile& file) {
  if (int rc = NamedEntry::write_fields(file); rc != 0) return rc;
  if (int rc = file.put_value("off", off_); rc != 0) return rc;
  return file.put_value("target", target_);
}

int MenuEntry::read_fields(DataFile& file) {
  NamedEntry::read_fields(file);
  file.get("off", off_);
  file.get("target", target_);
  return 0;
}

// ---- ModuleEntry ----------------------------------------------------------------

ModuleEntry::ModuleEntry() { subwindow_.reset(); }

int ModuleEntry::set_field(const char* key, const char* text) {
  if (key_equals(key, "toppage")) return toppage_.set(text);
  if (key_equals(key, "subwindow")) return subwindow_.set(text);
  return MenuEntry::set_field(key, text);
}

void ModuleEntry::clear() {
  MenuEntry::clear();
  toppage_.reset();
  image_.reset();
  cginame_.reset();
  subwindow_.reset();
}

int ModuleEntry::path(std::string& out) const {
  if (id_text()[0] == '\0') return kNoOwner;
  if (has_owner()) {
    out = std::string("user/") + owner().c_str() + "/module/" + id_text();
  } else {
    out = std::string("module/") + id_text();
  }
  return 0;
}

int ModuleEntry::write_fields(DataFile& file) {
  if (has_owner()) return file.put_value("subwindow", subwindow_);
  if (int rc = MenuEntry::write_fields(file); rc != 0) return rc;
  if (int rc = file.put_value("toppage", toppage_); rc != 0) return rc;
  // The image is set by the installation, never by this program.
  return file.put_value("cginame", cginame_);
}

int ModuleEntry::read_fields(DataFile& file) {
  if (has_owner()) {
    file.get("subwindow", subwindow_);
    return 0;
  }
  MenuEntry::read_fields(file);
  get_with_old_key(file, "toppage", "TopPage", toppage_);
  get_with_old_key(file, "image", "Image", image_);
  get_with_old_key(file, "cginame", "CgiName", cginame_);
  return 0;
}

// ---- ModuleGroupEntry -----------------------------------------------------------

int ModuleGroupEntry::path(std::string& out) const {
  if (group_id_.is_empty()) return ModuleEntry::path(out);
  if (id_text()[0] == '\0') return kNoOwner;
  out = std::string("group/") + group_id_.c_str() + "/module/" + std::to_string(id());
  return 0;
}

int ModuleGroupEntry::write_fields(DataFile& file) {
  if (int rc = file.put_value("off", off()); rc != 0) return rc;
  return file.put_value("target", target());
}

int ModuleGroupEntry::load_by_id(int id) {
  if (group_id_.is_empty()) {
    int rc = DataObject::load_by_id(id);
    from_system_ = true;
    return rc;
  }
  ModuleEntry system;
  if (int rc = system.load_by_id(id); rc != 0) return rc;
  int rc = DataObject::load_by_id(id);
  if (rc == kMissing) {
    from_system_ = true;
    set_id(id);
  } else if (rc != 0) {
    return rc;
  }
  // The group cannot switch on what the system has switched off.
  if (system.is_off()) {
    switchable_ = false;
    if (int code = set_off("1"); code != 0) return code;
  }
  if (from_system_) {
    if (int code = set_target(system.target().c_str()); code != 0) return code;
  }
  return copy_from(&system);
}

int ModuleGroupEntry::copy_from(const ModuleEntry* entry) {
  if (entry == nullptr) return kMissingArgument;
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
  if (int rc = store.file_of(*this, file); rc < 0) return rc;
  // A second record of the same id would never be read: replace the first.
  const int id_now = id();
  int rc = file->find_record(std::to_string(id_now), 0) > 0 ? store.save_record(*this, id_now, nullptr)
                                                            : store.append_record(*this, id_now);
  if (rc != 0) return rc;
  return store.close(*this);
}

// ---- Module lists ---------------------------------------------------------------

int ModuleIndexList::index_item_count(DataFile& file) { return file.field_count() - 1; }

std::unique_ptr<DataObject> ModuleIndexList::new_item() {
  return std::unique_ptr<DataObject>(new (std::nothrow) ModuleEntry());
}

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

int ModuleGroupList::index_item_count(DataFile& file) {
  // A group's list keeps no "_lastid" line.
  if (group_id_.is_empty()) return ModuleIndexList::index_item_count(file);
  return file.field_count();
}

std::unique_ptr<DataObject> ModuleGroupList::new_item() {
  std::unique_ptr<ModuleGroupEntry> entry(new (std::nothrow) ModuleGroupEntry());
  if (!entry) return nullptr;
  if (entry->set_group_id(group_id_.c_str()) != 0) return nullptr;
  return entry;
}

bool ModuleGroupList::drop_item(DataObject& member) {
  auto* entry = dynamic_cast<ModuleEntry*>(&member);
  return entry != nullptr && load_details() && entry->name().is_empty();
}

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
    items().reserve(static_cast<std::size_t>(system.count()));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  for (int i = 0; i < system.count(); ++i) {
    const DataObject* source = system.item(i);
    if (source == nullptr) continue;
    std::unique_ptr<DataObject> entry = new_item();
    if (!entry) return kNoMemory;
    entry->set_load_details(load_details());
    if (load_details()) {
      int rc = entry->load_by_id(source->id());
      if (rc == kMissing) continue;
      if (rc != 0) return rc;
    } else if (int rc = entry->set_id(source->id()); rc != 0) {
      return rc;
    }
    items().push_back(std::move(entry));
  }
  from_system_ = true;
  return 0;
}

int ModuleGroupList::append_missing(const ModuleIndexList& system) {
  for (int i = 0; i < system.count(); ++i) {
    const DataObject* source = system.item(i);
    if (source == nullptr || !not_contains(source->id())) continue;
    if (int rc = add_id(source->id(), false); rc != 0) return rc;
    if (!load_details()) continue;
    DataObject* added = item(count() - 1);
    added->set_load_details(true);
    int rc = added->load_by_id(source->id());
    if (rc == kMissing) {
      remove_at(count() - 1);
    } else if (rc != 0) {
      return rc;
    }
  }
  return 0;
}

}  // namespace tlv
