#include "memo/forum_unread.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "records/user_record.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"

namespace tlv {

namespace {

int tolerate_missing(int rc) { return rc == kMissing ? 0 : rc; }

// The forum's record as its file holds it (no purge); kMissing when missing.
int read_forum(ForumRecord& forum, int id) {
  DataStore store;
  const int rc = store.load_by_id(forum, id);
  // Read only: nothing to commit.
  (void)store.close(forum);
  return rc;
}

// As the forum's own reading lets the user in: its creator and system
// administrators too, whatever its rights list.
bool counts_for(ForumRecord& forum, const UserRecord& user) {
  if (field_text_is_2(forum.fstatus) || field_text_is_3(forum.fstatus)) return false;
  return !field_text_is_1(forum.ftype) || forum.may_access(&user);
}

// The newest article of the forum that the user has not read and whose file
// exists, or null. With `collect`, it is loaded anew as the caller's copy.
int newest_unread(const char* forum_id, ForumReadMarks& marks, ForumArticleList& articles, bool collect,
                  std::unique_ptr<ForumArticle>& out) {
  out.reset();
  if (int rc = marks.index_set_second_key(forum_id); rc != 0) return rc;
  if (int rc = tolerate_missing(marks.load()); rc != 0) return rc;
  if (int rc = articles.index_set_second_key(forum_id); rc != 0) return rc;
  if (int rc = articles.set_sort("cretime", "-1"); rc != 0) return rc;
  articles.set_load_details(true);
  if (int rc = tolerate_missing(articles.load()); rc != 0) return rc;
  return no_throw([&]() -> int {
    std::unordered_set<int> read;
    for (int i = 0; i < marks.count(); ++i) {
      if (const DataObject* m = marks.item(i)) read.insert(m->id());
    }
    for (int i = 0; i < articles.count(); ++i) {
      auto* article = dynamic_cast<ForumArticle*>(articles.item(i));
      // A listed article whose file is gone is no unread article, counted or collected.
      if (article == nullptr || read.count(article->id()) != 0 || !article->found()) continue;
      if (!collect) {
        out.reset(new ForumArticle());
        return 0;
      }
      std::unique_ptr<ForumArticle> copy(new ForumArticle());
      if (int rc = copy->set_forum(forum_id); rc != 0) return rc;
      copy->set_with_text(false);
      const int rc = copy->DataObject::load_by_id(article->id());
      if (rc == kMissing) continue;
      if (rc != 0) return rc;
      if (int rc2 = copy->forum_key.set(forum_id); rc2 != 0) return rc2;
      out = std::move(copy);
      return 0;
    }
    return 0;
  });
}

}  // namespace

int ForumReadMarks::path(std::string& out) const {
  if (forum_id().is_empty() || user_id_.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = std::string("user/") + user_id_.c_str() + "/discussion/" + forum_id().c_str() + "/index";
    return 0;
  });
}

int UserForumList::path(std::string& out) const {
  if (user_id_.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = std::string("user/") + user_id_.c_str() + "/discussion/index";
    return 0;
  });
}

std::unique_ptr<DataObject> UserForumList::new_item() {
  return std::unique_ptr<DataObject>(new (std::nothrow) ForumRecord());
}

int forum_unread(const UserRecord* user, ForumIndex* index,
                 std::vector<std::unique_ptr<ForumArticle>>* collected, int* count) {
  if (user == nullptr || index == nullptr) return kMissingArgument;
  UserForumList user_forums;
  if (index->id() == 0) {
    if (int rc = user_forums.list_set_user_id(user->id_text()); rc != 0) return rc;
    if (int rc = tolerate_missing(user_forums.load()); rc != 0) return rc;
    index->set_user(user, &user_forums);
    const int rc = tolerate_missing(index->load());
    index->set_user(nullptr, nullptr);
    if (rc != 0) return rc;
  }
  std::vector<std::unique_ptr<ForumArticle>> found;
  int counted = 0;
  ForumReadMarks marks;
  if (int rc = marks.set_user(user->id_text()); rc != 0) return rc;
  ForumArticleList articles;
  for (int i = 0; i < index->count(); ++i) {
    const DataObject* item = index->item(i);
    if (item == nullptr) continue;
    ForumRecord forum;
    const int rc = read_forum(forum, item->id());
    if (rc == kMissing) continue;
    if (rc != 0) return rc;
    if (!counts_for(forum, *user)) continue;
    std::unique_ptr<ForumArticle> unread;
    const std::string forum_id = std::to_string(item->id());
    if (int rc2 = newest_unread(forum_id.c_str(), marks, articles, collected != nullptr, unread); rc2 != 0) {
      return rc2;
    }
    if (!unread) continue;
    ++counted;
    if (collected != nullptr) {
      if (int rc2 = no_throw([&] {
            found.push_back(std::move(unread));
            return 0;
          });
          rc2 != 0) {
        return rc2;
      }
    }
  }
  if (collected != nullptr) {
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a->cretime.compare(b->cretime.c_str()) > 0; });
    *collected = std::move(found);
  }
  if (count != nullptr) *count = counted;
  return 0;
}

}  // namespace tlv
