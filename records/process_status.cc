#include "records/process_status.h"

#include "records/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/record_bases.h"

namespace tlv {

int ProcessStatus::set_field(const char* key, const char* text) {
  if (key_equals(key, "status")) return status_.set(text);
  if (key_equals(key, "pid")) return pid_.set(text);
  return kUnknownKey;
}

void ProcessStatus::clear() {
  status_.reset();
  pid_.reset();
}

int ProcessStatus::write_fields(DataFile& file) {
  if (int rc = file.put_value("status", status_); rc != 0) return rc;
  return file.put_int("pid", pid_.as_int());
}

int ProcessStatus::read_fields(DataFile& file) {
  file.get("status", status_);
  file.get("pid", pid_);
  return 0;
}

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
