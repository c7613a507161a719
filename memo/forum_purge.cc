#include "memo/forum_purge.h"

#include <algorithm>
#include <new>

#include "memo/forum_admin.h"
#include "platform/platform.h"
#include "records/user_record.h"
#include "store/data_file.h"
#include "store/codes.h"
#include "store/dates.h"
#include "store/file_util.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

std::vector<int> ids_of(const DataObjectList& list) {
  std::vector<int> out;
  for (int i = 0; i < list.count(); ++i) {
    if (const DataObject* m = list.item(i)) out.push_back(m->id());
  }
  return out;
}

// Lists the id once; true when the list changed.
bool add_if_absent(DataObjectList& list, int id) { return list.not_contains(id) && list.add_id(id, true) == 0; }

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

// Puts an article on the change's walk for the guard's life. result(): 0
// when it went on, 1 when it was on it already (a loop), kNoMemory.
class Walk {
 public:
  Walk(std::vector<int>& path, int id) : path_(path) {
    if (std::find(path.begin(), path.end(), id) != path.end()) return;
    result_ = no_throw([&] {
      path.push_back(id);
      return 0;
    });
  }
  ~Walk() {
    if (result_ == 0) path_.pop_back();
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  int result() const { return result_; }

 private:
  std::vector<int>& path_;
  int result_ = 1;
};

bool is_own(const IdValue& owner, const UserRecord& user) { return !owner.is_empty() && owner.as_int() == user.id(); }

// 0 when the user may delete the article, else kForumDeleteRefused or the failure of the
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
  if (rc == kMissing && clean) store_.commit();
  return rc;
}

int ForumChange::select_own(DataObject& object) {
  DataFile* file = nullptr;
  if (int rc = store_.file_of(object, file); rc < 0) return rc;
  return file->find_record(object.id_text(), 0) < 0 ? kMissing : 0;
}

int ForumChange::open_record(DataObject& object) {
  if (int rc = open(object, false); rc != 0) return rc;
  // A file that holds another record is not this one's: let go unchanged.
  if (int rc = select_own(object); rc != 0) {
    (void)store_.close(object);  // unwritten: nothing of it to commit, rc is the answer
    return rc;
  }
  return store_.read_current(object);
}

int ForumChange::forum(ForumRecord*& out) {
  out = forum_.get();
  if (out != nullptr) return 0;
  std::unique_ptr<ForumRecord> forum(new (std::nothrow) ForumRecord());
  if (!forum) return kNoMemory;
  if (int rc = forum->set_id(int_reading(forum_id_.c_str())); rc != 0) return rc;
  if (int rc = open_record(*forum); rc != 0) return rc;
  forum_ = std::move(forum);
  out = forum_.get();
  return 0;
}

int ForumChange::index(ForumArticleList*& out, bool create) {
  out = index_.get();
  if (out != nullptr) return 0;
  std::unique_ptr<ForumArticleList> index(new (std::nothrow) ForumArticleList());
  if (!index) return kNoMemory;
  if (int rc = index->index_set_second_key(forum_id_.c_str()); rc != 0) return rc;
  if (int rc = open(*index, create); rc != 0) return rc;
  index_ = std::move(index);
  out = index_.get();
  return 0;
}

