/*
 * Maps groups of every kind, and the lists that hold them, to files under "group/" and "user/",
 * and decides which members and entries survive a read. A group's fields pass through one table
 * that serves setting, clearing, reading and writing, and its member ids are the last entry of
 * that table. The lists create their entries in new_item and judge them in drop_item. Personal
 * groups and their index build their paths from the owner, so the owner must be set before a load.
 */
#include "records/group_record.h"

#include <climits>
#include <new>

#include "records/catalog.h"
#include "records/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/file_util.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

// Reader and writer share this name; if they differed, a saved member block would not be found
// again.
constexpr const char* kMembersName = "user";

// Whether the member's user file holds anything.
bool user_file_present(const DataObject& member) {
  // A member that cannot give a path counts as having no file, and so does one whose file has size
  // 0.
  std::string relative;
  if (member.path(relative) != 0) return false;
  return file_size(app_data_path(relative)) > 0;
}

}  // namespace

// Empty slots are skipped. The first line that is refused ends the loop with its code, and the
// lines added before it are not taken back here.
int write_item_lines(const DataObjectList& list, DataFile& file) {
  for (int i = 0; i < list.count(); ++i) {
    const DataObject* member = list.item(i);
    if (member == nullptr) continue;
    if (int rc = file.add_item_id(member->id(), false); rc != 0) return rc;
  }
  return 0;
}

// ---- GroupMemberList ----------------------------------------------------------

bool GroupMemberList::drop_item(DataObject& member) {
  if (!check_files_) return false;
  // When only ids are loaded, no Name has been read and every member would look nameless, so the
  // user's file has to answer instead.
  if (!load_details()) return !user_file_present(member);
  const auto* user = dynamic_cast<const UserRecord*>(&member);
  // A member of another type is kept, because it has no Name to judge by.
  return user != nullptr && user->name().is_empty();
}

// ---- GroupRecord ----------------------------------------------------------------

GroupRecord::GroupRecord() = default;
GroupRecord::~GroupRecord() = default;

// The members are set by the group's pages, never by key; a member list
// that does not read leaves the group readable.
struct GroupRecord::Fields {
  // A field added here takes part in set, clear, read and write at once. The members stand last,
  // so a new file holds their block after "memo".
  static constexpr FieldSpec<GroupRecord> kSpecs[] = {
      field<&GroupRecord::name_>("Name"),
      field<&GroupRecord::tel_>("Tel"),
      field<&GroupRecord::memo_>("memo"),
      part<GroupRecord>({.clear = [](GroupRecord& r) { r.members_.clear(); },
                         .write = [](GroupRecord& r, DataFile& f) { return r.write_members_ ? r.write_member_list(f) : 0; },
                         .read =
                             [](GroupRecord& r, DataFile& f) {
                               r.members_.read_sub_object_items(f, kMembersName);
                               return 0;
                             }}),
  };
};

int GroupRecord::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

// An empty name_ is filled in place, so once the catalog text has been taken, name() returns it
// too and write_fields no longer finds the Name empty.
const char* GroupRecord::display_text() const { return name_or_nothing(name_); }

void GroupRecord::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int GroupRecord::path(std::string& out) const {
  // An id that was never set has empty text. The refusal comes before out is touched.
  if (id_text()[0] == '\0') return kNoOwner;
  out = str_path_with_id("group", id()) + "/info";
  return 0;
}

int GroupRecord::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int GroupRecord::write_member_list(DataFile& file) {
  return members_.write_sub_object_ids(file, kMembersName, false);
}

int GroupRecord::write_fields(DataFile& file) {
  // Tested before the table runs, so a refused record adds no line to the file.
  if (name_.is_empty()) return kRequiredEmpty;
  return FieldTable<Fields::kSpecs>::write(*this, file);
}

