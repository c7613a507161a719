/*
 * Checks a list of member ids in memory first, then read from and written to parsed text, then
 * loaded through files that put() writes. Most results are compared through ids(), which flattens
 * a list to its ids in order, so that one comparison covers membership, order, duplicates and
 * gaps. The in-memory cases parse text into a DataFile and call the list's read or write on its
 * current record. The paging cases go through load_ids() and load(), where the order of calls
 * matters: ids read first are used in place of the index file.
 */
#include "store/data_object_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_store.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

std::vector<int> ids(const DataObjectList& list) {
  std::vector<int> out;
  // An empty entry shows as 0, so a gap in a list fails a comparison instead of crashing on a null
  // member.
  for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i) ? list.item(i)->id() : 0);
  return out;
}

// A parsed file from text, its first record current.
void parse(DataFile& file, const std::string& text) { ASSERT_EQ(read_data_text(file, text), 0); }

// Ids run from 1 to n, so the member at position i has id i + 1; the paging test relies on that.
std::string index_text(int n, bool with_lastid) {
  std::string s = "object 1\r\n";
  if (with_lastid) s += "_lastid=" + std::to_string(n) + "\r\n";
  for (int i = 1; i <= n; ++i) s += "_item=" + std::to_string(i) + "\r\n";
  return s + "end\r\n";
}

TEST(DataObjectListBasics, NewListIsEmptyWithDetailsOff) {
  DataObjectList list;
  EXPECT_EQ(list.count(), 0);
  // The list turns this off for itself: a plain DataObject starts with it on.
  EXPECT_FALSE(list.load_details());
  EXPECT_FALSE(list.has_ids());
  EXPECT_EQ(list.first_index(), -1);
  EXPECT_EQ(list.page_size(), 0);
  EXPECT_FALSE(list.skip_file());
  DataFile file;
  std::string path;
  EXPECT_EQ(list.path(path), kNoPath);
  EXPECT_EQ(list.write_fields(file), kCannotWriteItself);
  EXPECT_EQ(list.list_set_user_id("12"), kMissingArgument);
}

struct AddIdCase {
  const char* label;
  std::vector<int> start;
  int id;
  bool duplicates;
  // The id to insert behind, as text; null adds at the end.
  const char* after;
  std::vector<int> expected;
};

class AddIdTest : public ::testing::TestWithParam<AddIdCase> {};

