/*
 * Runs a DataStore against small record files and compares three things afterwards: the return
 * code, store.error() and the exact bytes. A test lays down the starting bytes with put, makes
 * store calls through a TestRecord, TestIndex or a class derived from them, and then looks at the
 * file. as_held takes the store that still has the file, while a test that looks for changes with
 * get first calls commit_all or lets the store go out of scope. Calls such as save_record,
 * append_record and delete_record need the file opened through the same store beforehand. The
 * parameterised suites run one body over a table of cases, for placements, moves, id texts and
 * file endings.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_file_test_support.h"
#include "store/data_format.h"
#include "store/data_store.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

// Adds a second opinion to the byte comparisons: a separate program reads the file and judges its
// form.
class RecordsTest : public StoreTest {
 protected:
  // The independent reader's verdict on a data file: 0 when it is exactly
  // its canonical form.
  int check(const std::string& rel) {
    // An empty path means there is no reader to run. The 0 returned then lets the
    // EXPECT_EQ(check(...), 0) lines pass, so those lines prove something only where the tool is
    // present.
    std::string tool = datafile_test::datafile_tool();
    if (tool.empty()) return 0;  // the reader is not beside this source tree
    // Output is discarded because just the status counts. What std::system returns is
    // platform-encoded, so callers compare it with 0 and read nothing else from it.
    std::string cmd = std::string(TLV_PYTHON) + " " + tool + " check " + data(rel) + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
};

// ---- Ids --------------------------------------------------------------------

TEST_F(RecordsTest, InsertTakesHighestIdPlusOneAtTheEnd) {
  // The ids are out of order on purpose: the highest, 9, is in the middle. The new id must be 10,
  // not 6 (last id plus one) or 4 (count plus one), and the record still goes after 5.
  std::string before = rec("3", "a") + rec("9", "b") + rec("5", "c");
  put("recs/data", before);
  DataStore store;
  TestRecord r;
  r.name.set("new");
  ASSERT_EQ(store.insert(r), 0);
  EXPECT_EQ(r.id(), 10);
  EXPECT_EQ(as_held(store, r, "recs/data"), before + rec("10", "new"));
}

// No put comes first, so the insert has to create the file. With no ids to count from, the first
// id is 1.
TEST_F(RecordsTest, InsertIntoMissingFileCreatesRecordOne) {
  DataStore store;
  TestRecord r;
  r.name.set("first");
  ASSERT_EQ(store.insert(r), 0);
  EXPECT_EQ(r.id(), 1);
  ASSERT_EQ(store.commit_all(), 0);
  EXPECT_EQ(get("recs/data"), rec("1", "first"));
  EXPECT_EQ(check("recs/data"), 0);
}

// The id comes from the index, not from the record's own file. OwnFileRecord::path returns
// kNoOwner while its id text is empty, so the id must be set before the record's file can be
// named.
TEST_F(RecordsTest, RegisterIndexedCountsFromOneInFilesOfTheirOwn) {
  for (int expected : {1, 2}) {
    // A new store in each round makes the second one read the index the first committed: it finds
    // _lastid=1 and hands out 2.
    DataStore store;
    TestIndex index;
    OwnFileRecord r;
    r.name.set(("n" + std::to_string(expected)).c_str());
    ASSERT_EQ(store.register_indexed(index, r), 0);
    EXPECT_EQ(r.id(), expected);
    std::string own = "idx/" + std::to_string(expected) + "/info";
    ASSERT_EQ(store.commit_all(), 0);
    EXPECT_EQ(get(own), rec(std::to_string(expected), "n" + std::to_string(expected)));
  }
  // _lastid holds the highest id given out, and the members follow in the order they were
  // registered.
  EXPECT_EQ(get("idx/index"), "object 1\r\n_lastid=2\r\n_item=1\r\n_item=2\r\nend\r\n");
  EXPECT_EQ(check("idx/index"), 0);
}

TEST_F(RecordsTest, NegativeLastIdIsTheResult) {
  // A negative _lastid is handed on as an error code: next_id_from_index returns -4 unchanged and
  // marks the store with it, instead of counting on to -3.
  put("idx/index", "object 1\r\n_lastid=-4\r\nend\r\n");
  DataStore store;
  TestIndex index;
  ASSERT_EQ(store.open_update(index, nullptr, true), 0);
  EXPECT_EQ(store.next_id_from_index(index), -4);
  EXPECT_EQ(store.error(), -4);
}

TEST_F(RecordsTest, IndexItemsAreRevivedNotDoubled) {
  // The last argument of delete_index_item differs between the two deletions. Item 2 was at the
  // end and comes back there, once. Item 1 was first, is deleted with true, and comes back behind
  // item 2. _lastid stays 3 throughout, since neither call gives out a new id.
  put("idx/index", "object 1\r\n_lastid=3\r\n_item=1\r\n_item=2\r\nend\r\n");
  DataStore store;
  TestIndex index;
  ASSERT_EQ(store.open_update(index, nullptr, true), 0);
  ASSERT_EQ(store.delete_index_item(index, 2, false), 0);
  EXPECT_EQ(as_held(store, index, "idx/index"), "object 1\r\n_lastid=3\r\n_item=1\r\nend\r\n");
  ASSERT_EQ(store.add_item_to_index(index, 2), 0);
  EXPECT_EQ(as_held(store, index, "idx/index"), "object 1\r\n_lastid=3\r\n_item=1\r\n_item=2\r\nend\r\n");
  ASSERT_EQ(store.delete_index_item(index, 1, true), 0);
  ASSERT_EQ(store.add_item_to_index(index, 1), 0);
  EXPECT_EQ(as_held(store, index, "idx/index"), "object 1\r\n_lastid=3\r\n_item=2\r\n_item=1\r\nend\r\n");
}

TEST_F(RecordsTest, IndexTextsAddedAndRemoved) {
  // Each step has a store of its own, so it works on what the previous step left in the file.
  // Adding 10_1 a second time succeeds without doubling it, and 12_1 is added beside it although
  // both end in _1.
  TestIndex index("menu/step");
  {
    DataStore store;
    ASSERT_EQ(store.add_index_text_and_save(index, "10_1", false), 0);
  }
  {
    DataStore store;
    ASSERT_EQ(store.add_index_text_and_save(index, "10_1", false), 0);
  }
  {
    DataStore store;
    ASSERT_EQ(store.add_index_text_and_save(index, "12_1", true), 0);
  }
  EXPECT_EQ(get("menu/step"), "object 1\r\n_item=10_1\r\n_item=12_1\r\nend\r\n");
  {
    DataStore store;
    ASSERT_EQ(store.remove_item_and_rewrite(index, "10_1", false), 0);
  }
  EXPECT_EQ(get("menu/step"), "object 1\r\n_item=12_1\r\nend\r\n");
  {
    DataStore store;
    // With true the text need not be the whole item: "1" takes out 12_1. The file then keeps its
    // record with no items and is not removed.
    ASSERT_EQ(store.remove_item_and_rewrite(index, "1", true), 0);
  }
  EXPECT_EQ(get("menu/step"), "object 1\r\nend\r\n");
}

// Removing from a file that does not exist counts as success, creates nothing and leaves the
// store's mark as it was: 0 stays 0, and the -1 set by mark_failed stays -1. recs/a is open
// meanwhile, so the store has other work that a changed mark could affect.
TEST_F(RecordsTest, RemoveItemFromMissingFileKeepsTheStoresMark) {
  put("recs/a", rec("1", "a"));
  for (bool failed_before : {false, true}) {
    DataStore store;
    TestRecord a("recs/a");
    ASSERT_EQ(store.open_update_or_create(a), 0);
    if (failed_before) store.mark_failed();
    TestIndex missing("menu/none");
    EXPECT_EQ(store.remove_item_and_rewrite(missing, "x", false), 0);
    EXPECT_EQ(store.error(), failed_before ? -1 : 0);
    EXPECT_FALSE(there("menu/none"));
  }
}

// ---- Saving in place -----------------------------------------------------------

TEST_F(RecordsTest, UpdateRewritesOnlyTheRecordAndWhatFollows) {
  // Record 5 is stored in a form no writer produces: it must come back untouched.
  std::string r5 = "  object 5\nname=five\nend\n";
  // The new name is 13 characters against 5, so record 7 grows by 8 bytes and record 9 has to move
  // back by as many without losing any.
  put("recs/data", r5 + rec("7", "seven") + rec("9", "nine"));
  DataStore store;
  TestRecord r;
  r.name.set("SEVEN, longer");
  ASSERT_EQ(store.update(r, 7), 0);
  EXPECT_EQ(as_held(store, r, "recs/data"), r5 + rec("7", "SEVEN, longer") + rec("9", "nine"));
}

TEST_F(RecordsTest, UpdateKeepsKeysTheClassDoesNotWrite) {
  // TestRecord writes name and memo. Its memo is empty, so the old memo line disappears, while
  // other, a key it does not know, keeps its value and its place.
  put("recs/data", "object 1\r\nname=a\r\nother=kept\r\nmemo=gone\r\nend\r\n");
  DataStore store;
  TestRecord r;
  r.name.set("b");
  ASSERT_EQ(store.update(r, 1), 0);
  EXPECT_EQ(as_held(store, r, "recs/data"), "object 1\r\nname=b\r\nother=kept\r\nend\r\n");
}

TEST_F(RecordsTest, UpdateOfMissingRecordOrFile) {
  // Two ways to miss: first there is no file at all, then a file without record 2. Both return
  // kMissing and leave the store unmarked, so a caller can try something else with the same store.
  DataStore store;
  TestRecord r;
  EXPECT_EQ(store.update(r, 1), kMissing);
  put("recs/data", rec("1", "a"));
  EXPECT_EQ(store.update(r, 2), kMissing);
  EXPECT_EQ(store.error(), 0);
  EXPECT_EQ(get("recs/data"), rec("1", "a"));
}

// before_error makes before_write fail. With nothing else changed the store stays usable, but once
// recs/b has been updated in the same store the failure marks it, and the change to recs/b does
// not reach the file. Changes to several files therefore stand or fall together.
TEST_F(RecordsTest, HookFailuresOfTheOnlyFileDoNotMarkTheStore) {
  put("recs/a", rec("1", "a"));
  put("recs/b", rec("1", "b"));
  {
    DataStore store;
    TestRecord a("recs/a");
    a.before_error = kNotAllowed;
    EXPECT_EQ(store.update(a, 1), kNotAllowed);
    EXPECT_EQ(store.error(), 0);
  }
  {
    DataStore store;
    TestRecord b("recs/b"), a("recs/a");
    b.name.set("B");
    ASSERT_EQ(store.update(b, 1), 0);
    a.before_error = kNotAllowed;
    EXPECT_EQ(store.update(a, 1), kNotAllowed);
    EXPECT_EQ(store.error(), kNotAllowed);
  }
  EXPECT_EQ(get("recs/b"), rec("1", "b"));
}

// save_single deals with record 1 of a file. A missing file is created with it, but a file whose
// first record has another id, here 2, is refused with kCannotWriteItself and the store is marked.
TEST_F(RecordsTest, SaveSingleCreatesOrRefusesAnotherFirstRecord) {
  DataStore store;
  TestRecord r("settings");
  r.name.set("x");
  ASSERT_EQ(store.save_single(r), 0);
  EXPECT_EQ(as_held(store, r, "settings"), rec("1", "x"));
  put("other", rec("2", "y"));
  // A store of its own keeps the error of the refusal apart from the successful save above.
  DataStore second;
  TestRecord o("other");
  EXPECT_EQ(second.save_single(o), kCannotWriteItself);
  EXPECT_NE(second.error(), 0);
}

TEST_F(RecordsTest, SaveOrCreateReplacesTheWholeFile) {
  // Both old records go, including record 2, which the new content does not mention: nothing is
  // merged, and the object is written as record 1.
  put("idx/index", rec("1", "a") + rec("2", "b"));
  DataStore store;
  TestRecord r("idx/index");
  r.name.set("only");
  ASSERT_EQ(store.save_or_create(r), 0);
  EXPECT_EQ(as_held(store, r, "idx/index"), rec("1", "only"));
}

TEST_F(RecordsTest, WriterFillsInTheObjectsStead) {
  put("recs/data", rec("1", "a") + rec("2", "b"));
  DataStore store;
  TestRecord obj, writer;
  writer.name.set("by writer");
  // The record must be opened before save_record, which otherwise returns kNotAttached. The writer
  // supplies the fields and is given id 2, while obj only identifies the open file. before_write
  // runs on neither object.
  ASSERT_EQ(store.open_update_record(obj, 2), 0);
  ASSERT_EQ(store.save_record(obj, 2, &writer), 0);
  EXPECT_EQ(writer.id(), 2);
  EXPECT_EQ(writer.before_calls, 0);
  EXPECT_EQ(obj.before_calls, 0);
  EXPECT_EQ(as_held(store, obj, "recs/data"), rec("1", "a") + rec("2", "by writer"));
}

TEST_F(RecordsTest, DeleteRecordRemovesExactlyItsBytes) {
  // Record 2 uses bare line feeds, so its length differs from what the store would write. Its
  // removal has to go by the bytes found in the file, not by a recomputed size.
  put("recs/data", rec("1", "a") + "object 2\nname=b\nend\n" + rec("3", "c"));
  DataStore store;
  TestRecord r;
  ASSERT_EQ(store.open_update(r, nullptr, true), 0);
  ASSERT_EQ(store.delete_record(r, 2), 0);
  EXPECT_EQ(as_held(store, r, "recs/data"), rec("1", "a") + rec("3", "c"));
  EXPECT_EQ(store.delete_record(r, 7), kMissing);
  // Unlike update, delete_record marks the store when the record is missing.
  EXPECT_EQ(store.error(), kMissing);
  store.commit();
}

// ---- Adding and whole rewrites ------------------------------------------------------

struct AddCase {
  // Ends up as the last part of the test's name, so it has to be unique in the suite and made of
  // letters, digits or underscores.
  const char* label;
  const char* id_text;  // for add_record; null: add_and_append
  // The id as a number and the id as written can differ: for "0012" the object holds 12 while the
  // file keeps the leading zeros.
  int object_id;
  const char* record_id;
};

class AddRecordTest : public RecordsTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddRecordTest, AddsAfterTheLastRecord) {
  const AddCase& c = GetParam();
  // The highest id, 4, is in the first record, so a generated id must be 5 and not 3, the last id
  // plus one. The new record still goes after record 2.
  put("recs/data", rec("4", "a") + rec("2", "b"));
  DataStore store;
  TestRecord r;
  r.name.set("new");
  ASSERT_EQ(store.open_update_or_create(r), 0);
  // add_record takes an id text and needs write_object after it. add_and_append does the whole job
  // in one call and picks the id itself. An empty text also asks for the next free id.
  if (c.id_text != nullptr) {
    ASSERT_EQ(store.add_record(r, nullptr, c.id_text), 0);
    ASSERT_EQ(store.write_object(r), 0);
  } else {
    ASSERT_EQ(store.add_and_append(r, nullptr), 0);
  }
  EXPECT_EQ(r.id(), c.object_id);
  EXPECT_EQ(as_held(store, r, "recs/data"), rec("4", "a") + rec("2", "b") + rec(c.record_id, "new"));
}

INSTANTIATE_TEST_SUITE_P(Ids, AddRecordTest,
                         ::testing::Values(AddCase{"GivenText", "0012", 12, "0012"},
                                           AddCase{"EmptyText", "", 5, "5"},
                                           AddCase{"Appended", nullptr, 5, "5"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RecordsTest, AppendRecordWritesOnlyTheNewRecord) {
  std::string odd = "object 1\nname=a\nend\n";  // not rewritten by an append
  put("recs/data", odd);
  DataStore store;
  TestRecord r;
  r.name.set("b");
  ASSERT_EQ(store.open_update_or_create(r), 0);
  // The caller chooses the id here, and a gap is accepted: 8 directly after 1.
  ASSERT_EQ(store.append_record(r, 8), 0);
  EXPECT_EQ(r.id(), 8);
  EXPECT_EQ(as_held(store, r, "recs/data"), odd + rec("8", "b"));
}

// ---- Appends to a file opened for them alone -----------------------------------------

// Records with a list, as most records of the system end: "end" twice.
std::string listed(int from, int to) {
  // The first "end" closes the ids list and the second closes the record, so a reader coming from
  // the back cannot tell from one "end" where a record stops. A one-digit record takes 50 bytes
  // and a three-digit one 54, which makes listed(1, 400) 21384 bytes long.
  std::string out;
  for (int i = from; i <= to; ++i) {
    out += "object " + std::to_string(i) + "\r\nname=n" + std::to_string(i) + "\r\nobject ids\r\n_item=1\r\nend\r\nend\r\n";
  }
  return out;
}

std::string plain(int from, int to) {
  // Here a record has a single "end". plain(1, 3) is 72 bytes, plain(1, 400) is 10984.
  std::string out;
  for (int i = from; i <= to; ++i) out += rec(std::to_string(i), "n" + std::to_string(i));
  return out;
}

// One starting file for the comparison of the two ways to open. No expected bytes are listed,
// because the open that reads everything supplies them.
struct AppendCase {
  const char* label;
  std::string bytes;  // the file before the add
};

// An open that reads no record learns the file's end from its last bytes:
// the append it makes is the one an open that read the whole file makes.
class AppendOpenTest : public RecordsTest, public ::testing::WithParamInterface<AppendCase> {
 protected:
  // The file after record 900 is added and appended, opened either way.
  std::string appended(bool unread) {
    // Puts the starting bytes down again, so the two calls made by one test do not see each
    // other's append. EXPECT is used rather than ASSERT because an ASSERT can only return from a
    // function without a result.
    put("recs/data", GetParam().bytes);
    DataStore store;
    TestRecord r;
    r.name.set("new");
    EXPECT_EQ(unread ? store.open_for_append(r) : store.open_update_or_create(r), 0);
    // Confirms that the chosen way of opening was really taken: if open_for_append read the whole
    // file after all, the two results would match without proving anything.
    EXPECT_EQ(store.holds_part(r), unread);
    EXPECT_EQ(store.add_record(r, nullptr, "900"), 0);
    EXPECT_EQ(store.append_current(r), 0);
    EXPECT_EQ(store.commit_all(), 0);
    return get("recs/data");
  }
};

TEST_P(AppendOpenTest, AppendsAsAnOpenThatReadTheWholeFile) {
  // The file that was read whole is the reference, even where the starting bytes are damaged. What
  // matters is that both ways treat the damage alike.
  const std::string read_whole = appended(false);
  EXPECT_EQ(appended(true), read_whole);
}

// The cases differ mainly in how the file ends: whole records, text after them, a missing "end", a
// line cut in the middle, nested lists. Long runs of records come first in many of them so that
// the end lies far from the start. plain(301, 301) is 28 bytes, so the 27 kept by substr drop the
// final line feed and leave "end" with a carriage return.
INSTANTIATE_TEST_SUITE_P(
    Files, AppendOpenTest,
    ::testing::Values(AppendCase{"Empty", ""},
                      AppendCase{"ListedRecordsBeyondTheWindow", listed(1, 400)},
                      AppendCase{"PlainRecordsBeyondTheWindow", plain(1, 400)},
                      AppendCase{"PlainRecordsWithinTheWindow", plain(1, 3)},
                      AppendCase{"LfLineEnds", "object 1\nname=a\nobject ids\nend\nend\n" + listed(2, 300)},
                      AppendCase{"TextAfterTheLastRecord", listed(1, 300) + "stray text\r\nend\r\nmore\r\n"},
                      AppendCase{"NoLineEndAfterTheLastEnd", listed(1, 300) + plain(301, 301).substr(0, 27)},
                      AppendCase{"LastRecordWithoutEnd", listed(1, 300) + "object 301\r\nname=x\r\n"},
                      AppendCase{"TornInItsList", listed(1, 300) + "object 301\r\nobject ids\r\n_item=4\r\n"},
                      AppendCase{"TornFieldLine", listed(1, 300) + "object 301\r\nname=x\r\nmem"},
                      AppendCase{"TornObjectLine", listed(1, 300) + "obj"},
                      AppendCase{"BlanksAndNestedLists",
                                 listed(1, 300) + "  object 301\r\nobject a\r\nobject b\r\nend\r\n  end\r\n"},
                      AppendCase{"OneUnendedLine", "object 1"}),
    [](const auto& info) { return std::string(info.param.label); });

// A record "new" opened for appends to listed(1, 300).
class AppendedFileTest : public RecordsTest {
 protected:
  // The base class goes first because put relies on its set-up. If the open fails, the ASSERT
  // keeps the test body from running on a file that is not open.
  void SetUp() override {
    RecordsTest::SetUp();
    put("recs/data", listed(1, 300));
    r.name.set("new");
    ASSERT_EQ(store.open_for_append(r), 0);
  }
  void TearDown() override {
    held.reset();  // what it holds goes before the fixture looks
    RecordsTest::TearDown();
  }
  // Record 301, added, appended; a join then reads the file whole, and a
  // whole rewrite keeps every record.
  void append_and_join() {
    // The caller must have added record 301 already. The commit in between does not lose it:
    // append_current still writes it afterwards.
    store.commit();
    ASSERT_EQ(store.append_current(r), 0);
    TestRecord second;
    // Success is tested as not negative, not as exactly 0. Joining through a second object also
    // ends the partial state for r, as both refer to the same open file.
    ASSERT_GE(store.join_open(second), 0);
    EXPECT_FALSE(store.holds_part(r));
    EXPECT_EQ(store.record_count(second), 301);
    ASSERT_EQ(store.rewrite_filtered(second), 0);
    EXPECT_EQ(as_held(store, r, "recs/data"), listed(1, 300) + rec("301", "new"));
  }

  // held must stay declared before store, since members are initialised in this order and the
  // reference binds to *held. After TearDown resets held the reference dangles, so nothing may use
  // store from then on.
  std::unique_ptr<DataStore> held = std::make_unique<DataStore>();
  DataStore& store = *held;
  TestRecord r;
};

TEST_F(AppendedFileTest, IsReadWholeWhenJoinedOrAsked) {
  // None of the file's 300 records has been read at this point, so the id is passed in as text.
  ASSERT_EQ(store.add_record(r, nullptr, "301"), 0);
  // Its records unread, a whole rewrite would lose them.
  EXPECT_EQ(store.write_object(r), kPartialWholeRewrite);
  append_and_join();
}

// Read through a peek, the file holds the records the peek kept: it still
// takes appends only, and a join reads it whole again.
TEST_F(AppendedFileTest, ReadThroughAPeekHoldsWhatItKeptAndTakesAppendsOnly) {
  // The peek is shown the values of the listed keys in their order, so texts[0] is the name. Keep
  // is returned for n7 and n300, hence the record count of 2 for a file of 300.
  static constexpr std::string_view kKeys[] = {"name"};
  ASSERT_EQ(store.read_unread(r, {kKeys, [](std::span<const std::string_view> texts) {
                                    return texts[0] == "n7" || texts[0] == "n300" ? Peeked::Keep : Peeked::Skip;
                                  }}),
            0);
  EXPECT_TRUE(store.holds_part(r));
  EXPECT_EQ(store.record_count(r), 2);
  // A null id text asks for the next id, which has to be 301 and not 3, the number of records held
  // plus one.
  ASSERT_EQ(store.add_record(r, nullptr, nullptr), 0);
  EXPECT_EQ(r.id(), 301);  // the records passed over count for the next id
  EXPECT_EQ(store.write_object(r), kPartialWholeRewrite);
  append_and_join();
}

TEST_F(RecordsTest, FilteredRewriteLeavesOutDroppedRecords) {
  // drop_on_rewrite reads the name of the record in hand through the file into a local value and
  // compares it with drop_name. What r.name holds plays no part in the choice.
  put("recs/data", rec("1", "a") + rec("2", "drop") + rec("3", "c"));
  DataStore store;
  TestRecord r;
  r.drop_name = "drop";
  ASSERT_EQ(store.open_update(r, nullptr, true), 0);
  ASSERT_EQ(store.rewrite_filtered(r), 0);
  EXPECT_EQ(as_held(store, r, "recs/data"), rec("1", "a") + rec("3", "c"));
}

// A record whose filter counts the records it is asked about and tells
// whether it may drop any.
class CountingFilterRecord : public TestRecord {
 public:
  // Counts and then lets TestRecord decide, so the outcome is the same as without the counter.
  bool drop_on_rewrite(DataFile& file) override {
    ++asked;
    return TestRecord::drop_on_rewrite(file);
  }
  // The answer is set by the test, which lets one class stand for filters of both kinds.
  bool may_drop_on_rewrite() const override { return may_drop; }

  bool may_drop = true;
  int asked = 0;
};

// A filter that can drop nothing is asked about no record, however many the
// file holds, and the rewrite after an added record writes the same bytes
// as one that asks; one that may drop is asked about each record.
TEST_F(RecordsTest, AFilterThatCanDropNothingIsNotAsked) {
  // In the first case n1, n2 and n3 are in the file and n2 is dropped: the filter is asked 4
  // times, for three old records and the new one, and the file ends up with records 1, 3 and 4.
  // Where may_drop is false, the expected count is 0 for 3 records and for 300.
  const struct {
    const char* what;
    bool may_drop;
    const char* drop_name;
    int records;
    int asked;  // -1: one per record
  } cases[] = {
      {"may drop, drops one", true, "n2", 3, -1},
      {"may drop, drops none", true, "", 3, -1},
      {"may drop, many records", true, "", 300, -1},
      {"drops nothing", false, "", 3, 0},
      {"drops nothing, many records", false, "", 300, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string before;
    std::string kept;
    for (int i = 1; i <= c.records; ++i) {
      const std::string name = "n" + std::to_string(i);
      before += rec(std::to_string(i), name);
      // An empty drop_name equals none of the names n1, n2 and so on, so kept is then the same as
      // before.
      if (name != c.drop_name) kept += rec(std::to_string(i), name);
    }
    put("recs/data", before);
    DataStore store;
    CountingFilterRecord r;
    r.may_drop = c.may_drop;
    r.drop_name = c.drop_name;
    r.name.set("new");
    ASSERT_EQ(store.open_update_or_create(r), 0);
    ASSERT_EQ(store.add_record(r, nullptr, nullptr), 0);
    ASSERT_EQ(store.rewrite_filtered(r), 0);
    // The added record is asked about too.
    EXPECT_EQ(r.asked, c.asked < 0 ? c.records + 1 : c.asked);
    EXPECT_EQ(as_held(store, r, "recs/data"), kept + rec(std::to_string(c.records + 1), "new"));
  }
}

// A position is given by the id of an existing record and by whether the new one goes before or
// after it.
struct CreateCase {
  const char* label;
  const char* anchor;
  bool before;
  const char* order;  // ids in file order afterwards
};

class CreateTest : public RecordsTest, public ::testing::WithParamInterface<CreateCase> {};

std::string ids_of(const std::string& bytes) {
  // Collects the text after each "object " up to the carriage return: "object 4" at offset 0
  // yields the characters from 7 up to 8, "4". It relies on CRLF line ends and would list
  // sub-objects too, so it suits files of plain name records.
  std::string out;
  std::size_t at = 0;
  while ((at = bytes.find("object ", at)) != std::string::npos) {
    at += 7;
    std::size_t end = bytes.find('\r', at);
    out += (out.empty() ? "" : ",") + bytes.substr(at, end - at);
  }
  return out;
}

TEST_P(CreateTest, PlacesTheNewRecordByTheAnchor) {
  const CreateCase& c = GetParam();
  // The new id is 4 wherever the record lands, because ids follow the highest in use and not the
  // position. An anchor that is empty or matches nothing puts the record at the end, even when
  // before is true.
  put("recs/data", rec("1", "a") + rec("2", "b") + rec("3", "c"));
  DataStore store;
  TestRecord r;
  r.name.set("new");
  ASSERT_EQ(store.create(r, c.anchor, c.before), 0);
  EXPECT_EQ(r.id(), 4);
  EXPECT_EQ(ids_of(as_held(store, r, "recs/data")), c.order);
}

INSTANTIATE_TEST_SUITE_P(Anchors, CreateTest,
                         ::testing::Values(CreateCase{"AfterMiddle", "2", false, "1,2,4,3"},
                                           CreateCase{"BeforeMiddle", "2", true, "1,4,2,3"},
                                           CreateCase{"BeforeFirst", "1", true, "4,1,2,3"},
                                           CreateCase{"AfterLast", "3", false, "1,2,3,4"},
                                           CreateCase{"NoSuchAnchor", "9", true, "1,2,3,4"},
                                           CreateCase{"NoAnchor", "", false, "1,2,3,4"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Same placing rule as for a new record, with the id of the record to be moved.
struct MoveCase {
  const char* label;
  int id;
  const char* anchor;
  bool before;
  const char* order;
};

class MoveTest : public RecordsTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, FillsAndMovesTheRecord) {
  const MoveCase& c = GetParam();
  // The anchor counts by id, not by position. Moving 1 after 3 in 1,2,3,4 leaves 2,3,4 once 1 is
  // lifted out, and then gives 2,3,1,4. Anchors on both sides of the moved record are covered
  // because its removal shifts what follows it.
  put("recs/data", rec("1", "a") + rec("2", "b") + rec("3", "c") + rec("4", "d"));
  DataStore store;
  TestRecord r;
  r.name.set("moved");
  ASSERT_EQ(store.update_and_move(r, c.id, c.anchor, c.before), 0);
  std::string bytes = as_held(store, r, "recs/data");
  EXPECT_EQ(ids_of(bytes), c.order);
  // The order alone would not show that the fields were filled in too. This matters most for
  // OntoItself, where the order stays 1,2,3,4 and just the name changes.
  EXPECT_NE(bytes.find(rec(std::to_string(c.id), "moved")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Anchors, MoveTest,
                         ::testing::Values(MoveCase{"AfterLater", 1, "3", false, "2,3,1,4"},
                                           MoveCase{"BeforeLater", 1, "3", true, "2,1,3,4"},
                                           MoveCase{"BeforeEarlier", 4, "2", true, "1,4,2,3"},
                                           MoveCase{"AfterEarlier", 4, "1", false, "1,4,2,3"},
                                           MoveCase{"BeforeFirst", 3, "1", true, "3,1,2,4"},
                                           MoveCase{"AfterLast", 2, "4", false, "1,3,4,2"},
                                           MoveCase{"OntoItself", 2, "2", false, "1,2,3,4"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Sub-objects ---------------------------------------------------------------------

TEST_F(RecordsTest, SubObjectIdsAddedAndRemovedInTheSettingsRecord) {
  // The record begins with one list, hide. Adding 5 twice leaves it there once, and adding to
  // color, which does not exist yet, creates that list at the end of the record, before its
  // closing "end".
  put("prefs", "object 1\r\nname=p\r\nobject hide\r\n_item=3\r\nend\r\nend\r\n");
  TestRecord r("prefs");
  {
    DataStore store;
    ASSERT_EQ(store.add_sub_object_id_and_save(r, 1, "hide", 5), 0);
  }
  {
    DataStore store;
    ASSERT_EQ(store.add_sub_object_id_and_save(r, 1, "hide", 5), 0);
  }
  {
    DataStore store;
    ASSERT_EQ(store.add_sub_object_id_and_save(r, 1, "color", 2), 0);
  }
  EXPECT_EQ(get("prefs"),
            "object 1\r\nname=p\r\nobject hide\r\n_item=3\r\n_item=5\r\nend\r\n"
            "object color\r\n_item=2\r\nend\r\nend\r\n");
  {
    DataStore store;
    // The null entry is passed over and color after it is still handled. With 1 and true the first
    // item of each named list goes, 3 from hide and 2 from color, although no item has the value
    // 1. The emptied color list stays in the record.
    std::array<const char*, 3> names{"hide", nullptr, "color"};
    ASSERT_EQ(store.remove_id_from_sub_objects_and_save(r, 1, names, 1, true), 0);
  }
  EXPECT_EQ(get("prefs"),
            "object 1\r\nname=p\r\nobject hide\r\n_item=5\r\nend\r\nobject color\r\nend\r\nend\r\n");
  EXPECT_EQ(check("prefs"), 0);
}

TEST_F(RecordsTest, SubObjectSaveOfMissingRecord) {
  DataStore store;
  TestRecord r("prefs");
  // The call changes an existing record and does not create one, so a missing file is reported and
  // stays missing.
  EXPECT_EQ(store.add_sub_object_id_and_save(r, 1, "hide", 5), kMissing);
  EXPECT_FALSE(there("prefs"));
}

TEST_F(RecordsTest, OneRecordSavesKeepEveryOtherRecordOfTheFile) {
  const std::string before = rec("1", "a") + rec("2", "b") + rec("3", "c");
  // The lambdas capture nothing, which lets them convert to plain function pointers and keeps the
  // cases in one table.
  struct Case {
    const char* label;
    int (*run)(DataStore&, TestRecord&);
    int rc;
    std::string after;
  };
  const Case cases[] = {
      {"AddSubObjectId", [](DataStore& s, TestRecord& r) { return s.add_sub_object_id_and_save(r, 2, "hide", 5); },
       0, rec("1", "a") + "object 2\r\nname=b\r\nobject hide\r\n_item=5\r\nend\r\nend\r\n" + rec("3", "c")},
      {"RemoveFromSubObjects",
       [](DataStore& s, TestRecord& r) {
         std::array<const char*, 1> names{"hide"};
         return s.remove_id_from_sub_objects_and_save(r, 2, names, 1, true);
       },
       0, before},
      {"WholeRewrite",
       [](DataStore& s, TestRecord& r) {
         // Opening a single record leaves the other two unread, so write_object would lose them.
         // It refuses with kPartialWholeRewrite and the file stays as it was.
         int rc = s.open_update_record(r, 2);
         return rc != 0 ? rc : s.write_object(r);
       },
       kPartialWholeRewrite, before},
  };
  for (const Case& c : cases) {
    put("recs/data", before);
    DataStore store;
    TestRecord r;
    // Record 2 already has this name, so writing r's fields back does not alter the name line.
    r.name.set("b");
    EXPECT_EQ(c.run(store, r), c.rc) << c.label;
    EXPECT_EQ(as_held(store, r, "recs/data"), c.after) << c.label;
  }
}

TEST_F(RecordsTest, WholeRewriteOfTheOnlyRecordReadAloneIsAllowed) {
  // The counterpart of the refusal above: record 1 is the whole file, so writing just that record
  // loses nothing.
  put("prefs", rec("1", "a"));
  DataStore store;
  TestRecord r("prefs");
  ASSERT_EQ(store.open_update_record(r, 1), 0);
  r.name.set("b");
  EXPECT_EQ(store.write_object(r), 0);
  EXPECT_EQ(as_held(store, r, "prefs"), rec("1", "b"));
}

TEST_F(RecordsTest, IdsAtTheIntegerLimitAreRefused) {
  // 2147483647 is the largest 32-bit int, so adding one would overflow. Each of the four ways to
  // get a new id must refuse with kIdLimitReached, mark the store with it and leave the file
  // unchanged. The empty text in AddRecord is what asks for a generated id.
  const std::string top = rec("2147483647", "top");
  const std::string index = "object 1\r\n_lastid=2147483647\r\n_item=2147483647\r\nend\r\n";
  struct Case {
    const char* label;
    const char* file;
    std::string bytes;
    int (*run)(DataStore&);
  };
  const Case cases[] = {
      {"Insert", "recs/data", top, [](DataStore& s) { TestRecord r; return s.insert(r); }},
      {"Create", "recs/data", top, [](DataStore& s) { TestRecord r; return s.create(r, nullptr, false); }},
      {"AddRecord", "recs/data", top,
       [](DataStore& s) {
         TestRecord r;
         int rc = s.open_update_or_create(r);
         return rc != 0 ? rc : s.add_record(r, nullptr, "");
       }},
      {"RegisterIndexed", "idx/index", index,
       [](DataStore& s) {
         TestIndex i;
         OwnFileRecord r;
         return s.register_indexed(i, r);
       }},
  };
  for (const Case& c : cases) {
    // The inner scope ends the store before get looks, so a change written as the store goes away
    // would show up as well.
    put(c.file, c.bytes);
    {
      DataStore store;
      EXPECT_EQ(c.run(store), kIdLimitReached) << c.label;
      EXPECT_EQ(store.error(), kIdLimitReached) << c.label;
    }
    EXPECT_EQ(get(c.file), c.bytes) << c.label;
  }
}

// ---- Reading -----------------------------------------------------------------------------

TEST_F(RecordsTest, LoadByIdOfMissingRecordLeavesTheObjectCleared) {
  put("recs/data", rec("1", "a"));
  DataStore store;
  TestRecord r;
  // The old value must not survive a failed load, or a caller that ignores the result would take
  // it for the content of record 4.
  r.name.set("stale");
  EXPECT_EQ(store.load_by_id(r, 4), kMissing);
  EXPECT_TRUE(r.name.is_empty());
}

TEST_F(RecordsTest, WalksRecordsAndReadsIntoAReader) {
  put("recs/data", rec("4", "a") + rec("2", "b"));
  DataStore store;
  TestRecord r, reader;
  // open_read stands on the first record in file order, id 4, not on the lowest id. The values
  // read go into reader, while r identifies the open file.
  ASSERT_EQ(store.open_read(r), 0);
  EXPECT_EQ(store.record_count(r), 2);
  ASSERT_EQ(store.read_current(r, &reader), 0);
  EXPECT_EQ(reader.id(), 4);
  ASSERT_EQ(store.next_record(r), 0);
  ASSERT_EQ(store.read_current(r, &reader), 0);
  EXPECT_EQ(reader.name.compare("b"), 0);
  // The step past the last record still returns 0; the step after that returns kMissing. A 0 from
  // next_record therefore does not prove that there is a record to read.
  EXPECT_EQ(store.next_record(r), 0);
  EXPECT_EQ(store.next_record(r), kMissing);
  ASSERT_EQ(store.rewind(r), 0);
  ASSERT_EQ(DataObject::read_record_by_id(store, r, reader, 2), 0);
  EXPECT_EQ(reader.name.compare("b"), 0);
  EXPECT_TRUE(reader.with_fields());
  // A miss sets the reader's id to 0 but leaves with_fields true, and the store stays unmarked, so
  // looking up an id that may not exist does no harm to later work.
  EXPECT_EQ(DataObject::read_record_by_id(store, r, reader, 3), kMissing);
  EXPECT_EQ(reader.id(), 0);
  EXPECT_TRUE(reader.with_fields());
  EXPECT_EQ(store.error(), 0);
}

TEST_F(RecordsTest, OperationsOnAFileNotOpenHere) {
  // Nothing was opened through this store, so there is no file for r to act on. The three calls
  // say so by their result and leave the store unmarked.
  DataStore store;
  TestRecord r;
  EXPECT_EQ(store.save_record(r, 1, nullptr), kNotAttached);
  EXPECT_EQ(store.append_record(r, 1), kNotAttached);
  EXPECT_EQ(store.delete_record(r, 1), kNotAttached);
  EXPECT_EQ(store.error(), 0);
}

}  // namespace
}  // namespace tlv::store_test
