#include "memo/forum_purge.h"

#include <algorithm>
#include <new>

#include "memo/forum_admin.h"
#include "platform/platform.h"
#include "records/user_record.h"
#include "store/data_file.h"
#include "store/dates.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

constexpr int kMissingArgument = -99;
constexpr int kNotFound = -110;

std::vector<int> ids_of(const DataObjectList& list) {
  std::vector<int> out;
  for (int i = 0; i < list.count(); ++i) {
    if (const DataObject* m = list.item(i)) out.push_back(m->id());
  }
  return out;
}

// Lists the id once; true when the list changed.
bool list_once(DataObjectList& list, int id) { return list.not_contains(id) && list.add_id(id, true) == 0; }

bool unlist(DataObjectList& list, int id) {
  if (list.not_contains(id)) return false;
  list.remove_id(id);
  return true;
}

// Raises the last post time to `time` when it is later.
int raise_last_entry(DateTimeValue& last, const DateTimeValue& time) {
  if (!last.is_empty() && last.compare(time.c_str()) >= 0) return 0;
  return last.set(time.c_str());
}

bool is_own(const IdValue& owner, const UserRecord& user) { return !owner.is_empty() && owner.as_int() == user.id(); }

// 0 when the user may delete the article, else -3210 or the failure of the
// forum administrator check.
int may_delete(const UserRecord& user, const ForumRecord& forum, const ForumArticle& article) {
  if (is_own(forum.entry, user) || user.is_administrator() || is_own(article.entry, user)) return 0;
  const int allowed = forum_may_delete_article(&user);
  if (allowed < 0) return allowed;
  return allowed == 1 ? 0 : kForumDeleteRefused;
}

}  // namespace

// ---- ForumChange ---------------------------------------------------------------------

ForumChange::ForumChange(std::string forum_id) : forum_id_(std::move(forum_id)) {}

ForumChange::~ForumChange() {
  if (!finished_) store_.mark_failed();
}

int ForumChange::fail(int code) {
  store_.mark_failed();
  return code;
}

int ForumChange::open(DataObject& object, bool create) {
  // A file that may be missing: its absence undoes nothing that went before.
  const bool clean = store_.error() == 0;
  const int rc = create ? store_.open_update_or_create(object) : store_.open_update(object, false);
  if (rc == kNotFound && clean) store_.commit();
  return rc;
}

int ForumChange::forum(ForumRecord*& out) {
  out = forum_.get();
  if (out != nullptr) return 0;
  std::unique_ptr<ForumRecord> forum(new (std::nothrow) ForumRecord());
  if (!forum) return -10;
  if (int rc = forum->set_id(int_reading(forum_id_.c_str())); rc != 0) return rc;
  if (int rc = open(*forum, false); rc != 0) return rc;
  forum->clear();
  if (int rc = store_.read_current(*forum); rc != 0) return rc;
  forum_ = std::move(forum);
  out = forum_.get();
  return 0;
}

int ForumChange::index(ForumArticleList*& out, bool create) {
  out = index_.get();
  if (out != nullptr) return 0;
  std::unique_ptr<ForumArticleList> index(new (std::nothrow) ForumArticleList());
  if (!index) return -10;
  if (int rc = index->index_set_second_key(forum_id_.c_str()); rc != 0) return rc;
  if (int rc = open(*index, create); rc != 0) return rc;
  index_ = std::move(index);
  out = index_.get();
  return 0;
}

int ForumChange::article(int id, ForumArticle*& out) {
  out = nullptr;
  if (std::find(removed_.begin(), removed_.end(), id) != removed_.end()) return kNotFound;
  if (auto it = articles_.find(id); it != articles_.end()) {
    out = it->second.get();
    return 0;
  }
  std::unique_ptr<ForumArticle> article(new (std::nothrow) ForumArticle());
  if (!article) return -10;
  if (int rc = article->set_forum(forum_id_.c_str()); rc != 0) return rc;
  if (int rc = article->set_id(id); rc != 0) return rc;
  if (int rc = open(*article, false); rc != 0) return rc;
  article->clear();
  if (int rc = store_.read_current(*article); rc != 0) return rc;
  return no_throw([&] {
    out = article.get();
    articles_[id] = std::move(article);
    return 0;
  });
}

