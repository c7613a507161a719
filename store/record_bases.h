// Bases that many records share, between DataObject / DataObjectList and the
// concrete records: settings kept once for the system and optionally once
// per user, index records with a "_lastid" counter, lists that sort their
// members after loading, and records that carry attached files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/attachment_list.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

// A record key compared with an ASCII key, ASCII case ignored. A text
// holding a two-byte character never equals an ASCII key.
bool key_equals(const char* key, std::string_view ascii_key);

// Keys to find a record's fields by: each field's key is looked up by its
// size and first and last bytes, not compared with every key. The keys
// must differ from each other and outlive the table.
class KeyTable {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  explicit KeyTable(std::span<const std::string_view> keys);
  std::size_t size() const { return keys_.size(); }
  // The index of the key equal to `key`, or npos.
  std::size_t find(std::string_view key) const {
    if (keys_.size() >= kMaxKeys) return find_among_all(key);
    for (std::uint8_t i = head_[slot(key)]; i != 0; i = next_[i - 1]) {
      if (keys_[i - 1] == key) return i - 1;
    }
    return npos;
  }

 private:
  static constexpr std::size_t kMaxKeys = 255;  // more are compared one by one
  static std::size_t slot(std::string_view key) {
    const std::size_t first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
    const std::size_t last = key.empty() ? 0 : static_cast<unsigned char>(key.back());
    return (key.size() * 7 + first * 3 + last) & 63;
  }
  std::size_t find_among_all(std::string_view key) const;

  std::span<const std::string_view> keys_;
  std::uint8_t head_[64];        // 1 + the last key of each slot, 0 for none
  std::uint8_t next_[kMaxKeys];  // 1 + the key before it in its slot
};

// The text of the first field with each key in the file's current record,
// found in one walk over its fields: what get would store for that key.
// Null for a key the record lacks (and for every key without a current
// record). The keys must differ from each other; out has room for each.
void first_field_texts(const DataFile& file, std::span<const std::string_view> keys, std::span<const char*> out);
// The same with a table of the keys made once.
void first_field_texts(const DataFile& file, const KeyTable& keys, std::span<const char*> out);
// What get does with such a text: the value's setter, or 0 with the value
// unchanged when there was none.
inline int set_found(FieldValue& value, const char* text) { return text != nullptr ? value.set(text) : 0; }
// Both: each value gets the first field with its key, as get would set it.
template <std::size_t N>
void get_first_fields(const DataFile& file, const KeyTable& keys, FieldValue* const (&values)[N]) {
  const char* texts[N];
  first_field_texts(file, keys, texts);
  for (std::size_t i = 0; i < N; ++i) set_found(*values[i], texts[i]);
}

// A list's filter fields of one record at a time, as a new item would hold
// them after reading the record (a missing key leaves the new item's
// value): the filter then runs on these values before any item is made.
// What a value's setter makes of a text is kept for the distinct texts of
// each key (up to a bound), so that a filter over the same texts in many
// records (flags, numbers, dates) runs each setter once; and a value
// already holding what the next record gives is not stored again. For
// values whose state is their text alone, whose setter depends on nothing
// but the text and the value it starts from.
class FieldProbe {
 public:
  // keys: different keys; values: the probe's own values, of the item's
  // classes; fresh: the same values of a new item, which must outlive the
  // probe. All three the same size.
  FieldProbe(std::span<const std::string_view> keys, std::span<FieldValue* const> values,
             std::span<const FieldValue* const> fresh);
  // The values for the file's current record.
  void read(const DataFile& file);
  // The values for a record whose first text of each key is given (a view
  // without data for a key it lacks), in the order of the keys.
  void read(std::span<const std::string_view> texts);

 private:
  // The values for the texts found; `ended`: each is NUL-ended where it lies.
  void take(bool ended);

  static constexpr std::size_t kKept = 4096;  // texts kept per key

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Kept = std::unordered_map<std::string, FieldValue, TextHash, std::equal_to<>>;
  struct Key {
    FieldValue* value;
    const FieldValue* fresh;
    const FieldValue* holds = nullptr;  // what the value holds now, when known
    // Each text met, with what the setter made of it; the last ones met by
    // their size and first and last bytes, found without hashing.
    Kept kept;
    std::array<const Kept::value_type*, 16> recent{};
  };
  static const FieldValue* find(Key& k, std::string_view text);
  std::vector<std::string_view> names_;
  KeyTable table_;
  std::vector<Key> keys_;
  std::vector<const char*> texts_;
  std::vector<std::size_t> sizes_;
  std::string scratch_;  // a text given without its NUL, for the setter
};

// A settings record: the system's (no owner) or one user's. A user without
// a file of their own loads the system's values and, keeping the owner,
// saves into a file of their own.
class PagedListSetting : public DataObject {
 public:
  static constexpr int kDefaultRow = 100;
  static constexpr int kDefaultSave = 24;

  PagedListSetting();

  // "row" and "save", ASCII case ignored: a negative number is kept but
  // answers kNotAllowed; other keys -70.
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
  // kMissing when "_lastid" is missing or 0.
  int read_fields(DataFile& file) override;
  int write_fields(DataFile& file) override;
  // The number of fields of the index record.
  int index_item_count(DataFile& file) override;

  int set_owner(const char* text) { return owner_.set(text); }
  // Stores the second key of a two-key index; kMissingArgument for a class without one.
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
  // The record's attachment directory; kNoPath in the base.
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
