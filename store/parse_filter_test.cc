/*
 * Exercises the field filter, the equality conditions and the sort keys, mostly through a whole
 * DataFile reading small record texts held in strings. Filters and conditions are set before the
 * read, since they act while records are read; sort keys may come after it, since sort_records
 * works on the records already held. Results are checked as rendered content or as ids joined by
 * spaces. The last two tests rewrite a sorted file on disk, one of them against an ordering
 * computed separately in Python.
 */
#include "store/parse_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_file_test_support.h"
#include "store/data_format.h"

namespace tlv::datafile_test {
namespace {

const std::string kMemos =
    "object 1\r\nsubject=a\r\nmemo=first\r\n\tsecond\r\nflag=1\r\nobject tags\r\n_item=1\r\nend\r\n"
    "object attach\r\n_item=x\r\nend\r\nend\r\n"
    "object 2\r\nmemo=\r\nsubject=b\r\nend\r\n";

// Relies on the sorted walk falling back to file order when no sort is in force, so the same
// helper also shows that nothing was sorted.
std::string sorted_ids(DataFile& file) {
  std::string out;
  for (file.rewind_sorted(); !file.at_end(); file.next_sorted()) out += (out.empty() ? "" : " ") + file.current()->id;
  return out;
}

// The TAB line after memo belongs to the dropped value, so it must vanish too rather than attach
// to subject. Sub-objects go by the same list and stay, because their names are not on it.
TEST(ParseFilters, DropModeLeavesOutTheNamedFieldWithItsContinuation) {
  DataFile file;
  file.add_field_filter("memo", false);
  ASSERT_EQ(read_data_text(file, kMemos), 0);
  EXPECT_EQ(content(file),
            "[1] subject=a flag=1 {tags: 1} {attach: x}\n"
            "[2] subject=b\n");
}

// Record 2 has nothing left after the filter but is still kept: the filter empties records, it
// does not drop them.
TEST(ParseFilters, KeepOnlyModeKeepsOnlyTheNamedSubObject) {
  DataFile file;
  file.add_field_filter("attach", true);
  ASSERT_EQ(read_data_text(file, kMemos), 0);
  EXPECT_EQ(content(file), "[1] {attach: x}\n[2]\n");
}

TEST(ParseFilters, FirstEntryDecidesTheMode) {
  FieldNameFilter filter;
  EXPECT_TRUE(filter.wanted("any"));
  filter.add("a", true);
  filter.add("b", false);  // listed: kept, whatever its own flag
  EXPECT_TRUE(filter.wanted("a"));
  EXPECT_TRUE(filter.wanted("b"));
  EXPECT_FALSE(filter.wanted("c"));
  EXPECT_FALSE(filter.wanted("A"));
}

// `kept` holds the surviving ids in file order, separated by spaces; an empty string also means
// that the read is expected to return kMissing.
struct ConditionCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> conditions;
  const char* kept;
};

const std::string kFlags =
    "object 1\nflag=2\nend\n"
    "object 2\nflag=3\nend\n"
    "object 3\nother=1\nend\n"
    "object 4\nflag=1\nflag=3\nend\n"
    "object 5\nflag=\nend\n"
    "object 9\nflag=1\nend\n";

// Each field of a conditioned key must match one of that key's values, so record 4 fails the first
// case: its flag=1 matches, its flag=3 does not. An empty condition value matches an empty field
// and does not require the field to exist, which keeps 5 and 3 in the second case. In the third,
// record 9 has flag=1 but no `other`, and record 3 the reverse.
const ConditionCase kConditionCases[] = {
    {"AlternativesOfOneKey", {{"flag", "1"}, {"flag", "2"}}, "1 9"},
    {"EmptyValueKeepsRecordsWithoutTheField", {{"flag", ""}}, "3 5"},
    {"TwoKeysMustBothHold", {{"flag", "1"}, {"other", "1"}}, ""},
    {"ConditionOnAKeyNoRecordHolds", {{"none", ""}}, "1 2 3 4 5 9"},
};

TEST(ParseFilters, QueryConditionsDropRecordsAtTheirEnd) {
  for (const ConditionCase& c : kConditionCases) {
    SCOPED_TRACE(c.name);
    DataFile file;
    for (auto [key, value] : c.conditions) file.add_condition(key, value);
    int rc = read_data_text(file, kFlags);
    std::string kept;
    for (const DataRecord& r : file.records()) kept += (kept.empty() ? "" : " ") + r.id;
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(rc, kept.empty() ? kMissing : 0);
    // One more than the number of spaces, or 0 when nothing was kept: "1 9" has one space and two
    // records.
    EXPECT_EQ(file.record_count(), static_cast<int>(std::count(kept.begin(), kept.end(), ' ')) + !kept.empty());
    EXPECT_EQ(file.highest_id(), 9);  // a dropped record still raised it
  }
}

TEST(ParseFilters, DroppedLastRecordLeavesTheHighestIdRaised) {
  DataFile file;
  file.add_condition("flag", "2");
  ASSERT_EQ(read_data_text(file, "object 12\nflag=1\nend\nobject 1\nflag=2\nend\nobject 4\nflag=2\nend\n"), 0);
  EXPECT_EQ(content(file), "[1] flag=2\n[4] flag=2\n");
  EXPECT_EQ(file.highest_id(), 12);
}

// Record 2 has flag=3 and would fail the condition in a whole read; asking for it by id returns it
// all the same.
TEST(ParseFilters, OneRecordReadIgnoresTheConditions) {
  DataFile file;
  file.add_condition("flag", "1");
  ASSERT_EQ(read_data_text(file, kFlags, "2"), 0);
  EXPECT_EQ(content(file), "[2] flag=3\n");
}

// The step acts on the current record, here the one just added, and returns 1 when it dropped it.
// With no wanted id set, no id is filtered out; once one is set, a record without an id is
// filtered out as well.
TEST(ParseFilters, ApplyQueryFilterStepUsedOutsideTheReader) {
  DataFile file;
  file.add_condition("k", "1");
  file.add_record("1");
  file.put("k", "2", true);
  EXPECT_EQ(file.apply_query_filter(), 1);
  EXPECT_TRUE(file.is_empty());
  EXPECT_TRUE(file.at_end());
  file.add_record("2");
  file.put("k", "1", true);
  EXPECT_EQ(file.apply_query_filter(), 0);
  EXPECT_TRUE(file.id_filtered_out("2", true) == false);
  file.set_wanted_id("2");
  EXPECT_FALSE(file.id_filtered_out("2", true));
  EXPECT_TRUE(file.id_filtered_out("3", true));
  EXPECT_TRUE(file.id_filtered_out("", false));
}

const std::string kDates =
    "object 5\ndate=20240101\nend\n"
    "object 2\nend\n"
    "object 3\ndate=20231231\nend\n"
    "object 1\ndate=20240101\nend\n"
    "object 4\ndate=\nend\n";

// Values alike in their first eight bytes order by the rest.
const std::string kLongValues =
    "object 1\nk=abcdefgh2\nend\nobject 2\nk=abcdefgh10\nend\nobject 3\nk=abcdefgh\nend\n"
    "object 4\nk=abcdefg\nend\nobject 5\nk=abcdefgi\nend\nobject 6\nk=abc\nend\n"
    "object 7\nk=\xE0\x40\nend\nobject 8\nk=abcdefgh1\nend\nobject 9\nk=abcdefgh10\nend\n";

TEST(ParseFilters, SortOnOneKeyEitherWay) {
  struct SortCase {
    const std::string* text;
    const char* key;
    const char* direction;
    const char* order;
  };
  // Ids break ties upwards in both directions: records 1 and 5 share a date and stay 1 5 under
  // "-1", as do 2 and 9 with abcdefgh10. Records 2 and 4, with a missing and an empty date, move
  // together from first to last.
  for (SortCase c : {SortCase{&kDates, "date", "1", "2 4 3 1 5"}, SortCase{&kDates, "date", "-1", "1 5 3 2 4"},
                     SortCase{&kLongValues, "k", "1", "6 4 3 8 2 9 1 5 7"},
                     SortCase{&kLongValues, "k", "-1", "7 5 1 2 9 8 3 4 6"}}) {
    DataFile file;
    ASSERT_EQ(read_data_text(file, *c.text), 0);
    file.add_sort_key(c.key, c.direction);
    ASSERT_EQ(file.sort_records(), 0);
    EXPECT_TRUE(file.is_sorted());
    EXPECT_EQ(sorted_ids(file), c.order) << c.key << " " << c.direction;
  }
}

// By unsigned bytes X (0x58) precedes x (0x78), which precedes 0x95; signed bytes would put record
// 2 first. Records 1 and 3 tie on `a`, and the descending `b` puts 2 before 1.
TEST(ParseFilters, LaterKeysBreakTiesAndBytesCompareUnsigned) {
  DataFile file;
  ASSERT_EQ(read_data_text(file,
                           "object 1\na=x\nb=2\nend\nobject 2\na=\x95\x5C\nb=1\nend\n"
                           "object 3\na=x\nb=1\nend\nobject 4\na=X\nend\n"),
            0);
  file.add_sort_key("a", "1");
  file.add_sort_key("b", "-1");
  ASSERT_EQ(file.sort_records(), 0);
  EXPECT_EQ(sorted_ids(file), "4 1 3 2");
}

TEST(ParseFilters, SortedWalkAndItsEnds) {
  DataFile one;
  ASSERT_EQ(read_data_text(one, "object 7\nk=1\nend\n"), 0);
  one.add_sort_key("k", "1");
  ASSERT_EQ(one.sort_records(), 0);
  ASSERT_EQ(one.sorted_order().size(), 1u);
  one.rewind_sorted();
  EXPECT_EQ(one.current_id(), 7);
  // Stepping off the last sorted record already reports kMissing, and repeating the step changes
  // nothing.
  EXPECT_EQ(one.next_sorted(), kMissing);
  EXPECT_TRUE(one.at_end());
  EXPECT_EQ(one.next_sorted(), kMissing);

  DataFile unsorted;
  ASSERT_EQ(read_data_text(unsorted, kDates), 0);
  EXPECT_EQ(unsorted.sort_records(), 0);  // no sort key: nothing sorted
  EXPECT_FALSE(unsorted.is_sorted());
  EXPECT_EQ(sorted_ids(unsorted), "5 2 3 1 4");
  unsorted.last_record();
  // In file order the step from the last record onto the end still returns 0; only the next one
  // gives kMissing.
  EXPECT_EQ(unsorted.next_sorted(), 0);  // the file order's rule
  EXPECT_EQ(unsorted.next_sorted(), kMissing);

  DataFile empty;
  empty.add_sort_key("k", "1");
  EXPECT_EQ(empty.sort_records(), 0);
  EXPECT_FALSE(empty.is_sorted());
}

TEST(ParseFilters, FreeFiltersClearsAllThreeLists) {
  DataFile file;
  file.add_field_filter("a", true);
  file.add_condition("b", "1");
  file.add_sort_key("c", "1");
  file.free_filters();
  EXPECT_TRUE(file.filters().fields.empty());
  EXPECT_TRUE(file.filters().conditions.empty());
  EXPECT_TRUE(file.filters().sort_keys.empty());
}

TEST_F(DataFileTest, WholeRewriteWritesTheSortedOrder) {
  DataFile file;
  ASSERT_EQ(load(file, "data", kDates), 0);
  file.add_sort_key("date", "1");
  ASSERT_EQ(file.sort_records(), 0);
  ASSERT_EQ(rewrite_data_file(file, RewriteMode::Whole), 0);
  EXPECT_EQ(get("data"),
            "object 2\r\nend\r\nobject 4\r\ndate=\r\nend\r\nobject 3\r\ndate=20231231\r\nend\r\n"
            "object 1\r\ndate=20240101\r\nend\r\nobject 5\r\ndate=20240101\r\nend\r\n");
  check_with_python("data", true);
  // A record added after sorting is not lost by the next whole rewrite.
  file.add_record("6");
  // Six records are expected back: the five sorted ones and the one added since.
  ASSERT_EQ(rewrite_data_file(file, RewriteMode::Whole), 0);
  DataFile reread;
  ASSERT_EQ(read_data_text(reread, get("data")), 0);
  EXPECT_EQ(reread.record_count(), 6);
}

// Records are first put in id order; Python's sort is stable, also with reverse=True, so equal
// values keep ascending ids in both directions, as the C++ tie rule demands. Missing and empty
// values are set apart and joined at the front or the back.
constexpr std::string_view kReferenceSort = R"PY(
import importlib.util, sys
spec = importlib.util.spec_from_file_location('datafile', sys.argv[1])
datafile = importlib.util.module_from_spec(spec)
spec.loader.exec_module(datafile)
def records(path):
    return datafile.read(open(path, 'rb').read())
def value(r):
    return next((v for k, v in r['fields'] if k == b'v'), b'')
recs = sorted(records(sys.argv[2]), key=lambda r: int(r['id']))
present = [r for r in recs if value(r)]
missing = [r for r in recs if not value(r)]
if sys.argv[4] == '1':
    expected = missing + sorted(present, key=value)
else:
    expected = sorted(present, key=value, reverse=True) + missing
got = [r['id'] for r in records(sys.argv[3])]
want = [r['id'] for r in expected]
if got != want:
    i = next(i for i in range(len(want)) if got[i] != want[i])
    print('differs at', i, 'C++', got[i - 2:i + 3], 'reference', want[i - 2:i + 3])
    sys.exit(1)
)PY";

