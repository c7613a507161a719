// Record comparisons shared by the data file tests and fuzz targets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/data_file.h"

namespace tlv {

// The text as the writer stores it: its CRs left out.
inline std::string without_cr(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// The same id, fields (keys and texts) and lists (names and item texts).
// With `written`, b is a's record written and read back: a's field texts
// are compared as the writer stores them.
inline bool same_content(const DataRecord& a, const DataRecord& b, bool written = false) {
  if (a.id != b.id || a.fields().size() != b.fields().size() || a.subs().size() != b.subs().size()) return false;
  for (std::size_t i = 0; i < a.fields().size(); ++i) {
    const DataField& x = a.fields()[i];
    const DataField& y = b.fields()[i];
    if (x.key != y.key || (written ? without_cr(x.value) : x.value) != y.value) return false;
  }
  for (std::size_t i = 0; i < a.subs().size(); ++i) {
    const DataSubObject& x = a.subs()[i];
    const DataSubObject& y = b.subs()[i];
    if (x.name != y.name || x.items.size() != y.items.size()) return false;
    for (std::size_t k = 0; k < x.items.size(); ++k) {
      if (x.items[k].value != y.items[k].value) return false;
    }
  }
  return true;
}

// The same through the reading's own view of the records, which takes
// nothing for separate texts.
inline bool same_kept_content(const DataRecord& a, const DataRecord& b) {
  if (a.id != b.id || a.field_count() != b.field_count() || a.sub_count() != b.sub_count()) return false;
  for (std::size_t i = 0; i < a.field_count(); ++i) {
    if (a.field_key(i) != b.field_key(i) || a.field_value(i) != b.field_value(i) ||
        std::string_view(a.field_text(i)) != std::string_view(b.field_text(i))) {
      return false;
    }
  }
  for (std::size_t s = 0; s < a.sub_count(); ++s) {
    if (a.sub_name(s) != b.sub_name(s) || a.item_count(s) != b.item_count(s)) return false;
    for (std::size_t j = 0; j < a.item_count(s); ++j) {
      if (a.item_value(s, j) != b.item_value(s, j)) return false;
    }
  }
  return true;
}

}  // namespace tlv
