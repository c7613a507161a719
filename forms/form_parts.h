// The parts of one user-designed form, kept together in one list file (one
// record per part, keyed by the part id). Parts are made by their stored
// type; the visible and the hidden list may be merged into one collection,
// the hidden parts then carrying negative ids. A derived class names the list
// file's directory and the parts' data directories.
#pragma once

#include <memory>
#include <string>

#include "forms/form_part.h"
#include "forms/form_values.h"
#include "store/data_object_list.h"
#include "store/numbered_list.h"

namespace tlv {

class DataFile;
class DataStore;

class FormParts : public NumberedRecordList {
 public:
  FormParts() = default;
  ~FormParts() override;

  // The derived class's directory and list_name; kNoPath in the base.
  int path(std::string& out) const override;
  // Null parts, and with numeric_only every part but numbers and calculations.
  bool drop_item(DataObject& item) override;
  std::unique_ptr<DataObject> new_item() override;
  // One part per record of the parsed list file, filtered by id_filter.
  int read_all_items(DataFile& file) override;

  // A part of the class part_type names, with the collection's settings;
  // null when memory is short.
  virtual std::unique_ptr<FormPart> new_part();
  // The directory of a part's data (absolute), or of the collection without
  // an id; empty in the base.
  virtual int part_dir(std::string& out, const char* id_text) const;
  // A new part of the type after the highest id; nothing is written.
  virtual int add_part(const char* type_text);
  // The list that hidden_list names, or with merge_hidden the visible parts
  // followed by the hidden ones.
  virtual int load_merged();
  // Replaces this collection's list file by the other's parts rendered in
  // mode 1 to 6 (any other mode copies the other's file as it stands), with
  // the attachment files when asked. Nothing of this collection's old
  // content goes before the new content is complete.
  virtual int copy_from(FormParts* other, int mode, bool with_files);
  // The other's attachment files into this collection's part directories.
  virtual int copy_attachments_from(FormParts* other);
  virtual int delete_list_file();
  virtual int delete_part_files();
  // clear_value on every part; the number of parts.
  virtual int clear_values();
  // This list file's bytes over the other's (the other's removed when this
  // one is missing or empty): 0, kFileCopyFailed when the copy fails.
  virtual int copy_file_to(FormParts* other);
  // Moves the part up to n places; the places moved, or kMissing.
  virtual int move_up(int id, int n);
  virtual int move_down(int id, int n);
  virtual int list_name(std::string& out) const;
  virtual int read_type(DataFile& file);
  virtual int set_attachment_dirs();
  virtual int pass_settings(FormPart& part);
  virtual int before_copy_part(FormPart& part);
  // The ids of source that belong to this list (hidden ones made positive)
  // into out.
  virtual int collect_ids(const DataObjectList* source, DataObjectList* out);

  // The part at index; null past the end.
  FormPart* part(int index) const;
  // Whether a part's id has the sign this list's parts have.
  bool sign_matches(int id) const { return hidden_list ? id <= 0 : id >= 0; }

  bool numeric_only = false;
  bool hidden_list = false;
  bool merge_hidden = false;
  const DataObjectList* id_filter = nullptr;
  bool show_hidden_name = false;
  bool view_mode = false;
  PartTypeField part_type;

 private:
  int load_one_list(const DataObjectList* caller_filter);
  int write_parts(DataStore& store, FormParts& other, int mode);
  int copy_file_into(DataStore& store, FormParts& target);
};

}  // namespace tlv