int ForumChange::add_article(ForumArticle& article) {
  if (int rc = article.set_forum(forum_id_.c_str()); rc != 0) return rc;
  if (int rc = store_.open_update_or_create(article); rc != 0) return rc;
  return store_.append_record(article, article.id());
}

void ForumChange::touch(DataObject& object) {
  if (std::find(touched_.begin(), touched_.end(), &object) != touched_.end()) return;
  no_throw([&] {
    touched_.push_back(&object);
    return 0;
  });
}

int ForumChange::remove_article(int id) {
  return no_throw([&]() -> int {
    ForumArticleList* list = nullptr;
    int rc = index(list, false);
    if (rc != 0 && rc != kNotFound) return rc;
    if (list != nullptr) {
      DataFile* file = nullptr;
      if (int found = store_.file_of(*list, file); found < 0) return found;
      file->rewind();
      if (int gone = file->delete_item(id, false, false); gone != 0) return gone;
      touch(*list);
    }
    std::unique_ptr<ForumArticle> gone;
    if (auto it = articles_.find(id); it != articles_.end()) {
      gone = std::move(it->second);
      articles_.erase(it);
      std::erase(touched_, static_cast<DataObject*>(gone.get()));
      // Closed unwritten: the removal below keeps its own copy for a roll-back.
      store_.close(*gone);
    } else {
      gone.reset(new ForumArticle());
      if (int set = gone->set_forum(forum_id_.c_str()); set != 0) return set;
      if (int set = gone->set_id(id); set != 0) return set;
    }
    std::string dir;
    if (int got = gone->attachment_dir(dir); got != 0) return got;
    if (int removed = store_.remove_file(*gone); removed != 0) return removed;
    removed_.push_back(id);
    attachment_dirs_.push_back(std::move(dir));
    return 0;
  });
}

int ForumChange::finish() {
  finished_ = true;
  for (DataObject* object : touched_) {
    int rc = 0;
    if (object == index_.get()) {
      rc = store_.rewrite_filtered(*object);
    } else {
      store_.rewind(*object);
      rc = store_.write_object(*object);
    }
    if (rc != 0) return fail(rc);
  }
  touched_.clear();
  // Every file is written: closing commits them as one. A record that
  // cannot be removed after the commit point leaves the change standing.
  if (int rc = store_.commit_all(); rc != 0) return rc;
  // The records no longer name these; one that cannot go is only left over.
  for (const std::string& dir : attachment_dirs_) AttachmentList::remove_dir(dir);
  return 0;
}

// ---- Deleting --------------------------------------------------------------------------

int forum_delete_article(const UserRecord* user, const char* forum_id, const char* article_id, bool with_replies) {
  if (forum_id == nullptr || article_id == nullptr) return kMissingArgument;
  ForumChange change(std::to_string(int_reading(forum_id)));
  if (int rc = forum_delete_article_in(change, user, article_id, with_replies); rc != 0) return change.fail(rc);
  return change.finish();
}

int forum_delete_article_in(ForumChange& change, const UserRecord* user, const char* article_id,
                            bool with_replies) {
  if (article_id == nullptr) return kMissingArgument;
  ForumRecord* forum = nullptr;
  int rc = change.forum(forum);
  if (rc == kNotFound) return 0;
  if (rc != 0) return rc;
  const int id = int_reading(article_id);
  ForumArticle* target = nullptr;
  rc = change.article(id, target);
  if (rc == kNotFound) return 0;
  if (rc != 0) return rc;
  if (user != nullptr) {
    if (rc = may_delete(*user, *forum, *target); rc != 0) return rc;
  }
  const int root = target->rootaid.as_int();
  const int parent = target->previd.as_int();

  std::vector<int> moved_up;
  for (int reply : ids_of(target->articles)) {
    ForumArticle* loaded = nullptr;
    if (rc = change.article(reply, loaded); rc != 0) return rc;
    if (with_replies) {
      if (rc = forum_delete_article_in(change, user, std::to_string(reply).c_str(), true); rc != 0) return rc;
      if (unlist(forum->articles, reply)) change.touch(*forum);
      continue;
    }
    if (rc = forum_relink_thread(change, reply, root != 0 ? root : reply, parent, nullptr, nullptr); rc != 0) {
      return rc;
    }
    if (root != 0 || parent != 0) {
      moved_up.push_back(reply);
    } else if (list_once(forum->articles, reply)) {
      change.touch(*forum);
    }
  }

  if (rc = change.remove_article(id); rc != 0) return rc;

  if (root != 0) {
    ForumArticle* top = nullptr;
    if (rc = change.article(root, top); rc != 0) return rc;
    top->articles.remove_id(id);
    top->children.remove_id(id);
    if (top->chcnt.as_int() > 0) top->chcnt.set_int(top->chcnt.as_int() - 1);
    change.touch(*top);
  }
  if (parent != 0 && root != id) {
    ForumArticle* above = nullptr;
    if (rc = change.article(parent, above); rc != 0) return rc;
    for (int m : moved_up) list_once(above->articles, m);
    above->articles.remove_id(id);
    change.touch(*above);
    if (const int above_root = root != 0 ? root : above->rootaid.as_int(); above_root != 0 && above_root != parent) {
      ForumArticle* top = nullptr;
      if (rc = change.article(above_root, top); rc != 0) return rc;
      if (unlist(top->articles, id)) change.touch(*top);
    }
    return 0;
  }
  if (unlist(forum->articles, id)) change.touch(*forum);
  return 0;
}