int GroupRecord::new_companions(std::unique_ptr<GroupRecord>* record, std::unique_ptr<GroupIndexList>* index,
                                std::unique_ptr<NoGroupRecord>* no_group) const {
  if (record == nullptr || index == nullptr) return kMissingArgument;
  record->reset(new (std::nothrow) GroupRecord());
  index->reset(new (std::nothrow) GroupIndexList());
  if (no_group != nullptr) no_group->reset(new (std::nothrow) NoGroupRecord());
  // no_group counts only when it was asked for. One failed allocation releases the others, so the
  // caller never gets a partial set.
  if (*record && *index && (no_group == nullptr || *no_group)) return 0;
  record->reset();
  index->reset();
  if (no_group != nullptr) no_group->reset();
  return kNoMemory;
}

void GroupRecord::delete_companions(std::unique_ptr<GroupRecord>& record, std::unique_ptr<GroupIndexList>& index,
                                    std::unique_ptr<NoGroupRecord>* no_group) const {
  record.reset();
  index.reset();
  if (no_group != nullptr) no_group->reset();
}

int GroupRecord::skip_member_list() {
  // With the flag off, the table's member entry writes nothing and reports 0, so a block already
  // in the file stays there.
  write_members_ = false;
  return 0;
}

// ---- NoGroupRecord ----------------------------------------------------------------

int NoGroupRecord::path(std::string& out) const {
  out = "group/nogroup/info";
  return 0;
}

int NoGroupRecord::write_fields(DataFile& file) {
  if (int rc = GroupRecord::write_fields(file); rc != 0) return rc;
  // Runs whether or not the base call wrote the members. An empty list adds nothing here, so with
  // write_members off the stored members stay.
  return members().count() > 0 ? write_member_list(file) : 0;
}

// ---- PersonalGroup ----------------------------------------------------------------

PersonalGroup::PersonalGroup() { members().set_check_files(true); }

// The id is a parameter because a GroupRef holds it negated, yet the object's own id must still be
// set. Owner 12 and group_id 7 give user/12, then user/12/group/7, then user/12/group/7/info.
int PersonalGroup::personal_path(int group_id, std::string& out) const {
  if (id_text()[0] == '\0' || owner_.is_empty()) return kNoOwner;
  out = str_path_with_id(str_path_with_id("user", owner_.as_int()) + "/group", group_id) + "/info";
  return 0;
}

int PersonalGroup::path(std::string& out) const { return personal_path(id(), out); }

int PersonalGroup::new_companions(std::unique_ptr<GroupRecord>* record, std::unique_ptr<GroupIndexList>* index,
                                  std::unique_ptr<NoGroupRecord>* no_group) const {
  if (record == nullptr || index == nullptr) return kMissingArgument;
  if (no_group != nullptr) no_group->reset();
  // Built as the derived types, because set_owner is not part of the base classes that the outputs
  // point to.
  auto group = std::unique_ptr<PersonalGroup>(new (std::nothrow) PersonalGroup());
  auto list = std::unique_ptr<PersonalGroupIndexList>(new (std::nothrow) PersonalGroupIndexList());
  if (!group || !list) {
    record->reset();
    index->reset();
    return kNoMemory;
  }
  group->set_owner(owner_.c_str());
  list->set_owner(owner_.c_str());
  *record = std::move(group);
  *index = std::move(list);
  return 0;
}

// ---- GroupRef ----------------------------------------------------------------------

int GroupRef::load_by_id(int n) {
  // Returns before the kind is touched, so the id and the kind of an earlier load both stay.
  if (n == 0) return 0;
  // No group has an id that cannot be negated.
  if (n == INT_MIN) return kMissing;
  // Must be settled before the load, because path() chooses the public or the personal file by it.
  is_personal_ = n < 0;
  DataStore store;
  const int rc = store.load_by_id(*this, is_personal_ ? -n : n);
  // The store was given the positive number, so the sign is put back here: -7 loads record 7 and
  // leaves the id at -7.
  set_id(n);
  return rc;
}

const char* GroupRef::display_text() const {
  // Answered before the base class is asked, which would put its placeholder into the empty name_.
  if (id() == 0) {
    const char* all = msg_text("comxallselect");
    return all != nullptr ? all : "";
  }
  return GroupRecord::display_text();
}

int GroupRef::path(std::string& out) const {
  // The flag decides, not the sign of the id. It starts true and only load_by_id changes it, so a
  // reference that got its id from set_id alone counts as personal.
  if (!is_personal_) return GroupRecord::path(out);
  // A loaded personal reference carries its id negated.
  return personal_path(id() < 0 ? -id() : id(), out);
}

