#include "memo/forum_purge.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "memo/memo_test_support.h"
#include "platform/platform.h"
#include "records/user_record.h"
#include "store/codes.h"
#include "store/crash_point_test_support.h"
#include "store/data_store.h"
#include "store/store_test_support.h"

namespace tlv {
namespace {

using memo_test::crlf;
using memo_test::ids_of;
using Tree = std::map<std::string, std::string>;

std::set<int> set_of(const DataObjectList& list) {
  std::vector<int> v = ids_of(list);
  return {v.begin(), v.end()};
}

class ForumChangeTest : public memo_test::MemoTest {
 protected:
  void SetUp() override {
    MemoTest::SetUp();
    base_files();
  }
  void base_files() {
    put("discussion/1/info", crlf({"object 1", "entry=20", "fstatus=1", "Name=f", "end"}));
    user(20);  // the forum's creator
  }

  int post(int parent, const std::string& cretime, int author = 30, int save = 0) {
    ForumArticle a;
    a.title.set("t");
    a.cretime.set(cretime.c_str());
    a.entry.set_int(author);
    a.save.set_int(save);
    const int id = forum_post_article("1", a, parent);
    EXPECT_GT(id, 0);
    return id;
  }

  // R1 <- A <- B <- C, R1 <- D; R2 <- E (ids 1 to 7 in that order).
  void standard_tree() {
    post(0, "20260101000000");
    post(1, "20260102000000");
    post(2, "20260103000000");
    post(3, "20260104000000");
    post(1, "20260105000000");
    post(0, "20260106000000");
    post(6, "20260107000000");
  }

  std::unique_ptr<ForumRecord> forum_ptr() {
    auto f = std::make_unique<ForumRecord>();
    EXPECT_EQ(DataStore().load_by_id(*f, 1), 0);
    return f;
  }
  std::vector<int> threads_of_forum() { return ids_of(forum_ptr()->articles); }
  std::unique_ptr<ForumArticle> article(int id) {
    auto a = std::make_unique<ForumArticle>();
    a->set_forum("1");
    return a->load_by_id(id) == 0 ? std::move(a) : nullptr;
  }
  std::vector<int> listed() {
    ForumArticleList index;
    index.index_set_second_key("1");
    index.load();
    return ids_of(index);
  }

  // The thread links agree: every reply's root and parent exist and list
  // it, every root is a thread of the forum and counts its members, and the
  // index lists exactly the article files.
  std::string link_faults() {
    std::string out;
    auto forum = forum_ptr();
    ForumRecord& f = *forum;
    std::map<int, std::unique_ptr<ForumArticle>> all;
    for (const auto& entry : std::filesystem::directory_iterator(data("discussion/1"))) {
      const std::string name = entry.path().filename().string();
      if (name == "info" || name == "index") continue;
      all[std::stoi(name)] = article(std::stoi(name));
    }
    std::vector<int> files;
    for (const auto& [id, a] : all) files.push_back(id);
    std::vector<int> index = listed();
    std::sort(index.begin(), index.end());
    if (index != files) out += "index and files differ\n";
    std::map<int, std::set<int>> members;
    for (const auto& [id, a] : all) {
      const int root = a->rootaid.as_int();
      const int parent = a->previd.as_int();
      if (root == 0) {
        if (f.articles.not_contains(id)) out += std::to_string(id) + ": root not in the forum's list\n";
        members[id];
        continue;
      }
      if (!all.count(root) || !all.count(parent)) {
        out += std::to_string(id) + ": root or parent missing\n";
        continue;
      }
      if (all[parent]->articles.not_contains(id)) out += std::to_string(id) + ": parent does not list it\n";
      members[root].insert(id);
    }
    for (int id : ids_of(f.articles)) {
      if (!all.count(id)) out += std::to_string(id) + ": listed thread without a file\n";
    }
    for (const auto& [root, ids] : members) {
      if (set_of(all[root]->children) != ids) out += std::to_string(root) + ": members differ\n";
      if (all[root]->chcnt.as_int() != static_cast<int>(ids.size())) out += std::to_string(root) + ": count\n";
    }
    return out;
  }

  void restore(const Tree& files) {
    std::filesystem::remove_all(base_ + "/data");
    for (const auto& [rel, bytes] : files) put(rel, bytes);
  }

