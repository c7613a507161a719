// The groups a request has asked about, each loaded once: access-rights
// tests ask whether a user belongs to a referenced group many times per
// page. Process-wide (one request per process); shut-down clears it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "records/group_record.h"

namespace tlv {

class GroupCache {
 public:
  GroupCache() = default;
  GroupCache(const GroupCache&) = delete;
  GroupCache& operator=(const GroupCache&) = delete;

  // Caches group `id` (for a personal group, of that owner) unless it is
  // cached already. A public group whose file is missing is cached without
  // members; its other load failures are answered and nothing is cached. A
  // personal group without an owner stays unloaded; the code of loading one
  // with an owner is not looked at. 0, kNoMemory, or a load code.
  int add(int id, const char* owner);
  // Whether the cached entry of the ref's group (personal: with the ref's
  // owner) lists the user; false when the group is not cached.
  bool has_member(const GroupRef& ref, int user_id) const;
  // The cached groups that list the user, in cache order; entries without a
  // name are loaded again first. 0, or kNoMemory with out emptied.
  int groups_of_user(const char* user_id, std::vector<const GroupRef*>& out);
  // Destroys every entry.
  void clear();

  std::size_t size() const { return entries_.size(); }
  // The entry of a group (personal: of that owner), or null.
  const GroupRef* find(int id, const char* owner) const;

 private:
  // Group id and, for a personal group, the owner's id text.
  using Key = std::pair<int, std::string>;
  struct Entry {
    std::unique_ptr<GroupRef> ref;
    std::unordered_set<int> members;  // the ref's member ids
  };

  static Key key_of(int id, const char* owner);
  static void index_members(Entry& entry);
  const Entry* entry_of(const Key& key) const;

  std::vector<Entry> entries_;  // in the order they were added
  std::map<Key, std::size_t> by_key_;
};

// The process's cache.
GroupCache& group_cache();

int group_cache_add(int id, const char* owner);
bool group_cache_has_member(const GroupRef& ref, int user_id);
int group_cache_groups_of_user(const char* user_id, std::vector<const GroupRef*>& out);
void group_cache_clear();

}  // namespace tlv
