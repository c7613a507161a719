#include "schedule/user_schedule_entry.h"

#include <new>

#include "schedule/schedule_index.h"
#include "store/data_file.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

constexpr int kNoOwner = -71;

}  // namespace

int UserScheduleEntry::path(std::string& out) const {
  if (owner_id.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = "user/" + std::string(owner_id.c_str()) + "/schedule";
    return 0;
  });
}

int UserScheduleEntry::attachment_dir(std::string& out) const {
  if (owner_id.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = app_file_path("user/" + std::string(owner_id.c_str()) + "/schedule/" + std::to_string(id()));
    return 0;
  });
}

std::unique_ptr<DataObject> UserScheduleEntry::new_empty() const {
  try {
    auto entry = std::make_unique<UserScheduleEntry>();
    if (entry->set_owner(owner_id.c_str()) != 0) return nullptr;
    entry->store_tries = store_tries;
    entry->store_wait_seconds = store_wait_seconds;
    return entry;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<DataObject> UserScheduleEntry::new_index() const {
  try {
    auto index = std::make_unique<ScheduleIndex>();
    if (index->set_owner(owner_id.c_str()) != 0) return nullptr;
    return index;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace tlv