int ForumChange::article(int id, ForumArticle*& out) {
  out = nullptr;
  if (removed(id)) return kMissing;
  if (auto it = articles_.find(id); it != articles_.end()) {
    out = it->second.get();
    return 0;
  }
  std::unique_ptr<ForumArticle> article(new (std::nothrow) ForumArticle());
  if (!article) return kNoMemory;
  if (int rc = article->set_forum(forum_id_.c_str()); rc != 0) return rc;
  if (int rc = article->set_id(id); rc != 0) return rc;
  if (int rc = open_record(*article); rc != 0) return rc;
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

int ForumChange::remove_article(int id, bool missing_ok) {
  // Only an article whose file holds it goes: nothing under another id.
  ForumArticle* doomed = nullptr;
  const int opened = article(id, doomed);
  if (opened != 0 && (opened != kMissing || !missing_ok || removed(id))) return opened;
  return no_throw([&]() -> int {
    ForumArticle probe;
    if (doomed == nullptr) {
      if (int rc = probe.set_forum(forum_id_.c_str()); rc != 0) return rc;
      if (int rc = probe.set_id(id); rc != 0) return rc;
      std::string relative;
      if (int rc = probe.path(relative); rc != 0) return rc;
      // A file there holds another record: it and all that goes with it stay.
      if (platform::exists(app_data_path(relative))) return kMissing;
    }
    ForumArticleList* list = nullptr;
    int rc = index(list, false);
    if (rc != 0 && rc != kMissing) return rc;
    if (list != nullptr) {
      DataFile* file = nullptr;
      if (int found = store_.file_of(*list, file); found < 0) return found;
      file->rewind();
      if (int gone = file->delete_item(id, false, false); gone != 0) return gone;
      touch(*list);
    }
    std::string dir;
    if (int got = (doomed != nullptr ? *doomed : probe).attachment_dir(dir); got != 0) return got;
    if (doomed != nullptr) {
      std::unique_ptr<ForumArticle> gone = std::move(articles_[id]);
      articles_.erase(id);
      std::erase(touched_, static_cast<DataObject*>(gone.get()));
      DataFile* file = nullptr;
      if (int found = store_.file_of(*gone, file); found < 0) return found;
      if (file->record_count() > 1) {
        // Another record shares the file: only the article's own goes.
        if (int deleted = store_.delete_record(*gone, id); deleted != 0) return deleted;
        if (int closed = store_.close(*gone); closed != 0) return closed;
      } else {
        // Closed unwritten: the removal below keeps its own copy for a roll-back.
        if (int closed = store_.close(*gone); closed != 0) return closed;
        if (int gone_rc = store_.remove_file(*gone); gone_rc != 0) return gone_rc;
      }
    }
    removed_.push_back(id);
    attachment_dirs_.push_back(std::move(dir));
    return 0;
  });
}

bool ForumChange::removed(int id) const { return std::find(removed_.begin(), removed_.end(), id) != removed_.end(); }

int ForumChange::finish() {
  finished_ = true;
  for (DataObject* object : touched_) {
    int rc = 0;
    if (object == index_.get()) {
      rc = store_.rewrite_filtered(*object);
    } else {
      rc = select_own(*object);
      if (rc == 0) rc = store_.write_object(*object);
    }
    if (rc != 0) return fail(rc);
  }
  touched_.clear();
  clear_leftover_attachments();
  // Every file is written: closing commits them as one. A record that
  // cannot be removed after the commit point leaves the change standing.
  if (int rc = store_.commit_all(); rc != 0) return rc;
  // The records no longer name these; one that cannot go is left over for
  // the forum's next deletion.
  for (const std::string& dir : attachment_dirs_) (void)AttachmentList::remove_dir(dir);
  return 0;
}

void ForumChange::clear_leftover_attachments() {
  if (!index_ || removed_.empty()) return;
  DataFile* file = nullptr;
  if (store_.file_of(*index_, file) < 0) return;
  no_throw([&] {
    // Under the index's hold nobody lists a new article meanwhile.
    std::vector<int> listed = removed_;
    file->rewind();
    for (file->first_field(); !file->fields_done(); file->next_field()) {
      int value = 0;
      if (!file->current_field_is_lastid() && file->current_field_int(value) == 0) listed.push_back(value);
    }
    const std::string forum = forum_dir(forum_id_.c_str());
    // One left over goes with the forum's next deletion.
    (void)file_remove_tree(app_file_path(forum), [&](const platform::DirEntry& entry) {
      const int id = int_reading(entry.name.c_str());
      if (!entry.is_dir || entry.is_symlink || id <= 0 || std::to_string(id) != entry.name) return false;
      if (std::find(listed.begin(), listed.end(), id) != listed.end()) return false;
      return !platform::exists(app_data_path(forum + "/" + entry.name));
    });
    return 0;
  });
}

// ---- Deleting --------------------------------------------------------------------------

int forum_delete_article(const UserRecord* user, const char* forum_id, const char* article_id, bool with_replies) {
  if (forum_id == nullptr || article_id == nullptr) return kMissingArgument;
  ForumChange change(std::to_string(int_reading(forum_id)));
  if (int rc = forum_delete_article_in(change, user, article_id, with_replies); rc != 0) return change.fail(rc);
  return change.finish();
}

namespace {

// The article a deletion takes and where it hangs in its thread.
struct Doomed {
  ForumRecord* forum = nullptr;
  ForumArticle* article = nullptr;
  int id = 0;
  int root = 0;    // its thread root; 0 for a root
  int parent = 0;  // the article it replies to; 0 for a root
};

// The forum and the article, opened in the change; kMissing when either is gone.
int open_doomed(ForumChange& change, const char* article_id, Doomed& doomed) {
  if (int rc = change.forum(doomed.forum); rc != 0) return rc;
  doomed.id = int_reading(article_id);
  if (int rc = change.article(doomed.id, doomed.article); rc != 0) return rc;
  doomed.root = doomed.article->rootaid.as_int();
  doomed.parent = doomed.article->previd.as_int();
  return 0;
}

int delete_reply(ForumChange& change, const UserRecord* user, ForumRecord& forum, int reply) {
  if (int rc = forum_delete_article_in(change, user, std::to_string(reply).c_str(), true); rc != 0) return rc;
  if (unlist(forum.articles, reply)) change.touch(forum);
  return 0;
}

// The reply takes the doomed article's place: its subtree joins the root
// (or becomes a thread of its own), and the parent, when there is one,
// takes it among its replies (moved_up) once the doomed article is gone.
int move_reply_up(ForumChange& change, const Doomed& doomed, int reply, std::vector<int>& moved_up) {
  const int new_root = doomed.root != 0 ? doomed.root : reply;
  if (int rc = forum_relink_thread(change, reply, new_root, doomed.parent, nullptr, nullptr); rc != 0) return rc;
  if (doomed.root != 0 || doomed.parent != 0) {
    moved_up.push_back(reply);
  } else if (add_if_absent(doomed.forum->articles, reply)) {
    change.touch(*doomed.forum);
  }
  return 0;
}

int delete_or_move_replies(ForumChange& change, const UserRecord* user, const Doomed& doomed, bool with_replies,
                           std::vector<int>& moved_up) {
  for (int reply : ids_of(doomed.article->articles)) {
    // Listed twice, or reached through a loop: gone with this deletion already.
    if (change.removed(reply)) continue;
    ForumArticle* loaded = nullptr;
    if (int rc = change.article(reply, loaded); rc != 0) return rc;
    const int rc = with_replies ? delete_reply(change, user, *doomed.forum, reply)
                                : move_reply_up(change, doomed, reply, moved_up);
    if (rc != 0) return rc;
  }
  return 0;
}

// The thread root no longer lists the article among its members and
// replies, and counts one member less.
int unlink_from_root(ForumChange& change, const Doomed& doomed) {
  ForumArticle* top = nullptr;
  if (int rc = change.article(doomed.root, top); rc != 0) return rc;
  top->articles.remove_id(doomed.id);
  top->children.remove_id(doomed.id);
  if (top->chcnt.as_int() > 0) top->chcnt.set_int(top->chcnt.as_int() - 1);
  change.touch(*top);
  return 0;
}

// The parent lists the moved-up replies in the article's place; the
// parent's own root, when it is another article, stops listing it.
int unlink_from_parent(ForumChange& change, const Doomed& doomed, const std::vector<int>& moved_up) {
  ForumArticle* above = nullptr;
  if (int rc = change.article(doomed.parent, above); rc != 0) return rc;
  for (int m : moved_up) add_if_absent(above->articles, m);
  above->articles.remove_id(doomed.id);
  change.touch(*above);
  const int above_root = doomed.root != 0 ? doomed.root : above->rootaid.as_int();
  if (above_root == 0 || above_root == doomed.parent) return 0;
  ForumArticle* top = nullptr;
  if (int rc = change.article(above_root, top); rc != 0) return rc;
  if (unlist(top->articles, doomed.id)) change.touch(*top);
  return 0;
}

}  // namespace

int forum_delete_article_in(ForumChange& change, const UserRecord* user, const char* article_id,
                            bool with_replies) {
  if (article_id == nullptr) return kMissingArgument;
  Doomed doomed;
  if (int rc = open_doomed(change, article_id, doomed); rc != 0) return rc == kMissing ? 0 : rc;
  // Reached again through a reply list that loops: it goes where the walk began.
  Walk walk(change.walking(), doomed.id);
  if (walk.result() != 0) return walk.result() > 0 ? 0 : walk.result();
  if (user != nullptr) {
    if (int rc = may_delete(*user, *doomed.forum, *doomed.article); rc != 0) return rc;
  }
  std::vector<int> moved_up;
  if (int rc = delete_or_move_replies(change, user, doomed, with_replies, moved_up); rc != 0) return rc;
  if (int rc = change.remove_article(doomed.id); rc != 0) return rc;
  // The article is gone from the change: only the ids in doomed stay valid.
  if (doomed.root != 0) {
    if (int rc = unlink_from_root(change, doomed); rc != 0) return rc;
  }
  if (doomed.parent != 0 && doomed.root != doomed.id) return unlink_from_parent(change, doomed, moved_up);
  if (unlist(doomed.forum->articles, doomed.id)) change.touch(*doomed.forum);
  return 0;
}

int forum_relink_thread(ForumChange& change, int article_id, int new_root, int new_parent, ForumArticle* top,
                        int* count_out) {
  ForumArticle* article = nullptr;
  if (int rc = change.article(article_id, article); rc != 0) return rc;
  Walk walk(change.walking(), article_id);
  if (walk.result() != 0) {
    if (count_out != nullptr) *count_out = 0;
    return walk.result() > 0 ? 0 : walk.result();
  }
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
    add_if_absent(top->children, reply);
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
  // Read only: nothing to commit.
  (void)store.close(forum);
  return rc;
}

// Every article of the thread below `id`, read as a deletion with its
// replies would find it: false when one is missing or cannot be read, so
// that a thread that cannot go is found without taking a file for update.
bool whole_thread(const std::string& forum_id, int id, std::vector<int>& seen) {
  if (std::find(seen.begin(), seen.end(), id) != seen.end()) return true;
  seen.push_back(id);
  ForumArticle article;
  if (article.set_forum(forum_id.c_str()) != 0) return false;
  article.set_with_text(false);
  article.set_load_details(false);
  if (DataStore().load_by_id(article, id) != 0) return false;
  for (int reply : ids_of(article.articles)) {
    if (!whole_thread(forum_id, reply, seen)) return false;
  }
  return true;
}

// The thread roots whose retention period ran out by today. A root that
// cannot be read is passed over.
std::vector<int> expired_threads(const ForumRecord& forum, const std::string& forum_id) {
  std::vector<int> out;
  std::string today;
  date_today(today);
  for (int root : ids_of(forum.articles)) {
    ForumArticle article;
    if (article.set_forum(forum_id.c_str()) != 0) continue;
    article.set_with_text(false);
    article.set_load_details(false);
    if (DataStore().load_by_id(article, root) != 0) continue;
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
  bool purged = false;
  for (int root : expired) {
    // A thread that cannot go stays whole and takes no file for update; the
    // next load tries it again.
    bool whole = false;
    if (no_throw([&] {
          std::vector<int> seen;
          whole = whole_thread(id_text, root, seen);
          return 0;
        }) != 0 ||
        !whole) {
      continue;
    }
    ForumChange change(id_text);
    if (int rc = forum_delete_article_in(change, nullptr, std::to_string(root).c_str(), true); rc != 0) {
      change.fail(rc);
      continue;
    }
    if (change.finish() == 0) purged = true;
  }
  if (!purged) return 0;
  // The purge committed, and that is the answer: a reload that fails leaves
  // the record as first read, and the next load reports what stands.
  (void)read_forum_file(forum, forum_id);
  return 0;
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
  add_if_absent(parent->articles, article.id());
  change.touch(*parent);
  ForumArticle* root = nullptr;
  if (int rc = change.article(root_id, root); rc != 0) return rc;
  if (add_if_absent(root->children, article.id())) root->chcnt.set_int(root->chcnt.as_int() + 1);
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
    add_if_absent(forum->articles, id);
  }
  if (int rc = raise_last_entry(forum->lastentry, article.cretime); rc != 0) return rc;
  change.touch(*forum);
  if (int rc = change.add_article(article); rc != 0) return rc;
  return id;
}

}  // namespace

int forum_post_article(const char* forum_id, ForumArticle& article, int parent_id, const RetryPolicy& retry) {
  if (forum_id == nullptr) return kMissingArgument;
  ForumChange change(std::to_string(int_reading(forum_id)));
  change.store().set_retry(retry);
  const int id = post_in(change, article, parent_id);
  if (id < 0) return change.fail(id);
  if (int rc = change.finish(); rc != 0) return rc;
  return id;
}

}  // namespace tlv
