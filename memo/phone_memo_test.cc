/*
 * Checks phone memos and their list against record files written as text, so that reading,
 * filtering, sorting and writing back are judged on the file's own bytes. The list tests put a
 * file for user 5, load it through the fixture's load and compare the ids in list order, which
 * shows which memos were kept and how they were sorted at once. Tests of a single memo cover
 * setter codes, the path, the label and round trips. Tests of the confidential rule first create
 * the user records they use as viewers, because the filter looks at who the viewer is and at the
 * viewer's level.
 */
#include "memo/phone_memo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memo/memo_test_support.h"
#include "records/user_record.h"
#include "store/data_store.h"
#include "store/field_table_test_support.h"

namespace tlv {
namespace {

using memo_test::crlf;

class PhoneMemoTest : public memo_test::MemoTest {
 protected:
  // A memo record of user 5's file.
  static std::string memo(int id, std::initializer_list<std::string> fields) {
    // Fields are written in the order given and without any check, so a test can store texts a
    // setter would refuse, such as confidential=2.
    std::string out = crlf({"object " + std::to_string(id)});
    for (const std::string& f : fields) out += crlf({f});
    return out + crlf({"end"});
  }

  // Ids come in list order, not sorted, so comparing them with an expected vector also checks the
  // sort.
  std::vector<int> ids(const PhoneMemoList& list) {
    std::vector<int> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->id());
    return out;
  }
  std::vector<std::string> labels(const PhoneMemoList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(static_cast<PhoneMemo*>(list.item(i))->request_label());
    return out;
  }
  // Returns the list's own code, so callers can expect kMissing as well as 0. A null key or order
  // leaves the list's earlier sort in place, which matters when one list is loaded twice.
  int load(PhoneMemoList& list, const char* kind, const char* key = nullptr, const char* order = nullptr,
           const UserRecord* viewer = nullptr) {
    // The prototype dies when this helper returns, while the list is still read by the test. That
    // works because the list makes its items from a copy.
    PhoneMemo prototype;
    return list.load("5", prototype, kind, key, order, viewer);
  }
};

// A record read and stored again without changes must come back byte for byte, with the key the
// memo does not know still between whom and request.
TEST_F(PhoneMemoTest, WrittenRecordIsCanonicalAndKeepsUnknownKeys) {
  TLV_NEED_DATAFILE_TOOL();
  put("user/5/memo/memo", memo(1, {"cretime=20261201093000", "whom=Sato", "x-extra=kept", "request=call back",
                                   "reqdetail=today", "Tel=03-1234", "memo=line1\r\n\tline2", "entry=7", "read=0",
                                   "open=0", "confidential=1", "flag=1", "tagcolor=3", "tagid=12"}));
  const std::string before = get("user/5/memo/memo");
  // The input must already be in the canonical form. Otherwise the last comparison could fail over
  // the spelling of the test's own text and not over what the store wrote.
  ASSERT_EQ(canon("user/5/memo/memo"), before);
  PhoneMemo m;
  ASSERT_EQ(m.set_user_id("5"), 0);
  ASSERT_EQ(m.load_by_id(1), 0);
  // The break followed by a tab in the file continues the value: the memo reads as two lines
  // joined by a bare newline, without the tab. Writing has to fold it again for the bytes to
  // match.
  EXPECT_STREQ(m.memo.c_str(), "line1\nline2");
  EXPECT_STREQ(m.tag.tagcolor.c_str(), "3");
  DataStore store;
  ASSERT_EQ(store.update(m, 1), 0);
  EXPECT_EQ(store.close(m), 0);
  EXPECT_EQ(get("user/5/memo/memo"), before);
}

// Covers the three outcomes of a setter: the text is stored, it is refused with the field at its
// default, or the key is unknown. An empty confidential is accepted and reads "0", while an empty
// entry is refused as required. The owner has no key, so a stored or submitted field cannot move a
// memo to another user.
TEST_F(PhoneMemoTest, SetByKeyFollowsEachValuesRule) {
  using Member = FieldValue* (*)(PhoneMemo&);
  // The members have different value types, so each case reaches its field through a captureless
  // lambda that returns the common base, FieldValue.
  struct Case {
    const char* key;
    const char* text;
    int code;
    Member member;  // null: nothing to look at
    const char* stored;
  } cases[] = {
      {"TEL", "03", 0, [](PhoneMemo& m) -> FieldValue* { return &m.tel; }, "03"},
      {"confidential", "2", kNotAllowed, [](PhoneMemo& m) -> FieldValue* { return &m.confidential; }, "0"},
      {"confidential", "", 0, [](PhoneMemo& m) -> FieldValue* { return &m.confidential; }, "0"},
      {"open", "1", 0, [](PhoneMemo& m) -> FieldValue* { return &m.open; }, "1"},
      {"entry", "", kRequiredEmpty, [](PhoneMemo& m) -> FieldValue* { return &m.entry; }, ""},
      {"tagcolor", "7", kNotAllowed, [](PhoneMemo& m) -> FieldValue* { return &m.tag.tagcolor; }, ""},
      {"cretime", "2026120109", kNotAllowed, [](PhoneMemo& m) -> FieldValue* { return &m.cretime; }, ""},
      {"owner", "9", kUnknownKey, nullptr, nullptr},
      {"label", "x", kUnknownKey, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // A new memo for each case keeps a value stored by one row from being taken for the result of
    // the next.
    PhoneMemo m;
    EXPECT_EQ(m.set_field(c.key, c.text), c.code) << c.key;
    if (c.member != nullptr) {
      EXPECT_STREQ(c.member(m)->c_str(), c.stored) << c.key << "=" << c.text;
    }
  }
  PhoneMemo m;
  std::string path;
  EXPECT_EQ(m.path(path), kNoOwner);
  m.set_user_id("5");
  EXPECT_EQ(m.path(path), 0);
  EXPECT_EQ(path, "user/5/memo/memo");
}

// The catalog text stands in only when request and detail are both empty; a detail alone appears
// without parentheses.
TEST_F(PhoneMemoTest, LabelIsBuiltOnceFromRequestAndDetail) {
  load_catalog("memoxvalother other\n");
  struct Case {
    const char* request;
    const char* detail;
    const char* label;
  } cases[] = {{"a", "b", "a(b)"}, {"a", "", "a"}, {"", "x", "x"}, {"", "", "other"}};
  for (const Case& c : cases) {
    PhoneMemo m;
    m.request.set(c.request);
    m.reqdetail.set(c.detail);
    EXPECT_STREQ(m.request_label(), c.label) << c.request << "/" << c.detail;
    // The label is cached on the first call, so a later change of request does not show. Code that
    // needs a new label has to ask for it after the fields are final.
    m.request.set("changed");
    EXPECT_STREQ(m.request_label(), c.label) << "built once";
  }
}

// Memo 3 is the only one neither read nor open, so kind "5" keeps it alone; memo 1 is read but not
// open and passes only the not-open kind "1". "4" and "0" name no kind and show the same memos as
// a null kind.
TEST_F(PhoneMemoTest, KindsKeepTheirMemos) {
  put("user/5/memo/memo", memo(1, {"read=1", "open=0"}) + memo(2, {"read=0", "open=1"}) +
                              memo(3, {"read=0", "open=0", "flag=1"}) + memo(4, {"read=1", "open=1"}));
  struct Case {
    const char* kind;
    std::vector<int> kept;
  } cases[] = {
      {"1", {1, 3}}, {"2", {2, 4}}, {"3", {3}}, {"5", {3}}, {"4", {1, 2, 3, 4}}, {"0", {1, 2, 3, 4}},
      {nullptr, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    PhoneMemoList list;
    ASSERT_EQ(load(list, c.kind), 0);
    EXPECT_EQ(ids(list), c.kept) << (c.kind ? c.kind : "none");
  }
}

// Whatever the flags' texts (missing, plain, or ones only their setters can
// tell), the list keeps exactly the memos the filter keeps of each memo
// loaded alone, for every kind and viewer.
TEST_F(PhoneMemoTest, ListKeepsWhatTheFilterKeepsOfEachMemoRead) {
  user(5);
  user(7);
  user(9);
  const char* const texts[] = {nullptr, "0", "1", "01", "1 ", "2", "", "on"};
  constexpr int kTexts = 8;
  constexpr int kMemos = 96;
  std::string file;
  for (int i = 1; i <= kMemos; ++i) {
    std::vector<std::string> fields = {i % 2 == 0 ? "entry=7" : "entry=9"};
    // The first two picks run through the 64 pairs of read and open texts within any 64
    // consecutive ids; the odd multipliers 5 and 3 make the other two visit the eight texts in
    // different orders. Memo 10 gets read=1, open=0, confidential=01 and no flag line.
    const int picks[] = {i % kTexts, i / kTexts % kTexts, (i * 5 + 1) % kTexts, (i * 3 + 2) % kTexts};
    const char* const keys[] = {"read", "open", "confidential", "flag"};
    for (int f = 0; f < 4; ++f) {
      // A null text leaves the key out altogether, which is a different case from the empty text
      // "".
      if (texts[picks[f]] != nullptr) fields.push_back(std::string(keys[f]) + "=" + texts[picks[f]]);
    }
    std::string record = crlf({"object " + std::to_string(i)});
    for (const std::string& f : fields) record += crlf({f});
    file += record + crlf({"end"});
  }
  put("user/5/memo/memo", file);
  // These memos are read whole, through their setters, and so give the reference for the list,
  // which decides from the filter fields before it makes a memo.
  std::vector<PhoneMemo> alone(kMemos);
  for (int i = 1; i <= kMemos; ++i) {
    ASSERT_EQ(alone[i - 1].set_user_id("5"), 0);
    ASSERT_EQ(alone[i - 1].load_by_id(i), 0);
  }
  for (const int viewer_id : {0, 7, 9}) {
    UserRecord viewer;
    if (viewer_id != 0) {
      ASSERT_EQ(viewer.load_by_id(viewer_id), 0);
    }
    // Viewer 0 stands for a null viewer, for whom the confidential rule is not applied; 7 and 9
    // are the users who took the even and odd memos.
    const UserRecord* shown_to = viewer_id != 0 ? &viewer : nullptr;
    for (const char* kind : {static_cast<const char*>(nullptr), "0", "1", "2", "3", "5"}) {
      std::vector<int> expected;
      for (int i = 1; i <= kMemos; ++i) {
        if (!phone_memo_filter(alone[i - 1], shown_to, kind)) expected.push_back(i);
      }
      PhoneMemoList list;
      ASSERT_EQ(load(list, kind, nullptr, nullptr, shown_to), 0);
      EXPECT_EQ(ids(list), expected) << "viewer " << viewer_id << ", kind " << (kind ? kind : "none");
    }
  }
}

// A file whose memos are all filtered out still loads with 0; kMissing is kept for a user without
// memos.
TEST_F(PhoneMemoTest, AllReadOrOpenGivesAnEmptyCount) {
  put("user/5/memo/memo", memo(1, {"read=1"}) + memo(2, {"open=1"}));
  PhoneMemoList list;
  ASSERT_EQ(load(list, "5"), 0);
  EXPECT_EQ(list.count(), 0);
}

// Only viewer 9 loses memo 1, being neither its owner (5) nor its taker (7) and having no higher
// level, as 11 has. Memo 2 stays visible to 9 because its setter refuses "2" and leaves the flag
// at "0".
TEST_F(PhoneMemoTest, ConfidentialMemoShowsOnlyToOwnerTakerAndAdministrators) {
  user(5);
  user(7);
  user(9);
  user(11, 1);
  put("user/5/memo/memo", memo(1, {"entry=7", "confidential=1"}) + memo(2, {"entry=7", "confidential=2"}) +
                              memo(3, {"entry=9"}));
  struct Case {
    int viewer;  // 0: none
    std::vector<int> kept;
  } cases[] = {{9, {2, 3}}, {5, {1, 2, 3}}, {7, {1, 2, 3}}, {11, {1, 2, 3}}, {0, {1, 2, 3}}};
  for (const Case& c : cases) {
    UserRecord viewer;
    if (c.viewer != 0) {
      ASSERT_EQ(viewer.load_by_id(c.viewer), 0);
    }
    PhoneMemoList list;
    ASSERT_EQ(load(list, nullptr, nullptr, nullptr, c.viewer != 0 ? &viewer : nullptr), 0);
    EXPECT_EQ(ids(list), c.kept) << "viewer " << c.viewer;
  }
}

// The order turns only the labels round: under "-1" memo 3 still precedes memo 1, the older of the
// two with label b. Labels compare as unsigned bytes, so 0x82 comes after 'b' (0x62); as signed
// chars it would come first. The upper-case key shows that case is ignored.
TEST_F(PhoneMemoTest, SortsByRequestLabelWithEqualLabelsNewestFirst) {
  put("user/5/memo/memo", memo(1, {"cretime=20260101000000", "request=b"}) +
                              memo(2, {"cretime=20260103000000", "request=a"}) +
                              memo(3, {"cretime=20260102000000", "request=b"}) +
                              memo(4, {"cretime=20260104000000", "request=\x82\xa0"}));  // a two-byte label sorts last
  struct Case {
    const char* order;
    std::vector<int> expected;
  } cases[] = {{"1", {2, 3, 1, 4}}, {"-1", {4, 3, 1, 2}}, {nullptr, {2, 3, 1, 4}}};
  for (const Case& c : cases) {
    PhoneMemoList list;
    ASSERT_EQ(load(list, nullptr, "REQUEST", c.order), 0);
    EXPECT_EQ(ids(list), c.expected) << (c.order ? c.order : "none");
  }
}

// Memo 4 has no whom, and the missing value sorts before "a". The two b memos then fall back to
// newest first, 3 before 1.
TEST_F(PhoneMemoTest, SortsByAFieldThenNewestFirst) {
  put("user/5/memo/memo", memo(1, {"cretime=20260101000000", "whom=b"}) +
                              memo(2, {"cretime=20260103000000", "whom=a"}) +
                              memo(3, {"cretime=20260102000000", "whom=b"}) + memo(4, {"cretime=20260104000000"}));
  PhoneMemoList list;
  ASSERT_EQ(load(list, nullptr, "whom", "1"), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{4, 2, 3, 1}));
  // The sort is kept for the next load when no new one is given.
  ASSERT_EQ(load(list, nullptr), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{4, 2, 3, 1}));
  // An ascending cretime as the main key overrides the newest-first rule, which only settles ties.
  ASSERT_EQ(load(list, nullptr, "cretime", "1"), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{1, 3, 2, 4}));
}

