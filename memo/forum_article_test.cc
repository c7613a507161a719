/*
 * Runs the article and administrator records against real files: helpers write record text into
 * the test's tree, the tested code loads, changes or deletes it, and the results are checked as
 * ids, return codes or whole file texts. The article files all belong to forum 4, which load()
 * also sets for lists. The administrator tests write a list of user ids and, where needed, a
 * rights file for a user.
 */
#include "memo/forum_article.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "memo/forum_admin.h"
#include "memo/memo_test_support.h"
#include "records/user_record.h"
#include "store/data_store.h"
#include "store/field_table_test_support.h"

namespace tlv {
namespace {

using memo_test::crlf;
using memo_test::ids_of;

class ArticleTest : public memo_test::MemoTest {
 protected:
  void article_file(int forum, int id, std::initializer_list<std::string_view> lines) {
    // The header has to carry the article's own id: a change looks the record up by it, and a file
    // that holds only another one counts as missing.
    std::string text = crlf({"object " + std::to_string(id)});
    for (std::string_view l : lines) text += crlf({l});
    put("discussion/" + std::to_string(forum) + "/" + std::to_string(id), text + crlf({"end"}));
  }
  // Does not check that the ids have article files, so a test can list one that is missing.
  void index_file(int forum, std::initializer_list<int> ids) {
    std::string text = crlf({"object 1"});
    for (int id : ids) text += crlf({"_item=" + std::to_string(id)});
    put("discussion/" + std::to_string(forum) + "/index", text + crlf({"end"}));
  }
  // The forum id is needed for the list's path. Details are switched on because comparing needs
  // the cretime of the articles.
  int load(ForumArticleList& list, const char* key, const char* order) {
    list.index_set_second_key("4");
    list.set_sort(key, order);
    list.set_load_details(true);
    return list.load();
  }
};

TEST_F(ArticleTest, NewestFirstWithMissingArticlesLast) {
  article_file(4, 1, {"cretime=20260201000000"});
  article_file(4, 2, {"cretime=20260301000000"});
  article_file(4, 3, {"cretime=20260101000000"});
  index_file(4, {1, 9, 2, 3});
  ForumArticleList list;
  ASSERT_EQ(load(list, "cretime", "-1"), 0);
  // Article 2 is from March, 1 from February and 3 from January; 9 has no file, so no time, and
  // comes last.
  EXPECT_EQ(ids_of(list), (std::vector<int>{2, 1, 3, 9}));
  EXPECT_FALSE(static_cast<ForumArticle*>(list.item(3))->found());
  EXPECT_TRUE(static_cast<ForumArticle*>(list.item(0))->found());
  ForumArticleList by_title;
  // Only cretime has a comparison, so sorting by title keeps the index order, even with -1.
  ASSERT_EQ(load(by_title, "title", "-1"), 0);
  EXPECT_EQ(ids_of(by_title), (std::vector<int>{1, 9, 2, 3}));
}

TEST_F(ArticleTest, ListItemsLeaveTheTextUnread) {
  article_file(4, 1, {"cretime=20260201000000", "title=t", "memo=the text"});
  index_file(4, {1});
  ForumArticleList list;
  ASSERT_EQ(load(list, "cretime", "1"), 0);
  ASSERT_EQ(list.count(), 1);
  auto* item = static_cast<ForumArticle*>(list.item(0));
  EXPECT_STREQ(item->title.c_str(), "t");
  EXPECT_TRUE(item->memo.is_empty());
  ForumArticle whole;
  whole.set_forum("4");
  ASSERT_EQ(whole.load_by_id(1), 0);
  EXPECT_STREQ(whole.memo.c_str(), "the text");
}

TEST_F(ArticleTest, SetByKeyListsRepliesAndMembersOnce) {
  ForumArticle a;
  struct Step {
    const char* key;
    const char* text;
    int code;
  } steps[] = {{"children", "8", 0}, {"CHILDREN", "8", 0}, {"articles", "3", 0}, {"title", "", kRequiredEmpty},
               {"dispmode", "4", kNotAllowed}, {"anonymouse", "x", kNotAllowed}, {"previd", "2", 0}, {"body", "x", kUnknownKey}};
  // The second children step repeats the id in another letter case: it answers 0 but adds nothing.
  // The refused dispmode and anonymouse texts are not kept, as the values below show.
  for (const Step& s : steps) EXPECT_EQ(a.set_field(s.key, s.text), s.code) << s.key;
  EXPECT_EQ(ids_of(a.children), (std::vector<int>{8}));
  EXPECT_EQ(ids_of(a.articles), (std::vector<int>{3}));
  EXPECT_STREQ(a.dispmode.c_str(), "1");
  EXPECT_STREQ(a.anonymouse.c_str(), "0");
  std::string path;
  EXPECT_EQ(a.path(path), kNoOwner);
  ForumArticleList list;
  EXPECT_EQ(list.path(path), kNoOwner);
}

TEST_F(ArticleTest, ArticleFileRoundTripsByteForByte) {
  TLV_NEED_DATAFILE_TOOL();
  // The key x-kept is in no entry of the field table and must still survive the update; the memo
  // spans two lines, the second starting with a tab.
  article_file(4, 7, {"entry=5", "cretime=20260201000000", "title=t", "contr=c", "anonymouse=0", "memo=a\r\n\tb",
                      "x-kept=yes", "previd=3", "rootaid=2", "chcnt=0", "save=0", "lastentry=20260201000000",
                      "object articles", "_item=8", "end", "object children", "end", "object attach", "_item=f",
                      "end", "object attachdisp", "_item=f.txt", "end", "object mimetype", "_item=text/plain",
                      "end"});
  const std::string rel = "discussion/4/7";
  const std::string before = get(rel);
  // canon() has to leave the fixture as it is, so that a difference at the end comes from the
  // update.
  ASSERT_EQ(canon(rel), before);
  ForumArticle a;
  a.set_forum("4");
  ASSERT_EQ(a.load_by_id(7), 0);
  DataStore store;
  ASSERT_EQ(store.update(a, 7), 0);
  EXPECT_EQ(store.close(a), 0);
  EXPECT_EQ(get(rel), before);
}

TEST_F(ArticleTest, DeleteOneTakesFileEntryAndAttachmentsOnly) {
  // The forum lists 7 as a thread, and that entry has to outlive the article: delete_one opens
  // this file but does not write it.
  put("discussion/4/info", crlf({"object 4", "fstatus=1", "object articles", "_item=7", "end", "end"}));
  article_file(4, 7, {"title=t"});
  article_file(4, 8, {"title=u"});
  index_file(4, {7, 8});
  const std::string dir = base_ + "/file/discussion/4/7";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/attach00001.txt") << "x";
  const std::string forum_before = get("discussion/4/info");
  ForumArticle a;
  EXPECT_EQ(a.delete_one("4", 7), 0);
  EXPECT_FALSE(there("discussion/4/7"));
  EXPECT_TRUE(there("discussion/4/8"));
  EXPECT_EQ(get("discussion/4/index"), crlf({"object 1", "_item=8", "end"}));
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(get("discussion/4/info"), forum_before);
}

// ---- Forum administrators --------------------------------------------------------------

class AdminTest : public memo_test::MemoTest {
 protected:
  void admins(std::initializer_list<int> ids) {
    std::string text = crlf({"object 1"});
    for (int id : ids) text += crlf({"_item=" + std::to_string(id)});
    put("discussion/admin/user/index", text + crlf({"end"}));
  }
  // Hands on the raw answer, 1 for yes, 0 for no and below 0 for a failure, so a failed check does
  // not pass for a refusal.
  int may_delete(int id) {
    UserRecord u;
    EXPECT_EQ(u.load_by_id(id), 0);
    return forum_may_delete_article(&u);
  }
};

TEST_F(AdminTest, WhoMayDeleteArticles) {
  user(3);
  user(4);
  user(5);
  user(6, 1);
  admins({3, 4});
  put("discussion/admin/user/4/info", crlf({"object 1", "delarticle=0", "end"}));
  // User 3 is listed without a rights file and may delete; 4 is listed with the right set to 0; 5
  // is not listed; 6 is not listed either but may, being made with a second argument of 1.
  struct Case {
    int user;
    int may;
  } cases[] = {{3, 1}, {4, 0}, {5, 0}, {6, 1}};
  for (const Case& c : cases) EXPECT_EQ(may_delete(c.user), c.may) << c.user;
  // No user is an error here, while forum_delete_article_in skips the check for a null user.
  EXPECT_EQ(forum_may_delete_article(nullptr), kMissingArgument);
}

TEST_F(AdminTest, StaleAdministratorIsSkippedAndRemovedOnlyByAnExplicitSave) {
  user(3);
  admins({3, 9});
  // User 9 has a list entry and a rights file but no user record, which makes it stale.
  put("discussion/admin/user/9/info", crlf({"object 1", "delarticle=1", "end"}));
  const auto before = tree();
  bool admin = true;
  ASSERT_EQ(forum_is_admin("9", &admin, nullptr), 0);
  EXPECT_FALSE(admin);
  ASSERT_EQ(forum_is_admin("3", &admin, nullptr), 0);
  EXPECT_TRUE(admin);
  // The snapshot spans both questions: asking writes nothing, even about a stale entry.
  EXPECT_EQ(tree(), before);

  ForumAdminList list;
  ASSERT_EQ(list.load(), 0);
  EXPECT_EQ(ids_of(list), (std::vector<int>{3}));
  EXPECT_EQ(ids_of(list.stale()), (std::vector<int>{9}));
  ASSERT_EQ(list.remove_stale(), 0);
  EXPECT_EQ(get("discussion/admin/user/index"), crlf({"object 1", "_item=3", "end"}));
  EXPECT_FALSE(there("discussion/admin/user/9"));
}

TEST_F(AdminTest, NoListMeansNoAdministratorAndRightsDefaultToAll) {
  bool admin = true;
  ForumAdminRights rights;
  // Set to 0 beforehand, so that the 1 below shows that the call resets the rights.
  rights.delarticle.set("0");
  EXPECT_EQ(forum_is_admin("3", &admin, &rights), 0);
  EXPECT_FALSE(admin);
  EXPECT_STREQ(rights.delarticle.c_str(), "1");
  EXPECT_EQ(forum_is_admin(nullptr, &admin, nullptr), kMissingArgument);
  EXPECT_EQ(rights.set_field("DelForum", "0"), 0);
  EXPECT_EQ(rights.set_field("other", "0"), kUnknownKey);
  ForumAdminRights nobody;
  std::string path;
  EXPECT_EQ(nobody.path(path), kNoOwner);
}

TEST_F(AdminTest, EveryRightSetReadsBackToTheSameBytes) {
  field_table_test::KeyTexts rights;
  // The keys are listed by hand: a right added to the record is covered only once it is named here
  // too.
  for (const char* key :
       {"delforum", "stopforum", "startforum", "modarticle", "delarticle", "movearticle", "accslog", "accsrank"}) {
    rights.emplace_back(key, "1");
  }
  field_table_test::expect_round_trip([] { return std::make_unique<ForumAdminRights>(); }, rights);
}

}  // namespace
}  // namespace tlv
