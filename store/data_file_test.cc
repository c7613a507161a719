/*
 * Exercises how a DataFile steps through, edits and writes back text records, using a table of
 * small cases plus three separate tests. Each table row pairs an input text with a check, and the
 * Table test parses the text into a fresh DataFile before handing it over. Checks compare short
 * listings of ids or fields with the formatted record, so both the state in memory and the output
 * are pinned. Within a check the order of calls matters, because cursors, left-out marks and the
 * highest id carry over from one call to the next.
 */
#include "store/data_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/codes.h"
#include "store/data_file_test_support.h"
#include "store/data_format.h"
#include "store/field_value.h"

namespace tlv::datafile_test {
namespace {

std::string ids(const DataFile& file) {
  std::string out;
  for (const DataRecord& r : file.records()) out += (out.empty() ? "" : " ") + r.id;
  return out;
}

// Left-out fields are listed with "(out)", whereas written() skips them, so the two together tell
// a hidden field from one that was erased.
std::string keys(const DataRecord& r) {
  std::string out;
  for (const DataField& f : r.fields()) {
    out += (out.empty() ? "" : " ") + f.key + "=" + f.value + (f.left_out ? "(out)" : "");
  }
  return out;
}

// Formats only the current record and dereferences it, so the caller must have one. EXPECT is used
// because ASSERT needs a function that returns void.
std::string written(const DataFile& file) {
  std::string out;
  EXPECT_EQ(format_record(out, *file.current()), 0);
  return out;
}

// Makes the record at 1-based position current.
void go_to(DataFile& file, int position) {
  // Rewinding first makes the count independent of where the cursor was; position 1 then takes no
  // steps.
  file.rewind();
  for (int i = 1; i < position; ++i) file.next_record();
}

struct EdgeCase {
  const char* name;
  std::string text;  // parsed first
  std::function<void(DataFile&)> check;
};

// Must stay above kEdgeCases: objects in one source file are initialized in order, and the table
// copies these strings into its rows.
const std::string kFive = "object 1\nend\nobject 2\nend\nobject 3\nend\nobject 4\nend\nobject 5\nend\n";
// _lastid and the first _item share the value 5 on purpose, so an operation that matched on value
// alone would hit the wrong field.
const std::string kIndex = "object 1\r\n_lastid=5\r\n_item=5\r\n_item=7\r\nend\r\n";

const EdgeCase kEdgeCases[] = {
    {"NextRecordOnLastLeavesNoneThenRefuses", "object 1\nend\nobject 2\nend\n",
     [](DataFile& f) {
       go_to(f, 2);
       // Stepping off the last record succeeds and leaves no current record; only the step after
       // that is refused.
       EXPECT_EQ(f.next_record(), 0);
       EXPECT_TRUE(f.at_end());
       EXPECT_EQ(f.current_id(), -1);
       EXPECT_EQ(f.next_record(), kMissing);
     }},
    {"PutEmptyWithDropLeavesKeyUnwrittenButFound", "object 1\na=x\nb=y\nend\n",
     [](DataFile& f) {
       // With the drop flag an empty value hides the field instead of erasing it: get still finds
       // it as empty text and it still counts.
       EXPECT_EQ(f.put("a", "", true), 0);
       EXPECT_EQ(written(f), "object 1\r\nb=y\r\nend\r\n");
       FieldValue v;
       v.set("before");
       EXPECT_EQ(f.get("a", v), 0);
       EXPECT_STREQ(v.c_str(), "");
       EXPECT_TRUE(f.field_dropped());
       EXPECT_EQ(f.field_count(), 2);
       // A later value brings the hidden field back in its old place, ahead of b, rather than at
       // the end.
       EXPECT_EQ(f.put("a", "back", true), 0);
       EXPECT_EQ(written(f), "object 1\r\na=back\r\nb=y\r\nend\r\n");
     }},
    {"PutWithoutDropKeepsEmptyValueAndNewKeysAppend", "object 1\na=x\nend\n",
     [](DataFile& f) {
       EXPECT_EQ(f.put("a", "", false), 0);
       EXPECT_EQ(f.put("new", "", true), 0);  // nothing to add
       // The search for "new" ran off the end and nothing was added, so the field cursor rests on
       // no field.
       EXPECT_TRUE(f.fields_done());
       EXPECT_EQ(f.put("c", "3", true), 0);
       EXPECT_EQ(f.current_field_key(), "c");
       EXPECT_EQ(written(f), "object 1\r\na=\r\nc=3\r\nend\r\n");
     }},
    {"PutOnFileWithoutRecordsCreatesRecordOne", "no records here\n",
     [](DataFile& f) {
       EXPECT_EQ(f.put("k", "v", true), 0);
       EXPECT_EQ(ids(f), "1");
       EXPECT_EQ(f.highest_id(), 1);
       EXPECT_EQ(written(f), "object 1\r\nk=v\r\nend\r\n");
     }},
    {"PutPastTheEndAddsRecordOneAfterTheLast", "object 4\nend\n",
     [](DataFile& f) {
       f.next_record();
       EXPECT_EQ(f.put_int("n", 12), 0);
       // The created record gets id 1 whatever ids exist, and the highest id stays 4 because 1
       // does not exceed it.
       EXPECT_EQ(ids(f), "4 1");
       EXPECT_EQ(f.highest_id(), 4);
     }},
    {"PutCutsLongKeysAsGetFindsThem", "object 1\nend\n",
     [](DataFile& f) {
       std::string key(70, 'k');
       f.put(key, "v", true);
       // The key is cut to 63 bytes before the search as well, so the second put finds the first
       // field; otherwise there would be two.
       f.put(key, "w", true);
       EXPECT_EQ(f.field_count(), 1);
       EXPECT_EQ(f.current()->fields()[0].key.size(), 63u);
       EXPECT_EQ(field_text(f, key), "w");
     }},
    {"AddItemIdRevivesLeftOutItem", kIndex,
     [](DataFile& f) {
       // The first flag chooses between value and position, the second between leaving the item
       // out and erasing it. Here the item with value 5 is only left out.
       EXPECT_EQ(f.delete_item(5, false, false), 0);
       EXPECT_EQ(keys(*f.current()), "_lastid=5 _item=5(out) _item=7");
       int out = -1;
       EXPECT_EQ(f.add_item_id(5, false, &out), 0);
       // An out value of 1 reports that the item was already present, even though it was left out
       // until this call; 0 reports an append.
       EXPECT_EQ(out, 1);
       EXPECT_EQ(keys(*f.current()), "_lastid=5 _item=5 _item=7");
       EXPECT_EQ(f.add_item_id(8, false, &out), 0);
       EXPECT_EQ(out, 0);
       // With the flag set, no existing entry is reused, so a second _item=7 goes to the end.
       EXPECT_EQ(f.add_item_id(7, true, &out), 0);
       EXPECT_EQ(keys(*f.current()), "_lastid=5 _item=5 _item=7 _item=8 _item=7");
     }},
    {"AddItemIdNeverTakesLastIdForAnEntry", kIndex,
     [](DataFile& f) {
       // Erases the real item 5, leaving _lastid=5 as the only field with that value; the add must
       // then append.
       f.delete_item(5, false, true);
       int out = -1;
       f.add_item_id(5, false, &out);
       EXPECT_EQ(out, 0);
       EXPECT_EQ(keys(*f.current()), "_lastid=5 _item=7 _item=5");
     }},
    {"AddItemTextComparesBytes", "object 1\n_item=07\nend\n",
     [](DataFile& f) {
       int out = -1;
       // "7" and "07" are equal as numbers but differ as text, so this appends; the next call
       // finds the original entry.
       f.add_item_text("7", false, &out);
       EXPECT_EQ(out, 0);
       f.add_item_text("07", false, &out);
       EXPECT_EQ(out, 1);
       EXPECT_EQ(f.field_count(), 2);
     }},
    {"IndexOperationsOnEmptyFileAddRecordOne", "",
     [](DataFile& f) {
       EXPECT_EQ(f.read_lastid(), 0);
       EXPECT_EQ(f.set_lastid(1), 0);
       // Uses the record that set_lastid just created, so the file ends up with one record, not
       // two.
       EXPECT_EQ(f.add_item_id(1, false), 0);
       EXPECT_EQ(ids(f), "1");
       EXPECT_EQ(f.read_lastid(), 1);
       EXPECT_EQ(written(f), "object 1\r\n_lastid=1\r\n_item=1\r\nend\r\n");
     }},
    {"SetLastIdAppendsAfterItemsOrReplacesTheFirst", "object 1\n_item=3\n_item=4\nend\n",
     [](DataFile& f) {
       EXPECT_EQ(f.set_lastid(7), 0);
       EXPECT_EQ(keys(*f.current()), "_item=3 _item=4 _lastid=7");
       EXPECT_EQ(f.set_lastid(8), 0);
       EXPECT_EQ(keys(*f.current()), "_item=3 _item=4 _lastid=8");
       EXPECT_EQ(f.read_lastid(), 8);
     }},
    {"DeleteItemByPositionCountsWithoutLastId", kIndex,
     [](DataFile& f) {
       // Positions start at 1 and skip _lastid, so 2 means _item=7 although it is the third field.
       EXPECT_EQ(f.delete_item(2, true, false), 0);
       EXPECT_EQ(keys(*f.current()), "_lastid=5 _item=5 _item=7(out)");
       EXPECT_EQ(f.delete_item(1, true, true), 0);
       EXPECT_EQ(keys(*f.current()), "_lastid=5 _item=7(out)");
       EXPECT_EQ(f.delete_item(9, true, true), 0);  // nothing there: no error
       EXPECT_EQ(f.field_count(), 2);
     }},
    {"RemoveItemValueNeverRemovesLastId", kIndex,
     [](DataFile& f) {
       EXPECT_EQ(f.remove_item_value("5", false), 0);
       EXPECT_EQ(keys(*f.current()), "_lastid=5 _item=5(out) _item=7");
       // With the flag set the text is a position. Left-out items still count, so "2" is _item=7
       // even though _item=5 is already out.
       EXPECT_EQ(f.remove_item_value("2", true), 0);
       EXPECT_EQ(keys(*f.current()), "_lastid=5 _item=5(out) _item=7(out)");
       EXPECT_EQ(f.remove_item_value("1", true), 0);
       EXPECT_EQ(f.remove_item_value("3", true), 0);
       EXPECT_EQ(keys(*f.current()), "_lastid=5 _item=5(out) _item=7(out)");
       EXPECT_EQ(written(f), "object 1\r\n_lastid=5\r\nend\r\n");
     }},
    {"FindRecordForwardAndBackward", "object 4\nend\nobject 7\nend\nobject 9\nend\n",
     [](DataFile& f) {
       // The result is the 1-based position of the record reached: 9 is third among 4, 7, 9. An
       // offset of -1 goes to the record before the match.
       EXPECT_EQ(f.find_record("9", 0), 3);
       EXPECT_EQ(f.current_id(), 9);
       EXPECT_EQ(f.find_record("9", -1), 2);
       EXPECT_EQ(f.current_id(), 7);
       // Nothing comes before the first record, so the result is 0 while the cursor stays on 4.
       EXPECT_EQ(f.find_record("4", -1), 0);
       EXPECT_EQ(f.current_id(), 4);
       EXPECT_EQ(f.find_record("8", 0), kMissing);
       // An empty id matches no record here: the call returns the number of records and leaves
       // none current.
       EXPECT_EQ(f.find_record("", 0), 3);
       EXPECT_TRUE(f.at_end());
     }},
    {"MoveRecordByDelta", kFive,
     [](DataFile& f) {
       struct Move {
         int from, delta;
         const char* order;
       };
       // The record lands directly after the one delta steps away. From 3, -2 leads to record 1,
       // giving 1 3 2 4 5, while -1 leads to record 2 and changes nothing. Steps beyond either end
       // stop at the front or the back.
       for (Move m : {Move{3, -2, "1 3 2 4 5"}, Move{3, -1, "1 2 3 4 5"}, Move{3, 1, "1 2 4 3 5"},
                      Move{3, 2, "1 2 4 5 3"}, Move{3, 9, "1 2 4 5 3"}, Move{3, -9, "3 1 2 4 5"},
                      Move{1, -1, "1 2 3 4 5"}, Move{5, 0, "1 2 3 4 5"}}) {
         // Each move needs a fresh file, since the previous one has changed the order.
         DataFile g;
         ASSERT_EQ(read_data_text(g, kFive), 0);
         go_to(g, m.from);
         EXPECT_EQ(g.move_record(m.delta), 0);
         EXPECT_EQ(ids(g), m.order) << m.from << " by " << m.delta;
         // The cursor follows the moved record; ids equal starting positions in kFive, so its id
         // is still m.from.
         EXPECT_EQ(g.current_id(), m.from);
       }
       f.last_record();
       f.next_record();
       EXPECT_EQ(f.move_record(1), kMissing);
     }},
    {"AddRecordPlacementAndHighestId", "object 1\nend\nobject 2\nend\nobject 3\nend\n",
     [](DataFile& f) {
       go_to(f, 2);
       // A new record goes right after the current one; the flag in the next call puts it at the
       // front instead, and without a current record it goes last.
       EXPECT_EQ(f.add_record("8"), 0);
       EXPECT_EQ(ids(f), "1 2 8 3");
       EXPECT_EQ(f.add_record("0", true), 0);
       EXPECT_EQ(ids(f), "0 1 2 8 3");
       f.last_record();
       f.next_record();
       EXPECT_EQ(f.add_record("4"), 0);
       EXPECT_EQ(ids(f), "0 1 2 8 3 4");
       // The highest id is the largest seen, 8, not the most recently added 4.
       EXPECT_EQ(f.highest_id(), 8);
       EXPECT_EQ(f.record_count(), 6);
       DataFile empty;
       empty.raise_highest_id(20);
       EXPECT_EQ(empty.add_record("-3"), 0);  // into an empty file: set, not raised
       EXPECT_EQ(empty.highest_id(), -3);
       EXPECT_EQ(empty.add_record(std::string(64, '9') + "x"), 0);
       EXPECT_EQ(empty.current()->id.size(), 63u);
     }},
    {"MarkRecordDeleted", "object 3\nend\nobject 05\nend\n",
     [](DataFile& f) {
       EXPECT_EQ(f.mark_record_deleted(9), kMissing);
       // The number 5 matches the id text "05", and the marked record becomes current. It then
       // formats to nothing but is still there.
       EXPECT_EQ(f.mark_record_deleted(5), 0);
       EXPECT_EQ(f.compare_current_id("05"), 0);
       EXPECT_TRUE(f.current_deleted());
       EXPECT_EQ(written(f), "");
       DataFile empty;
       // A file without records gives a different code from an id that is not found, and having no
       // current record counts as deleted.
       EXPECT_EQ(empty.mark_record_deleted(1), kNoCurrentRecord);
       EXPECT_TRUE(empty.current_deleted());
       EXPECT_EQ(empty.compare_current_id(""), -1);
     }},
    {"GetStoresThroughTheValuesSetter", "object 1\nlong=" + std::string(64, 'x') + "\nshort=ok\nend\n",
     [](DataFile& f) {
       TextValue64 v;
       v.set("kept");
       // The 64 characters do not fit a TextValue64. get passes on the setter's error and the old
       // value survives.
       EXPECT_EQ(f.get("long", v), kTooLong);
       EXPECT_STREQ(v.c_str(), "kept");
       // A missing key is not an error: get returns 0 and leaves the value alone, so callers must
       // look at fields_done to tell.
       EXPECT_EQ(f.get("missing", v), 0);
       EXPECT_STREQ(v.c_str(), "kept");
       EXPECT_TRUE(f.fields_done());
       EXPECT_EQ(f.get("short", v), 0);
       EXPECT_STREQ(v.c_str(), "ok");
       EXPECT_EQ(f.current_field_key(), "short");
       f.next_record();
       EXPECT_EQ(f.get("short", v), kMissing);
     }},
    {"FieldCursor", "object 1\n_lastid=4\nb=12x\nend\n",
     [](DataFile& f) {
       int n = 0;
       std::string key;
       FieldValue v;
       // Reading a file selects no field, so first_field has to come before any access to the
       // current one.
       EXPECT_EQ(f.current_field_int(n), kMissing);
       EXPECT_EQ(f.current_field(key, v), kMissing);
       f.first_field();
       EXPECT_TRUE(f.current_field_is_lastid());
       f.next_field();
       EXPECT_FALSE(f.current_field_is_lastid());
       EXPECT_EQ(f.current_field_int(n), 0);
       // The number is taken from the leading digits of "12x", while current_field below still
       // gives the whole text.
       EXPECT_EQ(n, 12);
       EXPECT_EQ(f.current_field(key, v), 0);
       EXPECT_EQ(key, "b");
       EXPECT_STREQ(v.c_str(), "12x");
       f.next_field();
       EXPECT_TRUE(f.fields_done());
       EXPECT_TRUE(f.field_dropped());
     }},
    {"SubObjectsOfTheCurrentRecord", "object 1\nobject list\n_item=4\n_item=6\nend\nend\n",
     [](DataFile& f) {
       EXPECT_EQ(f.select_sub_object("none"), kNoSubObject);
       EXPECT_EQ(f.set_sub_object_name("x"), kNoCurrentItem);
       // A null name means the current sub-object. None is selected yet, and each of these three
       // calls reports that with its own code.
       EXPECT_EQ(f.add_sub_object_item(nullptr, "x", true), kNoCurrentRecord);
       int out = -1;
       EXPECT_EQ(f.add_sub_object_id("list", 4, false, &out), 0);
       EXPECT_EQ(out, 1);
       // Counts the items of the current sub-object, here 4 and 6, not the sub-objects of the
       // record.
       EXPECT_EQ(f.sub_object_count(), 2);
       EXPECT_EQ(f.delete_sub_object_item("list", 2, true), 0);
       EXPECT_EQ(f.delete_sub_object_item("gone", 2, true), 0);
       // An unknown name creates the sub-object and makes it current, so the null name in the next
       // call refers to "other" and finds "a" there.
       EXPECT_EQ(f.add_sub_object_item("other", "a", false, &out), 0);
       EXPECT_EQ(f.add_sub_object_item(nullptr, "a", false, &out), 0);
       EXPECT_EQ(out, 1);
       EXPECT_EQ(written(f), "object 1\r\nobject list\r\n_item=4\r\nend\r\nobject other\r\n_item=a\r\nend\r\nend\r\n");
       EXPECT_EQ(f.add_sub_object_id("list", 6, false, &out), 0);  // revived
       EXPECT_EQ(out, 1);
       // Clearing removes the items but keeps the sub-object, which is still written as an empty
       // block.
       EXPECT_EQ(f.clear_sub_object("other"), 0);
       EXPECT_EQ(f.clear_sub_object("gone"), 0);
       EXPECT_EQ(f.add_sub_object(), 0);
       EXPECT_EQ(f.set_sub_object_name(std::string(70, 'n')), 0);
       EXPECT_EQ(f.current_sub_object()->name.size(), 63u);
       EXPECT_EQ(written(f), "object 1\r\nobject list\r\n_item=4\r\n_item=6\r\nend\r\nobject other\r\nend\r\nobject " +
                                 std::string(63, 'n') + "\r\nend\r\nend\r\n");
     }},
    {"SubObjectAndItemCursors", "object 1\nobject a\n_item=3\n_item=x\nend\nobject b\nend\nend\n",
     [](DataFile& f) {
       int n = 0;
       EXPECT_EQ(f.current_item_int(n), kNoCurrentItem);
       f.first_sub_object();
       EXPECT_EQ(f.current_sub_object()->name, "a");
       f.first_item();
       EXPECT_EQ(f.current_item_int(n), 0);
       EXPECT_EQ(n, 3);
       f.next_item();
       TextValue64 v;
       EXPECT_EQ(f.current_item_into(v), 0);
       EXPECT_STREQ(v.c_str(), "x");
       f.next_item();
       EXPECT_TRUE(f.items_done());
       f.next_sub_object();
       // Sub-object b has no items; it is still a stop for the cursor, and one more step is needed
       // to finish.
       EXPECT_EQ(f.sub_object_count(), 0);
       f.next_sub_object();
       EXPECT_TRUE(f.sub_objects_done());
     }},
    {"SubObjectIdOnEmptyFileAddsRecordOne", "",
     [](DataFile& f) {
       // One call creates the record, the named sub-object and the item.
       EXPECT_EQ(f.add_sub_object_id("hide", 3, false), 0);
       EXPECT_EQ(written(f), "object 1\r\nobject hide\r\n_item=3\r\nend\r\nend\r\n");
     }},
    {"CurrentRecordCanBeSavedAndRestored", "object 1\nend\nobject 2\nend\n",
     [](DataFile& f) {
       go_to(f, 2);
       DataFile::RecordIt saved = f.current_record();
       f.rewind();
       f.set_current_record(saved);
       EXPECT_EQ(f.current_id(), 2);
       // no_record() is the position that stands for no current record, so it can be restored like
       // a saved one.
       f.set_current_record(f.no_record());
       EXPECT_TRUE(f.at_end());
     }},
};

TEST(DataFileEdgeCases, Table) {
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.name);
    DataFile file;
    int rc = read_data_text(file, c.text);
    // Some rows start from text without records, so kMissing is accepted too. Any other code ends
    // the whole test, and later rows do not run.
    ASSERT_TRUE(rc == 0 || rc == kMissing) << rc;
    c.check(file);
  }
}

