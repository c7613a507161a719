#include "memo/forum_unread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "memo/memo_test_support.h"
#include "records/user_record.h"

namespace tlv {
namespace {

using memo_test::crlf;

class UnreadTest : public memo_test::MemoTest {
 protected:
  void index_file(const std::string& rel, const std::vector<int>& ids) {
    std::string text = crlf({"object 1"});
    for (int id : ids) text += crlf({"_item=" + std::to_string(id)});
    put(rel, text + crlf({"end"}));
  }
  void article_file(int forum, int id, const std::string& cretime) {
    put("discussion/" + std::to_string(forum) + "/" + std::to_string(id),
        crlf({"object " + std::to_string(id), "cretime=" + cretime, "title=t", "end"}));
  }
  // Count and collection for the user, each through a fresh index.
  void unread(int user_id, int& count, std::vector<std::string>& collected, int& collected_count) {
    UserRecord user;
    ASSERT_EQ(user.load_by_id(user_id), 0);
    ForumIndex counting;
    ASSERT_EQ(forum_unread(&user, &counting, nullptr, &count), 0);
    ForumIndex collecting;
    std::vector<std::unique_ptr<ForumArticle>> articles;
    ASSERT_EQ(forum_unread(&user, &collecting, &articles, &collected_count), 0);
    collected.clear();
    for (const auto& a : articles) collected.push_back(std::string(a->forum_key.c_str()) + "/" + a->id_text());
  }
};

// A generated installation of forums, articles, hidden forums and read
// marks, and the count worked out by brute force over it.
class GeneratedTreeTest : public UnreadTest {
 protected:
  static constexpr int kForums = 50;
  static constexpr int kPerForum = 40;  // 2,000 articles
  static constexpr int kUsers = 10;

  struct Forum {
    int status, type, kind;
    std::map<int, int> rights;                // user -> rights
    std::map<int, std::string> articles;       // existing article -> cretime
  };

  bool chance(int percent) { return static_cast<int>(random_() % 100) < percent; }

  void generate() {
    for (int u = 1; u <= kUsers; ++u) user(u, u == 1 ? 1 : 0);
    std::vector<int> moments(kForums * kPerForum);
    for (std::size_t k = 0; k < moments.size(); ++k) moments[k] = static_cast<int>(k);
    std::shuffle(moments.begin(), moments.end(), random_);
    std::size_t next_moment = 0;
    std::vector<int> index_ids;
    for (int f = 1; f <= kForums; ++f) {
      index_ids.push_back(f);
      generate_forum(f, moments, next_moment);
    }
    index_ids.push_back(kForums + 1);  // listed, but the forum is gone
    index_file("discussion/index", index_ids);
    for (int u = 1; u <= kUsers; ++u) generate_reader(u);
  }

  void generate_forum(int f, const std::vector<int>& moments, std::size_t& next_moment) {
    Forum& forum = forums_[f];
    forum.status = chance(80) ? 1 : chance(50) ? 2 : 3;
    forum.type = chance(60) ? 1 : 2;
    forum.kind = static_cast<int>(random_() % 4);
    std::vector<std::string> lines = {"object " + std::to_string(f), "fstatus=" + std::to_string(forum.status),
                                      "ftype=" + std::to_string(forum.type), "fdisp=" + std::to_string(1 + f % 2),
                                      "accesskind=" + std::to_string(forum.kind), "object users"};
    for (int u = 1; u <= kUsers; ++u) {
      if (chance(30)) forum.rights[u] = static_cast<int>(random_() % 4);
    }
    for (const auto& [u, r] : forum.rights) lines.push_back("_item=" + std::to_string(u));
    lines.push_back("end");
    lines.push_back("object uaccess");
    for (const auto& [u, r] : forum.rights) lines.push_back("_item=" + std::to_string(r));
    lines.push_back("end");
    lines.push_back("end");
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    put("discussion/" + std::to_string(f) + "/info", text);

    std::vector<int> listed;
    for (int a = 1; a <= kPerForum; ++a) {
      const int k = moments[next_moment++];
      char cretime[32];
      std::snprintf(cretime, sizeof cretime, "202601%02d%02d%02d00", 1 + k / 1440, (k % 1440) / 60, k % 60);
      listed.push_back(a);
      if (chance(5)) continue;  // listed, but its file is gone
      forum.articles[a] = cretime;
      article_file(f, a, cretime);
    }
    if (f % 17 != 0) index_file("discussion/" + std::to_string(f) + "/index", listed);
  }

  // The user's forums off the display and read marks.
  void generate_reader(int u) {
    std::vector<int> off;
    for (int f = 1; f <= kForums; ++f) {
      if (chance(8)) off.push_back(f);
    }
    hidden_[u] = {off.begin(), off.end()};
    if (!off.empty()) index_file("user/" + std::to_string(u) + "/discussion/index", off);
    for (int f = 1; f <= kForums; ++f) {
      const int read_share = u == 2 ? 100 : static_cast<int>(random_() % 3) * 50;  // user 2 has read everything
      std::vector<int> read;
      for (int a = 1; a <= kPerForum; ++a) {
        if (chance(read_share)) read.push_back(a);
      }
      marks_[{u, f}] = {read.begin(), read.end()};
      if (!read.empty()) {
        index_file("user/" + std::to_string(u) + "/discussion/" + std::to_string(f) + "/index", read);
      }
    }
  }

