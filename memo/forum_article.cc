/*
 * Places a forum's articles and its article index in files under the forum's directory, and moves
 * an article between its file and its fields. One field table drives setting, clearing, writing
 * and reading, so the four share one set of keys. A forum id has to be set before a path can be
 * built. Deletion goes through a ForumChange, which commits the files together or not at all.
 */
#include "memo/forum_article.h"

#include <new>

#include "memo/forum_purge.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/install_paths.h"

namespace tlv {

// ---- ForumArticleList -------------------------------------------------------------

int ForumArticleList::path(std::string& out) const {
  if (forum_id_.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = forum_dir(forum_id_.c_str()) + "/index";
    return 0;
  });
}

std::unique_ptr<DataObject> ForumArticleList::new_item() {
  std::unique_ptr<ForumArticle> article(new (std::nothrow) ForumArticle());
  if (!article || article->set_forum(forum_id_.c_str()) != 0) return nullptr;
  // prepare_read() then filters the text out, so an item of the list has an empty memo.
  article->set_with_text(false);
  return article;
}

bool ForumArticleList::has_comparison() const { return key_equals(sort_key().c_str(), "cretime"); }

// Orders by creation time; the sort direction is not looked at here. Under another key, or for an
// object that is no ForumArticle, it answers 0, which ranks neither first.
int ForumArticleList::compare(const DataObject& a, const DataObject& b) const {
  const auto* x = dynamic_cast<const ForumArticle*>(&a);
  const auto* y = dynamic_cast<const ForumArticle*>(&b);
  if (x == nullptr || y == nullptr || !has_comparison()) return 0;
  return x->cretime.compare(y->cretime.c_str());
}

// ---- ForumArticle ---------------------------------------------------------------

ForumArticle::ForumArticle() { ForumArticle::clear(); }

int ForumArticle::set_forum(const char* forum_id) { return forum_.set(forum_id); }

namespace {

using ArticleT = ForumArticle;

// The attachments' part: cleared not to write the files or the list, read
// only with the details.
constexpr FieldPart<ArticleT> kAttachments = {
    .clear =
        [](ArticleT& r) {
          r.AttachedRecord::clear();
          r.set_write_files(false);
          r.set_write_list(false);
        },
    .write = [](ArticleT& r, DataFile& f) { return r.AttachedRecord::write_fields(f); },
    .read = [](ArticleT& r, DataFile& f) { return r.load_details() ? r.AttachedRecord::read_fields(f) : 0; }};

// The article's keys in file order; "id", "aid" and "dispmode" are only set.
constexpr FieldSpec<ArticleT> kArticleFields[] = {
    field<&ArticleT::entry>("entry", Put::Integer),
    field<&ArticleT::cretime>("cretime"),
    field<&ArticleT::title>("title"),
    field<&ArticleT::contr>("contr"),
    field<&ArticleT::anonymouse>("anonymouse"),
    field<&ArticleT::memo>("memo"),
    // Loaded with the details, the thread's articles are the forum's.
    part<ArticleT>({.read = [](ArticleT& r, DataFile&) {
      // This list's new_item() takes the forum from this key, so the replies are loaded from the
      // article's own forum. Without details the key is left alone.
      return r.load_details() ? r.articles.index_set_second_key(r.forum().c_str()) : 0;
    }}),
    id_list<&ArticleT::articles>("articles", false),
    id_list<&ArticleT::children>("children", false),
    field<&ArticleT::previd>("previd", Put::Integer),
    field<&ArticleT::rootaid>("rootaid", Put::Integer),
    field<&ArticleT::chcnt>("chcnt", Put::Integer),
    field<&ArticleT::save>("save", Put::Integer, "0"),
    field<&ArticleT::lastentry>("lastentry", Put::Value, Clear::Reset, Settable::No),
    part<ArticleT>(kAttachments),
    field<&ArticleT::forum_key>("id", Put::None),
    field<&ArticleT::aid>("aid", Put::None),
    field<&ArticleT::dispmode>("dispmode", Put::None),
};
using ArticleFields = FieldTable<kArticleFields>;

}  // namespace

int ForumArticle::set_field(const char* key, const char* text) { return ArticleFields::set(*this, key, text); }

// forum_ and with_text_ are in no table entry and survive, so a cleared article can be loaded
// again from the same forum.
void ForumArticle::clear() {
  ArticleFields::clear(*this);
  found_ = false;
}

int ForumArticle::path(std::string& out) const {
  if (forum_.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = forum_dir(forum_.c_str()) + "/" + std::to_string(id());
    return 0;
  });
}

int ForumArticle::attachment_dir(std::string& out) const {
  std::string relative;
  if (int rc = path(relative); rc != 0) return rc;
  return no_throw([&] {
    out = app_file_path(relative);
    return 0;
  });
}

int ForumArticle::prepare_read(DataFile& file) {
  if (!with_text_) return file.add_field_filter("memo", false);
  return 0;
}

int ForumArticle::write_fields(DataFile& file) { return ArticleFields::write(*this, file); }

int ForumArticle::read_fields(DataFile& file) {
  // Set before the fields are read, so found() tells that a record was there even when reading it
  // then fails.
  found_ = true;
  return ArticleFields::read(*this, file);
}

int ForumArticle::delete_one(const char* forum_id, int article_id) {
  if (int rc = set_forum(forum_id); rc != 0) return rc;
  if (int rc = set_id(article_id); rc != 0) return rc;
  // A return without finish() undoes the change: fail() and the destructor mark its store failed.
  ForumChange change(forum_.c_str());
  // The forum's record first, as every change of the forum takes it, so that
  // two changes never wait for each other's files; it stays as it is.
  ForumRecord* forum = nullptr;
  // A forum without a record file does not stop the deletion, as the pointer is not used
  // afterwards.
  if (int rc = change.forum(forum); rc != 0 && rc != kMissing) return change.fail(rc);
  if (int rc = change.remove_article(article_id, true); rc != 0) return change.fail(rc);
  // The attachment directory goes only after the files are committed, so a failed commit leaves it
  // in place.
  return change.finish();
}

}  // namespace tlv
