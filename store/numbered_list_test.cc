/*
 * Checks how a NumberedRecordList is filled through a ListStore, and how save_or_create of a
 * DataStore replaces a whole file. The lists used here have settable paths, failures, drops, skips
 * and sort keys; the store parses the list's file and sorts its records, and the list then makes
 * an item of each record it keeps. Several cases split load_list into its steps: one open_read per
 * file with set_path between them, then read_all, which makes the items and ends the filtering
 * done while parsing. The saving cases compare the file's bytes before and after, with failures
 * injected into writes or fields.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/numbered_list.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

// A list of TestRecords over a path that tests may change between opens.
class RecordList : public NumberedRecordList {
 public:
  explicit RecordList(std::string path = "recs/data") : path_(std::move(path)) {}
  int path(std::string& out) const override {
    out = path_;
    return 0;
  }
  // Overrides the prototype route of the base, so these lists load without a prototype. The error
  // is copied into each item before its read_fields is called.
  std::unique_ptr<DataObject> new_item() override {
    auto item = std::make_unique<TestRecord>(path_);
    item->read_error = item_read_error;
    return item;
  }
  // Asked after the item has its id and fields, unlike skip_record, which is asked before an item
  // exists.
  bool drop_item(DataObject& item) override { return item.id() == drop_id; }
  // Without a sort field no key is added and the items come in file order. An error from
  // add_sort_key ends read_all before anything is sorted.
  int prepare_sort(DataFile& file) override {
    if (sort_field.empty()) return 0;
    return file.add_sort_key(sort_field, sort_direction);
  }
  int prepare_open(DataFile&) override { return open_error; }

  // Touches no record parsed so far; the store only meets the new path at the next open_read.
  void set_path(std::string path) { path_ = std::move(path); }
  std::vector<int> ids() const {
    std::vector<int> out;
    for (const auto& item : items()) out.push_back(item->id());
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& item : items()) out.push_back(static_cast<const TestRecord&>(*item).name.c_str());
    return out;
  }

  // No record in these files has the id -1, so by default nothing is dropped.
  int drop_id = -1;
  int item_read_error = 0;
  int open_error = 0;
  std::string sort_field;
  std::string sort_direction = "1";

 private:
  std::string path_;
};

// Only Busy counts as held: a missing file or any other open error also gives false, so a false
// answer alone does not prove that the file exists.
bool held_by_someone(const std::string& path) {
  platform::File probe;
  return platform::open_file(path, platform::Share::U, platform::Disposition::OpenExisting, probe) ==
         platform::Err::Busy;
}

using ListTest = StoreTest;

TEST_F(ListTest, FileWithoutRecordsGivesAnEmptyList) {
  put("recs/data", "");
  ListStore store;
  RecordList list;
  EXPECT_EQ(store.load_list(list), 0);
  EXPECT_EQ(list.count(), 0);
}

TEST_F(ListTest, MissingFileGivesMinus110AndAnEmptyList) {
  ListStore store;
  RecordList list;
  EXPECT_EQ(store.load_list(list), kMissing);
  EXPECT_EQ(list.count(), 0);
  // A missing file is reported at once, with no recorded wait for it to appear.
  EXPECT_EQ(sleeps_, std::vector<int>{});
}

// Record 2 is read in full, then freed instead of pushed, so record 3 takes index 1 and no null is
// left between the items.
TEST_F(ListTest, DroppedRecordLeavesNoGap) {
  put("recs/data", rec("1", "a") + rec("2", "b") + rec("3", "c"));
  ListStore store;
  RecordList list;
  list.drop_id = 2;
  ASSERT_EQ(store.load_list(list), 0);
  EXPECT_EQ(list.ids(), (std::vector<int>{1, 3}));
  EXPECT_EQ(list.names(), (std::vector<std::string>{"a", "c"}));
}

// Skips the records whose name is in `skipped`, counting the items made
// and the records asked.
class SkippingList : public RecordList {
 public:
  using RecordList::RecordList;
  bool skips_records() const override { return true; }
  // Looks the name up as a substring, which works as a set of letters because the names here are
  // one letter long. An empty name would match at position 0 and be skipped.
  bool skip_record(DataFile& file) override {
    ++asked;
    FieldValue name;
    file.get("name", name);
    return skipped.find(name.c_str()) != std::string::npos;
  }
  // Counts before making the item, so a record that is skipped must never get this far.
  std::unique_ptr<DataObject> new_item() override {
    ++made;
    return RecordList::new_item();
  }

  std::string skipped;
  int asked = 0;
  int made = 0;
};

TEST_F(ListTest, RecordsTheListSkipsAreNeverMadeIntoItems) {
  // Record 4 has no end line. It is completed only when the next open calls last_record, and must
  // still pass through the filter then.
  put("recs/2023", rec("1", "a") + rec("2", "b") + rec("3", "c") + "object 4\r\nname=b\r\n");
  put("recs/2024", rec("5", "b") + rec("6", "d"));
  struct Case {
    const char* what;
    std::string skipped;
    std::vector<int> ids;
  };
  // With "b", records 2, 4 and 5 go, leaving 1, 3 and 6. With "abc" the first file parses to no
  // record at all, which open_read must still report as 0 so that the second file can follow.
  const Case cases[] = {
      {"none", "x", {1, 2, 3, 4, 5, 6}},
      {"some, the unended last record too", "b", {1, 3, 6}},
      {"every record of the first file", "abc", {6}},
      {"all", "abcd", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListStore store;
    SkippingList list("recs/2023");
    list.skipped = c.skipped;
    ASSERT_EQ(store.open_read(list), 0);
    list.set_path("recs/2024");
    ASSERT_EQ(store.open_read(list), 0);
    ASSERT_EQ(store.read_all(list), 0);
    EXPECT_EQ(list.ids(), c.ids);
    // Asked once per record, as the files were read; an item only for a record kept.
    EXPECT_EQ(list.asked, 6);
    EXPECT_EQ(list.made, static_cast<int>(c.ids.size()));
  }
}

TEST_F(ListTest, RecordsReadAfterTheListsFiltersWentAreAskedWhenItemsAreMade) {
  put("recs/2023", rec("1", "a") + rec("2", "b"));
  put("recs/2024", rec("3", "b") + rec("4", "c"));
  ListStore store;
  SkippingList list("recs/2023");
  list.skipped = "b";
  ASSERT_EQ(store.load_list(list), 0);
  EXPECT_EQ(list.ids(), std::vector<int>{1});
  // The filters went with read_all: the next file's records are asked as
  // their items are made, the first file's kept one again.
  list.set_path("recs/2024");
  ASSERT_EQ(store.open_read(list), 0);
  ASSERT_EQ(store.read_all(list), 0);
  // read_all appends without clearing the items, and record 1 is still in the parsed file: it
  // becomes an item a second time, followed by 4.
  EXPECT_EQ(list.ids(), (std::vector<int>{1, 1, 4}));
  // Two questions while recs/2023 was parsed, then three in read_all_items for records 1, 3 and 4.
  EXPECT_EQ(list.asked, 2 + 3);
}

TEST_F(ListTest, LoadingStartsFromAnEmptyList) {
  put("recs/data", rec("1", "a") + rec("2", "b"));
  ListStore first;
  RecordList list;
  ASSERT_EQ(first.load_list(list), 0);
  ListStore second;
  ASSERT_EQ(second.load_list(list), 0);
  // Without the clear_items in load_list the second load would give 1, 2, 1, 2.
  EXPECT_EQ(list.ids(), (std::vector<int>{1, 2}));
}

TEST_F(ListTest, TwoOpensOfChangedPathsCollectBothFilesInOrder) {
  put("recs/2023", rec("1", "a1") + rec("2", "a2"));
  put("recs/2024", rec("1", "b1") + rec("7", "b7"));
  ListStore store;
  RecordList list("recs/2023");
  ASSERT_EQ(store.open_read(list), 0);
  list.set_path("recs/2024");
  ASSERT_EQ(store.open_read(list), 0);
  ASSERT_EQ(store.read_all(list), 0);
  // Ids may repeat across files: both records numbered 1 stay, each file's records following those
  // of the file before.
  EXPECT_EQ(list.ids(), (std::vector<int>{1, 2, 1, 7}));
  EXPECT_EQ(list.names(), (std::vector<std::string>{"a1", "a2", "b1", "b7"}));
}

TEST_F(ListTest, MissingNextFileKeepsTheRecordsParsedSoFar) {
  put("recs/2023", rec("1", "a1"));
  ListStore store;
  RecordList list("recs/2023");
  ASSERT_EQ(store.open_read(list), 0);
  list.set_path("recs/2024");
  // The old handle is closed before the new path is tried, but the parsed records stay attached to
  // the list, so read_all can still use them.
  EXPECT_EQ(store.open_read(list), kMissing);
  ASSERT_EQ(store.read_all(list), 0);
  EXPECT_EQ(list.names(), std::vector<std::string>{"a1"});
}

TEST_F(ListTest, HandleIsHeldUntilTheStoreClosesTheFile) {
  put("recs/2023", rec("1", "a1"));
  put("recs/2024", rec("1", "b1"));
  {
    ListStore store;
    RecordList list("recs/2023");
    ASSERT_EQ(store.load_list(list), 0);
    EXPECT_TRUE(held_by_someone(data("recs/2023")));
    // The next open of the list lets go of the file before.
    list.set_path("recs/2024");
    ASSERT_EQ(store.open_read(list), 0);
    EXPECT_FALSE(held_by_someone(data("recs/2023")));
    EXPECT_TRUE(held_by_someone(data("recs/2024")));
  }
  // Leaving the block destroys the store, which lets go of the last handle.
  EXPECT_FALSE(held_by_someone(data("recs/2024")));
}

TEST_F(ListTest, SortKeysOfPrepareSortOrderTheItems) {
  put("recs/data", rec("1", "b") + rec("2", "c") + rec("3", "a"));
  ListStore store;
  RecordList list;
  list.sort_field = "name";
  list.sort_direction = "-1";
  ASSERT_EQ(store.load_list(list), 0);
  // Direction "-1" sorts descending, and the ids travel with their records: c is 2, b is 1, a is
  // 3.
  EXPECT_EQ(list.names(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(list.ids(), (std::vector<int>{2, 1, 3}));
}

TEST_F(ListTest, ItemReadFailureEndsTheLoadWithTheItemsReadSoFar) {
  put("recs/data", rec("1", "a") + rec("2", "b"));
  ListStore store;
  RecordList list;
  list.item_read_error = kNotNumber;
  EXPECT_EQ(store.load_list(list), kNotNumber);
  // The very first item fails in read_fields and is freed before it is pushed, so nothing was
  // collected.
  EXPECT_EQ(list.count(), 0);
}

TEST_F(ListTest, ListWithoutItemClassFailsWithMinus10) {
  put("recs/data", rec("1", "a"));
  // Gives a path but neither new_item nor a prototype, so the base new_item returns null, which
  // read_all_items reports as kNoMemory.
  class Bare : public NumberedRecordList {
    int path(std::string& out) const override {
      out = "recs/data";
      return 0;
    }
  } list;
  ListStore store;
  EXPECT_EQ(store.load_list(list), kNoMemory);
}

TEST_F(ListTest, PrepareOpenFailureClosesTheFileAgain) {
  put("recs/data", rec("1", "a"));
  ListStore store;
  RecordList list;
  list.open_error = kMissingArgument;
  // prepare_open is asked before read_only_open, so its error comes back with nothing parsed.
  EXPECT_EQ(store.open_read(list), kMissingArgument);
  // The failed open must leave no entry behind, or read_all would take the list as attached.
  EXPECT_EQ(store.read_all(list), kNotAttached);
  EXPECT_FALSE(held_by_someone(data("recs/data")));
}

TEST_F(ListTest, ReadAllWithoutOpenIsMinus121) {
  ListStore store;
  RecordList list;
  EXPECT_EQ(store.read_all(list), kNotAttached);
}

TEST_F(ListTest, ListStoreOpensOtherObjectsAsEveryStore) {
  put("recs/data", rec("4", "x"));
  ListStore store;
  TestRecord record;
  ASSERT_EQ(store.load_first(record), 0);
  EXPECT_EQ(record.id(), 4);
  EXPECT_STREQ(record.name.c_str(), "x");
}

TEST_F(ListTest, CommonNumbers) {
  RecordList a, b;
  // A list compared with itself is false even when empty, while two different empty lists share
  // nothing.
  EXPECT_FALSE(a.no_common_number(a));
  EXPECT_TRUE(a.no_common_number(b));
  for (int id : {-1, 0, 1, 99}) EXPECT_TRUE(a.number_not_in_list(id)) << id;

  put("recs/a", rec("1", "x") + rec("5", "y"));
  put("recs/b", rec("2", "x") + rec("5", "y"));
  put("recs/c", rec("3", "x"));
  RecordList la("recs/a"), lb("recs/b"), lc("recs/c");
  // Each store is gone at the end of its round; the items belong to the lists and outlive it.
  for (RecordList* l : {&la, &lb, &lc}) {
    ListStore store;
    ASSERT_EQ(store.load_list(*l), 0);
  }
  EXPECT_FALSE(la.number_not_in_list(5));
  EXPECT_TRUE(la.number_not_in_list(2));
  // Both hold 5; the 1 and the 2 differ, but one shared id is enough.
  EXPECT_FALSE(la.no_common_number(lb));
  EXPECT_TRUE(la.no_common_number(lc));
}

// ---- Replacing a whole file --------------------------------------------------------

const std::string kThreeRecords = "object 1\r\nname=one\r\nmemo=kept?\r\nend\r\n"
                                  "object 2\r\nname=two\r\nend\r\n"
                                  "object 3\r\nname=three\r\nobject attach\r\n_item=a\r\nend\r\nend\r\n";

TEST_F(ListTest, SaveOrCreateLeavesExactlyRecordOne) {
  put("recs/data", kThreeRecords);
  DataStore store;
  TestRecord record;
  record.name.set("new");
  ASSERT_EQ(store.save_or_create(record), 0);
  EXPECT_EQ(record.id(), 1);
  // The save replaces and does not merge: the old memo of record 1 goes, and so do records 2 and 3
  // with the nested list.
  EXPECT_EQ(as_held(store, record, "recs/data"), "object 1\r\nname=new\r\nend\r\n");
}

TEST_F(ListTest, SaveOrCreateCreatesAMissingFile) {
  {
    DataStore store;
    TestRecord record;
    record.name.set("first");
    record.memo.set("m");
    ASSERT_EQ(store.save_or_create(record), 0);
  }
  // Read after the store is gone, with no commit_all called: destroying the store must have put
  // the record in the file.
  EXPECT_EQ(get("recs/data"), "object 1\r\nname=first\r\nmemo=m\r\nend\r\n");
}

TEST_F(ListTest, SaveOrCreateWhoseWriteFailsLeavesTheFileAsItWas) {
  // The last write of a save and its commit is the record's, made at the
  // commit: counted on a copy first.
  put("recs/probe", kThreeRecords);
  // Comes after the put so that only the writes of the save and its commit are counted.
  platform::testing::reset_faults();
  {
    DataStore store;
    TestRecord probe("recs/probe");
    probe.name.set("new");
    ASSERT_EQ(store.save_or_create(probe), 0);
    ASSERT_EQ(store.commit_all(), 0);
  }
  int writes = platform::testing::calls(platform::testing::Op::Write);
  // With a count of zero there would be no write to fail below, and the check would prove nothing.
  ASSERT_GT(writes, 0);
  put("recs/data", kThreeRecords);
  {
    DataStore store;
    TestRecord record;
    record.name.set("new");
    // Restarts the count after this put too, so that the failing number means the same write as in
    // the counted run.
    platform::testing::reset_faults();
    platform::testing::fail_nth(platform::testing::Op::Write, writes);
    // The save itself succeeds because the failing write is the last one, made at the commit,
    // which then has to report it.
    EXPECT_EQ(store.save_or_create(record), 0);
    EXPECT_EQ(store.commit_all(), kWriteFailed);
  }
  EXPECT_EQ(get("recs/data"), kThreeRecords);
}

TEST_F(ListTest, SaveOrCreateWhoseFieldsFailLeavesTheFileAsItWas) {
  put("recs/data", kThreeRecords);
  {
    DataStore store;
    TestRecord record;
    // The failure comes from writing the record's fields, and neither the save nor the store's end
    // may leave part of it in the file.
    record.write_error = kTooLong;
    EXPECT_EQ(store.save_or_create(record), kTooLong);
  }
  EXPECT_EQ(get("recs/data"), kThreeRecords);
}

}  // namespace
}  // namespace tlv::store_test

namespace tlv::store_test {
namespace {

// An item that makes its siblings, carrying its path along.
class PrototypeRecord : public TestRecord {
 public:
  using TestRecord::TestRecord;
  // The base new_item calls this for each record, then copies the list's load-details flag into
  // the result.
  std::unique_ptr<DataObject> new_empty() const override {
    std::string where;
    path(where);
    return std::make_unique<PrototypeRecord>(where);
  }
};

TEST_F(ListTest, PrototypeMakesEveryItemAndNamesTheFile) {
  put("recs/other", rec("4", "d") + rec("2", "b"));
  NumberedRecordList list;
  std::string where;
  EXPECT_EQ(list.path(where), kNoPath);
  list.set_prototype(std::make_unique<PrototypeRecord>("recs/other"));
  // Must be set before the load, since each item takes the flag when it is made.
  list.set_load_details(false);
  ListStore store;
  ASSERT_EQ(store.load_list(list), 0);
  ASSERT_EQ(list.count(), 2);
  for (int i = 0; i < list.count(); ++i) {
    auto* item = dynamic_cast<PrototypeRecord*>(list.item(i));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->load_details());
  }
  // Record 4 stands before 2 in the file and stays first, as no sort key was added.
  EXPECT_STREQ(static_cast<TestRecord*>(list.item(0))->name.c_str(), "d");
  EXPECT_EQ(list.path(where), 0);
  EXPECT_EQ(where, "recs/other");
}

TEST_F(ListTest, PrototypeThatMakesNothingEndsTheLoadWithMinus10) {
  put("recs/data", rec("1", "a"));
  NumberedRecordList list;
  // A plain TestRecord names the file, so the open succeeds, but its new_empty gives no item.
  list.set_prototype(std::make_unique<TestRecord>());
  ListStore store;
  EXPECT_EQ(store.load_list(list), kNoMemory);
  EXPECT_EQ(list.count(), 0);
}

}  // namespace
}  // namespace tlv::store_test
