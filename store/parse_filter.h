// The three lists a parsed data file carries besides its records: which
// fields and sub-objects a read keeps, which records it keeps (equality
// conditions), and the keys its records are sorted by. DataFile owns one of
// each (ParseFilters) and forwards its filter operations to them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlv {

class DataFile;
class DataRecord;

// Field keys and sub-object names a read keeps. The first entry's mode rules
// the whole list: keep only the listed names, or drop the listed names.
class FieldNameFilter {
 public:
  void add(std::string_view name, bool include);
  // True when the list is empty, else by the first entry's mode.
  bool wanted(std::string_view name) const;
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::string name;
    bool include;
  };
  std::vector<Entry> entries_;
};

// Equality conditions on field values, applied when a record closes.
// Conditions of one key are alternatives.
class QueryConditions {
 public:
  void add(std::string_view key, std::string_view value);
  bool empty() const { return conditions_.empty(); }
  // False when a field of a conditioned key matches none of that key's
  // values, or when a condition with a non-empty value finds no field of its
  // key in the record.
  bool passes(const DataRecord& record) const;
  void clear() { conditions_.clear(); }

 private:
  struct Condition {
    std::string key;
    std::string value;
  };
  std::vector<Condition> conditions_;
};

// Sort keys: the first field of each key compared byte by byte, times the
// key's direction (1 ascending, -1 descending); a missing or empty value
// sorts first ascending and last descending. Ties go by the records'
// numeric ids, ascending.
class SortKeys {
 public:
  void add(std::string_view key, std::string_view direction);
  bool empty() const { return keys_.empty(); }
  // A record's value of each key (none for a missing or empty one) into
  // out[0..size()).
  void values(const DataRecord& record, std::optional<std::string_view>* out) const;
  // Of two records' values and numeric ids: negative when p comes before q,
  // positive after, 0 for a full tie.
  int compare_values(const std::optional<std::string_view>* p, int p_id, const std::optional<std::string_view>* q,
                     int q_id) const;
  std::size_t size() const { return keys_.size(); }
  void clear() { keys_.clear(); }

 private:
  struct Key {
    std::string key;
    int direction;
  };
  std::vector<Key> keys_;
};

// Asked at the end of each record that a whole reading keeps, with that
// record current in its file: true drops it. A list that can tell from a
// few fields that it would pass a record over says so here, so that the
// record is never kept.
using RecordSkip = std::function<bool(DataFile&)>;

struct ParseFilters {
  FieldNameFilter fields;
  QueryConditions conditions;
  SortKeys sort_keys;
  RecordSkip skip;

  void clear() {
    fields.clear();
    conditions.clear();
    sort_keys.clear();
    skip = nullptr;
  }
};

}  // namespace tlv
