// Menu entries and module lists: every module has an entry (name, switched
// off, link target, top page, image, program name) in module/<id>, listed in
// order in module/index. A group keeps its own "off" and "target" per module
// under group/<gid>/module, and its list always shows the system's modules.
#pragma once

#include <memory>
#include <string>

#include "records/setting_values.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;
class DataStore;


// An entry with an id and a required name, kept in a file of its own and
// listed in an index. A null store in the operations below means a local one.
class NamedEntry : public DataObject {
 public:
  NamedEntry() = default;

  int set_field(const char* key, const char* text) override;
  // Name; an empty Name first takes the catalog's "comdatanothing" text.
  const char* display_text() const override;
  void clear() override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  // Registers the entry under the index's next id and writes its own file.
  virtual int add(DataObject& index, DataStore* store);
  // Rewrites record `id` of the entry's file in place.
  virtual int update(int id, DataStore* store);
  // Removes the id from the index and the entry's file.
  virtual int delete_entry(int id, DataObject& index, DataStore* store);

  const FieldValue& name() const { return name_; }
  int set_name(const char* text) { return name_.set(text); }
  // The user id of a per-user entry; 0 or empty for a system entry.
  const FieldValue& owner() const { return owner_; }
  int set_owner(const char* text) { return owner_.set(text); }
  bool has_owner() const { return owner_.as_int() != 0; }

 private:
  // The keys in file order, each class's in a nested class of the source
  // file, so that its table names the private members.
  struct Fields;

  mutable RequiredTextValue name_;
  IntegerValue owner_;
};

// A named entry that can be switched off and opened in another window.
class MenuEntry : public NamedEntry {
 public:
  int set_field(const char* key, const char* text) override;
  void clear() override;
  int path(std::string& out) const override = 0;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  const FieldValue& off() const { return off_; }
  int set_off(const char* text) { return off_.set(text); }
  bool is_off() const { return field_text_is_1(off_); }
  const FieldValue& target() const { return target_; }
  int set_target(const char* text) { return target_.set(text); }

 private:
  struct Fields;

  FlagValue off_;
  FlagSettingValue target_;
};

// One module's entry, module/<id>; with an owner, that user's sub-window
// choice for the module, user/<owner>/module/<id>.
class ModuleEntry : public MenuEntry {
 public:
  ModuleEntry();

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  const FieldValue& toppage() const { return toppage_; }
  int set_toppage(const char* text) { return toppage_.set(text); }
  const FieldValue& image() const { return image_; }
  int set_image(const char* text) { return image_.set(text); }
  const FieldValue& cginame() const { return cginame_; }
  int set_cginame(const char* text) { return cginame_.set(text); }
  const FieldValue& subwindow() const { return subwindow_; }
  int set_subwindow(const char* text) { return subwindow_.set(text); }

 private:
  struct Fields;

  TextValue64 toppage_;
  TextValue127 image_;
  TextValue64 cginame_;
  Choice0to4Value subwindow_;
};

// A group's "off" and "target" for one module, group/<gid>/module/<id>,
// merged on load with the system entry.
class ModuleGroupEntry : public ModuleEntry {
 public:
  ModuleGroupEntry() = default;

  // Without a group id the system entry; else the system entry's values with
  // the group's off (unless the system has the module off) and target.
  int load_by_id(int id) override;
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;

  // Writes the entry as the record of its id, replacing one that is there.
  int save();
  // Name (the other's display text), top page, image, program and
  // sub-window from another entry; kMissingArgument for none.
  int copy_from(const ModuleEntry* entry);
  int set_group_id(const char* text) { return group_id_.set(text); }
  int group_id() const { return group_id_.as_int(); }
  const FieldValue& group_id_value() const { return group_id_; }

  bool from_system() const { return from_system_; }
  bool switchable() const { return switchable_; }

 private:
  bool from_system_ = false;
  bool switchable_ = true;
  IdValue group_id_;
};

// An index list that may belong to one user; its path is `path_part`.
class OwnedIndexList : public DataObjectList {
 public:
  int path(std::string& out) const override { return path_part(out); }
  virtual int path_part(std::string& out) const = 0;

  const FieldValue& owner() const { return owner_; }
  int set_owner(const char* text) { return owner_.set(text); }
  bool has_owner() const { return owner_.as_int() != 0; }

 protected:
  FieldValue* owner_value() override { return &owner_; }

 private:
  IntegerValue owner_;
};

// The system's module ids in order, module/index.
class ModuleIndexList : public OwnedIndexList {
 public:
  int write_fields(DataFile& file) override { return write_id_index(file); }
  int index_item_count(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;
  // A module read with details whose own file was missing (no Name).
  bool drop_item(DataObject& member) override;
  int path_part(std::string& out) const override;
};

// A group's module ids in order, group/<gid>/module/index, completed on load
// with the system's modules it lacks.
class ModuleGroupList : public ModuleIndexList {
 public:
  int load() override;
  int path(std::string& out) const override;
  int index_item_count(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;
  bool drop_item(DataObject& member) override;
  int set_group_id(const char* text) { return group_id_.set(text); }
  int group_id() const { return group_id_.as_int(); }

  // Set when the list was built from the system list alone.
  bool from_system() const { return from_system_; }

 private:
  // Makes and places an item for each system id; with details it loads
  // itself and a missing module is left out.
  int build_from(const ModuleIndexList& system);
  int append_missing(const ModuleIndexList& system);

  bool from_system_ = false;
  IdValue group_id_;
};

}  // namespace tlv
