// Reading the members of an entry's id lists, which may hold empty entries.
#pragma once

#include <cstddef>
#include <vector>

#include "store/data_object_list.h"

namespace tlv {

// The ids of a list, in list order; empty entries passed over.
inline std::vector<int> sched_list_ids(const DataObjectList& list) {
  std::vector<int> out;
  out.reserve(static_cast<std::size_t>(list.count()));
  for (int i = 0; i < list.count(); ++i) {
    if (const DataObject* member = list.item(i)) out.push_back(member->id());
  }
  return out;
}

// The id of the member at i; 0 for an empty entry or past the end.
inline int sched_id_at(const DataObjectList& list, int i) {
  const DataObject* member = list.item(i);
  return member != nullptr ? member->id() : 0;
}

inline bool sched_lists_id(const DataObjectList& list, int id) { return list.find_by_id(id) != nullptr; }

}  // namespace tlv