// ---- GroupIndexList -------------------------------------------------------------------

int GroupIndexList::path(std::string& out) const {
  out = "group/index";
  return 0;
}

// The index also holds a "_lastid" line, which is not a group and must not be counted.
int GroupIndexList::index_item_count(DataFile& file) { return index_count_without_lastid(file); }

std::unique_ptr<DataObject> GroupIndexList::new_item() {
  return new_list_member<GroupRecord>();
}

bool GroupIndexList::drop_item(DataObject& member) {
  if (member_filter_.is_empty()) return false;
  const auto* group = dynamic_cast<const GroupRecord*>(&member);
  // With filter 5, a group with members 7 and 5 stays and one with only 6 goes.
  return group != nullptr && group->members().not_contains(member_filter_.as_int());
}

int GroupIndexList::load_for_user(const char* user_id) {
  // A refused id returns here, before anything is loaded.
  if (int rc = member_filter_.set(user_id); rc != 0) return rc;
  // The filter looks at each group's members, so the groups load whole.
  if (!member_filter_.is_empty()) set_load_details(true);
  DataStore store;
  return store.load_first(*this);
}

// ---- PersonalGroupIndexList -----------------------------------------------------------

int PersonalGroupIndexList::path(std::string& out) const {
  if (owner_.is_empty()) return kNoOwner;
  out = str_path_with_id("user", owner_.as_int()) + "/group/index";
  return 0;
}

std::unique_ptr<DataObject> PersonalGroupIndexList::new_item() {
  auto group = std::unique_ptr<PersonalGroup>(new (std::nothrow) PersonalGroup());
  // The new group needs the owner before it is loaded, since its path starts with it.
  if (!group || group->set_owner(owner_.c_str()) != 0) return nullptr;
  return group;
}

// ---- Scoped lists ------------------------------------------------------------------------

int GroupScopedList::path(std::string& out) const {
  // An id that was never set also reads as 0 and leads to the no-group directory, so this path has
  // no error case.
  const std::string dir = id() == 0 ? std::string("group/nogroup") : str_path_with_id("group", id());
  out = dir + "/" + list_name();
  return 0;
}

int GroupScopedList::write_fields(DataFile& file) { return write_item_lines(*this, file); }

std::unique_ptr<DataObject> GroupScopedList::new_item() {
  return new_list_member<UserRecord>();
}

int UserScopedList::path(std::string& out) const {
  if (id_text()[0] == '\0') return kNoOwner;
  out = str_path_with_id("user", id()) + "/" + list_name();
  return 0;
}

int UserScopedList::write_fields(DataFile& file) { return write_item_lines(*this, file); }

std::unique_ptr<DataObject> UserScopedList::new_item() {
  return new_list_member<GroupRecord>();
}

bool UserScopedList::drop_item(DataObject& member) {
  // With ids alone every Name is empty, so nothing can be judged. Id 0 has no group file of its
  // own and would always look nameless, so it is kept.
  if (!load_details() || member.id() == 0) return false;
  const auto* group = dynamic_cast<const GroupRecord*>(&member);
  return group != nullptr && group->name().is_empty();
}

// ---- Pruning ---------------------------------------------------------------------------------

int list_prune_unloadable(DataObjectList& list, DataObjectList& parallel) {
  // i moves on only when a member stays, because a removal slides the next one into its place.
  // With ids 1, 2, 3, 4 where 2 and 4 are missing, 2 goes at i = 1, 3 is then tested at i = 1, and
  // 4 goes at i = 2.
  for (int i = 0; i < list.count();) {
    DataObject* member = list.item(i);
    // Only a member that is gone goes; one whose file is busy stays.
    if (member == nullptr || member->load_by_id(member->id()) != kMissing) {
      ++i;
      continue;
    }
    // Both lists must lose the same position, or each later member would be paired with its
    // neighbour's value.
    parallel.remove_at(i);
    list.remove_at(i);
  }
  return 0;
}

}  // namespace tlv