  bool may_see(int u, int f, const Forum& forum) {
    if (hidden_[u].count(f) || forum.status != 1) return false;
    if (forum.type == 1) {
      const auto listed = forum.rights.find(u);
      const int rights = listed != forum.rights.end() ? listed->second : forum.kind;
      if (u != 1 && (rights & 1) == 0) return false;  // user 1, an administrator, may see every forum
    }
    return f % 17 != 0;  // no article index
  }

  // The newest unread article of each forum the user counts, newest first.
  std::vector<std::string> expected_collection(int u) {
    std::vector<std::pair<std::string, std::string>> newest;  // cretime, forum/article
    for (const auto& [f, forum] : forums_) {
      if (!may_see(u, f, forum)) continue;
      std::pair<std::string, std::string> best;
      for (const auto& [a, cretime] : forum.articles) {
        if (!marks_[{u, f}].count(a) && cretime > best.first) best = {cretime, std::to_string(f) + "/" + std::to_string(a)};
      }
      if (best.first.empty()) continue;
      newest.push_back(best);
    }
    std::sort(newest.rbegin(), newest.rend());
    std::vector<std::string> out;
    for (const auto& n : newest) out.push_back(n.second);
    return out;
  }

  std::mt19937 random_{21};
  std::map<int, Forum> forums_;
  std::map<int, std::set<int>> hidden_;                   // user -> forums off the user's display
  std::map<std::pair<int, int>, std::set<int>> marks_;    // (user, forum) -> read articles
};

TEST_F(GeneratedTreeTest, CountEqualsABruteForceCountOverAGeneratedTree) {
  generate();
  int total = 0;
  for (int u = 1; u <= kUsers; ++u) {
    const std::vector<std::string> expected_collection_of_u = expected_collection(u);
    const int expected = static_cast<int>(expected_collection_of_u.size());
    int count = -1;
    int collected_count = -1;
    std::vector<std::string> collected;
    unread(u, count, collected, collected_count);
    EXPECT_EQ(count, expected) << "user " << u;
    EXPECT_EQ(collected_count, expected) << "user " << u;
    EXPECT_EQ(collected, expected_collection_of_u) << "user " << u;
    total += expected;
  }
  EXPECT_GT(total, 0);
}

TEST_F(UnreadTest, AFileHoldingAnotherRecordCountsAsMissing) {
  user(1);
  index_file("discussion/index", {1, 2});
  put("discussion/1/info", crlf({"object 101", "fstatus=1", "ftype=2", "end"}));
  index_file("discussion/1/index", {1});
  article_file(1, 1, "20260101000000");
  put("discussion/2/info", crlf({"object 2", "fstatus=1", "ftype=2", "end"}));
  index_file("discussion/2/index", {1, 2});
  article_file(2, 1, "20260101000000");
  put("discussion/2/2", crlf({"object 1002", "cretime=20260102000000", "title=t", "end"}));
  const auto before = tree();
  int count = -1;
  std::vector<std::string> collected;
  int collected_count = -1;
  unread(1, count, collected, collected_count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(collected, (std::vector<std::string>{"2/1"}));
  EXPECT_EQ(tree(), before);
}

TEST_F(UnreadTest, AdministratorsAndTheCreatorCountAForumWhoseRightsLeaveThemOut) {
  user(1);
  user(2, 1);  // a system administrator
  user(3);     // the forum's creator
  index_file("discussion/index", {1});
  put("discussion/1/info", crlf({"object 1", "entry=3", "fstatus=1", "ftype=1", "accesskind=0", "end"}));
  index_file("discussion/1/index", {1});
  article_file(1, 1, "20260101000000");
  for (const auto& [id, expected] : {std::pair{1, 0}, {2, 1}, {3, 1}}) {
    int count = -1;
    std::vector<std::string> collected;
    int collected_count = -1;
    unread(id, count, collected, collected_count);
    EXPECT_EQ(count, expected) << "user " << id;
    EXPECT_EQ(collected_count, expected) << "user " << id;
  }
}

TEST_F(UnreadTest, EdgeCases) {
  user(1);
  int count = -1;
  std::vector<std::string> collected;
  int collected_count = -1;
  // No forums at all.
  unread(1, count, collected, collected_count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(collected.empty());

  // The newest unread article's file is gone: both roads take the next one.
  index_file("discussion/index", {1});
  put("discussion/1/info", crlf({"object 1", "fstatus=1", "ftype=2", "end"}));
  index_file("discussion/1/index", {1, 2, 3});
  article_file(1, 1, "20260101000000");
  article_file(1, 2, "20260102000000");
  index_file("user/1/discussion/1/index", {1});
  unread(1, count, collected, collected_count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(collected_count, 1);
  EXPECT_EQ(collected, (std::vector<std::string>{"1/2"}));

  // Nothing left unread once the only existing unread article is read.
  index_file("user/1/discussion/1/index", {1, 2});
  unread(1, count, collected, collected_count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(collected_count, 0);

  UserRecord u;
  ForumIndex index;
  EXPECT_EQ(forum_unread(nullptr, &index, nullptr, &count), kMissingArgument);
  EXPECT_EQ(forum_unread(&u, nullptr, nullptr, &count), kMissingArgument);
}

}  // namespace
}  // namespace tlv
