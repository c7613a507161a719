#include "memo/whereabouts.h"

#include <algorithm>
#include <vector>

#include "memo/codes.h"
#include "memo/memo_values.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/install_paths.h"

namespace tlv {

int MemoFlagField::set(const char* text) { return set_in_range(*this, text, 1, 2); }

int MemoFlagField::reset() { return FieldValue::set("1"); }

int MemoRequestField::set(const char* text) { return set_in_range(*this, text, 1, 4); }

int MemoRequestField::reset() { return FieldValue::set("4"); }

std::array<KeyedField, 13> WhereaboutsRecord::stored_fields() {
  return {{{"cretime", &cretime},
           {"sdate", &sdate},
           {"edate", &edate},
           {"stime", &stime},
           {"etime", &etime},
           {"subject", &subject},
           {"place", &place},
           {"contact", &contact},
           {"contactflg", &contactflg},
           {"memo", &memo},
           {"entry", &entry},
           {"where", &where},
           {"wmode", &wmode}}};
}

int WhereaboutsRecord::set_field(const char* key, const char* text) {
  return set_keyed_field(key, text, stored_fields());
}

void WhereaboutsRecord::clear() {
  for (const KeyedField& f : stored_fields()) f.value->reset();
}

int WhereaboutsRecord::path(std::string& out) const {
  if (owner.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = str_path_with_id("user", owner.as_int()) + "/memo/where";
    return 0;
  });
}

int WhereaboutsRecord::write_fields(DataFile& file) {
  // An empty date or time compares below any other, so a start date with no
  // end date is refused too.
  const int dates = sdate.compare(edate.c_str());
  if (dates > 0) return kStartAfterEnd;
  if (dates == 0 && !stime.is_empty() && !etime.is_empty() && stime.compare(etime.c_str()) > 0) {
    return kStartAfterEnd;
  }
  // The note's keys go in its own order, whatever order the file held them
  // in; keys it does not know stay first, as read.
  const std::array<KeyedField, 13> fields = stored_fields();
  if (DataRecord* record = file.current()) {
    std::erase_if(record->fields(), [&](const DataField& f) {
      return std::any_of(fields.begin(), fields.end(), [&](const KeyedField& k) { return f.key == k.key; });
    });
    file.first_field();
  }
  return put_keyed_fields(file, fields);
}

int WhereaboutsRecord::read_fields(DataFile& file) {
  get_keyed_fields(file, stored_fields());
  return 0;
}

int WhereaboutsRecord::save(const char* user_id) {
  if (int rc = set_user_id(user_id); rc != 0) return rc;
  return with_store(nullptr, [&](DataStore& store) {
    if (int rc = store.open_update_or_create(*this); rc != 0) return rc;
    DataFile* file = nullptr;
    if (int rc = store.file_of(*this, file); rc < 0) return rc;
    // Written onto the record a load reads, the file's first, whatever its
    // id: a file another writer left without record 1 would otherwise get
    // the note appended where no load finds it.
    file->rewind();
    const int first = file->current_id();
    if (first < 0) return store.add_and_append(*this, nullptr);
    return store.save_record(*this, first, nullptr);
  });
}

}  // namespace tlv
