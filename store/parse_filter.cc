#include "store/parse_filter.h"

#include <algorithm>
#include <optional>

#include "store/data_file.h"
#include "store/field_value.h"

namespace tlv {

namespace {

// The first field of `key`; a missing field and an empty value alike give
// no value.
std::optional<std::string_view> sort_value(const DataRecord& record, const std::string& key) {
  const std::size_t i = record.find_field(key);
  if (i == record.field_count()) return std::nullopt;
  const std::string_view value = record.field_value(i);
  if (value.empty()) return std::nullopt;
  return value;
}

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

}  // namespace

void FieldNameFilter::add(std::string_view name, bool include) {
  entries_.push_back(Entry{cut_data_name(name), include});
}

bool FieldNameFilter::wanted(std::string_view name) const {
  if (entries_.empty()) return true;
  bool listed = std::any_of(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.name == name; });
  return entries_.front().include ? listed : !listed;
}

void QueryConditions::add(std::string_view key, std::string_view value) {
  conditions_.push_back(Condition{cut_data_name(key), std::string(value)});
}

bool QueryConditions::passes(const DataRecord& record) const {
  const std::size_t n = record.field_count();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view key = record.field_key(i);
    bool conditioned = false;
    bool matched = false;
    for (const Condition& c : conditions_) {
      if (c.key != key) continue;
      conditioned = true;
      if (c.value == record.field_value(i)) {
        matched = true;
        break;
      }
    }
    if (conditioned && !matched) return false;
  }
  for (const Condition& c : conditions_) {
    if (c.value.empty()) continue;
    bool present = false;
    for (std::size_t i = 0; i < n && !present; ++i) present = record.field_key(i) == c.key;
    if (!present) return false;
  }
  return true;
}

void SortKeys::add(std::string_view key, std::string_view direction) {
  keys_.push_back(Key{cut_data_name(key), int_reading(std::string(direction).c_str())});
}

void SortKeys::values(const DataRecord& record, Value* out) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const std::optional<std::string_view> text = sort_value(record, keys_[i].key);
    std::uint64_t head = 0;
    if (text) {
      const std::size_t m = std::min<std::size_t>(text->size(), 8);
      for (std::size_t j = 0; j < m; ++j) head = head << 8 | static_cast<unsigned char>((*text)[j]);
      if (m > 0) head <<= 8 * (8 - m);
    }
    out[i] = {text, head};
  }
}

int SortKeys::compare_values(const Value* pv, int ip, const Value* qv, int iq) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const Key& k = keys_[i];
    const std::optional<std::string_view>& a = pv[i].text;
    const std::optional<std::string_view>& b = qv[i].text;
    int c = 0;
    if (a && b) {
      // Heads that differ order as the bytes do (a shorter value's head
      // ends in NULs, and it is then a prefix or the lesser); equal heads
      // of values of the same size up to eight bytes are equal values.
      if (pv[i].head != qv[i].head) {
        c = (pv[i].head < qv[i].head ? -1 : 1) * k.direction;
      } else if (a->size() != b->size() || a->size() > 8) {
        c = sign(a->compare(*b)) * k.direction;  // char_traits<char> compares bytes unsigned
      }
    } else if (!a && b) {
      c = -k.direction;
    } else if (a && !b) {
      c = k.direction;
    }
    if (c != 0) return c;
  }
  return ip < iq ? -1 : (ip > iq ? 1 : 0);
}

// --- The parsed file's filter operations ---------------------------------------------

int DataFile::add_field_filter(std::string_view name, bool include) {
  return no_throw([&] {
    filters_.fields.add(name, include);
    return 0;
  });
}

int DataFile::add_condition(std::string_view key, std::string_view value) {
  return no_throw([&] {
    filters_.conditions.add(key, value);
    return 0;
  });
}

int DataFile::add_sort_key(std::string_view key, std::string_view direction) {
  return no_throw([&] {
    filters_.sort_keys.add(key, direction);
    return 0;
  });
}

void DataFile::free_filters() { filters_.clear(); }

bool DataFile::id_filtered_out(std::string_view id, bool has_id) const {
  if (wanted_id_.empty()) return false;
  if (!has_id) return true;
  // The record would carry the id cut as every id is.
  return (id.size() > kDataNameMax ? cut_data_name(id) : std::string(id)) != wanted_id_;
}

int DataFile::apply_query_filter() {
  if (filters_.conditions.empty() || at_end() || filters_.conditions.passes(*cur_)) return 0;
  drop_read_record(cur_);
  return 1;
}

int DataFile::apply_record_skip() {
  if (!filters_.skip || at_end()) return 0;
  const RecordIt it = cur_;
  const bool skip = filters_.skip(*this);
  select(it);  // whatever the skip looked at
  if (!skip) return 0;
  drop_read_record(it);
  return 1;
}

int DataFile::sort_records() {
  forget_sort();
  if (records_.empty() || filters_.sort_keys.empty()) return 0;
  int rc = no_throw([&] {
    const SortKeys& keys = filters_.sort_keys;
    const std::size_t n = records_.size();
    const std::size_t k = keys.size();
    // Each record's key values and id looked up once, in file order, so
    // that the comparisons touch only this table.
    std::vector<SortKeys::Value> values(n * k);
    std::vector<int> ids(n);
    std::vector<std::size_t> order(n);
    std::vector<RecordIt> at(n);
    std::size_t i = 0;
    for (RecordIt it = records_.begin(); it != records_.end(); ++it, ++i) {
      keys.values(*it, values.data() + i * k);
      ids[i] = int_reading(it->id.c_str());
      order[i] = i;
      at[i] = it;
    }
    // Stable, so that records equal on every key and id keep their file order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return keys.compare_values(values.data() + a * k, ids[a], values.data() + b * k, ids[b]) < 0;
    });
    sorted_.reserve(n);
    for (std::size_t j : order) sorted_.push_back(at[j]);
    return 0;
  });
  if (rc != 0) {
    forget_sort();
    return rc;
  }
  sorted_valid_ = true;
  return 0;
}

}  // namespace tlv
