#include "memo/forum_article.h"

#include <new>

#include "memo/forum_purge.h"
#include "records/keyed_fields.h"
#include "store/codes.h"
#include "store/data_file.h"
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
  article->set_with_text(false);
  return article;
}

bool ForumArticleList::has_comparison() const { return key_equals(sort_key().c_str(), "cretime"); }

int ForumArticleList::compare(const DataObject& a, const DataObject& b) const {
  const auto* x = dynamic_cast<const ForumArticle*>(&a);
  const auto* y = dynamic_cast<const ForumArticle*>(&b);
  if (x == nullptr || y == nullptr || !has_comparison()) return 0;
  return x->cretime.compare(y->cretime.c_str());
}

// ---- ForumArticle ---------------------------------------------------------------

ForumArticle::ForumArticle() { ForumArticle::clear(); }

int ForumArticle::set_forum(const char* forum_id) { return forum_.set(forum_id); }

int ForumArticle::set_field(const char* key, const char* text) {
  for (auto* list : {&articles, &children}) {
    if (key_equals(key, list == &articles ? "articles" : "children")) {
      const int id = int_reading(text);
      return list->not_contains(id) ? list->add_id(id, true) : 0;
    }
  }
  return set_keyed_field(key, text,
                         {{"title", &title},
                          {"contr", &contr},
                          {"anonymouse", &anonymouse},
                          {"memo", &memo},
                          {"entry", &entry},
                          {"cretime", &cretime},
                          {"previd", &previd},
                          {"save", &save},
                          {"id", &forum_key},
                          {"aid", &aid},
                          {"rootaid", &rootaid},
                          {"dispmode", &dispmode},
                          {"chcnt", &chcnt}});
}

void ForumArticle::clear() {
  AttachedRecord::clear();
  set_write_files(false);
  set_write_list(false);
  for (FieldValue* v : std::initializer_list<FieldValue*>{&title, &contr, &anonymouse, &memo, &entry, &cretime,
                                                          &previd, &chcnt, &forum_key, &aid, &rootaid, &dispmode,
                                                          &lastentry}) {
    v->reset();
  }
  articles.clear();
  children.clear();
  save.set("0");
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

int ForumArticle::write_fields(DataFile& file) {
  if (int rc = file.put_int("entry", entry.as_int()); rc != 0) return rc;
  if (int rc = put_keyed_fields(file, {{"cretime", &cretime},
                                       {"title", &title},
                                       {"contr", &contr},
                                       {"anonymouse", &anonymouse},
                                       {"memo", &memo}});
      rc != 0) {
    return rc;
  }
  if (int rc = articles.write_sub_object_ids(file, "articles", false); rc != 0) return rc;
  if (int rc = children.write_sub_object_ids(file, "children", false); rc != 0) return rc;
  for (const auto& [key, value] : {std::pair<const char*, const FieldValue*>{"previd", &previd},
                                   {"rootaid", &rootaid},
                                   {"chcnt", &chcnt},
                                   {"save", &save}}) {
    if (int rc = file.put_int(key, value->as_int()); rc != 0) return rc;
  }
  if (int rc = file.put_value("lastentry", lastentry); rc != 0) return rc;
  return AttachedRecord::write_fields(file);
}

int ForumArticle::read_fields(DataFile& file) {
  found_ = true;
  get_keyed_fields(file, {{"entry", &entry},
                          {"cretime", &cretime},
                          {"title", &title},
                          {"contr", &contr},
                          {"anonymouse", &anonymouse},
                          {"memo", &memo}});
  if (load_details()) {
    if (int rc = articles.index_set_second_key(forum_.c_str()); rc != 0) return rc;
  }
  if (int rc = articles.read_sub_object_items(file, "articles"); rc != 0) return rc;
  if (int rc = children.read_sub_object_items(file, "children"); rc != 0) return rc;
  get_keyed_fields(file, {{"previd", &previd},
                          {"rootaid", &rootaid},
                          {"chcnt", &chcnt},
                          {"save", &save},
                          {"lastentry", &lastentry}});
  if (load_details()) return AttachedRecord::read_fields(file);
  return 0;
}

int ForumArticle::delete_one(const char* forum_id, int article_id) {
  if (int rc = set_forum(forum_id); rc != 0) return rc;
  if (int rc = set_id(article_id); rc != 0) return rc;
  ForumChange change(forum_.c_str());
  // The forum's record first, as every change of the forum takes it, so that
  // two changes never wait for each other's files; it stays as it is.
  ForumRecord* forum = nullptr;
  if (int rc = change.forum(forum); rc != 0 && rc != kMissing) return change.fail(rc);
  if (int rc = change.remove_article(article_id, true); rc != 0) return change.fail(rc);
  return change.finish();
}

}  // namespace tlv
