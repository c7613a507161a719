// Bases that many records share, between DataObject / DataObjectList and the
// concrete records: settings kept once for the system and optionally once
// per user, index records with a "_lastid" counter, lists that sort their
// members after loading, and records that carry attached files.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "store/attachment_list.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

// A record key compared with an ASCII key, ASCII case ignored. A text
// holding a two-byte character never equals an ASCII key.
bool key_equals(const char* key, std::string_view ascii_key);

// The text of the first field with each key in the file's current record,
// found in one walk over its fields: what get would store for that key.
// Null for a key the record lacks (and for every key without a current
// record). The keys must differ from each other; out has room for each.
void first_field_texts(const DataFile& file, std::span<const std::string_view> keys, std::span<const char*> out);
// What get does with such a text: the value's setter, or 0 with the value
// unchanged when there was none.
inline int set_found(FieldValue& value, const char* text) { return text != nullptr ? value.set(text) : 0; }
// Both: each value gets the first field with its key, as get would set it.
template <std::size_t N>
void get_first_fields(const DataFile& file, const std::string_view (&keys)[N], FieldValue* const (&values)[N]) {
  const char* texts[N];
  first_field_texts(file, keys, texts);
  for (std::size_t i = 0; i < N; ++i) set_found(*values[i], texts[i]);
}

// A settings record: the system's (no owner) or one user's. A user without
// a file of their own loads the system's values and, keeping the owner,
// saves into a file of their own.
class PagedListSetting : public DataObject {
 public:
  static constexpr int kDefaultRow = 100;
  static constexpr int kDefaultSave = 24;

  PagedListSetting();

  // "row" and "save", ASCII case ignored: a negative number is kept but
  // answers -10007; other keys -70.
  int set_field(const char* key, const char* text) override;
  // The owner's record; when its file is missing and an owner is set, the
  // system's record, the owner kept.
  int load() override;
  // row 100, save 24; the owner stays.
  void clear() override;
  // "row"; "save" only in the system record.
  int write_fields(DataFile& file) override;
  // "row" and "save"; a missing key keeps the default. Always 0.
  int read_fields(DataFile& file) override;

  // Sets the owner user id through its setter.
  int setting_set_user_id(const char* text) { return owner_.set(text); }
  const IdValue& owner() const { return owner_; }
  bool is_system_record() const { return owner_.as_int() == 0; }
  // The rows a list page shows, and the keeping period (system record only).
  IntegerValue& row_value() { return row_; }
  IntegerValue& keep_period() { return save_; }

 private:
  IntegerValue row_;
  IntegerValue save_;
  IdValue owner_;
};

// An index record "1" that keeps the last id it gave out as "_lastid".
// Derived indexes name the file and may keep a second key.
class LastIdIndex : public DataObjectList {
 public:
  // -110 when "_lastid" is missing or 0.
  int read_fields(DataFile& file) override;
  int write_fields(DataFile& file) override;
  // The number of fields of the index record.
  int index_item_count(DataFile& file) override;

  int set_owner(const char* text) { return owner_.set(text); }
  // Stores the second key of a two-key index; -99 for a class without one.
  int index_set_second_key(const char* text);

  const IdValue& counter() const { return counter_; }
  int set_counter(const char* text) { return counter_.set(text); }
  const FieldValue& owner() const { return owner_; }

 protected:
  virtual FieldValue* second_key_value() { return nullptr; }

 private:
  IdValue counter_;
  TextValue64 owner_;
};

// A list that sorts its members after loading with the comparison its class
// supplies; order "-1" is descending.
class SortedList : public DataObjectList {
 public:
  // The list's load, then the sort when a sort key is set and there are at
  // least two members.
  int load() override;
  // Ascending by compare, then reversed for order "-1"; nothing without a
  // comparison. Empty entries go last.
  virtual int sort();
  virtual int set_sort(const char* key, const char* order);
  // Whether the class supplies compare; the base supplies none.
  virtual bool has_comparison() const { return false; }
  // Below 0 when a sorts before b.
  virtual int compare(const DataObject& a, const DataObject& b) const;

  const FieldValue& sort_key() const { return sort_key_; }
  const FieldValue& order() const { return order_; }

 private:
  FieldValue sort_key_;
  FieldValue order_;
};

// A record with attached files, kept in the record directory that the
// derived class names.
class AttachedRecord : public DataObject {
 public:
  // With write_files: the list and the files copied into the attachment
  // directory; else with write_list: the list alone; else nothing.
  int write_fields(DataFile& file) override;
  // With the load-details flag only: the list, from the attachment
  // directory; a record without one is no error.
  int read_fields(DataFile& file) override;
  void clear() override;
  // The record's attachment directory; -58 in the base.
  virtual int attachment_dir(std::string& out) const;

  // With replace and an entry, the first entry is overwritten (all three
  // texts or none); else a new entry without the checks.
  int add_attachment(std::string_view path, std::string_view display_name, std::string_view mime_type,
                     bool replace);
  int set_attachment_dir(const char* text) { return attachments_.set_dir(text); }

  void set_write_files(bool on) { write_files_ = on; }
  bool write_files() const { return write_files_; }
  void set_write_list(bool on) { write_list_ = on; }
  bool write_list() const { return write_list_; }
  AttachmentList& attachments() { return attachments_; }
  const AttachmentList& attachments() const { return attachments_; }

 private:
  bool write_files_ = false;
  bool write_list_ = false;
  AttachmentList attachments_;
};

// Renumbers a list 1 to item_count() (asked anew before each id), then
// saves it through a store of its own, or removes its file when it holds no
// member. A missing file is no failure.
int renumber_and_save(DataObjectList& list, const std::function<int()>& item_count);

}  // namespace tlv
