/*
 * Holds the records of one data file in memory and looks up and edits them through cursors.
 * Selecting a record clears the field, sub-object and item cursors, and later calls work on
 * whatever the cursors point at. Lookups go through the const cur(), which can serve them from a
 * record's packed block; taking fields() or subs() through cur_ splits that block into separate
 * texts and gives up the record's bytes as read, so several functions search first and take for
 * change after a match. Adding or removing a record drops the sorted order, which is a list of
 * record iterators. Where no_throw wraps a body, running out of memory comes back as kNoMemory.
 */
#include "store/data_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "store/codes.h"
#include "store/field_value.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr std::string_view kLastId = "_lastid";
constexpr std::string_view kItem = "_item";

int reading(const std::string& text) { return int_reading(text.c_str()); }

void set_out(int* out, int v) {
  if (out != nullptr) *out = v;
}

// Fields and items carry their removal mark under different names; these overloads let
// revive_or_append treat both alike.
void revive(DataField& f) { f.left_out = false; }
void revive(DataItem& i) { i.deleted = false; }

// Unless duplicates are allowed, revives the first entry that is the same
// (*out 1); else appends `fresh` (*out 0). The index of the entry touched.
template <class List, class Same, class Entry>
std::size_t revive_or_append(List& list, bool allow_duplicates, Same same, Entry fresh, int* out) {
  if (!allow_duplicates) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // An entry that was not removed matches too, so *out 1 means "was there already", whether or
      // not it had to be revived.
      if (same(list[i])) {
        revive(list[i]);
        set_out(out, 1);
        return i;
      }
    }
  }
  // If this throws, *out has not been written and the list is as before.
  list.push_back(std::move(fresh));
  set_out(out, 0);
  return list.size() - 1;
}

// Index of the entry at 1-based `position` among the fields that are not
// "_lastid", or of the first such field whose value reads as `data`.
std::size_t find_index_entry(const DataRecord& record, int data, bool by_position) {
  int position = 0;
  // field_count comes before any field_key or field_value: it parses lines still waiting, which
  // those two do not do themselves.
  const std::size_t n = record.field_count();
  for (std::size_t i = 0; i < n; ++i) {
    if (record.field_key(i) == kLastId) continue;
    ++position;
    // With the fields _lastid=7, _item=4, _item=9, position 2 and value 9 both give index 2.
    // Fields left out are still counted and matched, so leaving one out does not renumber the
    // rest. A position of 0 or less matches nothing and ends in n, the "not found" answer.
    if (by_position ? position == data : int_reading(record.field_value(i)) == data) return i;
  }
  return n;
}

}  // namespace

DataRecord& DataRecord::operator=(const DataRecord& other) {
  if (this != &other) assign(other, nullptr);
  return *this;
}

DataRecord& DataRecord::operator=(DataRecord&& other) {
  if (this != &other) {
    assign(other, &other);
    // The id, and perhaps the texts, have been taken from the other record, so its bytes as read
    // no longer describe it.
    other.clean_ = {};
  }
  return *this;
}

void DataRecord::assign(const DataRecord& other, DataRecord* moved) {
  // Waiting lines are views into the other DataFile's input, so they are parsed before anything is
  // taken over. A throw here leaves this record untouched.
  other.settle();
  held_ = {};
  id = moved != nullptr ? std::move(moved->id) : other.id;
  deleted = other.deleted;
  start = other.start;
  end = other.end;
  if (other.packed()) {
    // The block may lie in the other record's file: it is copied.
    copy_packed(*other.packed_);
    fields_.clear();
    subs_.clear();
  } else if (moved != nullptr) {
    drop_packed();
    // A pmr vector keeps its own memory resource on assignment. When the two records use different
    // resources, the entries are moved one by one into this record's memory instead of the buffer
    // changing hands.
    fields_ = std::move(moved->fields_);
    subs_ = std::move(moved->subs_);
  } else {
    drop_packed();
    fields_ = other.fields_;
    subs_ = other.subs_;
  }
  // The other record's clean bytes lie in its DataFile's input, which this record may outlive, so
  // they are not carried over.
  clean_ = {};
}