int forum_relink_thread(ForumChange& change, int article_id, int new_root, int new_parent, ForumArticle* top,
                        int* count_out) {
  ForumArticle* article = nullptr;
  if (int rc = change.article(article_id, article); rc != 0) return rc;
  const bool links_right = article->rootaid.as_int() == new_root && new_parent >= 0 &&
                           article->previd.as_int() == new_parent;
  if (top != nullptr) {
    if (int rc = raise_last_entry(top->lastentry, article->cretime); rc != 0) return rc;
  }
  if (links_right) return 0;
  if (top == nullptr) {
    if (int rc = article->lastentry.set(article->cretime.c_str()); rc != 0) return rc;
    top = article;
  }

  int count = 0;
  for (int reply : ids_of(article->articles)) {
    int below = 0;
    if (int rc = forum_relink_thread(change, reply, new_root, -1, top, &below); rc != 0) return rc;
    list_once(top->children, reply);
    count += 1 + below;
  }
  if (new_parent == 0) {
    article->previd.reset();
  } else if (new_parent > 0) {
    article->previd.set_int(new_parent);
  }
  if (new_root == article_id) {
    article->rootaid.reset();
  } else {
    article->rootaid.set_int(new_root);
  }
  if (count_out == nullptr && count > 0) article->chcnt.set_int(count);
  change.touch(*article);
  if (count_out != nullptr) *count_out = count;
  return 0;
}

// ---- Retention purge ---------------------------------------------------------------------

namespace {

int read_forum_file(ForumRecord& forum, int forum_id) {
  DataStore store;
  const int rc = store.load_by_id(forum, forum_id);
  store.close(forum);
  return rc;
}

// The thread roots whose retention period ran out by today. A root that
// cannot be read (other than missing) leaves the purge for another load:
// out is empty then.
std::vector<int> expired_threads(const ForumRecord& forum, const std::string& forum_id) {
  std::vector<int> out;
  std::string today;
  date_today(today);
  for (int root : ids_of(forum.articles)) {
    ForumArticle article;
    if (article.set_forum(forum_id.c_str()) != 0) continue;
    article.set_with_text(false);
    article.set_load_details(false);
    {
      DataStore store;
      const int rc = store.load_by_id(article, root);
      if (rc == kNotFound) continue;
      if (rc != 0) return {};
    }
    const int months = article.save.as_int();
    if (months <= 0 || article.cretime.length() < 8) continue;
    std::string until;
    date_add_months(std::string(article.cretime.c_str(), 8).c_str(), months, until);
    if (int_reading(today.c_str()) > int_reading(until.c_str())) out.push_back(root);
  }
  return out;
}

}  // namespace

