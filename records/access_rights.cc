/*
 * Keeps who may do what with an item, as users and groups each paired with a rights value plus one
 * general access kind, and answers whether a user passes a rights mask. An id and its rights stand
 * at the same place in two separate lists, so posting, reading and repair must add or drop both
 * together. Loading fills the lists through the field table, and check then lets owners and
 * administrators through before it asks test_mask. A second list holds a user's display groups and
 * can gather the groups to choose from, where a negative id marks a personal group.
 */
#include "records/access_rights.h"

#include <algorithm>
#include <new>

#include "records/codes.h"
#include "records/group_cache.h"
#include "records/user_record.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/install_paths.h"
#include "store/record_bases.h"

namespace tlv {

// ---- DisplayGroupList ------------------------------------------------------------

DisplayGroupList::~DisplayGroupList() {
  if (mixed_items_) free_mixed_items();
}

int DisplayGroupList::path(std::string& out) const {
  // Without an owner there is no path, and out is left as it was.
  if (owner_.is_empty()) return kNoOwner;
  out = str_path_with_id("user", owner_.as_int()) + "/dispgroups";
  return 0;
}

int DisplayGroupList::write_fields(DataFile& file) { return write_item_lines(*this, file); }

std::unique_ptr<DataObject> DisplayGroupList::new_item() {
  // Null stands for a failed allocation as well as for an owner that was not accepted.
  auto ref = std::unique_ptr<GroupRef>(new (std::nothrow) GroupRef());
  if (!ref || ref->set_owner(owner_.c_str()) != 0) return nullptr;
  return ref;
}

bool DisplayGroupList::drop_item(DataObject& member) {
  // An empty name tells something only if details were to be loaded, so a list of bare ids drops
  // nothing here.
  if (!load_details() || member.id() == 0) return false;
  const auto* group = dynamic_cast<const GroupRecord*>(&member);
  return group != nullptr && group->name().is_empty();
}

int DisplayGroupList::load_selectable() {
  PersonalGroupIndexList personal;
  GroupIndexList shared;
  if (int rc = personal.set_owner(owner_.c_str()); rc != 0) return rc;
  personal.set_load_details(load_details());
  shared.set_load_details(load_details());
  // Both indexes are loaded before this list is touched, so a failed load leaves it unchanged. A
  // missing index counts as an empty one.
  for (DataObjectList* index : {static_cast<DataObjectList*>(&personal), static_cast<DataObjectList*>(&shared)}) {
    DataStore store;
    const int rc = store.load_first(*index);
    if (rc != 0 && rc != kMissing) return rc;
  }
  for (int i = 0; i < personal.count(); ++i) {
    // Personal and shared groups are numbered apart: personal group 7 becomes -7 and can stand
    // beside shared group 7. The sign must be set before the lists are joined, as nothing tells
    // them apart later.
    if (DataObject* group = personal.item(i)) group->set_id(-group->id());
  }
  // Set before the first append, so that the destructor also frees the items of a join that failed
  // halfway.
  mixed_items_ = true;
  if (int rc = append_all(personal); rc != 0) return rc;
  return append_all(shared);
}

void DisplayGroupList::free_mixed_items() {
  // Each item is destroyed as the class it was made of.
  items().clear();
  mixed_items_ = false;
}

// ---- AccessRights: fields -----------------------------------------------------------

AccessRights::AccessRights() {
  // In place before clear() runs, because clearing the fields calls reset_kind().
  default_kind_.set("3");
  AccessRights::clear();
}

int AccessRights::post_id(DataObjectList& list, Posting& posting, const char* text) {
  return no_throw([&]() -> int {
    // The place is counted even for an id that is then passed over, which keeps it in step with
    // the rights. Ids 5, 5, 8 with rights 1, 3, 7 note place 1 as passed over and end as 5, 8 with
    // 1, 7. An id must be posted before the rights at its place, or the note comes too late.
    const int place = posting.ids_posted++;
    const int id = int_reading(text);
    if (!list.not_contains(id)) {
      posting.passed_over.push_back(place);
      return 0;
    }
    return list.add_id(id, false);
  });
}

int AccessRights::post_rights(IdList& rights, Posting& posting, const char* text) {
  const int place = posting.rights_posted++;
  const auto& skip = posting.passed_over;
  if (std::find(skip.begin(), skip.end(), place) != skip.end()) return 0;
  // No test for repeats here: several users may hold equal rights, and leaving one out would shift
  // every later pair.
  return rights.add_id(int_reading(text), true);
}

// ---- AccessRights: the record -------------------------------------------------------------

namespace {

// The sub-object's ids only, whatever the list's load-details flag says.
int read_bare_ids(DataObjectList& list, DataFile& file, const char* name) {
  // The flag is put back on failure too. Callers prune entries that cannot be loaded only once the
  // rights are read, so that an id and its rights go together.
  const bool details = list.load_details();
  list.set_load_details(false);
  const int rc = list.read_sub_object_items(file, name);
  list.set_load_details(details);
  return rc;
}

// Ids and rights that no longer match go, from the lists and the record.
int drop_unmatched(DataObjectList& ids, DataObjectList& rights, DataFile& file, const char* ids_name,
                   const char* rights_name) {
  // With 3 ids and 2 rights nothing tells which id lacks its value, so both lists are emptied and
  // nobody gets another's rights. The record is cleared first: if that fails, the lists in memory
  // stay as read.
  if (ids.count() == rights.count()) return 0;
  if (int rc = file.clear_sub_object(ids_name); rc != 0) return rc;
  if (int rc = file.clear_sub_object(rights_name); rc != 0) return rc;
  ids.clear();
  rights.clear();
  return 0;
}

// Value 5 against mask 3 shares only bit 1, so it passes when any bit is enough and fails when all
// are needed. Mask 0 passes with all and fails without.
bool mask_passes(int value, int mask, bool all) { return all ? (value & mask) == mask : (value & mask) != 0; }

// The rights value at the list place; a missing one passes nothing.
int rights_at(const DataObjectList& rights, int index) {
  const DataObject* value = rights.item(index);
  return value != nullptr ? value->id() : 0;
}

}  // namespace

int AccessRights::read_users(DataFile& file) {
  if (int rc = read_bare_ids(users_, file, user_list_key()); rc != 0) return rc;
  if (int rc = user_rights_.read_sub_object_items(file, "uaccess"); rc != 0) return rc;
  if (users_.load_details()) list_prune_unloadable(users_, user_rights_);
  // Must come before the count is compared, or a rights list that is merely short would cost every
  // user entry. Groups have no such step.
  if (int rc = fill_missing_user_rights(); rc != 0) return rc;
  return drop_unmatched(users_, user_rights_, file, user_list_key(), "uaccess");
}

int AccessRights::cache_groups() {
  for (int i = 0; i < groups_.count(); ++i) {
    const DataObject* group = groups_.item(i);
    if (group == nullptr) continue;
    // A negative id is a personal group and is cached under its owner; a shared group has none.
    const char* owner = group->id() < 0 ? group_owner_.c_str() : nullptr;
    if (int rc = group_cache_add(group->id(), owner); rc != 0) return rc;
  }
  return 0;
}

int AccessRights::read_groups(DataFile& file) {
  if (int rc = groups_.set_owner(group_owner_.c_str()); rc != 0) return rc;
  if (int rc = read_bare_ids(groups_, file, "group"); rc != 0) return rc;
  // With bare ids the members are not loaded along with the groups, so the cache is filled here
  // for test_mask to ask.
  if (!groups_.load_details()) {
    if (int rc = cache_groups(); rc != 0) return rc;
  }
  if (int rc = group_rights_.read_sub_object_items(file, "gaccess"); rc != 0) return rc;
  if (groups_.load_details()) list_prune_unloadable(groups_, group_rights_);
  return drop_unmatched(groups_, group_rights_, file, "group", "gaccess");
}

// The user list's key is the class's own, so the user list stands as a
// part; the rights lists are read with their ids, as pairs that are
// repaired together. A posting starts again with each clear and read.
struct AccessRights::Fields {
  using A = AccessRights;

