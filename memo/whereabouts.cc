#include "memo/whereabouts.h"

#include <algorithm>
#include <vector>

#include "memo/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

using WhereaboutsT = WhereaboutsRecord;

// The stored fields in the order they are written.
constexpr FieldSpec<WhereaboutsT> kWhereFields[] = {
    field<&WhereaboutsT::cretime>("cretime"), field<&WhereaboutsT::sdate>("sdate"),   field<&WhereaboutsT::edate>("edate"),
    field<&WhereaboutsT::stime>("stime"),     field<&WhereaboutsT::etime>("etime"),   field<&WhereaboutsT::subject>("subject"),
    field<&WhereaboutsT::place>("place"),     field<&WhereaboutsT::contact>("contact"), field<&WhereaboutsT::contactflg>("contactflg"),
    field<&WhereaboutsT::memo>("memo"),       field<&WhereaboutsT::entry>("entry"),   field<&WhereaboutsT::where>("where"),
    field<&WhereaboutsT::wmode>("wmode"),
};
using WhereFields = FieldTable<kWhereFields>;

}  // namespace

int WhereaboutsRecord::set_field(const char* key, const char* text) { return WhereFields::set(*this, key, text); }

void WhereaboutsRecord::clear() { WhereFields::clear(*this); }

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
  const auto fields = WhereFields::specs();
  if (DataRecord* record = file.current()) {
    std::erase_if(record->fields(), [&](const DataField& f) {
      return std::any_of(fields.begin(), fields.end(), [&](const FieldSpec<WhereaboutsT>& k) { return f.key == k.key; });
    });
    file.first_field();
  }
  return WhereFields::write(*this, file);
}

int WhereaboutsRecord::read_fields(DataFile& file) { return WhereFields::read(*this, file); }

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
