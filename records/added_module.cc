#include "records/added_module.h"

#include <new>

#include "platform/platform.h"
#include "records/codes.h"
#include "store/data_file.h"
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

int AddedModule::set_field(const char* key, const char* text) {
  if (key_equals(key, "Url")) return url_.set(text);
  if (key_equals(key, "filename")) return filename_.set(text);
  if (key_equals(key, "mimetype")) return mimetype_.set(text);
  return MenuEntry::set_field(key, text);
}

void AddedModule::clear() {
  MenuEntry::clear();
  url_.set(kDefaultUrl);
  mimetype_.reset();
  filename_.reset();
}

int AddedModule::path(std::string& out) const {
  if (id_text()[0] == '\0') return kNoOwner;
  return no_throw([&] {
    out = std::string(kAddedModuleDir) + "/" + id_text();
    return 0;
  });
}

int AddedModule::write_fields(DataFile& file) {
  if (int rc = MenuEntry::write_fields(file); rc != 0) return rc;
  if (int rc = file.put_value("Url", url_); rc != 0) return rc;
  if (int rc = file.put_value("filename", filename_); rc != 0) return rc;
  return file.put_value("mimetype", mimetype_);
}

int AddedModule::read_fields(DataFile& file) {
  MenuEntry::read_fields(file);
  file.get("Url", url_);
  file.get("filename", filename_);
  file.get("mimetype", mimetype_);
  return 0;
}

std::string AddedModule::icon_extension() const { return path_extension(filename_.c_str()); }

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

void AddedModule::icon_info(std::string& id_out, std::string& icon_out, std::string& mime_out) const {
  icon_out = std::to_string(id()) + icon_extension();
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

std::unique_ptr<DataObject> AddedModuleList::new_item() {
  return std::unique_ptr<DataObject>(new (std::nothrow) AddedModule());
}

int AddedModuleList::path_part(std::string& out) const {
  return no_throw([&] {
    out = std::string(kAddedModuleDir) + "/index";
    return 0;
  });
}

}  // namespace tlv