  // An attachment file for each of the articles.
  void attach(int from, int to) {
    for (int id = from; id <= to; ++id) {
      const std::string dir = attachments(id);
      std::filesystem::create_directories(dir);
      std::ofstream(dir + "/attach00001.txt") << id;
    }
  }
  std::string attachments(int id) const { return base_ + "/file/discussion/1/" + std::to_string(id); }
  // The articles that have an attachment directory, and those that have a file.
  std::set<int> attached() const {
    std::set<int> out;
    for (int id = 1; id <= 7; ++id) {
      if (std::filesystem::exists(attachments(id))) out.insert(id);
    }
    return out;
  }
  std::set<int> with_file() const {
    std::set<int> out;
    for (int id = 1; id <= 7; ++id) {
      if (there("discussion/1/" + std::to_string(id))) out.insert(id);
    }
    return out;
  }
  // The data files and, under "file/", the attachment files.
  Tree everything() const {
    Tree out = tree();
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(base_ + "/file", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) {
        out["file/" + it->path().lexically_relative(base_ + "/file").string()] = platform_test::file_bytes(it->path());
      }
    }
    return out;
  }
  // Lays out the files of everything(), writing only what differs from what
  // is there: most runs of a matrix change few files.
  void restore_all(const Tree& files) {
    const Tree now = everything();
    auto path_of = [&](const std::string& rel) {
      return rel.rfind("file/", 0) == 0 ? base_ + "/" + rel : data(rel);
    };
    for (const auto& [rel, bytes] : now) {
      if (files.count(rel) == 0) std::filesystem::remove(path_of(rel));
    }
    for (const auto& [rel, bytes] : files) {
      if (auto it = now.find(rel); it != now.end() && it->second == bytes) continue;
      const std::filesystem::path p = path_of(rel);
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Attachment directories are there exactly when they hold a file.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base_ + "/file/discussion/1", ec)) {
      if (entry.is_directory() && std::filesystem::is_empty(entry.path())) std::filesystem::remove(entry.path());
    }
  }
  // The next open of every data file (and of those in `also`, which may be
  // gone), as a later request would make it: it finishes what a store that
  // failed or died left to put back or clean up.
  void open_each(const Tree& also = {}) {
    Tree files = tree();
    files.insert(also.begin(), also.end());
    for (const auto& [rel, bytes] : files) {
      if (rel.rfind("file/", 0) == 0) continue;
      DataStore store;
      store.set_tries(1);
      store_test::TestRecord r(rel);
      const int rc = store.load_by_id(r, 1);
      EXPECT_TRUE(rc == 0 || rc == kMissing) << rel << ": " << rc;
    }
  }
  static Tree data_of(const Tree& files) {
    Tree out;
    for (const auto& [rel, bytes] : files) {
      if (rel.rfind("file/", 0) != 0) out[rel] = bytes;
    }
    return out;
  }
  // A success whose attachments could not all go after the commit: the data
  // files are one of the states, and what is left over belongs to articles
  // without a file and goes with the forum's next deletion (of article
  // `next_deletion`, which every state keeps).
  void expect_leftovers_swept(const std::vector<Tree>& states, int next_deletion) {
    const Tree data_now = tree();
    EXPECT_TRUE(std::any_of(states.begin(), states.end(), [&](const Tree& t) { return data_of(t) == data_now; }));
    ASSERT_EQ(forum_delete_article(nullptr, "1", std::to_string(next_deletion).c_str(), true), 0);
    std::set<int> files = with_file();
    EXPECT_EQ(attached(), files);
  }

  // Runs the change once whole (it must succeed; then whole()), then, from
  // `before` each time, once with each of its platform calls failing in
  // turn: check(answer, what) after each run; after the next opens of the
  // files no backup is left.
  void at_every_fault(const Tree& before, const std::function<int()>& change, const std::function<void()>& whole,
                      const std::function<void(int rc, const std::string& what)>& check) {
    std::vector<platform::testing::Op> calls;
    platform::testing::reset_faults();
    platform::testing::set_call_hook([&](platform::testing::Op op) { calls.push_back(op); });
    ASSERT_EQ(change(), 0);
    platform::testing::set_call_hook(nullptr);
    whole();
    std::map<platform::testing::Op, int> seen;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const int nth = ++seen[calls[i]];
      restore_all(before);
      platform::testing::reset_faults();
      platform::testing::fail_nth(calls[i], nth);
      const int rc = change();
      platform::testing::reset_faults();
      const std::string what = "call " + std::to_string(i + 1) + " (op " + std::to_string(static_cast<int>(calls[i])) +
                               ") failed, answer " + std::to_string(rc);
      check(rc, what);
      // The store put back what failed; only a clean-up after the commit
      // can be left for the next opens.
      if (!backups_left().empty()) open_each(before);
      const std::vector<std::string> left = backups_left();
      EXPECT_EQ(left, std::vector<std::string>{}) << what;
      for (const std::string& path : left) std::filesystem::remove(path);
    }
  }

  // Every fault of the change: a failure leaves every file (attachments
  // among them) as it was, a success leaves what the whole run left, but for
  // attachments that a failure after the commit left for the next deletion.
  void expect_all_or_nothing(const std::function<int()>& change, bool failure_expected_somewhere = true,
                             int next_deletion = 7) {
    const Tree before = everything();
    Tree after;
    int failures = 0;
    at_every_fault(
        before, change,
        [&] {
          after = everything();
          EXPECT_NE(after, before);
        },
        [&](int rc, const std::string& what) {
          SCOPED_TRACE(what);
          // A sync that failed after the commit point is answered; the
          // change stands, its clean-up left for the next deletion.
          if (rc != 0 && rc != kSyncFailed) {
            ++failures;
            EXPECT_EQ(everything(), before);
          } else if (everything() != after) {
            expect_leftovers_swept({after}, next_deletion);
          }
        });
    EXPECT_TRUE(!failure_expected_somewhere || failures > 0);
    restore_all(after);
  }
};

