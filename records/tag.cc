/*
 * Keeps each tag in a file of its own, listed in an index per user, and a small flag record beside
 * them. Reading, writing, clearing and setting by key all run off kTagFields, so a field without a
 * row there takes part in none of them. The changing operations first put the owner into the tag
 * and the index, because both paths are built from it, and then hand the work to a DataStore.
 * Results travel back as codes, with 0 for success.
 */
#include "records/tag.h"

#include <new>

#include "records/app_config.h"
#include "records/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/install_paths.h"
#include "store/record_bases.h"

namespace tlv {

namespace {

bool no_text(const char* text) { return text == nullptr || *text == '\0'; }

// user/<owner>/ followed by rest; kNoOwner without an owner.
int owner_path(const IdValue& owner, const std::string& rest, std::string& out) {
  // Checked before any text is built, so out keeps its old value when there is no owner. Owner 3
  // with rest "tag/index" gives user/3/tag/index.
  if (owner.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = str_path_with_id("user", owner.as_int()) + "/" + rest;
    return 0;
  });
}

// Position of the first member with the id, or -1.
int position_of(const DataObjectList& list, int id) {
  for (int i = 0; i < list.count(); ++i) {
    const DataObject* member = list.item(i);
    if (member != nullptr && member->id() == id) return i;
  }
  return -1;
}

}  // namespace

// ---- TagItem ---------------------------------------------------------------------

int TagColour::set_field(const char* key, const char* text) {
  if (key == nullptr || !key_equals(key, "tagcolor")) return kUnknownKey;
  return tagcolor.set(text);
}

namespace {

using TagT = TagItem;

// "subids" adds an id once and answers the position of one listed already.
int set_sub_id(TagT& r, const char* key, const char* text) {
  if (!key_equals(key, "subids")) return kUnknownKey;
  const int id = int_reading(text != nullptr ? text : "");
  const int at = position_of(r.subids, id);
  // With 10, 11 and 12 listed, "12" answers 2. A 0 is ambiguous: the id was added, or it already
  // stood first.
  return at >= 0 ? at : r.subids.add_id(id, false);
}

// The sub-entries' lists; a list that does not read leaves the tag readable.
constexpr FieldSpec<TagT> kTagFields[] = {
    field<&TagT::mid>("mid"),
    field<&TagT::tagcolor>("tagcolor"),
    field<&TagT::date>("date"),
    field<&TagT::subject>("subject"),
    field<&TagT::substr>("substr"),
    field<&TagT::url>("Url"),
    field<&TagT::did>("did"),
    id_list<&TagT::subids>("subids", false, ReadFailure::Ignored, Settable::No),
    part<TagT>({.set = set_sub_id}),
    id_list<&TagT::subcolor>("subcolor", true, ReadFailure::Ignored),
};
using TagFields = FieldTable<kTagFields>;

}  // namespace

// The "subids" row is not settable, so that key falls to set_sub_id and its duplicate check.
int TagItem::set_field(const char* key, const char* text) { return TagFields::set(*this, key, text); }

// The owner has no row in the table, which is why it survives and the tag can still find its file.
void TagItem::clear() { TagFields::clear(*this); }

int TagItem::path(std::string& out) const {
  // The outer guard covers the strings joined for the argument, which happens before owner_path's
  // own guard begins.
  return no_throw([&] { return owner_path(owner, str_path_with_id("tag", id()) + "/info", out); });
}

int TagItem::write_fields(DataFile& file) { return TagFields::write(*this, file); }

int TagItem::read_fields(DataFile& file) { return TagFields::read(*this, file); }

int TagItem::tag_add(int module, const char* user_id, TagList* list, DataStore* store) {
  if (no_text(user_id)) return kMissingArgument;
  TagList local_list;
  // A caller that passes its list finds the owner, and the index as used here, in it afterwards.
  TagList& index = list != nullptr ? *list : local_list;
  if (int rc = index.list_set_user_id(user_id); rc != 0) return rc;
  if (int rc = set_owner(user_id); rc != 0) return rc;
  if (int rc = mid.set_int(module); rc != 0) return rc;
  // The index stays held for update from reading "_lastid" to writing it back,
  // so concurrent adds never share an id.
  return with_store(store, [&](DataStore& s) { return s.register_indexed(index, *this); });
}