// get finds the first field of its key among keys of the same size and
// first byte, and an empty key too, alike in a record kept as read and in
// one taken apart for change.
TEST(DataFileGet, FindsTheFirstFieldOfItsKey) {
  const struct {
    // "ad" shares its size and first byte with ab and ac but has no field; "abc" and "a" differ
    // from ab only in length. The second ab=3 must never be returned.
    const char* key;
    const char* found;  // null: no such field, the value stays
  } cases[] = {{"ab", "1"}, {"ac", "2"}, {"ad", nullptr}, {"b", "4"}, {"", "5"}, {"abc", nullptr}, {"a", nullptr}};
  for (const bool split : {false, true}) {
    DataFile file;
    ASSERT_EQ(read_data_text(file, "object 1\r\nab=1\r\nac=2\r\nab=3\r\nb=4\r\n=5\r\nend\r\n"), 0);
    // Non-const access to the fields takes the record apart; the second pass thus repeats the
    // lookups on the other representation.
    if (split) file.current()->fields();
    // as_const selects read-only access, so that looking at the state does not change it.
    ASSERT_EQ(std::as_const(file).current()->kept_as_read(), !split);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.key) + (split ? ", split" : ""));
      FieldValue value;
      value.set("before");
      EXPECT_EQ(file.get(c.key, value), 0);
      EXPECT_STREQ(value.c_str(), c.found != nullptr ? c.found : "before");
      int ignored = 0;
      // The field cursor must agree with the lookup. Every value here is a number, so reading it
      // fails only when no field was found.
      EXPECT_EQ(file.current_field_int(ignored) == 0, c.found != nullptr);
    }
  }
}

