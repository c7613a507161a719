// The three lists a parsed data file carries besides its records: which
// fields and sub-objects a read keeps, which records it keeps (equality
// conditions), and the keys its records are sorted by. DataFile owns one of
// each (ParseFilters) and forwards its filter operations to them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
  // A record's value of a key (none for a missing or empty one), with its
  // first eight bytes as a number that orders as they do: most values
  // differ there, and the comparison is one of numbers.
  struct Value {
    std::optional<std::string_view> text;
    std::uint64_t head = 0;
  };
  // A record's value of each key into out[0..size()).
  void values(const DataRecord& record, Value* out) const;
  // Of two records' values and numeric ids: negative when p comes before q,
  // positive after, 0 for a full tie.
  int compare_values(const Value* p, int p_id, const Value* q, int q_id) const;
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

// What a peek tells of a record: it stays (the record skip is not asked),
// it is passed over unread, or it is read and asked the record skip.
enum class Peeked { Keep, Skip, Ask };

// Asked before anything of a record is kept, in a whole reading of an input
// held in memory that keeps every field, of each record whose lines are
// plain: none begun by a blank or TAB, its "end" and "object" lines and
// those of the keys ended by CR LF, and closed by its own "end". `answer` gets the first value of each key among
// the record's fields (a view without data for a key it lacks), so that a
// record passed over has its lines looked at once. A record whose lines are
// not plain is read and asked the record skip as before. The keys differ
// from each other, hold no "=", and are shorter than a name cut to the
// longest; at most 32.
struct RecordPeek {
  std::span<const std::string_view> keys;  // the caller's, kept while it reads
  std::function<Peeked(std::span<const std::string_view>)> answer;
};

struct ParseFilters {
  FieldNameFilter fields;
  QueryConditions conditions;
  SortKeys sort_keys;
  RecordSkip skip;
  RecordPeek peek;

  void clear() {
    fields.clear();
    conditions.clear();
    sort_keys.clear();
    skip = nullptr;
    peek = {};
  }
};

}  // namespace tlv
