/*
 * Adapts the personal schedule entry to a calendar owned by a group, either public or defined by
 * one user. The owner id, joined for a personal group by the user's id, picks the record file and
 * attachment directory, so both must be set before a path is asked for. Empty entries and indexes
 * are made with the same keys and so address the same calendar. Hooks that make sense for a person
 * alone answer with a fixed value, and the access class decides who may act on an entry.
 */
#include "schedule/group_schedule_entry.h"

#include <new>

#include "records/group_record.h"
#include "records/user_record.h"
#include "schedule/schedule_index.h"
#include "store/codes.h"
#include "store/data_store.h"
#include "store/install_paths.h"
#include "store/sjis.h"

namespace tlv {

// ---- GroupScheduleEntry ----------------------------------------------------------------

GroupScheduleEntry::GroupScheduleEntry() { updating_copies = false; }

// Leaves `out` untouched when there is no owner. Owner 3 gives "group/3/schedule".
int GroupScheduleEntry::path(std::string& out) const {
  if (owner_id.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = "group/" + std::string(owner_id.c_str()) + "/schedule";
    return 0;
  });
}

// Unlike path(), the result goes through app_file_path and ends in the entry's own id, giving each
// entry its own directory.
int GroupScheduleEntry::attachment_dir(std::string& out) const {
  if (owner_id.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = app_file_path("group/" + std::string(owner_id.c_str()) + "/schedule/" + std::to_string(id()));
    return 0;
  });
}

// Level "1" hides the entry from everyone but the user whose id is in `entry`, administrators
// included. With no viewer or an empty `entry` it stays hidden. Other levels, an empty one too,
// are visible.
bool GroupScheduleEntry::is_visible_to(const UserRecord* viewer) {
  if (std::string(level.c_str()) != "1") return true;
  return viewer != nullptr && !entry.is_empty() && viewer->id() == entry.as_int();
}

// `out` is cleared first, so a failed load can't leave the caller an old name.
void GroupScheduleEntry::owner_name(std::string& out) const {
  out.clear();
  GroupRef group;
  if (owner_id.is_empty() || group.load_by_id(owner_id.as_int()) != 0) return;
  no_throw([&] {
    out = group.display_text();
    sjis_truncate(out, 255);
    return 0;
  });
}

// The owner here is a group id: user 7 and group 7 are unrelated, so comparing the numbers would
// give false matches.
bool GroupScheduleEntry::is_owner(const char*) const { return false; }
bool GroupScheduleEntry::entered_by_other() const { return false; }

void GroupScheduleEntry::destroy(ScheduleEntry* e) const { delete e; }

