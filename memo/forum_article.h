// Forum articles: one post per file, discussion/<forum id>/<article id>, with
// an attachment directory of the same relative name; and the list of a
// forum's article ids, discussion/<forum id>/index.
//
// Threads: the forum lists its thread roots; an article lists its direct
// replies ("articles"); a root lists every article below it ("children",
// counted by "chcnt") and carries the thread's newest post time
// ("lastentry"); a reply names its root ("rootaid") and the post it answers
// ("previd"), both 0 in a root.
#pragma once

#include <memory>
#include <string>

#include "memo/forum.h"
#include "store/record_bases.h"

namespace tlv {

class DataFile;

// "", "1", "0"; "checked" becomes "1"; else reset to "0" and kNotAllowed.
class ForumCheckboxValue : public CheckboxRuleValue {
 public:
  ForumCheckboxValue() : CheckboxRuleValue("0") { reset(); }
};

// The ids of a forum's articles, optionally loaded with their data and
// sorted by creation time ("cretime"; any other key leaves the file order).
class ForumArticleList : public SortedList {
 public:
  ForumArticleList() = default;

  // discussion/<forum id>/index; kNoOwner without a forum id.
  int path(std::string& out) const override;
  // An article of the list's forum that does not read its text.
  std::unique_ptr<DataObject> new_item() override;
  bool has_comparison() const override;
  int compare(const DataObject& a, const DataObject& b) const override;

  // The forum id, the list's second key, through its setter.
  int index_set_second_key(const char* text) { return forum_id_.set(text); }
  const IdValue& forum_id() const { return forum_id_; }

 private:
  IdValue forum_id_;
};

class ForumArticle : public AttachedRecord {
 public:
  ForumArticle();

  int set_forum(const char* forum_id);
  const IdValue& forum() const { return forum_; }

  // The keys of the record, ASCII case ignored; "articles" and "children"
  // list an id once. kUnknownKey for any other key.
  int set_field(const char* key, const char* text) override;
  void clear() override;
  // discussion/<forum id>/<article id>; kNoOwner without a forum id.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;
  // Without the with-text flag the text is left out while parsing.
  int prepare_read(DataFile& file) override;
  // The attachment directory of the article's relative path.
  int attachment_dir(std::string& out) const override;

  // Removes the article's file, its entry in the forum's article index and
  // its attachment directory, the files as one transaction; the thread links
  // of other articles and the forum's thread list are left as they are. An
  // article without a file still loses its entry and attachments; a file
  // that holds another record is kMissing and nothing changes. 0 or the store's
  // code, every file as it was.
  int delete_one(const char* forum_id, int article_id);

  void set_with_text(bool on) { with_text_ = on; }
  bool with_text() const { return with_text_; }
  // True once a record was read into the article since its last reset: an
  // article whose file is missing stays false.
  bool found() const { return found_; }

  RequiredLongTextValue title;
  FieldValue contr;
  ForumCheckboxValue anonymouse;
  FieldValue memo;
  IdValue entry;
  DateTimeValue cretime;
  IdValue previd;
  ForumArticleList articles;
  ForumArticleList children;
  IntegerValue chcnt;
  IdValue forum_key;
  IdValue aid;
  IdValue rootaid;
  ForumStatusField dispmode;
  IntegerValue save;
  DateTimeValue lastentry;

 private:
  IdValue forum_;
  bool with_text_ = true;
  bool found_ = false;
};

}  // namespace tlv
