/*
 * Finds record fields by key in one walk, works out filter values before an item exists, and
 * carries the load, save and sort steps that concrete records inherit. KeyTable turns a field's
 * key into an index; walk_keys uses it to fill an array of borrowed text pointers, from which
 * get_first_fields and FieldProbe set their values. The record classes hold only their own values:
 * DataStore and the base classes reach the files and call back into read_fields and write_fields.
 * Results are int codes with 0 for success.
 */
#include "store/record_bases.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/sjis.h"
#include "store/ascii_case.h"

namespace tlv {

bool key_equals(const char* key, std::string_view ascii_key) {
  return key != nullptr && ascii_equals_nocase(key, ascii_key);
}

// Chains are linked by index plus one, so that 0 can mean the end. The early return leaves next_
// unset, which is harmless because find then reads neither array.
KeyTable::KeyTable(std::span<const std::string_view> keys) : keys_(keys) {
  std::fill(std::begin(head_), std::end(head_), std::uint8_t{0});
  if (keys.size() >= kMaxKeys) return;  // find walks them all
  // Each key heads its slot's chain, the earlier ones after it.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // "k0k" and "k1k" both give 21 + 321 + 107 = 449, slot 1. As keys 0 and 1 they leave head 2,
    // next_[1] = 1 and next_[0] = 0, so find tries index 1, then index 0.
    std::uint8_t& head = head_[slot(keys[i])];
    next_[i] = head;
    head = static_cast<std::uint8_t>(i + 1);
  }
}

std::size_t KeyTable::find_among_all(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return i;
  }
  return npos;
}

namespace {

// Calls found(i, f) for the first field f of each key i, in field order,
// until found answers false. seen[i]: the text found for key i, or null.
template <class Found>
void walk_keys(const DataRecord& record, const KeyTable& keys, std::span<const char*> seen, Found found) {
  // The walk takes a non-null seen[i] as "already found", so seen must be all null at the start;
  // this is also what makes the first of several equal keys win.
  for (std::size_t f = 0, fields = record.field_count(); f < fields; ++f) {
    const std::size_t i = keys.find(record.field_key(f));
    if (i == KeyTable::npos || seen[i] != nullptr) continue;
    seen[i] = record.field_text(f);
    if (!found(i, f)) return;
  }
}

}  // namespace

void first_field_texts(const DataFile& file, const KeyTable& keys, std::span<const char*> out) {
  // Cleared before the early return, so a caller without a current record reads nulls and not old
  // pointers.
  std::fill(out.begin(), out.end(), nullptr);
  const DataRecord* record = file.current();
  if (record == nullptr || keys.size() == 0) return;
  std::size_t missing = keys.size();
  // Stops at the field that fills the last open key: with two keys found in fields 0 and 1, the
  // remaining fields are not looked up.
  walk_keys(*record, keys, out, [&](std::size_t, std::size_t) { return --missing != 0; });
}

void first_field_texts(const DataFile& file, std::span<const std::string_view> keys, std::span<const char*> out) {
  first_field_texts(file, KeyTable(keys), out);
}

// table_ keeps a span over names_, so names_ must stay declared before table_ and must not change
// afterwards. The characters of the keys still belong to the caller.
FieldProbe::FieldProbe(std::span<const std::string_view> keys, std::span<FieldValue* const> values,
                       std::span<const FieldValue* const> fresh)
    : names_(keys.begin(), keys.end()), table_(names_), texts_(keys.size(), nullptr), sizes_(keys.size(), 0) {
  keys_.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) keys_.push_back(Key{values[i], fresh[i], nullptr, {}});
}

// Looks in a 16-slot cache before hashing. The cached pointers stay good while the map grows,
// since unordered_map does not move its elements and none is erased here.
const FieldValue* FieldProbe::find(Key& k, std::string_view text) {
  // The flag texts "0" and "1" give 1 + 48 * 4 = 193 and 1 + 49 * 4 = 197, slots 1 and 5, so they
  // do not push each other out.
  const std::size_t slot =
      (text.size() + (text.empty() ? 0 : static_cast<unsigned char>(text.front()) * 3 +
                                              static_cast<unsigned char>(text.back()))) % k.recent.size();
  const Kept::value_type*& recent = k.recent[slot];
  if (recent != nullptr && recent->first == text) return &recent->second;
  const auto it = k.kept.find(text);
  if (it == k.kept.end()) return nullptr;
  recent = &*it;
  return &it->second;
}