// Nothing here loads the tag first, so the object must already hold what is to be kept: a field
// that is empty in it disappears from the file.
int TagItem::tag_save(int module, int id, const char* user_id, DataStore* store) {
  if (no_text(user_id)) return kMissingArgument;
  if (int rc = set_owner(user_id); rc != 0) return rc;
  if (int rc = mid.set_int(module); rc != 0) return rc;
  return with_store(store, [&](DataStore& s) { return s.update(*this, id); });
}

int TagItem::tag_remove_sub(int id, const char* user_id, TagList* list, DataStore* store, int sub_id) {
  if (no_text(user_id)) return kMissingArgument;
  TagList local_list;
  TagList& index = list != nullptr ? *list : local_list;
  if (int rc = index.list_set_user_id(user_id); rc != 0) return rc;
  if (int rc = set_owner(user_id); rc != 0) return rc;
  return with_store(store, [&](DataStore& s) {
    if (sub_id <= 0) return s.remove_indexed(index, *this, id, false);

    // Taken before the load, so that a plain miss can be told from an error the store already
    // carried.
    const int error_before = s.error();
    int rc = s.load_by_id(*this, id);
    // The read-only open is done with; the update below opens the file anew.
    (void)s.close(*this);
    if (rc == kMissing) {
      // A tag already gone is no failure of the caller's transaction either.
      if (error_before == 0) s.commit();
      return 0;
    }
    // Stops before the update, which would otherwise put an incompletely read tag over the stored
    // one.
    if (rc != 0) return rc;
    const int at = position_of(subids, sub_id);
    if (at < 0) return 0;
    // Both lists are cut at the same position to keep them paired. With ids 10, 11, 12 and colours
    // 1, 4, removing 11 (position 1) leaves 10, 12 and colour 1.
    subcolor.remove_at(at);  // nothing when the colours stop short of it
    subids.remove_at(at);
    return s.update(*this, id);
  });
}

// ---- TagList ---------------------------------------------------------------------

int TagList::path(std::string& out) const { return owner_path(owner, "tag/index", out); }

std::unique_ptr<DataObject> TagList::new_item() {
  std::unique_ptr<TagItem> item(new (std::nothrow) TagItem());
  // The item needs the owner to build its own path; a failed allocation and a refused owner both
  // answer null.
  if (!item || item->set_owner(owner.c_str()) != 0) return nullptr;
  return item;
}

// ---- TempTagRecord ---------------------------------------------------------------

void TempTagRecord::clear() { tag.reset(); }

int TempTagRecord::path(std::string& out) const { return owner_path(owner, "tmp/tag", out); }

int TempTagRecord::write_fields(DataFile& file) { return file.put_value("tag", tag); }

int TempTagRecord::read_fields(DataFile& file) { return file.get("tag", tag); }

int TempTagRecord::set_flag(const char* user_id) {
  if (int rc = record_set_user_id(user_id); rc != 0) return rc;
  if (int rc = tag.set("1"); rc != 0) return rc;
  return with_store(nullptr, [&](DataStore& store) { return store.save_single(*this); });
}

bool TempTagRecord::is_set() {
  // Id 0 means not read yet. After a successful load the answer comes from memory, even if the
  // file changes.
  if (id() == 0) {
    const int user = app_current_user_id();
    if (user == 0) return false;
    if (owner.set_int(user) != 0) return false;
    DataStore store;
    const int rc = store.load_first(*this);
    // A missing file is let through to the test of tag below; other failures answer false at once.
    if (rc != 0 && rc != kMissing) return false;
  }
  return int_reading(tag.c_str()) == 1;
}

}  // namespace tlv
