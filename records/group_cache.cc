/*
 * Keeps loaded groups in a vector in the order they were added, with a map from group id and owner
 * to the position in it. Adding loads a group and copies its member ids into a set, from which the
 * membership questions are answered without reading files again. Only groups_of_user reloads, and
 * only entries still without a name.
 */
#include "records/group_cache.h"

#include <new>

#include "records/codes.h"
#include "store/data_file.h"
#include "store/field_value.h"

namespace tlv {

GroupCache::Key GroupCache::key_of(int id, const char* owner) {
  // A public group drops the owner, so (3, null) and (3, "12") share one entry.
  if (id >= 0 || owner == nullptr) return {id, std::string()};
  // The owner as the entry's own id value holds it.
  IdValue text;
  text.set(owner);
  return {id, text.c_str()};
}

void GroupCache::index_members(Entry& entry) {
  entry.members.clear();
  const GroupMemberList& members = entry.ref->members();
  for (int i = 0; i < members.count(); ++i) {
    if (const DataObject* member = members.item(i)) entry.members.insert(member->id());
  }
}

const GroupCache::Entry* GroupCache::entry_of(const Key& key) const {
  auto found = by_key_.find(key);
  return found == by_key_.end() ? nullptr : &entries_[found->second];
}

int GroupCache::add(int id, const char* owner) {
  return no_throw([&]() -> int {
    const Key key = key_of(id, owner);
    if (entry_of(key) != nullptr) return 0;
    Entry entry;
    entry.ref.reset(new (std::nothrow) GroupRef());
    if (!entry.ref) return kNoMemory;
    if (id >= 0) {
      const int rc = entry.ref->load_by_id(id);
      // A missing file falls through and is cached without a name, which marks it for a later
      // reload.
      if (rc != 0 && rc != kMissing) return rc;
    } else if (owner != nullptr) {
      entry.ref->set_owner(owner);
      entry.ref->load_by_id(id);
    }
    index_members(entry);
    entries_.push_back(std::move(entry));
    try {
      // The map holds positions because push_back may move the entries; the GroupRef objects stay
      // in place until clear().
      by_key_.emplace(key, entries_.size() - 1);
    } catch (const std::bad_alloc&) {
      // Without its key the entry could not be found and would be added twice, so it is removed
      // again.
      entries_.pop_back();
      throw;
    }
    return 0;
  });
}

bool GroupCache::has_member(const GroupRef& ref, int user_id) const {
  const Entry* entry = entry_of(key_of(ref.id(), ref.owner().c_str()));
  return entry != nullptr && entry->members.contains(user_id);
}

int GroupCache::groups_of_user(const char* user_id, std::vector<const GroupRef*>& out) {
  out.clear();
  const int user = int_reading(user_id);
  const int rc = no_throw([&]() -> int {
    for (Entry& entry : entries_) {
      // A group that did not load may have been created since.
      if (entry.ref->name().is_empty()) {
        entry.ref->load_by_id(entry.ref->id());
        // The set is a copy, so it must be rebuilt after each load.
        index_members(entry);
      }
      if (entry.members.contains(user)) out.push_back(entry.ref.get());
    }
    return 0;
  });
  // A list cut short by the failure must not pass for a full answer.
  if (rc != 0) out.clear();
  return rc;
}

void GroupCache::clear() {
  by_key_.clear();
  entries_.clear();
}

const GroupRef* GroupCache::find(int id, const char* owner) const {
  const Entry* entry = entry_of(key_of(id, owner));
  return entry != nullptr ? entry->ref.get() : nullptr;
}

GroupCache& group_cache() {
  static GroupCache cache;
  return cache;
}

int group_cache_add(int id, const char* owner) { return group_cache().add(id, owner); }

bool group_cache_has_member(const GroupRef& ref, int user_id) { return group_cache().has_member(ref, user_id); }

int group_cache_groups_of_user(const char* user_id, std::vector<const GroupRef*>& out) {
  return group_cache().groups_of_user(user_id, out);
}

void group_cache_clear() { group_cache().clear(); }

}  // namespace tlv