void FieldProbe::read(const DataFile& file) {
  // Pointers left from the record before would count as seen and hide this record's fields. sizes_
  // needs no reset, as it is read only beside a non-null text.
  std::fill(texts_.begin(), texts_.end(), nullptr);
  if (const DataRecord* record = file.current(); record != nullptr) {
    walk_keys(*record, table_, texts_, [&](std::size_t i, std::size_t f) {
      sizes_[i] = record->field_value(f).size();
      return true;
    });
  }
  take(true);
}

void FieldProbe::read(std::span<const std::string_view> texts) {
  // A span shorter than the keys counts as missing keys at its end. An empty text that has data is
  // still a found text and goes through the setter.
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const std::string_view text = i < texts.size() ? texts[i] : std::string_view();
    texts_[i] = text.data();
    sizes_[i] = text.size();
  }
  take(false);
}

// Leaves each value as fresh, as a kept result, or as newly set from its text. holds names the
// fresh or kept value that was last copied in, so equal pointers mean the copy can be left out.
void FieldProbe::take(bool ended) {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    Key& k = keys_[i];
    const char* text = texts_[i];
    const FieldValue* result = k.fresh;
    if (text != nullptr) {
      const std::string_view given(text, sizes_[i]);
      if (const FieldValue* kept = find(k, given); kept != nullptr) {
        result = kept;
      } else {
        *k.value = *k.fresh;
        if (!ended) {
          scratch_.assign(given);
          text = scratch_.c_str();
        }
        set_found(*k.value, text);
        // Cleared first, so that a full map or a failed allocation leaves "unknown" and the next
        // record stores its value again.
        k.holds = nullptr;
        if (k.kept.size() < kKept) {
          try {
            k.holds = &k.kept.emplace(std::string(given), *k.value).first->second;
          } catch (const std::bad_alloc&) {
            // Not kept: the next record with this text sets it again.
          }
        }
        continue;
      }
    }
    if (k.holds != result) *k.value = *result;
    k.holds = result;
  }
}

// ---- PagedListSetting -------------------------------------------------------------

PagedListSetting::PagedListSetting() { PagedListSetting::clear(); }

int PagedListSetting::set_field(const char* key, const char* text) {
  IntegerValue* value = key_equals(key, "row") ? &row_ : key_equals(key, "save") ? &save_ : nullptr;
  if (value == nullptr) return kUnknownKey;
  int rc = value->set(text);
  // The sign is tested after the setter, so "-5" stays in the row and answers kNotAllowed, while
  // "abc" leaves 100 and answers the setter's own code.
  return value->as_int() < 0 ? kNotAllowed : rc;
}

int PagedListSetting::load() {
  DataStore store;
  int rc = store.load_first(*this);
  // Only a missing file falls back; any other failure is returned, so an unreadable user file is
  // not hidden by the system's values.
  if (rc != kMissing || owner_.is_empty()) return rc;
  // No file of the user's own: the system's values, the owner kept so that a
  // save writes the user's file.
  std::string owner = owner_.c_str();
  // With the owner empty, is_system_record is true and a derived path can name the system's file.
  // The owner is put back even when the second load fails.
  owner_.reset();
  rc = store.load_first(*this);
  owner_.set(owner.c_str());
  return rc;
}

void PagedListSetting::clear() {
  row_.set_int(kDefaultRow);
  save_.set_int(kDefaultSave);
}

int PagedListSetting::write_fields(DataFile& file) {
  if (int rc = file.put_value("row", row_); rc != 0) return rc;
  // A user's file therefore has no "save", and a new setting that loads it shows the default 24,
  // not the system's period.
  if (!is_system_record()) return 0;
  return file.put_int("save", save_.as_int());
}

int PagedListSetting::read_fields(DataFile& file) {
  // The codes of get are dropped, so a number the setter refuses does not fail the load.
  file.get("row", row_);
  file.get("save", save_);
  return 0;
}

// ---- LastIdIndex ---------------------------------------------------------------------

