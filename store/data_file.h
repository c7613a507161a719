// One data file as a store opened it: the handle, the paths, and the file's
// records parsed into memory (fields, list sub-objects with their items), with
// a record cursor and field, sub-object and item cursors over the current
// record. Record classes read and write their fields through it; the reader
// and writer of data_format.h fill it from the file and write it back.
//
// A record also remembers where its bytes lie in the file as it is now
// (start and end offsets), so that one record can be rewritten in place and
// the records after it move, byte for byte, by the size change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "store/codes.h"
#include "store/packed_record.h"
#include "store/parse_filter.h"

namespace tlv {

class FieldValue;

// Runs f, answering kNoMemory when memory runs out: nothing throws across the
// library.
template <class F>
int no_throw(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// Ids, keys and sub-object names hold at most this many bytes.
inline constexpr std::size_t kDataNameMax = 63;
// A text cut to kDataNameMax bytes without splitting a two-byte character.
std::string cut_data_name(std::string_view text);

struct DataField {
  std::string key;
  std::string value;
  bool left_out = false;  // not written, but still counted and found by get
};

struct DataItem {
  std::string value;
  bool deleted = false;
};

// A list sub-object: a name (may be empty) and its "_item" values.
struct DataSubObject {
  std::string name;
  std::vector<DataItem> items;
};

using DataFieldList = std::pmr::vector<DataField>;
using DataSubObjectList = std::pmr::vector<DataSubObject>;

class DataRecord {
 public:
  DataRecord() = default;
  // Its fields and lists taking their memory from `memory`.
  explicit DataRecord(std::pmr::memory_resource* memory) : fields_(memory), subs_(memory) {}
  // A copy or a moved record keeps no bytes of its input: it may outlive it.
  // Lines still waiting are parsed first, which may throw std::bad_alloc.
  DataRecord(const DataRecord& other) { *this = other; }
  DataRecord(DataRecord&& other) { *this = std::move(other); }
  DataRecord& operator=(const DataRecord& other);
  DataRecord& operator=(DataRecord&& other);
  ~DataRecord() { drop_packed(); }

  std::string id;
  bool deleted = false;
  // [start, end) in the file as it is now: start is the first byte of the
  // "object" line, end the byte after the LF of the "end" line (the file's
  // length when the record has no "end"). start < 0: not in the file.
  std::int64_t start = -1;
  std::int64_t end = -1;
  bool in_file() const { return start >= 0; }

  // The fields and list sub-objects as separate texts, parsed from what the
  // reading kept at the first use of these. Taking them for change (the
  // non-const accessors) counts as a change of the record: its bytes as
  // read are written no more.
  const DataFieldList& fields() const {
    split();
    return fields_;
  }
  DataFieldList& fields() {
    split();
    clean_ = {};
    return fields_;
  }
  const DataSubObjectList& subs() const {
    split();
    return subs_;
  }
  DataSubObjectList& subs() {
    split();
    clean_ = {};
    return subs_;
  }

  // Reading without taking anything for change, and without parsing a
  // record kept as a reading found it any further: field i's key and value
  // (NUL-ended at value.data() + value.size()), list s's name and items.
  std::size_t field_count() const {
    settle();
    return packed() ? packed_->field_count() : fields_.size();
  }
  std::string_view field_key(std::size_t i) const {
    return packed() ? packed_->key(i) : std::string_view(fields_[i].key);
  }
  std::string_view field_value(std::size_t i) const {
    return packed() ? packed_->value(i) : std::string_view(fields_[i].value);
  }
  const char* field_text(std::size_t i) const { return packed() ? packed_->value_text(i) : fields_[i].value.c_str(); }
  // The first field with the key (as stored, cut already); field_count()
  // when there is none.
  std::size_t find_field(std::string_view key) const;
  bool field_left_out(std::size_t i) const { return !packed() && fields_[i].left_out; }
  std::size_t sub_count() const {
    settle();
    return packed() ? packed_->sub_count() : subs_.size();
  }
  std::string_view sub_name(std::size_t s) const {
    return packed() ? packed_->sub_name(s) : std::string_view(subs_[s].name);
  }
  std::size_t item_count(std::size_t s) const { return packed() ? packed_->item_count(s) : subs_[s].items.size(); }
  std::string_view item_value(std::size_t s, std::size_t j) const {
    return packed() ? packed_->item(s, j) : std::string_view(subs_[s].items[j].value);
  }
  const char* item_text(std::size_t s, std::size_t j) const {
    return packed() ? packed_->item_text(s, j) : subs_[s].items[j].value.c_str();
  }
  bool item_deleted(std::size_t s, std::size_t j) const { return !packed() && subs_[s].items[j].deleted; }

  // Frees the fields and lists, and any lines not yet parsed; the record
  // stays, with nothing in it.
  void release();
  // A record as new: no id, nothing in it, no place in a file.
  void reset();
  // True while the record's lines wait for their first use.
  bool waiting() const { return !held_.empty(); }
  // Those lines (after its "object" line, to its "end" line) in the
  // DataFile's copy of its input; empty once parsed.
  std::string_view waiting_lines() const { return held_; }
  // True while the record is kept as the reading found it (one block).
  bool kept_as_read() const { return packed(); }
  // The record's bytes as read when the writer would give exactly those
  // bytes for it and nothing changed since (the id is checked by the
  // writer); empty otherwise. They live in the DataFile's copy of its input.
  std::string_view clean_bytes() const { return clean_; }
  void mark_changed() { clean_ = {}; }

 private:
  friend struct DataFileReading;
  void settle() const {
    if (!held_.empty()) parse_held();
  }
  // Parses the held lines into one block (in the reader's file).
  void parse_held() const;
  bool packed() const { return packed_ != nullptr; }
  // The record as separate field texts, from its block or its held lines.
  void split() const {
    settle();
    if (packed()) split_packed();
  }
  void split_packed() const;
  // operator= of other; its id and separate texts are taken from `moved`
  // (other itself) when given.
  void assign(const DataRecord& other, DataRecord* moved);
  // Frees the block when the record owns it.
  void drop_packed() noexcept;
  // Takes a copy of `block` in the record's own memory.
  void copy_packed(const PackedRecord& block);

  mutable DataFieldList fields_;
  mutable DataSubObjectList subs_;
  std::string_view clean_;
  // The lines after the "object" line, in the DataFile's copy of its input,
  // while they are not parsed yet.
  mutable std::string_view held_;
  // The fields and lists as the reading found them, while they are read
  // from there (null once split into fields_ and subs_). The block stays
  // until release, since texts taken from it may still be in use.
  mutable const PackedRecord* packed_ = nullptr;
  mutable const PackedRecord* block_ = nullptr;
  mutable std::size_t block_bytes_ = 0;  // 0: not the record's to free
};

// What the reading found at the end of the file, for an append: how many
// "end" lines it still waited for (1 in a record, 2 in its sub-object) and
// the last line when no LF ends it (no reader takes such a line).
struct DataFileTail {
  bool known = false;         // false: the reading stopped early, at `resume`
  std::int64_t resume = 0;    // where a one-record read stopped (outside any record)
  std::int64_t length = 0;    // the file's length
  int open_depth = 0;
  std::string open_line;      // the unterminated last line, or empty
  std::int64_t open_line_at = 0;  // where the last line begins (the length when all are ended)
};

class DataFile;

// Told before a write changes a file held for update, so that whoever
// keeps the file's old bytes (the store's backup) saves them first.
class DataFileGuard {
 public:
  // Before bytes at offset `from` or after it change (a truncation there
  // too): 0 once the old bytes from there on are saved, else the failure,
  // and nothing may be written.
  virtual int before_write(DataFile& file, std::int64_t from) = 0;

 protected:
  ~DataFileGuard() = default;
};

class DataFile {
 public:
  // The records and their nodes take their memory from the file's reading
  // memory, given back all at once.
  using RecordList = std::pmr::list<DataRecord>;
  using RecordIt = RecordList::iterator;

  DataFile() = default;
  virtual ~DataFile() = default;
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // The file handle (closed when none) and the paths the store opened it by.
  // Taking the handle for use counts as a change of the file: the bytes of
  // the last whole read are no longer known to be the file's.
  platform::File& handle() {
    source_is_file_ = false;
    return handle_;
  }
  const platform::File& handle() const { return handle_; }
  // Whether the handle is open: a look that takes nothing for use.
  bool is_open() const { return handle_.is_open(); }
  void set_handle(platform::File&& file) {
    source_is_file_ = false;
    handle_ = std::move(file);
  }
  const std::string& data_path() const { return data_path_; }
  void set_data_path(std::string path) { data_path_ = std::move(path); }
  const std::string& backup_path() const { return backup_path_; }
  void set_backup_path(std::string path) { backup_path_ = std::move(path); }
  // Every write through the handle first calls before_write with the
  // lowest offset it changes; without a guard nothing is saved (tests).
  void set_guard(DataFileGuard* guard) { guard_ = guard; }
  int before_write(std::int64_t from) { return guard_ != nullptr ? guard_->before_write(*this, from) : 0; }

  // Frees every record, the sorted order and all filters, closes the handle
  // and empties both paths: the state of a new DataFile.
  void reset();
  // Frees every record, the sorted order, the highest id and what was learnt
  // of the file's end, keeping the handle, paths and filters: a reading
  // after it takes the file as it stands.
  void forget_records();

  // --- Operations a derived parser may override ---------------------------
  virtual void rewind();
  // 0 also when it moves past the last record; kMissing when none was current.
  virtual int next_record();
  // In sorted order once sorted (kMissing past the last entry), else next_record.
  virtual int next_sorted();
  virtual void rewind_sorted();
  virtual int record_count() const { return static_cast<int>(records_.size()); }
  // The integer reading of the current record's id; -1 when there is none.
  virtual int current_id() const;
  virtual bool current_field_is_lastid() const;
  // Finds the first field `key` of the current record, makes it current and
  // stores its text through value.set, returning that code. A missing key
  // leaves the value as it was, clears the current field and gives 0; kMissing
  // without a current record.
  virtual int get(std::string_view key, FieldValue& value);
  // The current field's integer reading; kMissing when there is none.
  virtual int current_field_int(int& out) const;
  // The current field's key, and its text through value.set; kMissing when none.
  virtual int current_field(std::string& key, FieldValue& value);
  // put of the value's text, dropped when empty.
  virtual int put_value(std::string_view key, const FieldValue& value);
  // As add_item_id, comparing texts byte by byte.
  virtual int add_item_text(std::string_view text, bool allow_duplicates, int* out = nullptr);
  // Sets the first field `key` of the current record to text, left out
  // exactly when text is empty and drop_if_empty is set; a missing key is
  // appended (nothing for an empty text with drop_if_empty). Without a
  // current record a record "1" is added first. The field becomes current.
  virtual int put(std::string_view key, std::string_view text, bool drop_if_empty);
  virtual int field_count() const;
  virtual void first_field();
  virtual void next_field();
  virtual void free_filters();
  // Builds the sorted order from the sort keys; 0 with nothing sorted when
  // there is no record or no key; kNoMemory when memory runs out.
  virtual int sort_records();
  // Makes the first record with id `id` current and gives its position from
  // 1; with direction -1 the record before it becomes current and that
  // position is given (0, first record current, when it is the first). kMissing
  // when no record has the id; an empty id walks past the end and gives the
  // record count.
  virtual int find_record(std::string_view id, int direction);
  // Moves the current record (position p) to right after the record that
  // stood at p + delta; to the front when that is 0 or less, to the end when
  // it lies past the end. It stays current. kMissing without a current record.
  virtual int move_record(int delta);

  // --- Records --------------------------------------------------------------
  // Adds a record with the id cut to 63 bytes: at the front, or right after
  // the current record, or after the last one when none is current. It
  // becomes current and raises the highest id (sets it, into an empty file).
  int add_record(std::string_view id, bool at_front = false);
  // Makes the first record whose id reads as `id` current and marks it
  // deleted; kNoCurrentRecord when the file holds no record, kMissing when none has the id.
  int mark_record_deleted(int id);
  void last_record();
  RecordIt current_record() { return cur_; }
  void set_current_record(RecordIt it) { select(it); }
  RecordIt no_record() { return records_.end(); }
  bool is_empty() const { return records_.empty(); }
  bool at_end() const { return cur_ == records_.end(); }
  // No current record, or it is marked deleted.
  bool current_deleted() const { return at_end() || cur_->deleted; }
  // Byte order of the current id against text (-1, 0, 1); -1 when none.
  int compare_current_id(std::string_view text) const;
  int highest_id() const { return highest_id_; }
  void raise_highest_id(int n) {
    if (n > highest_id_) highest_id_ = n;
  }
  DataRecord* current() { return at_end() ? nullptr : &*cur_; }
  const DataRecord* current() const { return at_end() ? nullptr : &*cur_; }
  // The records in file order. Add and remove records only through the
  // operations of this class.
  RecordList& records() { return records_; }
  const RecordList& records() const { return records_; }

  // --- Fields of the current record -----------------------------------------
  // put of n as "%d", dropped when empty.
  int put_int(std::string_view key, int n);
  bool fields_done() const { return field_ == kNone; }
  // No current field, or it is left out.
  bool field_dropped() const;
  // The current field's key and text ("" when none).
  std::string_view current_field_key() const;
  std::string_view current_field_text() const;
  // The reader's steps: a new last field with the key cut to 63 bytes (kNoCurrentRecord
  // without a current record); the current field's value (kNoCurrentRecord without one);
  // the current field's value extended by an LF and text.
  int add_field(std::string_view key);
  // The same with the field's value in one step.
  int add_field(std::string_view key, std::string_view text);
  int set_field_value(std::string_view text);
  int append_continuation(std::string_view text);

  // --- Index records ------------------------------------------------------------
  // The first "_lastid" field's integer reading; 0 when there is none.
  int read_lastid() const;
  // Sets the first "_lastid" field to n, appended when there is none.
  int set_lastid(int n);
  // Appends a field "_item" with id; unless duplicates are allowed, a field
  // other than "_lastid" reading as the same integer is revived instead and
  // *out is 1 (0 when a field was appended).
  int add_item_id(int id, bool allow_duplicates, int* out = nullptr);
  // Among the fields other than "_lastid": the one at position `data` (from
  // 1) when by_position, else the first reading as `data`; erased when
  // `unlink`, else left out. Nothing found is no error.
  int delete_item(int data, bool by_position, bool unlink);
  // Leaves out, among the fields other than "_lastid", the one at the
  // position text reads as, or the first whose value is text.
  int remove_item_value(std::string_view text, bool by_position);

  // --- List sub-objects of the current record ----------------------------------
  // Appends an unnamed empty sub-object and makes it current.
  int add_sub_object();
  // Names the current sub-object (cut to 63 bytes); kNoCurrentItem when there is none.
  int set_sub_object_name(std::string_view name);
  // Makes the first sub-object `name` current; kNoSubObject when there is none.
  int select_sub_object(std::string_view name);
  // Removes every item of sub-object `name`; a missing one is no error.
  int clear_sub_object(std::string_view name);
  // Selects or appends sub-object `name` (adding record "1" to an empty
  // file), then the rule of add_item_id on its items.
  int add_sub_object_id(std::string_view name, int id, bool allow_duplicates, int* out = nullptr);
  // Selects or appends sub-object `name`, or works on the current one when
  // name is null (kNoCurrentRecord when none), then the rule of add_item_text.
  int add_sub_object_item(const char* name, std::string_view text, bool allow_duplicates,
                          int* out = nullptr);
  // Marks deleted the item at position `data` (from 1) or the first reading
  // as `data`; a missing sub-object or record is no error.
  int delete_sub_object_item(std::string_view name, int data, bool by_position);
  // Items of the current sub-object, deleted ones included.
  int sub_object_count() const;
  void first_sub_object();
  void next_sub_object();
  bool sub_objects_done() const { return sub_ == kNone; }
  const DataSubObject* current_sub_object() const;
  void first_item();
  void next_item();
  bool items_done() const { return item_ == kNone; }
  bool item_deleted() const;
  // The current item's integer reading, or its text through value.set;
  // kNoCurrentItem when there is no current item.
  int current_item_int(int& out) const;
  int current_item_into(FieldValue& value);
  // The current item's text; empty when there is none.
  std::string_view current_item_text() const;

  // --- Offsets --------------------------------------------------------------------
  int set_record_start(std::int64_t offset);
  int set_record_end(std::int64_t offset);
  // Where the current record's bytes start in the file now; for a record not
  // in the file, where it would go (after the nearest record before it that
  // is); -1 without a current record.
  std::int64_t record_write_offset() const;
  std::int64_t record_end_offset() const { return at_end() ? -1 : cur_->end; }
  // Moves the offsets of every record at or after `from` (except `except`)
  // by delta, after bytes were inserted or removed there.
  void shift_records(std::int64_t from, std::int64_t delta, RecordIt except);
  DataFileTail& tail() { return tail_; }
  const DataFileTail& tail() const { return tail_; }

  // --- Parse filters and sorting ----------------------------------------------------
  int add_field_filter(std::string_view name, bool include);
  bool field_wanted(std::string_view name) const { return filters_.fields.wanted(name); }
  int add_condition(std::string_view key, std::string_view value);
  int add_sort_key(std::string_view key, std::string_view direction);
  void set_record_skip(RecordSkip skip) { filters_.skip = std::move(skip); }
  void set_record_peek(RecordPeek peek) { filters_.peek = std::move(peek); }
  const ParseFilters& filters() const { return filters_; }
  // The id a one-record read asks for ("" for the whole file).
  void set_wanted_id(std::string_view id) { wanted_id_.assign(id); }
  const std::string& wanted_id() const { return wanted_id_; }
  // True when a one-record read left records of the file unread: a whole
  // rewrite would lose them.
  bool partial() const { return partial_; }
  void set_partial(bool on) { partial_ = on; }
  // True when a one-record read passes over a record with this "object"
  // line: another id (once cut to 63 bytes), or no id at all.
  bool id_filtered_out(std::string_view id, bool has_id) const;
  // At a record's "end": drops the current record (the last one read) when
  // the query conditions reject it, leaving no record current. 1 when
  // dropped, else 0.
  int apply_query_filter();
  // The same with the record skip, for a record of a whole reading.
  int apply_record_skip();
  bool is_sorted() const { return sorted_valid_; }
  const std::vector<RecordIt>& sorted_order() const { return sorted_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void select(RecordIt it);
  void forget_sort();
  // The current record, and whether it has the current field, sub-object
  // and item, for reading; taken for change, each marks the record changed.
  const DataRecord& cur() const { return *cur_; }
  bool has_field() const;
  bool has_sub() const;
  bool has_item() const;
  // The current sub-object as separate texts.
  const DataSubObject* cur_sub() const;
  DataField* field_for_change();
  DataSubObject* sub_for_change();
  // The current record, adding record "1" to a file that holds none; null
  // when the file holds records but none is current.
  DataRecord* record_for_add();
  DataSubObject* find_or_append_sub(std::string_view name);
  void erase_record(RecordIt it);
  // erase_record of a record just read: its node is kept for the next one.
  void drop_read_record(RecordIt it);

  friend struct DataFileReading;

  platform::File handle_;
  DataFileGuard* guard_ = nullptr;
  std::string backup_path_;
  std::string data_path_;
  int highest_id_ = 0;
  // The fields and lists of the records a whole read makes, given back all
  // at once by reset.
  std::pmr::monotonic_buffer_resource read_memory_;
  RecordList records_{&read_memory_};
  // Nodes of records a reading dropped, for the next records read.
  RecordList spare_{&read_memory_};
  RecordIt cur_ = records_.end();
  std::size_t field_ = kNone;
  std::size_t sub_ = kNone;
  std::size_t item_ = kNone;
  std::vector<RecordIt> sorted_;
  std::size_t sorted_pos_ = 0;
  bool sorted_valid_ = false;
  ParseFilters filters_;
  std::string wanted_id_;
  bool partial_ = false;
  DataFileTail tail_;
  // The whole input of the last whole read, which clean records point into,
  // and whether the file still holds exactly those bytes from offset 0.
  std::unique_ptr<char[]> source_;
  bool source_is_file_ = false;
};

}  // namespace tlv