TEST_F(ForumChangeTest, PostingBuildsConsistentThreads) {
  standard_tree();
  EXPECT_EQ(link_faults(), "");
  EXPECT_EQ(threads_of_forum(), (std::vector<int>{1, 6}));
  auto r1 = article(1);
  EXPECT_EQ(set_of(r1->children), (std::set<int>{2, 3, 4, 5}));
  EXPECT_EQ(ids_of(r1->articles), (std::vector<int>{2, 5}));
  EXPECT_STREQ(r1->lastentry.c_str(), "20260105000000");
  EXPECT_STREQ(forum_ptr()->lastentry.c_str(), "20260107000000");
  EXPECT_EQ(article(4)->rootaid.as_int(), 1);
  EXPECT_EQ(article(4)->previd.as_int(), 3);
  EXPECT_EQ(get("discussion/1/index").find("_lastid=7\r\n"), std::string("object 1\r\n").size());
  EXPECT_EQ(not_canonical(), "");
}

TEST_F(ForumChangeTest, PostingSkipsIdsOfLeftoverFilesAndRefusesAMissingParent) {
  put("discussion/1/index", crlf({"object 1", "_item=1", "end"}));
  put("discussion/1/1", crlf({"object 1", "title=old", "end"}));
  put("discussion/1/2", crlf({"object 2", "title=leftover", "end"}));
  EXPECT_EQ(post(0, "20260101000000"), 3);
  EXPECT_EQ(get("discussion/1/2"), crlf({"object 2", "title=leftover", "end"}));
  const Tree before = tree();
  ForumArticle orphan;
  orphan.title.set("t");
  EXPECT_EQ(forum_post_article("1", orphan, 9), kMissing);
  EXPECT_EQ(tree(), before);
  ForumArticle nowhere;
  EXPECT_EQ(forum_post_article("8", nowhere, 0), kMissing);
  EXPECT_EQ(tree(), before);
}