TEST_F(PhoneMemoTest, UserWithoutMemosGivesMinus110AndAnEmptyList) {
  PhoneMemoList list;
  EXPECT_EQ(load(list, "5"), kMissing);
  EXPECT_EQ(list.count(), 0);
  PhoneMemo prototype;
  // The owner's setter refuses "x", and load passes on that code instead of kMissing.
  EXPECT_EQ(list.load("x", prototype, nullptr, nullptr, nullptr, nullptr), kNotNumber);
}

// The owner is not in the record text, so items can only get it from the prototype, which load
// fills in for the caller too.
TEST_F(PhoneMemoTest, ItemsCarryTheOwnerAndTheCallersPrototypeStaysTheirs) {
  put("user/5/memo/memo", memo(1, {"whom=a"}));
  PhoneMemo prototype;
  PhoneMemoList list;
  ASSERT_EQ(list.load("5", prototype, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(prototype.owner.c_str(), "5");
  ASSERT_EQ(list.count(), 1);
  auto* item = static_cast<PhoneMemo*>(list.item(0));
  EXPECT_NE(item, &prototype);
  EXPECT_STREQ(item->owner.c_str(), "5");
  // The list switches detail loading off in its constructor, and its items must carry that
  // setting.
  EXPECT_FALSE(item->load_details());
}

// The values are ones the setters take as they are, so a difference after reading back comes from
// storing and not from a refusal.
TEST_F(PhoneMemoTest, EveryKeySetReadsBackToTheSameBytes) {
  field_table_test::expect_round_trip([] { return std::make_unique<PhoneMemo>(); },
                                      {{"cretime", "20261201101500"},
                                       {"whom", "w"},
                                       {"request", "r"},
                                       {"reqdetail", "d"},
                                       {"Tel", "03-1234"},
                                       {"memo", "m"},
                                       {"entry", "5"},
                                       {"read", "1"},
                                       {"open", "1"},
                                       {"confidential", "1"},
                                       {"flag", "1"},
                                       {"tagcolor", "3"},
                                       {"tagid", "2"}});
}

}  // namespace
}  // namespace tlv