  static int set_user(A& r, const char* key, const char* text) {
    return key_equals(key, r.user_list_key()) ? post_id(r.users_, r.user_posting_, text) : kUnknownKey;
  }
  static int set_group(A& r, const char* key, const char* text) {
    return key_equals(key, "group") ? post_id(r.groups_, r.group_posting_, text) : kUnknownKey;
  }
  static int post_user_rights(A& r, const char* text) { return post_rights(r.user_rights_, r.user_posting_, text); }
  static int post_group_rights(A& r, const char* text) {
    return post_rights(r.group_rights_, r.group_posting_, text);
  }
  static void clear_postings(A& r) {
    r.user_posting_.clear();
    r.group_posting_.clear();
  }

  // The two rights entries write and clear themselves but are never read on their own: read_users
  // and read_groups take them together with the ids. Reading them again here would undo the
  // pairing.
  static constexpr FieldSpec<A> kSpecs[] = {
      part<A>({.clear = [](A& r) { r.reset_kind(); },
               .read = [](A& r, DataFile&) {
                 clear_postings(r);
                 return 0;
               }}),
      field<&A::accesskind_>("accesskind", Put::Value, Clear::Keep),
      part<A>({.set = set_user,
               .clear = [](A& r) { r.users_.clear(); },
               .write = [](A& r, DataFile& f) { return r.users_.write_sub_object_ids(f, r.user_list_key(), false); },
               .read = [](A& r, DataFile& f) { return r.read_users(f); }}),
      id_list<&A::user_rights_>("uaccess", true).set_by(post_user_rights).read_if(never<A>),
      part<A>({.set = set_group,
               .clear = [](A& r) { r.groups_.clear(); },
               .write = [](A& r, DataFile& f) { return r.groups_.write_sub_object_ids(f, "group", false); },
               .read = [](A& r, DataFile& f) { return r.read_groups(f); }}),
      id_list<&A::group_rights_>("gaccess", true).set_by(post_group_rights).read_if(never<A>),
      part<A>({.clear = clear_postings}),
  };
};

int AccessRights::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void AccessRights::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int AccessRights::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int AccessRights::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read_checked(*this, file); }