void DataRecord::copy_packed(const PackedRecord& block) {
  std::pmr::memory_resource* memory = fields_.get_allocator().resource();
  // The new block is allocated before the old one is dropped, so a throw leaves the record with
  // what it had. The copy is a plain memcpy of bytes() bytes, which means a PackedRecord has to
  // stay valid at another address.
  void* to = memory->allocate(block.bytes(), alignof(PackedRecord));
  std::memcpy(to, &block, block.bytes());
  drop_packed();
  packed_ = block_ = static_cast<const PackedRecord*>(to);
  // A size other than 0 marks the block as the record's own; drop_packed passes the same size and
  // alignment back to the resource.
  block_bytes_ = block.bytes();
}

// Forgets the block in either case but frees it just when block_bytes_ is set. A block with size 0
// belongs to someone else's memory, and freeing it here would be wrong.
void DataRecord::drop_packed() noexcept {
  if (block_ != nullptr && block_bytes_ != 0) {
    fields_.get_allocator().resource()->deallocate(const_cast<PackedRecord*>(block_), block_bytes_,
                                                   alignof(PackedRecord));
  }
  packed_ = block_ = nullptr;
  block_bytes_ = 0;
}

// Const because it changes the form of the record, not its content. Everything is built in local
// lists and swapped in at the end, so a throw halfway leaves the record packed and readable.
void DataRecord::split_packed() const {
  const PackedRecord& block = *packed_;
  // The locals use the same memory resources as the members, since swapping pmr vectors with
  // unequal resources is undefined.
  DataFieldList fields(fields_.get_allocator());
  DataSubObjectList subs(subs_.get_allocator());
  fields.reserve(block.field_count());
  for (std::size_t i = 0; i < block.field_count(); ++i) {
    fields.push_back(DataField{std::string(block.key(i)), std::string(block.value(i)), false});
  }
  subs.reserve(block.sub_count());
  for (std::size_t s = 0; s < block.sub_count(); ++s) {
    DataSubObject& sub = subs.emplace_back();
    sub.name = block.sub_name(s);
    sub.items.reserve(block.item_count(s));
    for (std::size_t j = 0; j < block.item_count(s); ++j) sub.items.push_back(DataItem{std::string(block.item(s, j)), false});
  }
  fields_.swap(fields);
  subs_.swap(subs);
  packed_ = nullptr;
}

std::size_t DataRecord::find_field(std::string_view key) const {
  // While lines are waiting, packed() is false and fields_ is empty, so without this step every
  // key would seem to be missing.
  settle();
  if (packed()) return packed_->find_key(key);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].key == key) return i;
  }
  return fields_.size();
}

void DataRecord::reset() {
  release();
  id.clear();
  deleted = false;
  start = end = -1;
}

void DataRecord::release() {
  held_ = {};
  clean_ = {};
  drop_packed();
  // Swapping with an empty list gives the capacity back to the resource, where clear() would keep
  // it. The temporary takes the same allocator, as the swap requires.
  DataFieldList(fields_.get_allocator()).swap(fields_);
  DataSubObjectList(subs_.get_allocator()).swap(subs_);
}

std::string cut_data_name(std::string_view text) {
  if (text.size() <= kDataNameMax) return std::string(text);  // nothing to cut
  // A text of 63 bytes has already returned whole. A longer one, say 200 bytes, is brought down to
  // 64 first: a short copy, yet still over the limit, so sjis_truncate has the final cut to make.
  std::string out(text.substr(0, kDataNameMax + 1));
  sjis_truncate(out, kDataNameMax);
  return out;
}

void DataFile::reset() {
  forget_records();
  filters_.clear();
  handle_.close();
  // The guard is not owned. After this, before_write answers 0 without saving anything until
  // set_guard is called again.
  guard_ = nullptr;
  backup_path_.clear();
  data_path_.clear();
  wanted_id_.clear();
}

// The order matters. The cursor leaves the records before they go, both lists are cleared before
// read_memory_ is released because their nodes live there and the destructors must still free
// texts held elsewhere, and source_ goes after the records whose views point into it.
void DataFile::forget_records() {
  select(records_.end());
  records_.clear();
  spare_.clear();
  read_memory_.release();
  source_.reset();
  source_is_file_ = false;
  forget_sort();
  highest_id_ = 0;
  partial_ = false;
  tail_ = DataFileTail{};
}

// The inner cursors are plain indexes into one record, so a kept one would point at an unrelated
// entry of the next. Selecting the record that is already current clears them as well.
void DataFile::select(RecordIt it) {
  cur_ = it;
  field_ = sub_ = item_ = kNone;
}