// 1,000 records of random Shift_JIS values (some empty or missing), sorted
// on one key, against a byte-order sort in Python.
TEST_F(DataFileTest, ThousandRecordSortMatchesAReferenceSort) {
  TLV_NEED_DATAFILE_TOOL();
  testsupport::Cp932Generator gen(20240601);
  std::vector<int> ids(1000);
  std::iota(ids.begin(), ids.end(), 1);
  // Shuffled so that file order differs from id order; otherwise ties left in file order would
  // pass unnoticed.
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  std::string text;
  for (int id : ids) {
    text += "object " + std::to_string(id) + "\r\n";
    // Kind 0 writes an empty value and kind 1 no v line at all; 2 to 4 take the short text, higher
    // ones the longer.
    std::size_t kind = gen.pick(10);
    if (kind == 0) {
      text += "v=\r\n";
    } else if (kind != 1) {
      // Few distinct short values, so that ties go to the ids.
      text += "v=" + (kind < 5 ? gen.text(1) : gen.text(6)) + "\r\n";
    }
    text += "end\r\n";
  }
  put("input", text);
  write_text(dir_.file("sort.py"), kReferenceSort);
  for (const char* direction : {"1", "-1"}) {
    SCOPED_TRACE(direction);
    DataFile file;
    // Loaded afresh for each direction, because the rewrite replaces the file with its sorted
    // form.
    ASSERT_EQ(load(file, "sorted", text), 0);
    file.add_sort_key("v", direction);
    ASSERT_EQ(file.sort_records(), 0);
    ASSERT_EQ(rewrite_data_file(file, RewriteMode::Whole), 0);
    std::string output;
    EXPECT_EQ(run_python(dir_, dir_.file("sort.py") + " " + datafile_tool() + " " + path("input") + " " +
                                   path("sorted") + " " + direction,
                         output),
              0)
        << output;
  }
}

}  // namespace
}  // namespace tlv::datafile_test