int forum_load_and_purge(ForumRecord& forum, int forum_id) {
  if (int rc = read_forum_file(forum, forum_id); rc != 0) return rc;
  if (forum.articles.count() == 0) return 0;
  const std::string id_text = std::to_string(forum_id);
  std::vector<int> expired;
  if (int rc = no_throw([&] {
        expired = expired_threads(forum, id_text);
        return 0;
      });
      rc != 0) {
    return rc;
  }
  if (expired.empty()) return 0;
  {
    ForumChange change(id_text);
    for (int root : expired) {
      if (int rc = forum_delete_article_in(change, nullptr, std::to_string(root).c_str(), true); rc != 0) {
        // Undone as a whole; the next load tries again.
        change.fail(rc);
        return 0;
      }
    }
    if (change.finish() != 0) return 0;
  }
  const int rc = read_forum_file(forum, forum_id);
  return rc == kNotFound ? 0 : rc;
}

// ---- Posting -----------------------------------------------------------------------------

namespace {

// The highest id the index lists or ever gave out.
int highest_listed(DataFile& file) {
  file.rewind();
  int highest = std::max(file.read_lastid(), 0);
  for (file.first_field(); !file.fields_done(); file.next_field()) {
    if (file.current_field_is_lastid()) continue;
    int value = 0;
    if (file.current_field_int(value) == 0) highest = std::max(highest, value);
  }
  return highest;
}

// A new id under the index's hold: past every listed one and every article
// file that is left over without an entry.
int take_new_id(ForumChange& change, ForumArticleList& index) {
  DataFile* file = nullptr;
  if (int rc = change.store().file_of(index, file); rc < 0) return rc;
  int id = highest_listed(*file) + 1;
  for (;; ++id) {
    ForumArticle probe;
    probe.set_forum(change.forum_id().c_str());
    probe.set_id(id);
    std::string relative;
    if (int rc = probe.path(relative); rc != 0) return rc;
    if (!platform::exists(app_data_path(relative))) break;
  }
  file->rewind();
  if (int rc = file->set_lastid(id); rc != 0) return rc;
  if (int rc = file->add_item_id(id, false); rc != 0) return rc;
  change.touch(index);
  return id;
}

int link_reply(ForumChange& change, ForumArticle& article, int parent_id) {
  ForumArticle* parent = nullptr;
  if (int rc = change.article(parent_id, parent); rc != 0) return rc;
  const int root_id = parent->rootaid.as_int() != 0 ? parent->rootaid.as_int() : parent_id;
  if (int rc = article.previd.set_int(parent_id); rc != 0) return rc;
  if (int rc = article.rootaid.set_int(root_id); rc != 0) return rc;
  list_once(parent->articles, article.id());
  change.touch(*parent);
  ForumArticle* root = nullptr;
  if (int rc = change.article(root_id, root); rc != 0) return rc;
  if (list_once(root->children, article.id())) root->chcnt.set_int(root->chcnt.as_int() + 1);
  if (int rc = raise_last_entry(root->lastentry, article.cretime); rc != 0) return rc;
  change.touch(*root);
  return 0;
}

int post_in(ForumChange& change, ForumArticle& article, int parent_id) {
  ForumRecord* forum = nullptr;
  if (int rc = change.forum(forum); rc != 0) return rc;
  ForumArticleList* index = nullptr;
  if (int rc = change.index(index, true); rc != 0) return rc;
  const int id = take_new_id(change, *index);
  if (id < 0) return id;
  if (int rc = article.set_id(id); rc != 0) return rc;
  if (article.cretime.is_empty()) {
    std::string now;
    date_now_stamp(now);
    if (int rc = article.cretime.set(now.c_str()); rc != 0) return rc;
  }
  if (parent_id > 0) {
    if (int rc = link_reply(change, article, parent_id); rc != 0) return rc;
  } else {
    article.previd.reset();
    article.rootaid.reset();
    list_once(forum->articles, id);
  }
  if (int rc = raise_last_entry(forum->lastentry, article.cretime); rc != 0) return rc;
  change.touch(*forum);
  if (int rc = change.add_article(article); rc != 0) return rc;
  return id;
}

}  // namespace

int forum_post_article(const char* forum_id, ForumArticle& article, int parent_id, int tries) {
  if (forum_id == nullptr) return kMissingArgument;
  ForumChange change(std::to_string(int_reading(forum_id)));
  change.store().set_tries(tries);
  const int id = post_in(change, article, parent_id);
  if (id < 0) return change.fail(id);
  if (int rc = change.finish(); rc != 0) return rc;
  return id;
}

}  // namespace tlv
