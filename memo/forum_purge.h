// Changes to a forum's threads: posting an article, deleting one (its
// replies deleted with it or moved up to its parent, or made thread roots)
// and the retention purge that a forum's load by id runs. Each runs in one
// store, whose files commit as one transaction: when any file it touches
// cannot be written, every file is put back as it was. Attachment
// directories of deleted articles go once the files are committed; what a
// deletion that died after its commit left of them goes with the forum's
// next deletion.
//
// A record is opened by its id: a file that holds another record is taken
// for missing, and nothing is changed or removed under the other id.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "memo/codes.h"
#include "memo/forum.h"
#include "memo/forum_article.h"
#include "store/data_store.h"
#include "store/retry_policy.h"

namespace tlv {

class UserRecord;

// The files of one forum that one change opened for update, and what it
// wrote: the forum record first (the lock that orders changes of one
// forum), its article index and the articles, each held until the end.
class ForumChange {
 public:
  explicit ForumChange(std::string forum_id);
  // Without finish, every file is put back.
  ~ForumChange();
  ForumChange(const ForumChange&) = delete;
  ForumChange& operator=(const ForumChange&) = delete;

  DataStore& store() { return store_; }
  const std::string& forum_id() const { return forum_id_; }

  // The forum's record, opened on first use; kMissing when it is missing or its
  // file holds another record.
  int forum(ForumRecord*& out);
  // The forum's article index; kMissing when it is missing (created instead).
  int index(ForumArticleList*& out, bool create);
  // An article of the forum; kMissing when its file is missing, holds another
  // record, or the article was removed.
  int article(int id, ForumArticle*& out);
  // A new article file (the article keeps its id); written at once.
  int add_article(ForumArticle& article);
  // The files written at the end.
  void touch(DataObject& object);
  // The article's entry leaves the index, its file is removed (its record
  // only, when the file holds others too) and its attachment directory goes
  // after finish. kMissing as for article; with missing_ok, an article without
  // a file loses its entry and attachments all the same (a file holding
  // another record is still kMissing).
  int remove_article(int id, bool missing_ok = false);
  // The article went in this change already.
  bool removed(int id) const;

  // Writes what was touched and commits every file as one; on failure
  // everything is put back. Then the attachment directories of removed
  // articles go. Once the files are committed the change stands: a backup or
  // attachment directory left over afterwards is no failure.
  int finish();
  // Marks the change failed: every file goes back when it ends.
  int fail(int code);

  // The articles that a deletion or relink is inside of, outermost first: a
  // reply list that leads back to one of them is a loop of damaged links.
  std::vector<int>& walking() { return walking_; }

 private:
  int open(DataObject& object, bool create);
  // Opens the object's file for update and reads the record of the object's
  // id; kMissing (the file let go unchanged) when the file holds none.
  int open_record(DataObject& object);
  // Makes the object's own record the current one of its file (kMissing: none).
  int select_own(DataObject& object);
  // In a change that removes articles: the attachment directories of
  // articles that are neither listed nor have a file go (an earlier
  // deletion committed but died before it removed them).
  void clear_leftover_attachments();

  DataStore store_;
  std::string forum_id_;
  std::unique_ptr<ForumRecord> forum_;
  std::unique_ptr<ForumArticleList> index_;
  std::map<int, std::unique_ptr<ForumArticle>> articles_;
  std::vector<int> removed_;
  std::vector<DataObject*> touched_;
  std::vector<std::string> attachment_dirs_;
  std::vector<int> walking_;
  bool finished_ = false;
};

// Deletes an article of a forum, with or without its replies, keeping the
// thread links consistent. 0 also when the forum or the article does not
// exist; kMissingArgument for a null text; kForumDeleteRefused when the user (when given)
// may delete neither as the forum's creator, a system administrator, the
// author nor a forum administrator allowed to; else the failing code, with
// every file as it was.
int forum_delete_article(const UserRecord* user, const char* forum_id, const char* article_id, bool with_replies);
// The same inside a change that the caller finishes.
int forum_delete_article_in(ForumChange& change, const UserRecord* user, const char* article_id,
                            bool with_replies);

// Gives the subtree of `article_id` a new thread root and the article a new
// parent (-1 keeps every parent), inside the change. `top` and `count_out`
// are null in the outermost call: that article then collects the subtree's
// members, their count and the newest post time.
int forum_relink_thread(ForumChange& change, int article_id, int new_root, int new_parent, ForumArticle* top,
                        int* count_out);

// Loads the forum from its file, deletes each thread whose retention period
// ran out in a change of its own (a thread that cannot go stays whole and
// the others go on; a root that cannot be read is passed over) and loads the
// forum again when something went. 0, kMissing, or a store code.
int forum_load_and_purge(ForumRecord& forum, int forum_id);

// Posts the article into the forum: a new id from the forum's article
// index (after the highest it lists or ever gave), the file written, the
// parent's replies and its root's members and count raised, or the forum's
// thread list when there is no parent (0); the post time raises the root's
// and the forum's last post times. An empty cretime is now. A busy file is
// tried as `retry` says. The new id, or the failing code with every file as
// it was.
int forum_post_article(const char* forum_id, ForumArticle& article, int parent_id, const RetryPolicy& retry = {});

}  // namespace tlv
