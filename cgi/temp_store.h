// Pending forms: the field name and value pairs of a request kept as record
// 1 of user/<id>/tmp/temp (or temp.<sub name>) in the data directory, so that
// a multi-step form survives between requests. TempAttachRecord adds the
// form's attachments, as references to files elsewhere (data only) or as
// copies in the directory user/<id>/tmp/<sub name>.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cgi/form_input.h"
#include "store/attachment_list.h"
#include "store/data_object.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

// The record's own key, never taken from a request.
inline constexpr char kTempDataOnlyKey[] = "dataonly";

// A request field name that can be stored as a key of the form file: not
// empty, at most 63 bytes, no CR, LF, NUL, TAB or "=", not beginning with a
// blank, not read back as a structure line, and not the reserved "dataonly".
bool temp_field_name_storable(std::string_view name);
// A sub name is ASCII letters, digits and "_" only (it becomes a file
// extension and a directory name); the empty sub name is allowed.
bool temp_sub_name_valid(std::string_view sub);

class TempFormStore : public DataObject {
 public:
  TempFormStore() = default;

  // user/<id>/tmp/temp[.<sub>]; kNoOwner without a user id or for a sub name
  // that is not valid.
  int path(std::string& out) const override;
  // Every storable source pair, in order; empty values are left out while
  // the drop-empty flag is set. The first failing put ends it.
  int write_fields(DataFile& file) override;
  // Appends the current record's pairs to the caller's arrays (only when a
  // load gave arrays): skips empty and excluded names, stops at max count;
  // kNoMemory (the arrays back at their earlier size) without memory.
  int read_fields(DataFile& file) override;

  // Saves the pairs as record 1, the file created when missing. Keys the
  // pairs do not name stay in the record.
  virtual int save(const FormInput& pairs, const char* user_id, const char* sub);
  // Removes the form file through a store; a missing file is no error.
  virtual int remove(const char* user_id, const char* sub);
  // Copies the form file of from_sub over that of to_sub. A missing source
  // removes the target and answers 0; another copy failure gives kTempCopyFailed.
  virtual int copy_to(const char* user_id, const char* from_sub, const char* to_sub);

  // Loads record 1 and appends its pairs to names and values (parallel; the
  // count is their size). Excluded names are compared ignoring ASCII case;
  // max_count > 0 bounds the arrays' size. kMissing for a missing form; on any
  // failure the arrays keep only their earlier entries.
  int load_values(const char* user_id, std::vector<std::string>& names, std::vector<std::string>& values,
                  const std::vector<std::string>& excluded, int max_count, const char* sub);
  // Removes exactly the form file ("temp" or "temp.<sub>") and, for a sub
  // name, the directory <sub> of the user's temporary directory: never
  // another pending form that shares the prefix, nor a store's backup.
  // 0, kNoOwner (no user id, bad sub name) or kRemoveFailed.
  int remove_matching(const char* user_id, const char* sub);
  // Drops the pairs first .. end - 1 of the arrays.
  static void str_free_pairs(std::vector<std::string>& names, std::vector<std::string>& values, int first,
                             int end);

  int user_id() const { return user_id_; }
  const std::string& sub_name() const { return sub_; }
  void set_drop_empty(bool on) { drop_empty_ = on; }
  bool drop_empty() const { return drop_empty_; }

 protected:
  // Sets the owner and the sub name that path() uses.
  void set_target(const char* user_id, const char* sub);
  // The user's temporary directory under the data directory (kNoOwner as path).
  int temp_dir(std::string& out) const;

 private:
  int read_pairs(DataFile& file);

  const FormInput* source_ = nullptr;
  std::vector<std::string>* names_ = nullptr;
  std::vector<std::string>* values_ = nullptr;
  int user_id_ = 0;
  const std::vector<std::string>* excluded_ = nullptr;
  int max_count_ = 0;
  std::size_t initial_count_ = 0;
  bool drop_empty_ = true;
  std::string sub_;
};

class TempAttachRecord : public TempFormStore {
 public:
  TempAttachRecord() = default;

  // Empties the attachment list; the other members stay.
  void clear() override;
  // "dataonly", the attachments (references, or copies into the attachment
  // directory), then the pairs.
  int write_fields(DataFile& file) override;
  // "dataonly", the attachments (full paths when data only, else relative
  // to the attachment directory), then the pairs.
  int read_fields(DataFile& file) override;

  // The user's temporary directory, then "/" and the sub name unless it is
  // empty; the path's code on failure.
  int attach_dir(std::string& out) const;
  bool is_data_only() const { return dataonly_.as_int() == 1; }
  // An entry without the existence check (the list's codes).
  int add_attachment(std::string_view path, std::string_view display_name, std::string_view mime_type);
  // Sets the data-only mode and the list's source directory, then saves.
  int save_with_dir(const FormInput& pairs, const char* user_id, const char* source_dir, bool data_only,
                    const char* sub);
  // Loads the record (a missing one is fine), removes the attachment
  // directory, then remove_matching.
  int purge(const char* user_id, const char* sub);
  // A pending form with attachments is always purged.
  int remove(const char* user_id, const char* sub) override { return purge(user_id, sub); }
  // copy_to, then mirrors the attachment directory of from_sub onto that of
  // to_sub; kCopyFailed when the tree copy fails.
  int copy_record(const char* user_id, const char* from_sub, const char* to_sub);

  AttachmentList& attachments() { return attachments_; }
  const AttachmentList& attachments() const { return attachments_; }
  const IntegerValue& dataonly() const { return dataonly_; }

 private:
  IntegerValue dataonly_;
  AttachmentList attachments_;
  bool data_only_mode_ = false;
};

}  // namespace tlv