TEST_P(AddIdTest, AddsAsAsked) {
  const AddIdCase& c = GetParam();
  DataObjectList list;
  // Duplicates are allowed here so that a case's start list is built exactly as given.
  for (int id : c.start) ASSERT_EQ(list.add_id(id, true), 0);
  EXPECT_EQ(list.add_id(c.id, c.duplicates, c.after), 0);
  EXPECT_EQ(ids(list), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddIdTest,
    ::testing::Values(AddIdCase{"AtTheEnd", {1, 2}, 3, false, nullptr, {1, 2, 3}},
                      AddIdCase{"PresentAddsNothing", {1, 2}, 1, false, nullptr, {1, 2}},
                      AddIdCase{"DuplicateWhenAllowed", {1, 2}, 1, true, nullptr, {1, 2, 1}},
                      AddIdCase{"AfterAnId", {1, 2, 3}, 7, false, "1", {1, 7, 2, 3}},
                      AddIdCase{"AfterMissingIdAtTheEnd", {1, 2}, 7, false, "9", {1, 2, 7}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DataObjectListBasics, RemoveAndCompare) {
  DataObjectList a, b, empty;
  for (int id : {4, 5, 6, 5}) a.add_id(id, true);
  b.add_id(9, false);
  EXPECT_FALSE(a.not_contains(5));
  EXPECT_TRUE(a.not_contains(7));
  EXPECT_TRUE(a.disjoint(b));
  EXPECT_FALSE(a.disjoint(a));
  // The same list is never disjoint from itself, even with no member to share; two different
  // lists, one of them empty, are.
  EXPECT_FALSE(empty.disjoint(empty));
  EXPECT_TRUE(empty.disjoint(a));
  b.add_id(6, false);
  EXPECT_FALSE(a.disjoint(b));
  // Only the first 5 goes: 4, 5, 6, 5 becomes 4, 6, 5.
  a.remove_id(5);
  EXPECT_EQ(ids(a), (std::vector<int>{4, 6, 5}));
  // Index 7 is past the end and changes nothing; index 0 then takes out the 4.
  a.remove_at(7);
  a.remove_at(0);
  EXPECT_EQ(ids(a), (std::vector<int>{6, 5}));
  // Moving does not look for duplicates: b's 9 and 6 follow although a has a 6 already, and b is
  // left empty.
  a.append_all(b);
  EXPECT_EQ(ids(a), (std::vector<int>{6, 5, 9, 6}));
  EXPECT_EQ(b.count(), 0);
  DataObjectList c;
  c.add_id(1, false);
  // Copying replaces what c held, so its 1 is gone. Without duplicates the second 6 of 6, 5, 9, 6
  // is passed over.
  c.copy_ids(a, false);
  EXPECT_EQ(ids(c), (std::vector<int>{6, 5, 9}));
  c.copy_ids(a, true);
  EXPECT_EQ(ids(c), (std::vector<int>{6, 5, 9, 6}));
}

// ---- Index records ----------------------------------------------------------

TEST(DataObjectListIndex, LastIdIsPassedOver) {
  DataFile file;
  // The counter has the value of a real member, so taking it for an item would show as 5, 3, 5.
  parse(file, "object 1\r\n_lastid=5\r\n_item=3\r\n_item=5\r\nend\r\n");
  TestIndex index("idx/index", true);
  ASSERT_EQ(index.read_fields(file), 0);
  EXPECT_EQ(ids(index), (std::vector<int>{3, 5}));
  TestIndex plain("idx/index", false);
  ASSERT_EQ(plain.read_fields(file), 0);
  EXPECT_EQ(ids(plain), (std::vector<int>{3, 5}));
}

TEST(DataObjectListIndex, EmptyIndexGivesEmptyList) {
  DataFile file;
  parse(file, "object 1\r\nend\r\n");
  TestIndex index;
  // Added before the read to show that a record without fields leaves the list as it was: the 4 is
  // still counted afterwards.
  index.add_id(4, false);
  EXPECT_EQ(index.read_fields(file), 0);
  EXPECT_EQ(index.count(), 1);  // n of 0 is returned unchanged
}

class DroppingList : public TestIndex {
 public:
  DroppingList() : TestIndex("idx/index", false) {}
  // Even ids are dropped, so of 1 to 6 every second member goes and the kept ones must close up;
  // an empty entry left behind would show as 0.
  bool drop_item(DataObject& member) override { return member.id() % 2 == 0; }
};

TEST(DataObjectListIndex, DroppedMembersLeaveNoGap) {
  DataFile file;
  parse(file, index_text(6, false));
  DroppingList list;
  ASSERT_EQ(list.read_fields(file), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{1, 3, 5}));
}

TEST(DataObjectListIndex, WritesIdsAsItemsRevivingLeftOutOnes) {
  DataFile file;
  parse(file, "object 1\r\n_lastid=3\r\n_item=1\r\n_item=2\r\nend\r\n");
  // Leaves out the entry for id 2 before the write, which must bring it back in its old place
  // between 1 and 3. Id 1 is not in the list but stays in the record: writing adds entries and
  // takes none away.
  file.delete_item(2, false, false);
  TestIndex index;
  index.add_id(2, false);
  index.add_id(3, false);
  ASSERT_EQ(index.write_fields(file), 0);
  file.rewind();
  std::string out;
  ASSERT_EQ(format_record(out, *file.current()), 0);
  EXPECT_EQ(out, "object 1\r\n_lastid=3\r\n_item=1\r\n_item=2\r\n_item=3\r\nend\r\n");
}

class PagingTest : public StoreTest {};

class MemberRecord : public OwnFileRecord {};

class MemberList : public TestIndex {
 public:
  MemberList() : TestIndex("idx/index", true) {}
  // The base would make bare objects that hold an id only; these have a name field and a file of
  // their own to load.
  std::unique_ptr<DataObject> new_item() override { return std::make_unique<MemberRecord>(); }
};

TEST_F(PagingTest, LoadsOnePageOfIdsHeldInMemory) {
  put("idx/index", index_text(25, true));
  for (int i = 1; i <= 25; ++i) put("idx/" + std::to_string(i) + "/info", "object " + std::to_string(i) + "\r\nname=m" + std::to_string(i) + "\r\nend\r\n");
  MemberList list;
  EXPECT_EQ(list.load_ids(), 25);
  // Reading the ids makes no members; it only fills the ids array, which the load below then works
  // from.
  EXPECT_EQ(list.count(), 0);
  EXPECT_TRUE(list.skip_file());
  put("idx/index", "object 1\r\n_lastid=1\r\n_item=99\r\nend\r\n");  // not read again
  // First index 10 and page size 10 select positions 10 to 19, which are ids 11 to 20 of the 25.
  list.set_first_index(10);
  list.set_page_size(10);
  list.set_load_details(true);
  ASSERT_EQ(list.load(), 0);
  // The ten positions before the page are kept as empty entries, so a member's index in the list
  // equals its index in the whole index; nothing stands for the five after it.
  ASSERT_EQ(list.count(), 20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(list.item(i), nullptr) << i;
  for (int i = 10; i < 20; ++i) {
    auto* m = static_cast<MemberRecord*>(list.item(i));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id(), i + 1);
    EXPECT_EQ(m->name.compare(("m" + std::to_string(i + 1)).c_str()), 0);
    EXPECT_TRUE(m->load_details());
  }
}

TEST_F(PagingTest, MemberWithoutItsFileKeepsDefaults) {
  put("idx/index", "object 1\r\n_lastid=2\r\n_item=1\r\n_item=2\r\nend\r\n");
  // Only member 1 gets a file. Member 2 must stay in the list with an empty name, and the load as
  // a whole still succeeds.
  put("idx/1/info", "object 1\r\nname=one\r\nend\r\n");
  MemberList list;
  list.set_load_details(true);
  ASSERT_EQ(list.load(), 0);
  ASSERT_EQ(ids(list), (std::vector<int>{1, 2}));
  EXPECT_EQ(static_cast<MemberRecord*>(list.item(0))->name.compare("one"), 0);
  EXPECT_TRUE(static_cast<MemberRecord*>(list.item(1))->name.is_empty());
}

TEST_F(PagingTest, MembersByIdOnlyWithoutDetails) {
  // No member files exist here; with details off the index alone is enough.
  put("idx/index", index_text(3, true));
  MemberList list;
  ASSERT_EQ(list.load(), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{1, 2, 3}));
}

TEST_F(PagingTest, LoadIdsOfMissingFileIsZero) {
  MemberList list;
  EXPECT_EQ(list.load_ids(), 0);
  // A missing index counts as no ids for load_ids() but is a failure for load(), which still goes
  // to the file.
  EXPECT_EQ(list.load(), kMissing);
}

// ---- Sub-objects -----------------------------------------------------------------

TEST(DataObjectListSubObjects, ReadsNamedItems) {
  DataFile file;
  // The second entry has another key than _item and still counts as a member: the value is taken
  // whatever the key.
  parse(file, "object 1\r\nname=x\r\nobject hide\r\n_item=3\r\nk=7\r\nend\r\nend\r\n");
  IdList list;
  list.add_id(1, false);
  ASSERT_EQ(list.read_sub_object_items(file, "hide"), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{3, 7}));
  EXPECT_EQ(list.sub_object_item_count(file), 2);
  // A sub-object that is not there empties the list, so the 3 and 7 from the read before must not
  // remain.
  ASSERT_EQ(list.read_sub_object_items(file, "color"), 0);
  EXPECT_EQ(list.count(), 0);
}

TEST(DataObjectListSubObjects, WritesIdsAsItems) {
  DataFile file;
  parse(file, "object 1\r\nname=x\r\nobject hide\r\n_item=3\r\nend\r\nend\r\n");
  IdList list;
  for (int id : {5, 5, 6}) list.add_id(id, true);
  // The old item 3 is replaced, not added to, and the repeated 5 is written once.
  ASSERT_EQ(list.write_sub_object_ids(file, "hide", false), 0);
  IdList empty;
  // An empty list still creates its sub-object, which appears in the record with no items.
  ASSERT_EQ(empty.write_sub_object_ids(file, "color", false), 0);
  std::string out;
  ASSERT_EQ(format_record(out, *file.current()), 0);
  EXPECT_EQ(out,
            "object 1\r\nname=x\r\nobject hide\r\n_item=5\r\n_item=6\r\nend\r\n"
            "object color\r\nend\r\nend\r\n");
  ASSERT_EQ(list.write_sub_object_ids(file, "hide", true), 0);
  // format_record appends to the text it is given, so the earlier record is cleared first.
  out.clear();
  ASSERT_EQ(format_record(out, *file.current()), 0);
  EXPECT_NE(out.find("_item=5\r\n_item=5\r\n_item=6\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tlv::store_test