// Carries over the owner and store_retry but no contents. Null means a key was refused or memory
// ran out.
std::unique_ptr<DataObject> GroupScheduleEntry::new_empty() const {
  try {
    auto e = std::make_unique<GroupScheduleEntry>();
    if (e->set_owner(owner_id.c_str()) != 0) return nullptr;
    e->store_retry = store_retry;
    return e;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<DataObject> GroupScheduleEntry::new_index() const {
  try {
    auto index = std::make_unique<GroupScheduleIndex>();
    if (index->set_owner(owner_id.c_str()) != 0) return nullptr;
    return index;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void GroupScheduleEntry::remove_owner_from_own_list() {
  if (!owner_id.is_empty()) gids.remove_id(owner_id.as_int());
}

int GroupScheduleEntry::list_owner_in(bool copy_id) {
  if (owner_id.is_empty()) return kNoOwner;
  // The lookup keeps a group that is already listed from being entered twice.
  if (gids.find_by_id(owner_id.as_int()) == nullptr) {
    if (int rc = gids.add_id(owner_id.as_int(), false); rc != 0) return rc;
  }
  return copy_id ? gsids.add_id(id(), true) : 0;
}

// gids and gsids are paired by position, so both drop the same index; removing from one alone
// would shift later groups onto other groups' copy ids. The first match ends the loop.
void GroupScheduleEntry::unlist_owner_from(ScheduleEntry& other) {
  for (int i = 0; i < other.gids.count(); ++i) {
    const DataObject* member = other.gids.item(i);
    if (member == nullptr || owner_id.is_empty() || member->id() != owner_id.as_int()) continue;
    other.gids.remove_at(i);
    other.gsids.remove_at(i);
    return;
  }
}

int GroupScheduleEntry::tag_on_delete(const ScheduleEntry*, DataStore*) { return 0; }
bool GroupScheduleEntry::has_tag_colour() const { return false; }

// Group records carry no tag, reminder or synchronisation keys; a stray
// gsyncflg is still read with outflg.
int GroupScheduleEntry::write_personal_fields(DataFile&) { return 0; }
int GroupScheduleEntry::read_personal_fields(DataFile&) { return 0; }

// The flag is reset before the base runs, so a value read from the record doesn't reach it.
int GroupScheduleEntry::attach_settings(CalendarSettings* s) {
  gsyncflg.set("0");
  return UserScheduleEntry::attach_settings(s);
}

// Kind 's' is refused before the base sees it, leaving both pointers as the caller passed them.
bool GroupScheduleEntry::participant_lists(char kind, IdList*& ids, IdList*& copies) {
  if (kind == 's') return false;
  return UserScheduleEntry::participant_lists(kind, ids, copies);
}

// ---- UserGroupScheduleEntry ------------------------------------------------------------

int UserGroupScheduleEntry::take_state(const ScheduleEntry& other) {
  if (int rc = GroupScheduleEntry::take_state(other); rc != 0) return rc;
  if (const auto* o = dynamic_cast<const UserGroupScheduleEntry*>(&other)) user_id_ = o->user_id_;
  return 0;
}

// Both ids are needed, since group numbers are looked up beneath their user. User 12 with owner 5
// gives "user/12/group/5/schedule".
int UserGroupScheduleEntry::path(std::string& out) const {
  if (owner_id.is_empty() || user_id_.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = "user/" + std::string(user_id_.c_str()) + "/group/" + owner_id.c_str() + "/schedule";
    return 0;
  });
}

int UserGroupScheduleEntry::attachment_dir(std::string& out) const {
  if (owner_id.is_empty() || user_id_.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = app_file_path("user/" + std::string(user_id_.c_str()) + "/group/" + owner_id.c_str() + "/schedule/" +
                        std::to_string(id()));
    return 0;
  });
}

std::unique_ptr<DataObject> UserGroupScheduleEntry::new_empty() const {
  try {
    auto e = std::make_unique<UserGroupScheduleEntry>();
    if (e->set_owner(owner_id.c_str()) != 0 || e->set_user(user_id_.c_str()) != 0) return nullptr;
    e->store_retry = store_retry;
    return e;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The user goes in as the index's second key; without it the owner id alone would not say whose
// group is meant.
std::unique_ptr<DataObject> UserGroupScheduleEntry::new_index() const {
  try {
    auto index = std::make_unique<UserGroupScheduleIndex>();
    if (index->set_owner(owner_id.c_str()) != 0 || index->index_set_second_key(user_id_.c_str()) != 0) {
      return nullptr;
    }
    return index;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---- GroupScheduleAccess ----------------------------------------------------------------

int GroupScheduleAccess::check_member(int, int second_id, int mask, const char* user_id, const UserRecord* user,
                                      bool all) {
  // Tests run from cheapest to widest: registrant, administrator, then access list. User "12" with
  // second_id 12 passes without a record being loaded, while a second_id of 0 or less matches
  // nobody.
  if (user_id == nullptr || *user_id == '\0') return kMissingArgument;
  const int id = int_reading(user_id);
  if (second_id > 0 && id == second_id) return 0;
  // Declared outside the branch because `user` may point to it until the function returns.
  UserRecord loaded;
  if (user == nullptr) {
    if (loaded.load_by_id(id) != 0) return kAccessRefused;
    user = &loaded;
  }
  if (user->is_administrator()) return 0;
  return test_mask(id, mask, all) ? 0 : kAccessRefused;
}

// Clears first, so that rights from an earlier load don't linger behind the kMissing answer.
int GroupScheduleAccess::load_for(const char*) {
  clear();
  return kMissing;
}

}  // namespace tlv