// ---- AccessRights: the tests ----------------------------------------------------------------

bool AccessRights::test_mask(int user_id, int mask, bool all) {
  for (int i = 0; i < users_.count(); ++i) {
    const DataObject* user = users_.item(i);
    // A user's own entry is final, even when it refuses: neither the groups nor the general kind
    // are asked after it.
    if (user != nullptr && user->id() == user_id) return mask_passes(rights_at(user_rights_, i), mask, all);
  }
  bool refused_group = false;
  for (int i = 0; i < groups_.count(); ++i) {
    const auto* group = dynamic_cast<const GroupRef*>(groups_.item(i));
    if (group == nullptr) continue;
    // The members held by the item itself are asked first, then the group cache.
    if (!group->has_member(user_id) && !group_cache_has_member(*group, user_id)) continue;
    if (mask_passes(rights_at(group_rights_, i), mask, all)) return true;
    // A refusal does not end the search, as one passing group is enough. For mask 2, groups with
    // rights 1 and 2 let the user in, but the group with 1 alone refuses, even if the general kind
    // is 3.
    refused_group = true;
  }
  return !refused_group && mask_passes(accesskind_.as_int(), mask, all);
}

namespace {

// An item's owner: a real id, named by a user id that is a number.
bool is_item_owner(int owner_user_id, const char* user_id) {
  // Owner 0 means that there is none, and must not match a user id that reads as 0.
  if (owner_user_id <= 0 || user_id == nullptr || *user_id == '\0') return false;
  IdValue id;
  if (id.set(user_id) != 0 || id.is_empty()) return false;
  return id.as_int() == owner_user_id;
}

}  // namespace

// Returns 0 for access granted and kAccessRefused otherwise, so the result must not be read as a
// bool. Owner and registrant come first and need no user record.
int AccessRights::check(int owner_user_id, int registrant_id, int mask, const char* user_id,
                        const UserRecord* user, bool all) {
  if (is_item_owner(owner_user_id, user_id) || is_item_owner(registrant_id, user_id)) return 0;
  const int id = int_reading(user_id);
  if (user != nullptr) {
    if (user->is_administrator()) return 0;
  } else {
    std::unique_ptr<UserRecord> loaded(new (std::nothrow) UserRecord());
    // A user whose record cannot be loaded is refused outright and does not fall back on the
    // general kind.
    if (!loaded || loaded->load_by_id(id) != 0) return kAccessRefused;
    if (loaded->is_administrator()) return 0;
  }
  return test_mask(id, mask, all) ? 0 : kAccessRefused;
}

int AccessRights::load_for(const char* key) {
  // The key has to be set first, since load() takes no argument and works on the owner set here. A
  // refused key loads nothing.
  if (int rc = set_owner_key(key); rc != 0) return rc;
  return load();
}

}  // namespace tlv