TEST_F(ForumChangeTest, DeletionsKeepTheThreadLinks) {
  struct Case {
    const char* what;
    int target;
    bool with_replies;
    std::vector<int> gone;
    std::vector<int> threads;
    std::map<int, std::set<int>> members;  // root -> its children
    std::map<int, std::vector<int>> replies;
  } cases[] = {
      {"root without its replies", 1, false, {1}, {6, 2, 5}, {{2, {3, 4}}, {5, {}}, {6, {7}}}, {{2, {3}}}},
      {"middle without its replies", 2, false, {2}, {1, 6}, {{1, {3, 4, 5}}}, {{1, {5, 3}}, {3, {4}}}},
      {"middle with its replies", 2, true, {2, 3, 4}, {1, 6}, {{1, {5}}}, {{1, {5}}}},
      {"root with its replies", 1, true, {1, 2, 3, 4, 5}, {6}, {{6, {7}}}, {}},
      {"leaf", 4, false, {4}, {1, 6}, {{1, {2, 3, 5}}}, {{3, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(base_ + "/data");
    base_files();
    standard_tree();
    ASSERT_EQ(forum_delete_article(nullptr, "1", std::to_string(c.target).c_str(), c.with_replies), 0);
    for (int id : c.gone) EXPECT_FALSE(there("discussion/1/" + std::to_string(id))) << id;
    EXPECT_EQ(threads_of_forum(), c.threads);
    for (const auto& [root, ids] : c.members) {
      auto r = article(root);
      ASSERT_NE(r, nullptr) << root;
      EXPECT_EQ(set_of(r->children), ids) << root;
      EXPECT_TRUE(r->rootaid.is_empty() || r->rootaid.as_int() == 0) << root;
    }
    for (const auto& [id, ids] : c.replies) EXPECT_EQ(ids_of(article(id)->articles), ids) << id;
    EXPECT_EQ(link_faults(), "");
    EXPECT_EQ(not_canonical(), "");
  }
}

TEST_F(ForumChangeTest, PromotedRootsCarryTheirSubtreesNewestPostTime) {
  standard_tree();
  ASSERT_EQ(forum_delete_article(nullptr, "1", "1", false), 0);
  auto a = article(2);
  EXPECT_EQ(a->previd.as_int(), 0);
  EXPECT_EQ(a->chcnt.as_int(), 2);
  EXPECT_STREQ(a->lastentry.c_str(), "20260104000000");
  EXPECT_EQ(article(3)->rootaid.as_int(), 2);
  EXPECT_EQ(article(3)->previd.as_int(), 2);
  EXPECT_EQ(article(4)->rootaid.as_int(), 2);
}

TEST_F(ForumChangeTest, WhoMayDelete) {
  user(30);  // every article's author
  user(31);
  user(32, 1);
  user(33);
  put("discussion/admin/user/index", crlf({"object 1", "_item=33", "end"}));
  put("discussion/admin/user/33/info", crlf({"object 1", "delarticle=0", "end"}));
  standard_tree();
  const Tree before = tree();
  struct Case {
    int user;
    int code;
  } cases[] = {{31, kForumDeleteRefused}, {33, kForumDeleteRefused}, {30, 0}, {20, 0}, {32, 0}};
  for (const Case& c : cases) {
    restore(before);
    UserRecord u;
    ASSERT_EQ(u.load_by_id(c.user), 0);
    EXPECT_EQ(forum_delete_article(&u, "1", "2", true), c.code) << c.user;
    if (c.code != 0) {
      EXPECT_EQ(tree(), before) << c.user;
    } else {
      EXPECT_FALSE(there("discussion/1/2")) << c.user;
    }
  }
}

TEST_F(ForumChangeTest, AReplyTheUserMayNotDeleteLeavesEverythingAsItWas) {
  user(30);
  post(0, "20260101000000", 30);
  post(1, "20260102000000", 30);
  post(2, "20260103000000", 40);  // someone else's reply below
  const Tree before = tree();
  UserRecord author;
  ASSERT_EQ(author.load_by_id(30), 0);
  EXPECT_EQ(forum_delete_article(&author, "1", "1", true), kForumDeleteRefused);
  EXPECT_EQ(tree(), before);
}

TEST_F(ForumChangeTest, MissingForumArticleOrTextChangeNothing) {
  standard_tree();
  const Tree before = tree();
  EXPECT_EQ(forum_delete_article(nullptr, "1", "99", true), 0);
  EXPECT_EQ(forum_delete_article(nullptr, "5", "1", true), 0);
  EXPECT_EQ(forum_delete_article(nullptr, nullptr, "1", true), kMissingArgument);
  EXPECT_EQ(forum_delete_article(nullptr, "1", nullptr, true), kMissingArgument);
  EXPECT_EQ(tree(), before);
}

TEST_F(ForumChangeTest, AttachmentsOfDeletedArticlesGo) {
  standard_tree();
  for (int id : {2, 3, 7}) {
    const std::string dir = base_ + "/file/discussion/1/" + std::to_string(id);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/attach00001.txt") << "x";
  }
  ASSERT_EQ(forum_delete_article(nullptr, "1", "2", true), 0);
  EXPECT_FALSE(std::filesystem::exists(base_ + "/file/discussion/1/2"));
  EXPECT_FALSE(std::filesystem::exists(base_ + "/file/discussion/1/3"));
  EXPECT_TRUE(std::filesystem::exists(base_ + "/file/discussion/1/7"));
}

TEST_F(ForumChangeTest, EveryFaultDuringADeletionLeavesEveryFileAsItWas) {
  standard_tree();
  attach(1, 7);
  expect_all_or_nothing([] { return forum_delete_article(nullptr, "1", "1", false); });
  expect_all_or_nothing([] { return forum_delete_article(nullptr, "1", "2", true); });
}

TEST_F(ForumChangeTest, EveryFaultDuringARelinkLeavesEveryFileAsItWas) {
  standard_tree();
  expect_all_or_nothing([] {
    ForumChange change("1");
    if (int rc = forum_relink_thread(change, 2, 2, 0, nullptr, nullptr); rc != 0) return change.fail(rc);
    return change.finish();
  });
}

TEST_F(ForumChangeTest, EveryFaultDuringAPostLeavesEveryFileAsItWas) {
  standard_tree();
  expect_all_or_nothing([] {
    ForumArticle a;
    a.title.set("t");
    a.cretime.set("20260110000000");
    const int id = forum_post_article("1", a, 3);
    return id > 0 ? 0 : id;
  });
}

// ---- Files that hold another record ------------------------------------------------------

std::time_t noon(int y, int m, int d) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = 12;
  return std::mktime(&t);
}

class DamagedTreeTest : public ForumChangeTest {
 protected:
  // R1 <- 2 <- 3 <- 4, R1 <- 5; R6 <- 7: both threads kept one month from
  // January, each article with an attachment.
  void two_threads() {
    post(0, "20260101000000", 30, 1);
    post(1, "20260102000000");
    post(2, "20260103000000");
    post(3, "20260104000000");
    post(1, "20260105000000");
    post(0, "20260106000000", 30, 1);
    post(6, "20260107000000");
    attach(1, 7);
  }
  // The file then holds record 100<id> instead of its own.
  void hold_another(const std::string& rel) {
    const std::string bytes = get(rel);
    const std::size_t eol = bytes.find("\r\n");
    put(rel, "object 100" + bytes.substr(7, eol - 7) + bytes.substr(eol));
  }
};

// Whatever reaches a file that holds another record finds its own missing:
// it answers kMissing or passes the record over, and nothing under the other id
// changes or goes.
TEST_F(DamagedTreeTest, AFileHoldingAnotherRecordIsMissingEverywhere) {
  two_threads();
  const Tree intact = tree();
  const char* const damaged[] = {"discussion/1/1", "discussion/1/2", "discussion/1/3", "discussion/1/info"};
  auto relink = [] {
    ForumChange change("1");
    if (int rc = forum_relink_thread(change, 2, 2, 0, nullptr, nullptr); rc != 0) return change.fail(rc);
    return change.finish();
  };
  auto purge = [] {
    platform::testing::set_clock(noon(2027, 6, 1));
    ForumRecord f;
    const int rc = f.load_by_id(1);
    platform::testing::set_clock(std::nullopt);
    return rc;
  };
  // Per damaged file (root 1, article 2, its reply 3, the forum's record):
  // 'u' unchanged and 0, 'm' unchanged and kMissing, 'c' changed where the
  // damaged file is not reached (the purge: thread 6 gone, thread 1 whole).
  struct Case {
    const char* what;
    std::function<int()> run;
    const char* outcome;
  } cases[] = {
      {"deleting 2 with its replies", [] { return forum_delete_article(nullptr, "1", "2", true); }, "mumu"},
      {"deleting 2 without its replies", [] { return forum_delete_article(nullptr, "1", "2", false); }, "mumu"},
      {"deleting 1 with its replies", [] { return forum_delete_article(nullptr, "1", "1", true); }, "ummu"},
      {"deleting 1 without its replies", [] { return forum_delete_article(nullptr, "1", "1", false); }, "ummu"},
      {"relinking 2 as a root", relink, "cmmc"},
      {"purging", purge, "cccm"},
  };
  for (const Case& c : cases) {
    for (int d = 0; d < 4; ++d) {
      SCOPED_TRACE(std::string(c.what) + ", " + damaged[d] + " holding another record");
      restore(intact);
      for (int id = 1; id <= 7; ++id) std::filesystem::create_directories(attachments(id));
      hold_another(damaged[d]);
      const Tree before = tree();
      const int rc = c.run();
      const char outcome = c.outcome[d];
      EXPECT_EQ(rc, outcome == 'm' ? kMissing : 0);
      EXPECT_EQ(get(damaged[d]), before.at(damaged[d]));
      if (outcome != 'c') {
        EXPECT_EQ(tree(), before);
        EXPECT_EQ(attached(), (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
      } else {
        EXPECT_NE(tree(), before);
        EXPECT_EQ(attached(), with_file());  // nothing orphaned
      }
      if (outcome == 'c' && std::string(c.what) == "purging") {
        EXPECT_EQ(with_file(), (std::set<int>{1, 2, 3, 4, 5}));
        // The next load purges nothing more.
        const Tree purged = tree();
        EXPECT_EQ(purge(), 0);
        EXPECT_EQ(tree(), purged);
      }
      EXPECT_EQ(not_canonical(), "");
    }
  }
}

TEST_F(DamagedTreeTest, AStuckThreadStaysWholeAndTheOtherExpiredThreadGoes) {
  two_threads();
  std::filesystem::remove(data("discussion/1/3"));  // a reply listed without its file
  const Tree before = tree();
  platform::testing::set_clock(noon(2027, 6, 1));
  ForumRecord f;
  ASSERT_EQ(f.load_by_id(1), 0);
  EXPECT_EQ(ids_of(f.articles), (std::vector<int>{1}));
  EXPECT_EQ(with_file(), (std::set<int>{1, 2, 4, 5}));
  EXPECT_EQ(attached(), (std::set<int>{1, 2, 3, 4, 5}));
  for (int id : {1, 2, 4, 5}) {
    const std::string rel = "discussion/1/" + std::to_string(id);
    EXPECT_EQ(get(rel), before.at(rel)) << id;
  }
  EXPECT_EQ(listed(), (std::vector<int>{1, 2, 3, 4, 5}));
  const Tree purged = tree();
  ASSERT_EQ(f.load_by_id(1), 0);
  EXPECT_EQ(tree(), purged);
}

// ---- A process that dies ----------------------------------------------------------------

class DyingProcessTest : public ForumChangeTest {
 protected:

  // forum_crash_helper, started once: each run() has a child of it make the
  // change and end itself right before its nth platform call.
  class CrashHelper {
   public:
    CrashHelper(const std::string& base, const std::string& op) {
      int in[2], out[2];
      if (::pipe2(in, O_CLOEXEC) != 0) return;
      if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
      }
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      std::string program = std::string(TLV_BIN_DIR) + "/forum_crash_helper";
      std::string base_arg = base;
      std::string op_arg = op;
      char* argv[] = {program.data(), base_arg.data(), op_arg.data(), nullptr};
      if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
      posix_spawn_file_actions_destroy(&actions);
      ::close(in[0]);
      ::close(out[1]);
      to_ = in[1];
      from_ = out[0];
    }
    ~CrashHelper() {
      ::close(to_);
      ::close(from_);
      if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    CrashHelper(const CrashHelper&) = delete;
    CrashHelper& operator=(const CrashHelper&) = delete;

    // The child's exit status (store_test::kDiedAtCall when it died) and
    // the calls it made; {-1, 0} when the helper does not answer.
    std::pair<int, int> run(int n) {
      const std::string line = std::to_string(n) + "\n";
      if (pid_ <= 0 || ::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {-1, 0};
      std::string said;
      char c;
      while (::read(from_, &c, 1) == 1 && c != '\n') said += c;
      const std::size_t space = said.find(' ');
      if (space == std::string::npos) return {-1, 0};
      return {std::atoi(said.c_str()), std::atoi(said.c_str() + space + 1)};
    }

   private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
  };

  // The helper's change in a process that ends itself at each of its
  // platform calls in turn: after the next open of every file, the files of
  // each of its changes are all as before or all as after (`outcomes`: the
  // deletions that make each state it may leave, nothing deleted first), no
  // backup is left, and an attachment of an article that went is gone or
  // goes with the forum's next deletion.
  // With `pattern`, each stop is a power cut of that pattern, and the kills
  // at random moments are left out; `kept` counts the stops that kept the
  // change. The cut points tried.
  int expect_each_change_all_old_or_all_new(const char* op, const std::vector<std::vector<const char*>>& outcomes,
                                            std::optional<unsigned> pattern = std::nullopt, int* kept = nullptr,
                                            const store_test::CutMatrix& matrix = {}) {
    const Tree intact = everything();
    const std::set<int> all_attached = attached();
    std::vector<Tree> states;
    for (const auto& deletions : outcomes) {
      restore_all(intact);
      for (const char* root : deletions) EXPECT_EQ(forum_delete_article(nullptr, "1", root, true), 0);
      states.push_back(tree());
    }
    std::optional<store_test::PowerCutPattern> cut;
    if (pattern) cut.emplace(*pattern, matrix.model);
    CrashHelper helper(base_, op);
    restore_all(intact);
    const auto [whole, total] = helper.run(0);
    EXPECT_EQ(whole, 0);
    EXPECT_GT(total, 0);
    if (whole != 0 || total <= 0) return 0;
    open_each(intact);
    EXPECT_EQ(tree(), states.back());
    EXPECT_EQ(attached(), with_file());
    int old_outcomes = 0;
    int new_outcomes = 0;
    // After a death: the next opens find one of the states and nothing left.
    auto expect_one_state = [&](const std::string& what) {
      std::optional<store_test::SimulatedDisk> disk;
      if (pattern) disk.emplace();
      open_each(intact);
      const auto found = std::find(states.begin(), states.end(), tree());
      EXPECT_NE(found, states.end()) << what;
      (found == states.begin() ? old_outcomes : new_outcomes) += 1;
      EXPECT_EQ(backups_left(), std::vector<std::string>{}) << what;
      remove_backups();
      if (found == states.begin()) {
        EXPECT_EQ(attached(), all_attached) << what;
      } else if (attached() != with_file()) {
        // Left after the commit: the next deletion in the forum takes it.
        const int id = post(0, "20270101000000");
        ASSERT_EQ(forum_delete_article(nullptr, "1", std::to_string(id).c_str(), true), 0);
        EXPECT_EQ(attached(), with_file()) << what;
      }
    };
    const std::string how = pattern ? "power cut (pattern " + std::to_string(*pattern) + ") at call " : "died at call ";
    const int last = pattern && matrix.after_last_call ? total + 1 : total;
    for (int n = 1; n <= last; ++n) {
      const std::string what = how + std::to_string(n) + " of " + std::to_string(total);
      restore_all(intact);
      EXPECT_EQ(helper.run(n).first, store_test::kDiedAtCall) << what;
      expect_one_state(what);
      if (HasFatalFailure()) return n;
    }
    // The commit point lies inside the run: deaths before it put back, after
    // it keep. A cut that loses every unsynced change may keep none.
    EXPECT_GT(old_outcomes, 0);
    if (kept != nullptr) *kept += new_outcomes;
    if (pattern) return last;
    EXPECT_GT(new_outcomes, 0);
    // SIGKILLed at random moments within a whole run's time.
    restore_all(intact);
    timespec t0{}, t1{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    EXPECT_EQ(helper.run(0).first, 0);
    ::clock_gettime(CLOCK_MONOTONIC, &t1);
    const long span_us = (t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000;
    std::mt19937 random(20270601);
    for (int round = 0; round < store_test::kill_rounds(25); ++round) {
      restore_all(intact);
      helper.run(-static_cast<int>(1 + random() % static_cast<unsigned long>(span_us)));
      expect_one_state("killed in round " + std::to_string(round));
      if (HasFailure()) break;
    }
    return total;
  }
};

TEST_F(DyingProcessTest, DeletionWithRepliesIsAllOldOrAllNewAtAnyCall) {
  post(0, "20260101000000");
  post(1, "20260102000000");
  attach(1, 2);
  expect_each_change_all_old_or_all_new("delete", {{}, {"1"}});
}

TEST_F(DyingProcessTest, PurgeLeavesEachThreadAllOldOrAllNewAtAnyCall) {
  // Two threads kept one month from January, each with an attachment.
  post(0, "20260101000000", 30, 1);
  post(0, "20260103000000", 30, 1);
  attach(1, 2);
  expect_each_change_all_old_or_all_new("purge", {{}, {"1"}, {"2"}, {"1", "2"}});
}

// A power cut at every call of the deletion, each drop pattern in turn:
// what no sync made durable is kept, lost or torn, and still the files of
// the deletion are all as before or all as after.
TEST_F(DyingProcessTest, DeletionWithRepliesIsAllOldOrAllNewAfterAPowerCutAtAnyCall) {
  post(0, "20260101000000");
  post(1, "20260102000000");
  attach(1, 2);
  // Every cut the simulator can make, after the last call too.
  constexpr store_test::CutMatrix kDeletionCuts = store_test::kStrictCuts;
  int cuts = 0;
  int kept = 0;
  for (unsigned pattern = 0; pattern < kDeletionCuts.patterns && !HasFailure(); ++pattern) {
    cuts += expect_each_change_all_old_or_all_new("delete", {{}, {"1"}}, pattern, &kept, kDeletionCuts);
  }
  EXPECT_GT(kept, 0);
  std::printf("deletion: %d cuts under %u patterns\n", cuts, kDeletionCuts.patterns);
  RecordProperty("power_cuts", cuts);
}

// ---- Retention purge -------------------------------------------------------------------

class PurgeTest : public ForumChangeTest {
 protected:
  // Thread 1 kept one month from January 31, thread 4 forever, thread 6 for
  // a year.
  void threads() {
    post(0, "20260131090000", 30, 1);
    post(1, "20260201000000");
    post(2, "20260202000000");
    post(0, "20260101000000", 30, 0);
    post(4, "20260301000000");
    post(0, "20260115000000", 30, 12);
  }
  int load() {
    ForumRecord f;
    return f.load_by_id(1);
  }
};

TEST_F(PurgeTest, ThreadGoesTheDayAfterItsPeriodEnds) {
  threads();
  const Tree before = tree();
  platform::testing::set_clock(noon(2026, 2, 28));
  ForumRecord f;
  ASSERT_EQ(f.load_by_id(1), 0);
  EXPECT_EQ(ids_of(f.articles), (std::vector<int>{1, 4, 6}));
  EXPECT_EQ(tree(), before);
  platform::testing::set_clock(noon(2026, 3, 1));
  ASSERT_EQ(f.load_by_id(1), 0);
  EXPECT_EQ(ids_of(f.articles), (std::vector<int>{4, 6}));
  for (int id : {1, 2, 3}) EXPECT_FALSE(there("discussion/1/" + std::to_string(id))) << id;
  EXPECT_EQ(listed(), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(link_faults(), "");
  EXPECT_EQ(not_canonical(), "");
}

// The reload after a committed purge is the load's last open and read: its
// failure is the next load's to report, the purge answers 0.
TEST_F(PurgeTest, APurgeThatCommittedAnswersZeroWhenItsReloadFails) {
  threads();
  platform::testing::set_clock(noon(2026, 3, 1));
  const Tree intact = everything();
  platform::testing::reset_faults();
  ASSERT_EQ(load(), 0);
  const Tree purged = tree();
  for (platform::testing::Op op : {platform::testing::Op::Open, platform::testing::Op::Read}) {
    SCOPED_TRACE(static_cast<int>(op));
    restore_all(intact);
    platform::testing::reset_faults();
    ASSERT_EQ(load(), 0);
    const int last = platform::testing::calls(op);
    restore_all(intact);
    platform::testing::reset_faults();
    platform::testing::fail_nth(op, last);
    EXPECT_EQ(load(), 0);
    platform::testing::reset_faults();
    EXPECT_EQ(tree(), purged);
  }
}

TEST_F(PurgeTest, MissingForumIsMinus110) {
  ForumRecord f;
  EXPECT_EQ(f.load_by_id(9), kMissing);
}

TEST_F(PurgeTest, EveryFaultDuringAPurgeLeavesEachThreadAsItWasOrGone) {
  threads();
  attach(1, 6);
  platform::testing::set_clock(noon(2027, 6, 1));
  // Threads 1 and 6 run out, each deleted in a change of its own: every
  // file of a thread's change is old or every one new, whatever the other did.
  const Tree before = everything();
  std::vector<Tree> known = {before};
  for (const char* root : {"1", "6"}) {
    ASSERT_EQ(forum_delete_article(nullptr, "1", root, true), 0);
    known.push_back(everything());
    restore_all(before);
  }
  at_every_fault(
      before, [&] { return load(); },
      [&] {
        known.push_back(everything());
        EXPECT_NE(known.back(), before);
      },
      [&](int, const std::string& what) {
        SCOPED_TRACE(what);
        if (std::find(known.begin(), known.end(), everything()) == known.end()) expect_leftovers_swept(known, 4);
      });
}

}  // namespace
}  // namespace tlv

namespace tlv {
namespace {

TEST_F(ForumChangeTest, TwentyProcessesPostAtOnce) {
  post(0, "20260101000000");  // the thread every helper answers
  std::vector<std::unique_ptr<store_test::HelperProcess>> helpers;
  for (int i = 0; i < 20; ++i) {
    helpers.push_back(std::make_unique<store_test::HelperProcess>(
        std::vector<std::string>{base_, i % 2 == 0 ? "0" : "1"}, "forum_post_helper"));
    ASSERT_TRUE(helpers.back()->started());
  }
  for (auto& h : helpers) h->release();
  std::set<int> ids;
  for (auto& h : helpers) {
    const std::string said = h->read_rest();
    EXPECT_EQ(h->wait(), 0);
    ids.insert(std::atoi(said.c_str()));
  }
  std::set<int> expected;
  for (int id = 2; id <= 21; ++id) expected.insert(id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(listed().size(), 21u);
  EXPECT_EQ(article(1)->chcnt.as_int(), 10);
  EXPECT_EQ(threads_of_forum().size(), 11u);
  EXPECT_EQ(link_faults(), "");
  EXPECT_EQ(not_canonical(), "");
}

}  // namespace
}  // namespace tlv