void DataFile::forget_sort() {
  sorted_.clear();
  sorted_pos_ = 0;
  sorted_valid_ = false;
}

// kNone is the largest size_t, so the comparison rejects "no field" too. Calling field_count here
// also parses waiting lines, which makes the field reads after a true answer valid.
bool DataFile::has_field() const { return !at_end() && field_ < cur().field_count(); }
bool DataFile::has_sub() const { return !at_end() && sub_ < cur().sub_count(); }
bool DataFile::has_item() const { return has_sub() && item_ < cur().item_count(sub_); }
// Splits a packed record into separate texts, but through the const accessor, so its clean bytes
// are kept.
const DataSubObject* DataFile::cur_sub() const { return has_sub() ? &cur().subs()[sub_] : nullptr; }
// The record counts as changed as soon as this finds a field, even if the caller then writes the
// same text. The pointer lasts until the field list grows or shrinks.
DataField* DataFile::field_for_change() { return has_field() ? &cur_->fields()[field_] : nullptr; }
DataSubObject* DataFile::sub_for_change() { return has_sub() ? &cur_->subs()[sub_] : nullptr; }

// --- Record cursor ---------------------------------------------------------------

void DataFile::rewind() { select(records_.begin()); }

int DataFile::next_record() {
  if (at_end()) return kMissing;
  select(std::next(cur_));
  return 0;
}

// The two orders report the end differently. Starting on the first of two records, unsorted calls
// give 0, 0, kMissing, while sorted calls give 0, kMissing. sorted_pos_ moves apart from cur_:
// after find_record, the next call goes on from the last sorted place and not from the record
// found.
int DataFile::next_sorted() {
  if (!sorted_valid_) return next_record();
  if (at_end()) return kMissing;
  ++sorted_pos_;
  if (sorted_pos_ >= sorted_.size()) {
    select(records_.end());
    return kMissing;
  }
  select(sorted_[sorted_pos_]);
  return 0;
}

void DataFile::rewind_sorted() {
  if (!sorted_valid_) {
    rewind();
    return;
  }
  sorted_pos_ = 0;
  select(sorted_.empty() ? records_.end() : sorted_[0]);
}

int DataFile::current_id() const { return at_end() ? -1 : reading(cur_->id); }

bool DataFile::current_field_is_lastid() const { return has_field() && cur().field_key(field_) == kLastId; }

void DataFile::last_record() { select(records_.empty() ? records_.end() : std::prev(records_.end())); }

