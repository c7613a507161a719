/*
 * Writes small record files for user 5, loads them through the list, the indicator count or the
 * settings record, and compares the ids, counts or stored text with values worked out by hand. The
 * list tests go through one helper that turns a load into a vector of ids, so a single comparison
 * checks both what was kept and its order. The fixture's list lives for a whole test: its sort
 * key, order and registrant switches carry over from one load to the next, and a switch must be
 * set before the load it is to affect.
 */
#include "todo/codes.h"
#include "todo/todo_list.h"

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/user_record.h"
#include "records/installation_test_support.h"
#include "todo/todo_setting.h"

namespace tlv {
namespace {

using installation_test::crlf;

class TodoListTest : public installation_test::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    // The same number as the owner the helper loads, so the viewer is looking at their own list.
    viewer.set_id(5);
  }
  // A null argument reaches the list as an absent one, which for key and order means the previous
  // value stays. Cases that need file order therefore pass empty strings instead.
  std::vector<int> load(const char* from, const char* to, const char* importance, const char* completion,
                        const char* key, const char* order, const char* keywords) {
    TodoRecord prototype;
    int rc = list.load("5", prototype, from, to, importance, completion, key, order, keywords, viewer);
    EXPECT_TRUE(rc == 0 || rc == kMissing) << rc;
    std::vector<int> ids;
    for (int i = 0; i < list.count(); ++i) ids.push_back(list.todo(i)->id());
    return ids;
  }
  struct OrderCase {
    const char* key;
    const char* order;
    std::vector<int> ids;
  };
  // No filter is passed, so the expected ids must name every item of the file once the registrant
  // rule is switched off.
  void expect_orders(std::initializer_list<OrderCase> cases) {
    for (const OrderCase& c : cases) {
      EXPECT_EQ(load(nullptr, nullptr, nullptr, nullptr, c.key, c.order, nullptr), c.ids) << c.key << " " << c.order;
    }
  }
  UserRecord viewer;
  TodoList list;
};

TEST_F(TodoListTest, AUserWithoutAFileHasAnEmptyListAndAZeroIndicator) {
  TodoRecord prototype;
  EXPECT_EQ(list.load("5", prototype, nullptr, nullptr, "0", "1", "edate", "1", nullptr, viewer), kMissing);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(todo_indicator_count(viewer), 0);
}

