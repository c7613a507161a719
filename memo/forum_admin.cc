/*
 * Answers who may administer the forum, from an index of user ids and one rights record a user.
 * Loading the list builds a user record for each id and sets aside, in memory, those that come
 * back without a name; removing them from the files is a separate call on the same loaded list.
 * The permission checks load a fresh list at each call, so they keep no state between calls.
 */
#include "memo/forum_admin.h"

#include <new>

#include "records/user_record.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/record_bases.h"

namespace tlv {

namespace {

using ForumAdminT = ForumAdminRights;

// The eight rights in file order.
constexpr FieldSpec<ForumAdminT> kRights[] = {
    field<&ForumAdminT::delforum>("delforum"),       field<&ForumAdminT::stopforum>("stopforum"),
    field<&ForumAdminT::startforum>("startforum"),   field<&ForumAdminT::modarticle>("modarticle"),
    field<&ForumAdminT::delarticle>("delarticle"),   field<&ForumAdminT::movearticle>("movearticle"),
    field<&ForumAdminT::accslog>("accslog"),         field<&ForumAdminT::accsrank>("accsrank"),
    field<&ForumAdminT::id_key>("id", Put::None),
};
using Rights = FieldTable<kRights>;

}  // namespace

int ForumAdminRights::set_field(const char* key, const char* text) { return Rights::set(*this, key, text); }

// Leaves user_id_ alone, since the table doesn't hold it: a cleared record still has its path.
void ForumAdminRights::clear() { Rights::clear(*this); }

int ForumAdminRights::path(std::string& out) const {
  if (user_id_.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = std::string("discussion/admin/user/") + user_id_.c_str() + "/info";
    return 0;
  });
}

int ForumAdminRights::write_fields(DataFile& file) { return Rights::write(*this, file); }

int ForumAdminRights::read_fields(DataFile& file) { return Rights::read(*this, file); }

// ---- ForumAdminList ---------------------------------------------------------------

int ForumAdminList::load() {
  // Ids from an earlier load must go first, or remove_stale would act on them.
  stale_.clear();
  set_load_details(true);
  const int rc = DataObjectList::load();
  return rc == kMissing ? 0 : rc;
}

int ForumAdminList::path(std::string& out) const {
  return no_throw([&] {
    out = "discussion/admin/user/index";
    return 0;
  });
}

std::unique_ptr<DataObject> ForumAdminList::new_item() {
  return std::unique_ptr<DataObject>(new (std::nothrow) UserRecord());
}

// An empty name marks the user as gone. Without details no name has been read, so nothing may be
// judged stale then.
bool ForumAdminList::drop_item(DataObject& member) {
  auto* user = dynamic_cast<UserRecord*>(&member);
  if (user == nullptr || !load_details() || !user->name().is_empty()) return false;
  stale_.add_id(member.id(), true);
  return true;
}

int ForumAdminList::remove_stale() {
  for (int i = 0; i < stale_.count(); ++i) {
    const DataObject* id = stale_.item(i);
    if (id == nullptr) continue;
    ForumAdminRights rights;
    if (int rc = rights.set_user_id(id->id_text()); rc != 0) return rc;
    DataStore store;
    // A list of its own, so that working on the index can't alter the stale_ being walked.
    ForumAdminList index;
    if (int rc = store.remove_indexed(index, rights, id->id(), true); rc != 0) {
      store.mark_failed();
      return rc;
    }
    // The index entry and the record go as one, and that commit is the answer.
    if (int rc = store.commit_all(); rc != 0) return rc;
  }
  // Reached when every removal succeeded; after a failure stale_ still holds all its ids, the
  // removed ones too.
  stale_.clear();
  return 0;
}

int forum_is_admin(const char* user_id, bool* is_admin, ForumAdminRights* rights) {
  if (user_id == nullptr) return kMissingArgument;
  ForumAdminList list;
  if (int rc = list.load(); rc != 0) return rc;
  const bool listed = list.find_by_id(int_reading(user_id)) != nullptr;
  if (is_admin != nullptr) *is_admin = listed;
  // Filled for an unlisted user as well, so full rights here prove nothing without is_admin.
  if (rights != nullptr) {
    if (int rc = rights->set_user_id(user_id); rc != 0) return rc;
    const int rc = rights->load();
    if (rc != 0 && rc != kMissing) return rc;
  }
  return 0;
}

int forum_may_delete_article(const UserRecord* user) {
  if (user == nullptr) return kMissingArgument;
  if (user->is_administrator()) return 1;
  bool listed = false;
  ForumAdminRights rights;
  // A failure's code is nonzero too: callers must compare the answer with 1.
  if (int rc = forum_is_admin(user->id_text(), &listed, &rights); rc != 0) return rc;
  return listed && field_text_is_1(rights.delarticle) ? 1 : 0;
}

}  // namespace tlv
