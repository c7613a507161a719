#include "records/process_status.h"

#include "records/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/record_bases.h"

namespace tlv {

// The pid is written as a number, "0" while none is set.
struct ProcessStatus::Fields {
  static constexpr FieldSpec<ProcessStatus> kSpecs[] = {
      field<&ProcessStatus::status_>("status"),
      field<&ProcessStatus::pid_>("pid", Put::Integer),
  };
};

int ProcessStatus::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void ProcessStatus::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int ProcessStatus::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int ProcessStatus::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int ProcessStatus::open_for_update(DataStore& store) {
  // Others may read the outcome while the job runs; a holder fails at once.
  store.set_share(true);
  int rc = store.open_update(*this, nullptr, true);
  if (rc == kMissing) rc = store.open_update_or_create(*this);
  return rc;
}

int ProcessStatus::save(DataStore& store) {
  DataFile* file = nullptr;
  if (int rc = store.file_of(*this, file); rc < 0) return rc;
  // Record 1 is made current, or added in front when the file lacks it.
  if (file->find_record("1", 0) < 0) {
    if (int rc = file->add_record("1", true); rc != 0) return rc;
  }
  return store.save_record(*this, 1, nullptr);
}

bool ProcessStatus::is_locked() {
  DataStore store;
  store.set_tries(1);
  store.set_wait_seconds(0);
  return store.open_read(*this) == kBusy;
}

}  // namespace tlv
