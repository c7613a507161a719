/*
 * Keeps a menu entry that has a URL, a file name and a MIME type as the record moduleadd/<id>, and
 * finds or deletes the icon that belongs to it. One field table drives setting, clearing, writing
 * and reading, so a key added there reaches all four. The icon lies beside the record under the id
 * plus the extension of the stored file name, so the record must be loaded before its icon can be
 * found.
 */
#include "records/added_module.h"

#include <new>

#include "platform/platform.h"
#include "records/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/record_bases.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr char kDefaultUrl[] = "http://";
constexpr char kAddedModuleDir[] = "moduleadd";

}  // namespace

AddedModule::AddedModule() { clear(); }

// The menu entry's keys first; its read code is not looked at.
struct AddedModule::Fields {
  using M = AddedModule;

  static constexpr FieldSpec<M> kSpecs[] = {
      base_part<M, MenuEntry, ReadFailure::Ignored>(),
      field<&M::url_>("Url", Put::Value, kDefaultUrl),
      field<&M::filename_>("filename"),
      field<&M::mimetype_>("mimetype"),
  };
};

int AddedModule::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

void AddedModule::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

// The id is the last part of the path, as in moduleadd/7; without one there is no record to name.
int AddedModule::path(std::string& out) const {
  if (id_text()[0] == '\0') return kNoOwner;
  return no_throw([&] {
    out = std::string(kAddedModuleDir) + "/" + id_text();
    return 0;
  });
}

int AddedModule::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int AddedModule::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

std::string AddedModule::icon_extension() const { return path_extension(filename_.c_str()); }

// The load comes first because the icon's name needs the stored file name. If the load or the
// deletion of the entry fails, no file has been touched yet.
int AddedModule::remove(int id, DataObject& index) {
  if (int rc = load_by_id(id); rc != 0) return rc;
  if (int rc = delete_entry(id, index, nullptr); rc != 0) return rc;
  return no_throw([&] {
    std::string dir = app_file_path(std::string(kAddedModuleDir) + "/" + std::to_string(id));
    // After the commit: a folder or icon left belongs to no module and is
    // never shown again.
    (void)file_remove_tree(dir);
    (void)platform::remove_file(dir + icon_extension());
    return 0;
  });
}

// Answers in one of two forms: with a stored icon, its file name and MIME type and an empty id;
// otherwise the id and the recorded file name with an empty MIME type. The empty output tells the
// caller which form it got.
void AddedModule::icon_info(std::string& id_out, std::string& icon_out, std::string& mime_out) const {
  icon_out = std::to_string(id()) + icon_extension();
  // An icon file of zero length counts as absent.
  if (file_size(app_file_path(std::string(kAddedModuleDir) + "/" + icon_out)) > 0) {
    id_out.clear();
    mime_out = mimetype_.c_str();
    return;
  }
  id_out = id_text();
  icon_out = filename_.c_str();
  mime_out.clear();
}

// ---- AddedModuleList -----------------------------------------------------------

int AddedModuleList::index_item_count(DataFile& file) { return file.field_count() - 1; }

// A failed allocation gives an empty pointer.
std::unique_ptr<DataObject> AddedModuleList::new_item() {
  return std::unique_ptr<DataObject>(new (std::nothrow) AddedModule());
}

// The index shares the folder with the records, whose names are ids, so the word "index" does not
// collide with them.
int AddedModuleList::path_part(std::string& out) const {
  return no_throw([&] {
    out = std::string(kAddedModuleDir) + "/index";
    return 0;
  });
}

}  // namespace tlv
