#include "memo/forum.h"

#include <new>
#include <string_view>
#include <vector>

#include "memo/forum_purge.h"
#include "platform/platform.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/user_record.h"
#include "store/data_file.h"
#include "store/codes.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/record_bases.h"

namespace tlv {

namespace {

// The catalog's text of key, or empty.
void set_from_catalog(FieldValue& value, const char* key) {
  const char* text = msg_text(key);
  value.set(text != nullptr ? text : "");
}

// Appends id to the list unless it is listed; 1 when it was appended.
int list_once(DataObjectList& list, int id) {
  if (!list.not_contains(id)) return 0;
  if (int rc = list.add_id(id, true); rc != 0) return rc;
  return 1;
}

// Lists a user or group once, with right 1 beside it.
int post_with_right(DataObjectList& ids, DataObjectList& rights, const char* text) {
  const int added = list_once(ids, int_reading(text));
  if (added <= 0) return added;
  return rights.add_id(1, true);
}

}  // namespace

int ForumAccessRights::fill_missing_user_rights() {
  if (users().count() == 0 || user_rights().count() != 0) return 0;
  for (int i = 0; i < users().count(); ++i) {
    if (int rc = user_rights().add_id(1, true); rc != 0) return rc;
  }
  return set_field("accesskind", "0");
}

// ---- ForumRecord ------------------------------------------------------------------

ForumRecord::ForumRecord() {
  // The construction defaults: the catalog texts and the period come with a reset.
  anonymouse.set("1");
  maxcontribute.set("1");
}

namespace {

void clear_to_default_quote(FieldValue& v) { set_from_catalog(v, "forumxdefquot"); }
void clear_to_stop_message(FieldValue& v) { set_from_catalog(v, "forumxliststopmsg"); }

// "users" and "groups" list a user or group once with right 1 beside it.
int set_rights_key(ForumRecord& r, const char* key, const char* text) {
  if (key_equals(key, "users")) return post_with_right(r.rights.users(), r.rights.user_rights(), text);
  if (key_equals(key, "groups")) return post_with_right(r.rights.groups(), r.rights.group_rights(), text);
  return kUnknownKey;
}

using ForumT = ForumRecord;

// The forum's keys in file order; "id" is only set.
constexpr FieldSpec<ForumT> kForumFields[] = {
    field<&ForumT::entry>("entry", Put::Integer),
    field<&ForumT::cretime>("cretime"),
    field<&ForumT::fstatus>("fstatus"),
    field<&ForumT::name>("Name"),
    field<&ForumT::ftype>("ftype"),
    field<&ForumT::fdisp>("fdisp"),
    field<&ForumT::anonymouse>("anonymouse"),
    field<&ForumT::maxcontribute>("maxcontribute"),
    field<&ForumT::maxcont>("maxcont", Put::Integer),
    field<&ForumT::fctrl>("fctrl"),
    field<&ForumT::attachsize>("attachsize", Put::Integer),
    field<&ForumT::quot>("quot", Put::Value, clear_to_default_quote),
    field<&ForumT::ngword>("ngword"),
    part<ForumT>({.set = set_rights_key,
                  .clear = [](ForumT& r) { r.rights.clear(); },
                  .write = [](ForumT& r, DataFile& f) { return r.rights.write_to_record(f); },
                  .read = [](ForumT& r, DataFile& f) { return r.rights.read_from_record(f); }}),
    id_list<&ForumT::articles>("articles", false),
    field<&ForumT::save>("save", Put::Integer, "0"),
    field<&ForumT::stopmsg>("stopmsg", Put::Value, clear_to_stop_message),
    field<&ForumT::lastentry>("lastentry", Put::Value, Clear::Reset, Settable::No),
    field<&ForumT::id_key>("id", Put::None),
};
using ForumFields = FieldTable<kForumFields>;

}  // namespace

int ForumRecord::set_field(const char* key, const char* text) { return ForumFields::set(*this, key, text); }

int ForumRecord::load_by_id(int id) { return forum_load_and_purge(*this, id); }

void ForumRecord::clear() { ForumFields::clear(*this); }

int ForumRecord::path(std::string& out) const {
  return no_throw([&] {
    out = str_path_with_id("discussion", id()) + "/info";
    return 0;
  });
}

int ForumRecord::write_fields(DataFile& file) { return ForumFields::write(*this, file); }

int ForumRecord::read_fields(DataFile& file) { return ForumFields::read(*this, file); }

bool ForumRecord::may_access(const UserRecord* user) {
  if (user == nullptr) user = app_current_user();
  if (user == nullptr) return false;
  if (user->is_administrator()) return true;
  if (!entry.is_empty() && entry.as_int() == user->id()) return true;
  return check_access(user);
}

bool ForumRecord::check_access(const UserRecord* user) {
  if (user == nullptr) user = app_current_user();
  if (user == nullptr) return false;
  return rights.test_mask(user->id(), 1, false);
}

// ---- ForumIndex -------------------------------------------------------------------

int ForumIndex::load() {
  const int rc = DataObjectList::load();
  return rc == kMissing ? 0 : rc;
}

int ForumIndex::path(std::string& out) const {
  return no_throw([&] {
    out = "discussion/index";
    return 0;
  });
}

std::unique_ptr<DataObject> ForumIndex::new_item() { return std::unique_ptr<DataObject>(new (std::nothrow) ForumRecord()); }

bool ForumIndex::drop_item(DataObject& member) {
  auto* forum = dynamic_cast<ForumRecord*>(&member);
  if (forum == nullptr) return true;
  if (forum->is_stopped()) return true;
  if (user_forums_ != nullptr && !field_text_is_1(forum->fdisp) && !user_forums_->not_contains(forum->id())) {
    return true;
  }
  // Every access kind is tested: a forum the user may not see is never listed.
  return user_ != nullptr && field_text_is_1(forum->ftype) && !forum->may_access(user_);
}

std::string forum_dir(const char* forum_id) { return std::string("discussion/") + (forum_id ? forum_id : ""); }

namespace {

constexpr std::string_view kDeletedSuffix = ".deleted";

// discussion/N.deleted: committed with the removal of forum N's record, it
// says that what is left of the forum's folders may go. A deletion that dies
// or fails after its commit leaves it for the next deletion to finish.
class ForumDeletedMark : public DataObject {
 public:
  explicit ForumDeletedMark(std::string name) : name_(std::move(name)) {}
  int path(std::string& out) const override {
    return no_throw([&] {
      out = "discussion/" + name_;
      return 0;
    });
  }

