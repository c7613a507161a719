// Modules the administrator adds: a menu entry with an address and an
// optional icon, moduleadd/<id>, listed in order in moduleadd/index. The icon
// lies in the attachment directory as moduleadd/<id><extension of the stored
// file name>.
#pragma once

#include <memory>
#include <string>

#include "records/module_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

class AddedModule : public MenuEntry {
 public:
  AddedModule();

  // The menu entry's keys, then "Url", "filename", "mimetype" (ASCII case
  // ignored); kUnknownKey for any other.
  int set_field(const char* key, const char* text) override;
  // Url back to "http://", file name and MIME type empty.
  void clear() override;
  // moduleadd/<id>; kNoOwner without an id.
  int path(std::string& out) const override;
  // The menu entry's keys (kRequiredEmpty without a Name), then "Url", "filename",
  // "mimetype".
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  // Loads the module, removes it from the index and its data file, then its
  // attachment directory and its icon. kMissing (nothing touched) when the
  // module's file or record is missing.
  virtual int remove(int id, DataObject& index);

  // Where the icon is: with a non-empty icon file in the attachment
  // directory, an empty id, "<id><ext>" and the stored MIME type; without
  // one, the id text, the stored file name and an empty MIME type.
  void icon_info(std::string& id_out, std::string& icon_out, std::string& mime_out) const;

  const FieldValue& url() const { return url_; }
  int set_url(const char* text) { return url_.set(text); }
  const FieldValue& mimetype() const { return mimetype_; }
  int set_mimetype(const char* text) { return mimetype_.set(text); }
  const FieldValue& filename() const { return filename_; }
  int set_filename(const char* text) { return filename_.set(text); }

 private:
  // The keys in file order: a nested class of the source file, so that its
  // table names the private members.
  struct Fields;

  // The stored file name's extension with its dot, or empty.
  std::string icon_extension() const;

  TextValue256 url_;
  TextValue256 mimetype_;
  TextValue256 filename_;
};

// The added modules' ids in order ("_lastid" and "_item" lines).
class AddedModuleList : public OwnedIndexList {
 public:
  int write_fields(DataFile& file) override { return write_id_index(file); }
  // The fields less the "_lastid" line.
  int index_item_count(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;
  int path_part(std::string& out) const override;
};

}  // namespace tlv