// An id, key or sub-object name cut to 63 bytes never ends in the first byte
// of a two-byte character, whatever the alignment of the characters.
TEST(DataFileNames, CutsAtEveryAlignmentLeaveWholeCharacters) {
  // Two of the pairs end in a byte that is also plain ASCII, 5C and 40, so a second byte cannot be
  // recognized by its value alone.
  for (std::string two : {"\x95\x5C", "\x82\xA0", "\xE0\x40"}) {
    for (int lead = 0; lead < 4; ++lead) {
      std::string text = std::string(lead, 'a');
      while (text.size() < 80) text += two;
      DataFile file;
      // Each call works on what the one before made current: the field and sub-object go into the
      // new record, and the name goes to the new sub-object.
      ASSERT_EQ(file.add_record(text), 0);
      ASSERT_EQ(file.add_field(text), 0);
      ASSERT_EQ(file.add_sub_object(), 0);
      ASSERT_EQ(file.set_sub_object_name(text), 0);
      for (const std::string& cut : {file.current()->id, file.current()->fields()[0].key,
                                     file.current()->subs()[0].name}) {
        // With lead 0 a pair fills bytes 62 and 63, counted from 0, so a cut at 63 would split it
        // and 62 bytes remain. With lead 1 a pair ends at byte 62 and all 63 fit.
        std::size_t expected = 63 - (lead % 2 == 0 ? 1 : 0);
        EXPECT_EQ(cut.size(), expected) << "lead " << lead;
        EXPECT_EQ(cut, text.substr(0, expected));
      }
    }
  }
}

// Gives the records, filters, sort state and paths non-default contents first, so that the checks
// after reset can show they were undone.
TEST(DataFileReset, ReturnsToTheStateOfANewFile) {
  DataFile file;
  ASSERT_EQ(read_data_text(file, "object 7\nend\n"), 0);
  file.add_condition("a", "1");
  file.add_sort_key("a", "1");
  file.set_backup_path("b");
  file.set_data_path("d");
  file.sort_records();
  file.reset();
  EXPECT_TRUE(file.is_empty());
  EXPECT_TRUE(file.at_end());
  EXPECT_EQ(file.highest_id(), 0);
  EXPECT_TRUE(file.filters().conditions.empty());
  EXPECT_TRUE(file.filters().sort_keys.empty());
  EXPECT_FALSE(file.is_sorted());
  EXPECT_EQ(file.backup_path(), "");
  EXPECT_EQ(file.data_path(), "");
  EXPECT_FALSE(file.handle().is_open());
}

}  // namespace
}  // namespace tlv::datafile_test
