#include "schedule/facility_schedule_entry.h"

#include <new>

#include "records/keyed_fields.h"
#include "schedule/schedule_index.h"
#include "store/data_file.h"
#include "store/install_paths.h"

namespace tlv {

int FacilityScheduleEntry::write_fields(DataFile& file) {
  if (int rc = ScheduleEntry::write_fields(file); rc != 0) return rc;
  return put_keyed_fields(file, {{"place", &place}, {"other", &other}});
}

int FacilityScheduleEntry::read_fields(DataFile& file) {
  if (int rc = ScheduleEntry::read_fields(file); rc != 0) return rc;
  if (load_details() && !summary_only) get_keyed_fields(file, {{"place", &place}, {"other", &other}});
  return 0;
}

int FacilityScheduleEntry::path(std::string& out) const {
  if (owner_id.is_empty()) return -71;
  return no_throw([&] {
    out = "setubi/plant/" + std::string(owner_id.c_str()) + "/schedule";
    return 0;
  });
}

int FacilityScheduleEntry::attachment_dir(std::string& out) const {
  if (owner_id.is_empty()) return -71;
  return no_throw([&] {
    out = app_file_path("setubi/plant/" + std::string(owner_id.c_str()) + "/schedule/" + std::to_string(id()));
    return 0;
  });
}

std::unique_ptr<DataObject> FacilityScheduleEntry::new_empty() const {
  try {
    auto e = std::make_unique<FacilityScheduleEntry>();
    if (e->set_owner(owner_id.c_str()) != 0) return nullptr;
    e->is_copy = is_copy;
    e->store_tries = store_tries;
    e->store_wait_seconds = store_wait_seconds;
    return e;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<DataObject> FacilityScheduleEntry::new_index() const {
  try {
    auto index = std::make_unique<FacilityScheduleIndex>();
    if (index->set_owner(owner_id.c_str()) != 0) return nullptr;
    return index;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int FacilityScheduleEntry::make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill,
                                     bool keep) {
  (void)holder;
  (void)kind;
  (void)fill;
  (void)keep;
  // Reservations as sources of copies come with the facility's own rules.
  return -99;
}

}  // namespace tlv