 private:
  std::string name_;
};

// The forum's data and attachment folders, then its mark: 0, or the first
// failure (the mark then stays).
int remove_forum_folders(const std::string& mark_name) {
  const std::string id = mark_name.substr(0, mark_name.size() - kDeletedSuffix.size());
  const std::string relative = "discussion/" + id;
  if (file_remove_tree(app_data_path(relative)) != 0) return kRemoveFailed;
  if (file_remove_tree(app_file_path(relative)) != 0) return kRemoveFailed;
  const platform::Err e = platform::remove_file(app_data_path("discussion/" + mark_name));
  return e == platform::Err::None || e == platform::Err::NotFound ? 0 : kRemoveFailed;
}

std::vector<std::string> deleted_marks() {
  std::vector<std::string> out;
  std::vector<platform::DirEntry> entries;
  if (platform::list_dir(app_data_path("discussion"), entries) != platform::Err::None) return out;
  for (const platform::DirEntry& e : entries) {
    if (e.is_dir || e.name.size() <= kDeletedSuffix.size() || !e.name.ends_with(kDeletedSuffix)) continue;
    const std::string_view id = std::string_view(e.name).substr(0, e.name.size() - kDeletedSuffix.size());
    if (id.find_first_not_of("0123456789") != std::string_view::npos) continue;
    out.push_back(e.name);
  }
  return out;
}

}  // namespace

int forum_finish_deletions() {
  return no_throw([&] {
    // Held for update, the index keeps out every deletion in flight: a mark
    // found now is committed, or a dead store's that its open takes away.
    DataStore store;
    ForumIndex index;
    if (int rc = store.open_update(index, nullptr, true); rc != 0) return rc == kMissing ? 0 : rc;
    int rc = 0;
    for (const std::string& name : deleted_marks()) {
      // The open takes away a mark whose store died before its commit.
      ForumDeletedMark mark(name);
      const int opened = store.open_read(mark);
      if (opened != 0 && opened != kMissing) {
        if (rc == 0) rc = opened;
        continue;
      }
      if (opened == 0) (void)store.close(mark);  // read only: nothing to commit
      if (!platform::exists(app_data_path("discussion/" + name))) continue;
      if (int gone = remove_forum_folders(name); gone != 0 && rc == 0) rc = gone;
    }
    // The index was only held: nothing of it changed.
    if (int closed = store.commit_all(); closed != 0 && rc == 0) rc = closed;
    return rc;
  });
}

int forum_delete_forum(ForumRecord& forum, int forum_id) {
  // The index entry, the forum's record and its deleted mark go as one
  // transaction. The rest of its folders (articles nobody can reach once
  // the record is gone) follow the commit: taken down before it, a failure
  // of the commit would bring back a forum without its articles.
  int rc = no_throw([&] {
    DataStore store;
    ForumIndex index;
    ForumDeletedMark mark(std::to_string(forum_id) + std::string(kDeletedSuffix));
    int step = store.remove_indexed(index, forum, forum_id, false);
    if (step == 0) step = store.open_update_unparsed(mark);
    if (step != 0) {
      store.mark_failed();
      // A restore that fails leaves its backups, which the next opens finish.
      (void)store.close_all_files();
      return step;
    }
    return store.commit_all();
  });
  if (rc != 0) return rc;
  // Committed: the mark stays until the folders are gone, and the next
  // deletion finishes what this one could not.
  (void)forum_finish_deletions();
  return 0;
}

}  // namespace tlv
