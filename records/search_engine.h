// The search engines the header's search offers: one numbered record each
// (a name and an address) in module/sengine.
#pragma once

#include <memory>
#include <string>

#include "store/data_object.h"
#include "store/field_value.h"
#include "store/numbered_list.h"

namespace tlv {

class DataFile;

class SearchEngineEntry : public DataObject {
 public:
  SearchEngineEntry() = default;

  // "Name" (kRequiredEmpty for an empty text) and "Url", ASCII case ignored; else kUnknownKey.
  int set_field(const char* key, const char* text) override;
  const char* display_text() const override { return name_.c_str(); }
  void clear() override;
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  const FieldValue& name() const { return name_; }
  const FieldValue& url() const { return url_; }

 private:
  // The keys in file order: a nested class of the source file, so that its
  // table names the private members.
  struct Fields;

  RequiredFreeTextValue name_;
  TextValue256 url_;
};

class SearchEngineList : public NumberedRecordList {
 public:
  SearchEngineList() = default;
  ~SearchEngineList() override;

  int path(std::string& out) const override;
  void free_item(std::unique_ptr<DataObject> item) override;
  std::unique_ptr<DataObject> new_item() override;

  // Every record of module/sengine in the file's order; a missing file is an
  // empty list and 0.
  int load() override;
  // Makes the first entry with the id current: true; false (current kept)
  // when none has it.
  bool select_by_id(int id);
  SearchEngineEntry* current() const { return current_; }
  SearchEngineEntry* entry(int index) const;

 private:
  SearchEngineEntry* current_ = nullptr;
};

}  // namespace tlv