int DataFile::compare_current_id(std::string_view text) const {
  // The same answer as for a smaller id; at_end tells the two apart.
  if (at_end()) return -1;
  int c = std::string_view(cur_->id).compare(text);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// With ids "4", "7", "9": "7" gives 2, "7" with direction -1 selects "4" and gives 1, "4" with -1
// stays on "4" and gives 0, and an empty id gives 3 with no record current. Ids are compared as
// text, so "07" does not find "7". A miss also leaves no record current.
int DataFile::find_record(std::string_view id, int direction) {
  rewind();
  if (id.empty()) {
    select(records_.end());
    return record_count();
  }
  int position = 1;
  for (RecordIt it = records_.begin(); it != records_.end(); ++it, ++position) {
    if (it->id != id) continue;
    if (direction == -1) {
      if (it == records_.begin()) {
        select(it);
        return 0;
      }
      select(std::prev(it));
      return position - 1;
    }
    select(it);
    return position;
  }
  select(records_.end());
  return kMissing;
}

// In A B C D with C current (p = 3), delta -2 gives target 1 and A C B D. Delta -1 gives target 2,
// right after B, where C already stands, so moving up one place takes -2 and moving down one takes
// 1. splice relinks the node, so cur_, the inner cursors and the sorted iterators stay valid.
int DataFile::move_record(int delta) {
  if (at_end()) return kMissing;
  if (delta == 0) return 0;
  int count = record_count();
  int p = static_cast<int>(std::distance(records_.begin(), cur_)) + 1;
  long target = static_cast<long>(p) + delta;
  RecordIt moving = cur_;
  if (target <= 0) {
    records_.splice(records_.begin(), records_, moving);
  } else if (target >= count) {
    records_.splice(records_.end(), records_, moving);
  } else {
    RecordIt after = std::next(records_.begin(), target - 1);
    records_.splice(std::next(after), records_, moving);
  }
  return 0;
}

// --- Records ------------------------------------------------------------------------

int DataFile::add_record(std::string_view id, bool at_front) {
  return no_throw([&] {
    // This record's field lists use the default memory resource, although its list node will come
    // from read_memory_. Its offsets start at -1, so it is not in the file until they are set.
    DataRecord record;
    record.id = cut_data_name(id);
    // Read before the record is moved into the list, which takes its id along.
    int n = reading(record.id);
    bool was_empty = records_.empty();
    RecordIt where = at_front ? records_.begin() : (at_end() ? records_.end() : std::next(cur_));
    RecordIt it = records_.insert(where, std::move(record));
    // Into an empty file the new id replaces the highest id even when it is lower: a leftover 9
    // becomes 3 after adding "3". Added at the front, the same record would leave 9.
    if (was_empty && !at_front) {
      highest_id_ = n;
    } else {
      raise_highest_id(n);
    }
    forget_sort();
    select(it);
    return 0;
  });
}

int DataFile::mark_record_deleted(int id) {
  if (records_.empty()) return kNoCurrentRecord;
  for (RecordIt it = records_.begin(); it != records_.end(); ++it) {
    if (reading(it->id) == id) {
      select(it);
      it->deleted = true;
      // Setting the deleted flag does not touch clean_ the way fields() does; without this call
      // the record would still offer its bytes as read, as if nothing had changed.
      it->mark_changed();
      return 0;
    }
  }
  return kMissing;
}

void DataFile::erase_record(RecordIt it) {
  // erase invalidates the iterator, so the cursor has to leave the record first. highest_id_ is
  // not lowered.
  if (cur_ == it) select(records_.end());
  records_.erase(it);
  forget_sort();
}

void DataFile::drop_read_record(RecordIt it) {
  if (cur_ == it) select(records_.end());
  it->reset();
  // A monotonic resource does not reuse what is freed, so the emptied node is kept instead of
  // erased. Splicing between the lists is allowed because both use read_memory_.
  spare_.splice(spare_.end(), records_, it);
  forget_sort();
}

DataRecord* DataFile::record_for_add() {
  if (!at_end()) return &*cur_;
  if (!records_.empty()) return nullptr;
  if (add_record("1") != 0) return nullptr;
  return &*cur_;
}

// --- Fields -------------------------------------------------------------------------

int DataFile::get(std::string_view key, FieldValue& value) {
  if (at_end()) return kMissing;
  // Declared out here because key becomes a view of it and has to stay valid for the search below.
  std::string cut;
  if (key.size() > kDataNameMax) key = cut = cut_data_name(key);  // as put stores it
  const DataRecord& r = cur();
  if (const std::size_t i = r.find_field(key); i < r.field_count()) {
    field_ = i;
    return value.set(r.field_text(i));
  }
  field_ = kNone;
  return 0;
}

int DataFile::current_field_int(int& out) const {
  if (!has_field()) return kMissing;
  out = int_reading(cur().field_value(field_));
  return 0;
}

int DataFile::current_field(std::string& key, FieldValue& value) {
  if (!has_field()) return kMissing;
  int rc = no_throw([&] {
    key = cur().field_key(field_);
    return 0;
  });
  return rc != 0 ? rc : value.set(cur().field_text(field_));
}

int DataFile::put_value(std::string_view key, const FieldValue& value) {
  return put(key, value.c_str(), true);
}

// A number has at least one digit, so the drop flag has no effect here.
int DataFile::put_int(std::string_view key, int n) { return put(key, std::to_string(n), true); }

int DataFile::put(std::string_view key, std::string_view text, bool drop_if_empty) {
  return no_throw([&] {
    // Unlike record_for_add, this adds record "1" even when the file holds other records and none
    // is current, and also when the text turns out to be dropped below.
    if (at_end() && add_record("1") != 0) return kNoMemory;
    std::string name = cut_data_name(key);
    const DataRecord& found = cur();
    // An existing field given "" with drop_if_empty stays in the list, empty and left out, and a
    // later put of "6" brings it back. A missing one is not created.
    const bool left_out = text.empty() && drop_if_empty;
    for (std::size_t i = 0, n = found.field_count(); i < n; ++i) {
      if (found.field_key(i) == name) {
        // The same text again changes nothing: the record stays as read.
        if (found.field_value(i) != text || found.field_left_out(i) != left_out) {
          // This may split the block, which keeps the order of the fields, so the index found in
          // the block is also right here.
          DataField& f = cur_->fields()[i];
          f.value.assign(text);
          f.left_out = left_out;
        }
        field_ = i;
        return 0;
      }
    }
    if (left_out) {
      field_ = kNone;
      return 0;
    }
    DataFieldList& fields = cur_->fields();
    fields.push_back(DataField{std::move(name), std::string(text), false});
    field_ = fields.size() - 1;
    return 0;
  });
}

int DataFile::field_count() const { return at_end() ? 0 : static_cast<int>(cur().field_count()); }

void DataFile::first_field() { field_ = at_end() || cur().field_count() == 0 ? kNone : 0; }

void DataFile::next_field() {
  // Without this check, ++ on kNone would wrap to 0 and start again at the first field.
  if (field_ == kNone) return;
  ++field_;
  if (at_end() || field_ >= cur().field_count()) field_ = kNone;
}

bool DataFile::field_dropped() const { return !has_field() || cur().field_left_out(field_); }

std::string_view DataFile::current_field_key() const {
  return has_field() ? cur().field_key(field_) : std::string_view();
}

// The view points into the record's block or its field, so it has to be used before that text is
// changed or the record released.
std::string_view DataFile::current_field_text() const {
  return has_field() ? cur().field_value(field_) : std::string_view();
}

int DataFile::add_field(std::string_view key) { return add_field(key, std::string_view()); }

// Does not look for an existing key: adding the same key twice gives two fields, of which get
// finds the first.
int DataFile::add_field(std::string_view key, std::string_view text) {
  if (at_end()) return kNoCurrentRecord;
  return no_throw([&] {
    DataFieldList& fields = cur_->fields();
    DataField& f = fields.emplace_back();
    try {
      if (key.size() <= kDataNameMax) {
        f.key.assign(key);
      } else {
        f.key = cut_data_name(key);
      }
      f.value.assign(text);
    } catch (const std::bad_alloc&) {
      // The field was appended before its texts were filled in; removing it keeps a half-filled
      // field out of the record.
      fields.pop_back();
      throw;
    }
    field_ = fields.size() - 1;
    return 0;
  });
}

int DataFile::set_field_value(std::string_view text) {
  DataField* f = field_for_change();
  if (f == nullptr) return kNoCurrentRecord;
  return no_throw([&] {
    // left_out is not touched: a field that was left out stays so with its new value.
    f->value.assign(text);
    return 0;
  });
}

int DataFile::append_continuation(std::string_view text) {
  DataField* f = field_for_change();
  if (f == nullptr) return kNoCurrentRecord;
  return no_throw([&] {
    // Reserving first means the two appends cannot fail halfway and leave a lone LF. For "ab" and
    // "cd" it asks for 5 bytes. The text must not lie in this same value, since reserve may move
    // it.
    f->value.reserve(f->value.size() + 1 + text.size());
    f->value += '\n';
    f->value.append(text);
    return 0;
  });
}

// --- Index records ----------------------------------------------------------------

int DataFile::read_lastid() const {
  if (at_end()) return 0;
  const DataRecord& r = cur();
  for (std::size_t i = 0, n = r.field_count(); i < n; ++i) {
    if (r.field_key(i) == kLastId) return int_reading(r.field_value(i));
  }
  return 0;
}

int DataFile::set_lastid(int n) {
  return no_throw([&] {
    DataRecord* r = record_for_add();
    if (r == nullptr) return kNoCurrentRecord;
    // Goes through fields() at once, so the record counts as changed even when n is the number
    // already stored. The current field stays where it was.
    for (DataField& f : r->fields()) {
      if (f.key == kLastId) {
        f.value = std::to_string(n);
        f.left_out = false;
        return 0;
      }
    }
    r->fields().push_back(DataField{std::string(kLastId), std::to_string(n), false});
    return 0;
  });
}

int DataFile::add_item_id(int id, bool allow_duplicates, int* out) {
  return no_throw([&] {
    DataRecord* r = record_for_add();
    if (r == nullptr) return kNoCurrentRecord;
    // The counter is skipped: with _lastid=5, adding id 5 has to append an entry and not take the
    // counter for one. Any other key counts, not just "_item".
    auto same = [&](const DataField& f) { return f.key != kLastId && reading(f.value) == id; };
    field_ = revive_or_append(r->fields(), allow_duplicates, same,
                              DataField{std::string(kItem), std::to_string(id), false}, out);
    return 0;
  });
}

int DataFile::add_item_text(std::string_view text, bool allow_duplicates, int* out) {
  return no_throw([&] {
    DataRecord* r = record_for_add();
    if (r == nullptr) return kNoCurrentRecord;
    auto same = [&](const DataField& f) { return f.key != kLastId && f.value == text; };
    field_ = revive_or_append(r->fields(), allow_duplicates, same,
                              DataField{std::string(kItem), std::string(text), false}, out);
    return 0;
  });
}

int DataFile::delete_item(int data, bool by_position, bool unlink) {
  if (at_end()) return kNoCurrentRecord;
  // Searched through the const record, so finding nothing leaves the record as read.
  std::size_t i = find_index_entry(cur(), data, by_position);
  if (i == cur().field_count()) return 0;
  DataFieldList& fields = cur_->fields();
  if (unlink) {
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
    // Erasing shifts the later fields down by one, so the old index might name another field.
    // Leaving out keeps all positions, and the current field with them.
    field_ = kNone;
  } else {
    fields[i].left_out = true;
  }
  return 0;
}

int DataFile::remove_item_value(std::string_view text, bool by_position) {
  if (at_end()) return kNoCurrentRecord;
  const DataRecord& r = cur();
  const std::size_t n = r.field_count();
  std::size_t i = 0;
  if (by_position) {
    i = find_index_entry(r, int_reading(text), true);
  } else {
    while (i < n && (r.field_key(i) == kLastId || r.field_value(i) != text)) ++i;
  }
  if (i < n) cur_->fields()[i].left_out = true;
  return 0;
}

// --- List sub-objects --------------------------------------------------------------

int DataFile::add_sub_object() {
  return no_throw([&] {
    DataRecord* r = record_for_add();
    if (r == nullptr) return kNoCurrentRecord;
    r->subs().emplace_back();
    sub_ = r->subs().size() - 1;
    item_ = kNone;
    return 0;
  });
}

int DataFile::set_sub_object_name(std::string_view name) {
  DataSubObject* s = sub_for_change();
  if (s == nullptr) return kNoCurrentItem;
  return no_throw([&] {
    s->name = cut_data_name(name);
    return 0;
  });
}

int DataFile::select_sub_object(std::string_view name) {
  if (at_end()) return kNoSubObject;
  for (std::size_t i = 0, n = cur().sub_count(); i < n; ++i) {
    if (cur().sub_name(i) == name) {
      sub_ = i;
      item_ = kNone;
      return 0;
    }
  }
  return kNoSubObject;
}

int DataFile::clear_sub_object(std::string_view name) {
  if (at_end()) return 0;
  for (std::size_t i = 0, n = cur().sub_count(); i < n; ++i) {
    if (cur().sub_name(i) == name) {
      // A list that is already empty is not taken for change, so the record keeps its clean bytes.
      // The sub-object itself stays, with its name.
      if (cur().item_count(i) != 0) cur_->subs()[i].items.clear();
      if (sub_ == i) item_ = kNone;
      return 0;
    }
  }
  return 0;
}

// Needs a current record, which both callers make sure of; the result is then not null. The
// sub-object becomes current with no current item, and the record counts as changed even when the
// name was found.
DataSubObject* DataFile::find_or_append_sub(std::string_view name) {
  if (select_sub_object(name) == 0) return sub_for_change();
  cur_->subs().push_back(DataSubObject{cut_data_name(name), {}});
  sub_ = cur().subs().size() - 1;
  item_ = kNone;
  return sub_for_change();
}

int DataFile::add_sub_object_id(std::string_view name, int id, bool allow_duplicates, int* out) {
  return no_throw([&] {
    if (record_for_add() == nullptr) return kNoCurrentRecord;
    DataSubObject* s = find_or_append_sub(name);
    auto same = [&](const DataItem& i) { return reading(i.value) == id; };
    item_ = revive_or_append(s->items, allow_duplicates, same, DataItem{std::to_string(id), false}, out);
    return 0;
  });
}

int DataFile::add_sub_object_item(const char* name, std::string_view text, bool allow_duplicates,
                                  int* out) {
  if (at_end()) return kNoCurrentRecord;
  return no_throw([&] {
    // Null and "" differ: null means the current sub-object, "" the first one with an empty name,
    // appended when there is none.
    DataSubObject* s = name == nullptr ? sub_for_change() : find_or_append_sub(name);
    if (s == nullptr) return kNoCurrentRecord;
    auto same = [&](const DataItem& i) { return i.value == text; };
    item_ = revive_or_append(s->items, allow_duplicates, same, DataItem{std::string(text), false}, out);
    return 0;
  });
}

int DataFile::delete_sub_object_item(std::string_view name, int data, bool by_position) {
  // select_sub_object also moves the cursor, so the named list stays current after the call, with
  // no current item.
  if (at_end() || select_sub_object(name) != 0) return 0;
  const DataRecord& r = cur();
  for (std::size_t i = 0, n = r.item_count(sub_); i < n; ++i) {
    if (by_position ? static_cast<int>(i) + 1 == data : int_reading(r.item_value(sub_, i)) == data) {
      // Marked items keep their place and still match, so positions do not change and a second
      // call with the same data hits the same item.
      sub_for_change()->items[i].deleted = true;
      break;
    }
  }
  return 0;
}

int DataFile::sub_object_count() const { return has_sub() ? static_cast<int>(cur().item_count(sub_)) : 0; }

void DataFile::first_sub_object() {
  sub_ = at_end() || cur().sub_count() == 0 ? kNone : 0;
  item_ = kNone;
}

void DataFile::next_sub_object() {
  item_ = kNone;
  if (sub_ == kNone) return;
  ++sub_;
  if (at_end() || sub_ >= cur().sub_count()) sub_ = kNone;
}

const DataSubObject* DataFile::current_sub_object() const { return cur_sub(); }

void DataFile::first_item() { item_ = has_sub() && cur().item_count(sub_) != 0 ? 0 : kNone; }

void DataFile::next_item() {
  if (item_ == kNone) return;
  ++item_;
  if (!has_item()) item_ = kNone;
}

bool DataFile::item_deleted() const { return !has_item() || cur().item_deleted(sub_, item_); }

int DataFile::current_item_int(int& out) const {
  if (!has_item()) return kNoCurrentItem;
  out = int_reading(cur().item_value(sub_, item_));
  return 0;
}

int DataFile::current_item_into(FieldValue& value) {
  if (!has_item()) return kNoCurrentItem;
  return value.set(cur().item_text(sub_, item_));
}

std::string_view DataFile::current_item_text() const {
  return has_item() ? cur().item_value(sub_, item_) : std::string_view();
}

// --- Offsets ----------------------------------------------------------------------------

int DataFile::set_record_start(std::int64_t offset) {
  if (at_end()) return kNoCurrentRecord;
  // An offset says where the record lies, not what it holds, so the clean bytes are kept.
  cur_->start = offset;
  return 0;
}

int DataFile::set_record_end(std::int64_t offset) {
  if (at_end()) return kNoCurrentRecord;
  cur_->end = offset;
  return 0;
}

std::int64_t DataFile::record_write_offset() const {
  if (at_end()) return -1;
  if (cur_->in_file()) return cur_->start;
  // A reverse iterator made from cur_ starts at the record before it. With A at [0, 40), a new B
  // and then C at [40, 90), B gets A's end, 40; a new record ahead of A gets 0.
  for (auto it = std::make_reverse_iterator(RecordList::const_iterator(cur_)); it != records_.rend();
       ++it) {
    if (it->in_file()) return it->end;
  }
  return 0;
}

// from is inclusive. When a record at [40, 90) grows by 10, a call with from 90 moves the one at
// 90 to 100. When a new record is put at 40, the old one at 40 has to move and the new one must
// not, which is what except is for. Records not in the file keep their negative start.
void DataFile::shift_records(std::int64_t from, std::int64_t delta, RecordIt except) {
  if (delta == 0) return;
  for (RecordIt it = records_.begin(); it != records_.end(); ++it) {
    if (it == except || !it->in_file() || it->start < from) continue;
    it->start += delta;
    it->end += delta;
  }
}

}  // namespace tlv