TEST_F(TodoListTest, FiltersKeepWhatTheyShould) {
  put_lines("user/5/todo/todo",
            "object 1\nsubject=alpha\nimportant=2\ncomplete=0\nsdate=20261210\nentry=0\nend\n"
            "object 2\nsubject=beta\nimportant=3\ncomplete=1\nedate=20261205\nentry=5\nowninfo=1\nend\n"
            "object 3\nsubject=gamma\nmemo=has kiwi\nimportant=2\ncomplete=\nsdate=20261201\nedate=20261220\n"
            "entry=0\nend\n"
            "object 4\nsubject=delta\nimportant=4\ncomplete=0\nentry=7\nend\n"
            "object 5\nsubject=eps\nimportant=3\ncomplete=0\nentry=7\nowninfo=1\nend\n");
  struct Case {
    const char* from;
    const char* to;
    const char* importance;
    const char* completion;
    const char* keywords;
    std::vector<int> kept;
  };
  // Importance 0 filters nothing; completion 1 keeps open items, an empty value included, 2
  // finished ones and 3 both. A window keeps items whose span touches it, ends included: item 3
  // runs from 1 to 20 December and so meets 6 to 9 December, while undated item 5 fails any
  // window. One matching keyword is enough, in subject or memo, but a text of commas alone matches
  // nothing.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, {1, 2, 3, 5}},  // 4: a registrant without owninfo
      {nullptr, nullptr, "0", nullptr, nullptr, {1, 2, 3, 5}},
      {nullptr, nullptr, "2", nullptr, nullptr, {1, 3}},
      {nullptr, nullptr, "0", "1", nullptr, {1, 3, 5}},
      {nullptr, nullptr, "0", "2", nullptr, {2}},
      {nullptr, nullptr, "0", "3", nullptr, {1, 2, 3, 5}},
      {"20261206", nullptr, nullptr, nullptr, nullptr, {1, 3}},
      {nullptr, "20261205", nullptr, nullptr, nullptr, {2, 3}},
      {"20261206", "20261209", nullptr, nullptr, nullptr, {3}},
      {"", "", nullptr, nullptr, nullptr, {1, 2, 3, 5}},
      {nullptr, nullptr, nullptr, nullptr, "zzz,kiwi", {3}},
      {nullptr, nullptr, nullptr, nullptr, "et,ps", {2, 5}},
      {nullptr, nullptr, nullptr, nullptr, ",,", {}},
      {nullptr, nullptr, nullptr, nullptr, "x\x82,kiwi", {3}},  // a stray lead byte hides no comma
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.from, c.to, c.importance, c.completion, "", "", c.keywords), c.kept)
        << (c.from ? c.from : "-") << " " << (c.to ? c.to : "-") << " " << (c.importance ? c.importance : "-")
        << " " << (c.completion ? c.completion : "-") << " " << (c.keywords ? c.keywords : "-");
  }
  load(nullptr, nullptr, nullptr, nullptr, "", "", nullptr);
  EXPECT_STREQ(list.todo(0)->entry.c_str(), "5");  // no registrant: the viewer
  // With the switch off, owninfo no longer admits another user's item: item 5, registered by 7,
  // goes, while item 2, registered by viewer 5, stays.
  list.set_owner_info_filter(false);
  EXPECT_EQ(load(nullptr, nullptr, nullptr, nullptr, "", "", nullptr), (std::vector<int>{1, 2, 3}));
  list.set_any_registrant(true);
  EXPECT_EQ(load(nullptr, nullptr, nullptr, nullptr, "", "", nullptr), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(TodoListTest, AViewerWithoutAnIdFailsTheLoadAndLeavesNoEmptySlot) {
  put_lines("user/5/todo/todo",
            "object 1\nsubject=a\nentry=0\nend\nobject 2\nsubject=b\nentry=0\nend\n"
            "object 3\nsubject=c\nentry=5\nowninfo=1\ncomplete=1\nend\n");
  TodoRecord prototype;
  UserRecord nobody;
  // The open items 1 and 2 have no registrant and the viewer has no id to give them. The load
  // reports that failure but still reads to the end, so item 3 is filtered as usual.
  EXPECT_EQ(list.load("5", prototype, nullptr, nullptr, nullptr, "1", "", "", nullptr, nobody), kRequiredEmpty);
  ASSERT_EQ(list.count(), 2);  // the completed item filtered out all the same
  for (int i = 0; i < list.count(); ++i) EXPECT_NE(list.todo(i), nullptr);
}

TEST_F(TodoListTest, SortKeysOrderTotallyAndOrderMinusOneReverses) {
  put_lines("user/5/todo/todo",
            "object 1\nsubject=b\nimportant=2\nedate=20261210\ncretime=20261201000000\nentry=0\nend\n"
            "object 2\nsubject=a\nimportant=2\ncretime=20261203000000\nentry=0\nsrcid=3\nsrcattcnt=2\nend\n"
            "object 3\nsubject=b\nimportant=4\nedate=20261205\nentry=0\nend\n"
            "object 4\nsubject=c\nimportant=2\nedate=20261210\nentry=0\nsrcid=3\nsrcattcnt=1\nend\n"
            "object 5\nsubject=a\nimportant=2\ncretime=20261202000000\nentry=0\nend\n");
  list.set_any_registrant(true);
  // End dates put empty ones last, by creation time: 5 before 2. Importance runs from high to low
  // under order 1, and equal items go undated first, then by id. For edate, -1 is the exact
  // mirror, ties included; for subject it keeps a, b, c and turns only equal subjects round. An
  // unknown field leaves all equal, so -1 gives the file backwards.
  expect_orders({
      {"edate", "1", {3, 1, 4, 5, 2}},      {"edate", "-1", {2, 5, 4, 1, 3}},
      {"important", "1", {3, 2, 5, 1, 4}},  {"attach", "1", {1, 3, 5, 4, 2}},
      {"memo", "1", {2, 5, 1, 3, 4}},       {"subject", "-1", {5, 2, 3, 1, 4}},
      {"subject", "1", {2, 5, 1, 3, 4}},    {"", "", {1, 2, 3, 4, 5}},
      {"nosuchfield", "-1", {5, 4, 3, 2, 1}},
  });
  // An absent key and order keep the previous ones.
  load(nullptr, nullptr, nullptr, nullptr, "edate", "-1", nullptr);
  EXPECT_EQ(load(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), (std::vector<int>{2, 5, 4, 1, 3}));
}

// Texts that agree in their first eight bytes, two-byte characters, empty
// end dates ordered by creation times that differ late, and a key given twice.
TEST_F(TodoListTest, TextOrdersCompareWholeTextsByteByByte) {
  put_lines("user/5/todo/todo",
            "object 1\nsubject=abcdefgh2\ncretime=20261201120000\nentry=0\nend\n"
            "object 2\nsubject=abcdefgh\ncretime=20261201090000\nentry=0\nend\n"
            "object 3\nsubject=abcdefgh10\nedate=20261201\nentry=0\nend\n"
            "object 4\nsubject=\x82\xa0\x82\xa2\nsubject=a\nedate=20261201\nentry=0\nend\n"
            "object 5\nsubject=abcdefgh\ncretime=20261201090001\nentry=0\nend\n"
            "object 6\nsubject=abcdefg\nimportant=2\nedate=20261202\nentry=0\nend\n");
  list.set_any_registrant(true);
  // At the ninth byte 1 sorts below 2, so abcdefgh10 precedes abcdefgh2, and byte 82 hex sorts
  // above ASCII, which needs an unsigned comparison. Items 2 and 5 differ only in the last second
  // of their creation times.
  expect_orders({
      {"memo", "1", {6, 2, 5, 3, 1, 4}},
      {"memo", "-1", {4, 1, 3, 5, 2, 6}},
      {"edate", "1", {3, 4, 6, 2, 5, 1}},
      {"important", "1", {1, 2, 5, 3, 4, 6}},
  });
  ASSERT_EQ(list.count(), 6);
  // Reads the list left by the last case above, the importance order, where index 4 holds item 4.
  EXPECT_EQ(list.todo(4)->id(), 4);
  EXPECT_STREQ(list.todo(4)->subject.c_str(), "\x82\xa0\x82\xa2");  // the first of the two
}

TEST_F(TodoListTest, RegistrantOrderLoadsEachUserOnce) {
  put_lines("user/7/info", "object 7\nName=Sato\nKana=sato\nend\n");
  put_lines("user/8/info", "object 8\nName=Abe\nKana=abe\nend\n");
  put_lines("user/9/info", "object 9\nKana=aaa\nend\n");
  put_lines("user/5/todo/todo",
            "object 1\nsubject=s\nentry=7\nend\nobject 2\nsubject=s\nentry=8\nend\n"
            "object 3\nsubject=s\nentry=9\nend\nobject 4\nsubject=s\nentry=7\nend\n"
            "object 5\nsubject=s\nentry=6\nend\n");
  // Most registrants here are not the viewer and no item has owninfo, so the default rule would
  // leave nothing to sort.
  list.set_any_registrant(true);
  // 6 has no user file and 9 no name: both before the named users.
  EXPECT_EQ(load(nullptr, nullptr, nullptr, nullptr, "entry", "1", nullptr), (std::vector<int>{5, 3, 2, 1, 4}));
}

TEST_F(TodoListTest, TheIndicatorCountsWhatABruteForceCountFinds) {
  // A fixed seed gives the same thousand records on every run, so a failure can be repeated.
  std::mt19937 random(22);
  std::string lines;
  int expected = 0;
  for (int id = 1; id <= 1000; ++id) {
    // Registrants are none or 4 to 6, which brackets user 5.
    const int entry = static_cast<int>(random() % 4) == 0 ? 0 : 4 + static_cast<int>(random() % 3);
    const bool owninfo = random() % 2 == 0;
    const int complete = static_cast<int>(random() % 3);  // 2: the key left out
    const bool dated = random() % 2 == 0;
    lines += "object " + std::to_string(id) + "\nsubject=t" + std::to_string(id) + "\nentry=" + std::to_string(entry) +
             "\n" + (owninfo ? "owninfo=1\n" : "") + (complete < 2 ? "complete=" + std::to_string(complete) + "\n" : "") +
             (dated ? "edate=2026120" + std::to_string(1 + random() % 9) + "\n" : "") + "end\n";
    // Even an item registered by user 5 needs owninfo to count, a missing completion counts as
    // open, and the end date plays no part.
    if (complete != 1 && (entry == 0 || owninfo)) ++expected;
  }
  put_lines("user/5/todo/todo", lines);
  EXPECT_EQ(todo_indicator_count(viewer), expected);
}

TEST_F(TodoListTest, SettingsFallBackToTheSystemRecordAndKeepTheOwner) {
  TodoSetting defaults;
  EXPECT_STREQ(defaults.sendtime.c_str(), "0000");
  EXPECT_EQ(defaults.keep_period().as_int(), 12);
  EXPECT_EQ(defaults.row_value().as_int(), 100);
  EXPECT_STREQ(defaults.urow.c_str(), "100");
  // Neither the user nor the system has a settings file yet; the load still succeeds and leaves
  // the built-in values.
  ASSERT_EQ(defaults.load("5"), 0);
  EXPECT_EQ(defaults.keep_period().as_int(), 12);

  put_lines("todo/setting", "object 1\nsendtime=0830\nurow=20\nrow=50\nsave=6\nend\n");
  TodoSetting user;
  ASSERT_EQ(user.load("5"), 0);
  EXPECT_STREQ(user.sendtime.c_str(), "0830");
  EXPECT_EQ(user.keep_period().as_int(), 6);
  // The values came from the system record, but the owner must stay 5, or the save below would go
  // to the shared file.
  EXPECT_STREQ(user.owner().c_str(), "5");
  // Keys match in any letter case, and a time such as 8:30 is stored as four digits, 0830.
  EXPECT_EQ(user.set_field("URow", "30"), 0);
  EXPECT_EQ(user.set_field("row", "-1"), kNotAllowed);
  EXPECT_EQ(user.set_field("sendtime", "25:00"), kTimeRefusedInteger);
  EXPECT_EQ(user.set_field("sendtime", "8:30"), 0);
  EXPECT_EQ(user.set_field("nothing", "1"), kUnknownKey);
  user.set_field("row", "40");
  ASSERT_EQ(user.save_as_record_one(), 0);
  // The save creates the user's own file without the save value taken from the system record,
  // whose file stays as it was.
  EXPECT_EQ(get("user/5/todo/setting"), crlf("object 1\nsendtime=0830\nurow=30\nrow=40\nend\n"));
  expect_canonical("user/5/todo/setting");
  EXPECT_EQ(get("todo/setting"), crlf("object 1\nsendtime=0830\nurow=20\nrow=50\nsave=6\nend\n"));
  EXPECT_EQ(user.load("x"), kNotNumber);
}

}  // namespace
}  // namespace tlv