int LastIdIndex::read_fields(DataFile& file) {
  // Read into a local first, so counter_ keeps its value on failure. A missing key leaves the
  // local empty, which the test for 0 catches too.
  IdValue last;
  if (int rc = file.get("_lastid", last); rc != 0) return rc;
  if (last.as_int() == 0) return kMissing;
  counter_ = last;
  return 0;
}

int LastIdIndex::write_fields(DataFile& file) { return file.put_value("_lastid", counter_); }

int LastIdIndex::index_item_count(DataFile& file) { return file.field_count(); }

int LastIdIndex::index_set_second_key(const char* text) {
  FieldValue* key = second_key_value();
  if (key == nullptr) return kMissingArgument;
  return key->set(text);
}

// ---- SortedList ------------------------------------------------------------------------

int SortedList::load() {
  if (int rc = DataObjectList::load(); rc != 0) return rc;
  if (sort_key_.is_empty() || count() < 2) return 0;
  return sort();
}

int SortedList::sort() {
  if (count() == 0 || !has_comparison()) return 0;
  auto& members = items();
  // compare takes references, so null entries must be moved behind the filled ones before sorting.
  auto filled = std::stable_partition(members.begin(), members.end(), [](const auto& m) { return m != nullptr; });
  std::stable_sort(members.begin(), filled,
                   [this](const auto& a, const auto& b) { return compare(*a, *b) < 0; });
  // Only the filled part is reversed, which keeps null entries last: 5, 2, 9 sorts to 2, 5, 9 and
  // becomes 9, 5, 2. Members that compare equal end up in reverse load order.
  if (order_.compare("-1") == 0) std::reverse(members.begin(), filled);
  return 0;
}

int SortedList::set_sort(const char* key, const char* order) {
  // Both texts are set even if the key fails; the key's code is answered first.
  int rc = sort_key_.set(key);
  int rc_order = order_.set(order);
  return rc != 0 ? rc : rc_order;
}

int SortedList::compare(const DataObject&, const DataObject&) const { return 0; }

// ---- AttachedRecord -----------------------------------------------------------------------

int AttachedRecord::attachment_dir(std::string&) const { return kNoPath; }

int AttachedRecord::write_fields(DataFile& file) {
  if (write_files_) {
    std::string dir;
    // Without a directory nothing is written to the record.
    if (int rc = attachment_dir(dir); rc != 0) return rc;
    return attachments_.write(file, dir, false);
  }
  if (write_list_) return attachments_.write_list(file);
  return 0;
}

int AttachedRecord::read_fields(DataFile& file) {
  if (!load_details()) return 0;
  std::string dir;
  if (int rc = attachment_dir(dir); rc != 0) return rc;
  int rc = attachments_.read(file, dir);
  return rc == kNoSubObject ? 0 : rc;
}

void AttachedRecord::clear() { attachments_.clear(); }

int AttachedRecord::add_attachment(std::string_view path, std::string_view display_name,
                                   std::string_view mime_type, bool replace) {
  FileRef* first = attachments_.entry(0);
  if (!replace || first == nullptr) return attachments_.add(path, display_name, mime_type, true);
  // All three texts are checked before the entry changes.
  FileRef next;
  // The views may lack a NUL, hence the string copies for the setters.
  int rc = next.file_name.set(std::string(path).c_str());
  if (rc == 0) rc = next.display_name.set(path_base_name(display_name).c_str());
  if (rc == 0) rc = next.mime_type.set(std::string(mime_type).c_str());
  if (rc != 0) return rc;
  *first = next;
  return 0;
}

// ---- Shared operations --------------------------------------------------------------------

int renumber_and_save(DataObjectList& list, const std::function<int()>& item_count) {
  list.clear();
  for (int i = 1;; ++i) {
    // Asked once more than there are ids: a count of 3 means four calls, the last one ending the
    // loop.
    int n = item_count();
    // A count that could not be had must not empty the file.
    if (n < 0) return n;
    if (i > n) break;
    if (int rc = list.add_id(i, false); rc != 0) return rc;
  }
  // The file is touched only after the whole list is built, so an earlier return leaves it as it
  // was.
  const int rc = with_store(nullptr, [&](DataStore& store) {
    return list.count() > 0 ? store.save_or_create(list) : store.remove_file(list);
  });
  return rc == kMissing ? 0 : rc;
}

}  // namespace tlv
