/*
 * Checks the tag records against the exact text they store. A typical test places files with put,
 * runs one operation, and compares the resulting text through get, so field order, omitted empty
 * fields and list contents are all covered at once. Where a test passes its own DataStore, it must
 * commit or close that store before looking at the files; with a null store the operation finishes
 * by itself. The last test runs two helper processes against the same user to check that ids stay
 * distinct.
 */
#include "records/tag.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "records/app_config.h"
#include "records/codes.h"
#include "store/data_store.h"
#include "store/fault_matrix_test_support.h"
#include "store/store_fixture_test_support.h"

namespace tlv {
namespace {

// Shared by all the tests here, including those of the flag record and of the two processes.
class TagTest : public store_test::StoreTest {
 protected:
  // Keeps list order and repeats, so one comparison checks count, order and duplicates. Items must
  // not be null.
  static std::vector<int> ids(const DataObjectList& list) {
    std::vector<int> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->id());
    return out;
  }
  // Having fewer colours than sub-entries gives the removal tests a position with a colour and one
  // without.
  static const std::string kTag5;
};

// Tag 5 of user 3, with three sub-entries and two colours.
const std::string TagTest::kTag5 =
    "object 5\r\nmid=7\r\ntagcolor=2\r\nsubject=call back\r\ndid=41\r\n"
    "object subids\r\n_item=10\r\n_item=11\r\n_item=12\r\nend\r\n"
    "object subcolor\r\n_item=1\r\n_item=4\r\nend\r\nend\r\n";

TEST_F(TagTest, AddTakesTheNextIdOfTheIndex) {
  // The ids leave a gap, yet the new tag gets _lastid + 1 = 9 and not the free 3.
  put("user/3/tag/index", "object 1\r\n_lastid=8\r\n_item=2\r\n_item=8\r\nend\r\n");
  TagItem tag;
  // The results of these calls are not checked; a refused value would show up as a difference in
  // the file text below.
  tag.set_field("subject", "meeting");
  tag.set_field("tagcolor", "3");
  tag.set_field("date", "20260105");
  tag.set_field("did", "77");
  tag.set_field("subids", "4");
  tag.set_field("subcolor", "2");
  ASSERT_EQ(tag.tag_add(1, "3", nullptr, nullptr), 0);
  EXPECT_EQ(tag.id(), 9);
  EXPECT_EQ(get("user/3/tag/index"), "object 1\r\n_lastid=9\r\n_item=2\r\n_item=8\r\n_item=9\r\nend\r\n");
  // Lines follow the field table and not the order of the calls: tagcolor was set after subject
  // but stands before it. The unset substr and Url leave no line.
  EXPECT_EQ(get("user/3/tag/9/info"),
            "object 9\r\nmid=1\r\ntagcolor=3\r\ndate=20260105\r\nsubject=meeting\r\ndid=77\r\n"
            "object subids\r\n_item=4\r\nend\r\nobject subcolor\r\n_item=2\r\nend\r\nend\r\n");
}

TEST_F(TagTest, FirstTagOfAUserStartsTheIndex) {
  TagList list;
  TagItem tag;
  DataStore store;
  ASSERT_EQ(tag.tag_add(5, "6", &list, &store), 0);
  ASSERT_EQ(store.commit_all(), 0);  // the caller's store commits
  // Without an index file the counting starts from 0, so the first id is 1.
  EXPECT_EQ(tag.id(), 1);
  // The list passed in had no owner; tag_add gave it the one from the call.
  EXPECT_STREQ(list.owner.c_str(), "6");
  EXPECT_EQ(get("user/6/tag/index"), "object 1\r\n_lastid=1\r\n_item=1\r\nend\r\n");
  EXPECT_TRUE(there("user/6/tag/1/info"));
}

TEST_F(TagTest, OperationsNeedAUser) {
  TagItem tag;
  // The cast gives both elements the type const char*, without which the loop's braced list has no
  // single element type.
  for (const char* user : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(tag.tag_add(1, user, nullptr, nullptr), kMissingArgument);
    EXPECT_EQ(tag.tag_save(1, 5, user, nullptr), kMissingArgument);
    EXPECT_EQ(tag.tag_remove_sub(5, user, nullptr, nullptr, 0), kMissingArgument);
  }
  // "x" is not empty, so it passes the check for a missing argument and is refused only when it is
  // set as an owner.
  EXPECT_EQ(tag.tag_add(1, "x", nullptr, nullptr), kNotNumber);
  std::string path;
  // None of the refused calls above left an owner in the tag, so it still has no path.
  EXPECT_EQ(tag.path(path), kNoOwner);
  EXPECT_EQ(TagList().path(path), kNoOwner);
  EXPECT_EQ(TempTagRecord().path(path), kNoOwner);
}

TEST_F(TagTest, SetFieldKeepsSubEntriesUniqueAndColoursAsGiven) {
  TagItem tag;
  EXPECT_EQ(tag.set_field("SUBJECT", "x"), 0);
  EXPECT_EQ(tag.set_field("url", "http://a/"), 0);
  EXPECT_STREQ(tag.url.c_str(), "http://a/");
  EXPECT_EQ(tag.set_field("tagcolor", "9"), kNotAllowed);
  EXPECT_EQ(tag.set_field("mid", "two"), kNotNumber);
  // The owner is set through set_owner only; it is no field of the file.
  EXPECT_EQ(tag.set_field("owner", "1"), kUnknownKey);
  for (const char* id : {"10", "11", "12"}) EXPECT_EQ(tag.set_field("subids", id), 0);
  // The 2 is the position of the listed 12, not an error code.
  EXPECT_EQ(tag.set_field("subids", "12"), 2);
  EXPECT_EQ(tag.set_field("SubIds", "10"), 0);  // listed first: position 0
  // Shows that the two repeated calls added nothing, which the 0 answered for "10" could not
  // prove.
  EXPECT_EQ(ids(tag.subids), (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(tag.set_field("subcolor", "3"), 0);
  // A repeated colour is legitimate, since two sub-entries may share one and the position does the
  // pairing.
  EXPECT_EQ(tag.set_field("subcolor", "3"), 0);
  EXPECT_EQ(ids(tag.subcolor), (std::vector<int>{3, 3}));
}

TEST_F(TagTest, ReadsWhatItWrites) {
  put("user/3/tag/5/info", kTag5);
  TagItem tag;
  // The owner has to come before the load, because the path is built from owner and id together.
  ASSERT_EQ(tag.set_owner("3"), 0);
  ASSERT_EQ(tag.load_by_id(5), 0);
  EXPECT_STREQ(tag.mid.c_str(), "7");
  EXPECT_STREQ(tag.tagcolor.c_str(), "2");
  EXPECT_STREQ(tag.subject.c_str(), "call back");
  EXPECT_STREQ(tag.did.c_str(), "41");
  // Keys absent from the file leave their fields empty, and their absence is no read error.
  EXPECT_TRUE(tag.url.is_empty() && tag.date.is_empty() && tag.substr.is_empty());
  EXPECT_EQ(ids(tag.subids), (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(ids(tag.subcolor), (std::vector<int>{1, 4}));
  tag.clear();
  EXPECT_TRUE(tag.mid.is_empty() && tag.tagcolor.is_empty() && tag.subject.is_empty());
  EXPECT_EQ(tag.subids.count(), 0);
  EXPECT_STREQ(tag.owner.c_str(), "3");
}

TEST_F(TagTest, SaveRewritesTheTagInPlace) {
  put("user/3/tag/5/info", kTag5);
  TagItem tag;
  ASSERT_EQ(tag.set_owner("3"), 0);
  // Loaded first because tag_save writes what the object holds; without this the did and both
  // lists would be lost.
  ASSERT_EQ(tag.load_by_id(5), 0);
  tag.subject.set("");
  tag.substr.set("note");
  ASSERT_EQ(tag.tag_save(9, 5, "3", nullptr), 0);
  // The emptied subject loses its line. The new substr lands after did, though the field table has
  // it before, because did keeps its place in the file.
  EXPECT_EQ(get("user/3/tag/5/info"),
            "object 5\r\nmid=9\r\ntagcolor=2\r\ndid=41\r\nsubstr=note\r\n"
            "object subids\r\n_item=10\r\n_item=11\r\n_item=12\r\nend\r\n"
            "object subcolor\r\n_item=1\r\n_item=4\r\nend\r\nend\r\n");
  // Saving never creates a tag: without a file for id 6 the answer is kMissing.
  EXPECT_EQ(TagItem().tag_save(1, 6, "3", nullptr), kMissing);
}

TEST_F(TagTest, RemoveSubEntryZeroRemovesTheWholeTag) {
  put("user/3/tag/index", "object 1\r\n_lastid=5\r\n_item=4\r\n_item=5\r\nend\r\n");
  put("user/3/tag/5/info", kTag5);
  TagItem tag;
  ASSERT_EQ(tag.tag_remove_sub(5, "3", nullptr, nullptr, 0), 0);
  EXPECT_FALSE(there("user/3/tag/5/info"));
  // _lastid stays 5 although tag 5 is gone, so the next tag gets 6 and a removed id is not handed
  // out again.
  EXPECT_EQ(get("user/3/tag/index"), "object 1\r\n_lastid=5\r\n_item=4\r\nend\r\n");
}

TEST_F(TagTest, RemoveSubEntryTakesItsColourWithIt) {
  // No index is placed, because removing a sub-entry changes only the tag's own file.
  put("user/3/tag/5/info", kTag5);
  TagItem tag;
  ASSERT_EQ(tag.tag_remove_sub(5, "3", nullptr, nullptr, 11), 0);
  // 11 stood at position 1, so colour 4 at position 1 goes too. 10 keeps colour 1, and 12 moves to
  // position 1, still without a colour.
  EXPECT_EQ(get("user/3/tag/5/info"),
            "object 5\r\nmid=7\r\ntagcolor=2\r\nsubject=call back\r\ndid=41\r\n"
            "object subids\r\n_item=10\r\n_item=12\r\nend\r\n"
            "object subcolor\r\n_item=1\r\nend\r\nend\r\n");
}

TEST_F(TagTest, RemoveLastSubEntryBeyondTheColoursRemovesOnlyTheId) {
  put("user/3/tag/5/info", kTag5);
  TagItem tag;
  DataStore store;
  ASSERT_EQ(tag.tag_remove_sub(5, "3", nullptr, &store, 12), 0);
  // The caller's store may still hold the change, so it is closed before the file is compared.
  ASSERT_EQ(store.close_all_files(), 0);
  // 12 stood at position 2 while the colours fill only 0 and 1, so both of them stay.
  EXPECT_EQ(get("user/3/tag/5/info"),
            "object 5\r\nmid=7\r\ntagcolor=2\r\nsubject=call back\r\ndid=41\r\n"
            "object subids\r\n_item=10\r\n_item=11\r\nend\r\n"
            "object subcolor\r\n_item=1\r\n_item=4\r\nend\r\nend\r\n");
}

TEST_F(TagTest, RemoveOfWhatIsNotThereWritesNothing) {
  put("user/3/tag/5/info", kTag5);
  TagItem tag;
  EXPECT_EQ(tag.tag_remove_sub(5, "3", nullptr, nullptr, 99), 0);
  EXPECT_EQ(get("user/3/tag/5/info"), kTag5);
  EXPECT_EQ(tag.tag_remove_sub(6, "3", nullptr, nullptr, 10), 0);  // no such tag
  // The failed lookup must not leave an empty file behind.
  EXPECT_FALSE(there("user/3/tag/6/info"));
}

TEST_F(TagTest, AGoneTagDoesNotFailTheCallersStore) {
  DataStore store;
  TempTagRecord other;
  ASSERT_EQ(other.record_set_user_id("3"), 0);
  // Gives the store unfinished work that a wrongly handled miss would spoil.
  ASSERT_EQ(store.open_update_or_create(other), 0);  // the caller's own work in the same store
  TagItem tag;
  EXPECT_EQ(tag.tag_remove_sub(6, "3", nullptr, &store, 10), 0);
  // The load of tag 6 misses inside this store, yet no error may remain, or the caller's own
  // change would fail with it.
  EXPECT_EQ(store.error(), 0);
  EXPECT_EQ(store.close_all_files(), 0);
  remove_backups();
}

// Each of these changes the tag's record and its index: it answers 0 only
// when both committed, whatever platform call fails (a lost index entry
// would give the next tag the same id).
TEST_F(TagTest, EveryFaultLeavesATagChangeAllDoneOrUndone) {
  put("user/3/tag/index", "object 1\r\n_lastid=8\r\n_item=5\r\n_item=8\r\nend\r\n");
  put("user/3/tag/5/info", kTag5);
  put("user/3/tag/8/info", "object 8\r\nmid=7\r\nsubject=other\r\nend\r\n");
  struct Change {
    const char* label;
    std::function<int()> run;
  };
  // Each run builds a fresh TagItem, so no field or id left from one run can influence another.
  const std::vector<Change> changes = {
      {"Add",
       [] {
         TagItem tag;
         tag.set_field("subject", "meeting");
         tag.set_field("subids", "4");
         return tag.tag_add(1, "3", nullptr, nullptr);
       }},
      {"RemoveWhole", [] { return TagItem().tag_remove_sub(5, "3", nullptr, nullptr, 0); }},
      {"RemoveSubEntry", [] { return TagItem().tag_remove_sub(5, "3", nullptr, nullptr, 11); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.label);
    EXPECT_GT(store_test::expect_all_or_nothing_at_every_fault(base_ + "/data", c.run), 0);
    // Stops at the first change that fails, so its label is the one reported.
    if (HasFailure()) break;
  }
}

TEST_F(TagTest, ListItemsBelongToTheListOwner) {
  TagList list;
  ASSERT_EQ(list.list_set_user_id("3"), 0);
  std::unique_ptr<DataObject> item = list.new_item();
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(static_cast<TagItem&>(*item).owner.c_str(), "3");
  put("user/3/tag/index", "object 1\r\n_lastid=5\r\n_item=5\r\nend\r\n");
  put("user/3/tag/5/info", kTag5);
  // The index holds ids only; with details on, load also reads each tag's own file, the only
  // source of the subject checked below.
  list.set_load_details(true);
  ASSERT_EQ(list.load(), 0);
  ASSERT_EQ(list.count(), 1);
  EXPECT_STREQ(static_cast<TagItem*>(list.item(0))->subject.c_str(), "call back");
}

// ---- TempTagRecord ---------------------------------------------------------------

TEST_F(TagTest, SetFlagWritesRecordOne) {
  TempTagRecord flag;
  ASSERT_EQ(flag.set_flag("4"), 0);
  EXPECT_EQ(get("user/4/tmp/tag"), "object 1\r\ntag=1\r\nend\r\n");
  EXPECT_EQ(TempTagRecord().set_flag("x"), kNotNumber);
  remove_backups();  // the flag itself lies in a "tmp" directory
}

TEST_F(TagTest, FlagIsNotSetForAGuest) {
  // The stored flag is 1, so the false answers below come from the missing login and not from a
  // missing file.
  put("user/4/tmp/tag", "object 1\r\ntag=1\r\nend\r\n");
  EXPECT_FALSE(TempTagRecord().is_set());  // no configuration
  ASSERT_EQ(app_load_config(), 0);
  EXPECT_FALSE(TempTagRecord().is_set());  // nobody logged in
  remove_backups();
}

TEST_F(TagTest, FlagOfTheLoggedInUser) {
  put("user/4/info", "object 4\r\nName=Ito\r\nend\r\n");
  ASSERT_EQ(app_load_config(), 0);
  ASSERT_EQ(app_load_user_context("4", ""), 0);
  EXPECT_FALSE(TempTagRecord().is_set());  // no file yet
  ASSERT_EQ(TempTagRecord().set_flag("4"), 0);
  TempTagRecord flag;
  EXPECT_TRUE(flag.is_set());
  put("user/4/tmp/tag", "object 1\r\ntag=0\r\nend\r\n");
  // The first is_set gave the record its id, so this call skips the load and still answers from
  // the old tag=1.
  EXPECT_TRUE(flag.is_set());  // read once, then kept
  // A new record has id 0 and reads the file, where tag is now 0.
  EXPECT_FALSE(TempTagRecord().is_set());
  remove_backups();
}

// ---- Between processes -----------------------------------------------------------

TEST_F(TagTest, TwoProcessesAddingTagsGetDistinctIds) {
  // Both helpers add 50 tags for user 3. The set drops repeats, so a single shared id would bring
  // the size below 100.
  const std::set<int> seen = store_test::numbers_from_two_helpers({base_, "3", "50"}, "tag_helper");
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(*seen.begin(), 1);
  // 100 distinct ids with lowest 1 and highest 100 leave no gap, so no number was skipped either.
  EXPECT_EQ(*seen.rbegin(), 100);
  TagList list;
  ASSERT_EQ(list.list_set_user_id("3"), 0);
  ASSERT_EQ(list.load(), 0);
  // Distinct ids alone would not reveal an index entry overwritten by the other process; the count
  // of the index does.
  EXPECT_EQ(list.count(), 100);
  for (int id : seen) EXPECT_TRUE(there("user/3/tag/" + std::to_string(id) + "/info")) << id;
}

}  // namespace
}  // namespace tlv
