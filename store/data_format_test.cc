#include "store/data_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_file_test_support.h"
#include "store/data_record_test_support.h"
#include "store/field_value.h"

namespace tlv::datafile_test {
namespace {

using platform::testing::Op;

std::string canonical_of(const DataFile& file) {
  std::string out;
  for (const DataRecord& r : file.records()) EXPECT_EQ(format_record(out, r), 0);
  return out;
}

DataRecord& record(DataFile& file, std::string_view id) {
  EXPECT_GT(file.find_record(id, 0), 0) << id;
  return *file.current();
}

// --- Reading and the canonical form ----------------------------------------------------

TEST_F(DataFileTest, CanonicalFixtureRewritesByteIdentical) {
  DataFile file;
  ASSERT_EQ(load(file, "data", kCanonical), 0);
  EXPECT_EQ(content(file),
            "[3] Name=\x95\x5C\x83\x5C memo=a=b=c note=line1\\nline2 \x83\x5C\\n\\tindented empty= "
            "{attach: file1.txt \x95\x5C.doc}\n"
            "[9] title=\xB1\xB2 \x82\xA0 {: 7}\n"
            "[5]\n"
            "[1] _lastid=12 _item=3 _item=9 _item=5\n");
  EXPECT_EQ(file.highest_id(), 9);
  EXPECT_EQ(file.current_id(), 3);
  EXPECT_EQ(canonical_of(file), kCanonical);
  ASSERT_EQ(rewrite_data_file(file, RewriteMode::Whole), 0);
  EXPECT_EQ(get("data"), kCanonical);
  check_with_python("data", true);
}

TEST_F(DataFileTest, LfVariantReadsTheSameRecordsAndRewritesCanonical) {
  DataFile canonical;
  DataFile variant;
  ASSERT_EQ(load(canonical, "canonical", kCanonical), 0);
  ASSERT_EQ(load(variant, "variant", kLfVariant), 0);
  EXPECT_EQ(content(variant), content(canonical));
  DataFile from_memory;
  ASSERT_EQ(read_data_text(from_memory, kLfVariant), 0);
  EXPECT_EQ(content(from_memory), content(canonical));
  check_with_python("variant");
  ASSERT_EQ(rewrite_data_file(variant, RewriteMode::Whole), 0);
  EXPECT_EQ(get("variant"), kCanonical);
}

TEST(DataFormatWriter, LineFeedsBecomeContinuationLinesAndCrsAreLeftOut) {
  std::string out;
  ASSERT_EQ(format_field(out, "k", "a\nb\nc"), 0);
  EXPECT_EQ(out, "k=a\r\n\tb\r\n\tc\r\n");
  out.clear();
  ASSERT_EQ(format_field(out, "k", "x\r\ny\rz\n\tw"), 0);
  EXPECT_EQ(out, "k=x\r\n\tyz\r\n\t\tw\r\n");
  out.clear();
  ASSERT_EQ(format_field(out, "empty", ""), 0);
  EXPECT_EQ(out, "empty=\r\n");

  DataFile file;
  ASSERT_EQ(read_data_text(file, "object 1\r\nk=a\r\n\tb\r\n\tc\r\n\t\ttab\r\nend\r\n"), 0);
  EXPECT_EQ(field_text(file, "k"), "a\nb\nc\n\ttab");
}

TEST(DataFormatWriter, RecordLinesAndSubObjects) {
  std::string out;
  ASSERT_EQ(format_object_line(out, "12"), 0);
  DataSubObject sub{"", {{"7", false}, {"8", true}, {"9", false}}};
  ASSERT_EQ(format_sub_object(out, sub), 0);
  ASSERT_EQ(format_end_line(out), 0);
  EXPECT_EQ(out, "object 12\r\nobject \r\n_item=7\r\n_item=9\r\nend\r\nend\r\n");
  DataRecord r;
  r.id = "4";
  r.fields() = {{"a", "1", false}, {"gone", "", true}};
  out.clear();
  ASSERT_EQ(format_record(out, r, "44"), 0);
  EXPECT_EQ(out, "object 44\r\na=1\r\nend\r\n");
}

struct ReadCase {
  const char* name;
  std::string text;
  const char* want_id;
  int rc;
  const char* records;  // content() of what was read
};

const ReadCase kReadCases[] = {
    {"SeveralEqualsStayInTheValue", "object 1\nk=a=b=\nend\n", "", 0, "[1] k=a=b=\n"},
    {"LineWithoutEqualsHasEmptyValue", "object 1\nflag\nend\n", "", 0, "[1] flag=\n"},
    {"RepeatedKeyGivesTwoFields", "object 1\nk=1\nk=2\nend\n", "", 0, "[1] k=1 k=2\n"},
    {"ContinuationKeepsAFurtherTab", "object 1\nk=a\n\t\tb\nend\n", "", 0, "[1] k=a\\n\\tb\n"},
    {"TabLineBeforeAnyFieldIsAFieldLine", "object 1\n\tk=v\n\tw\nend\n", "", 0, "[1] \\tk=v\\nw\n"},
    {"ContinuationInsideSubObjectExtendsTheLastField", "object 1\nk=a\nobject l\n\tb\nend\nend\n", "",
     0, "[1] k=a\\nb {l:}\n"},
    {"RecordWithoutEndIsRead", "object 1\nk=v\n", "", 0, "[1] k=v\n"},
    {"FinalLineWithoutLfIsNotRead", "object 1\nk=v\nj=w", "", 0, "[1] k=v\n"},
    {"EmptyFile", "", "", kMissing, ""},
    {"FileWithoutObjectLine", "k=v\nend\nobjects 2\nend\nobject\t3\nend\n", "", kMissing, ""},
    {"ObjectLineWithoutIdIsRecordOne", "object\nk=v\nend\n", "", 0, "[1] k=v\n"},
    {"OneRecordReadForOnePassesOverObjectWithoutId", "object\nk=v\nend\n", "1", kMissing, ""},
    {"WordsAfterTheIdAreIgnored", "object 4 more words\nend\n", "", 0, "[4]\n"},
    {"ItemLinesTakeTheTextAfterTheFirstEquals", "object 1\nobject l\nx=7\nnokey\ny=a=b\nend\nend\n", "",
     0, "[1] {l: 7  a=b}\n"},
    {"EndFollowedByTextClosesAndLaterLinesAreOutside",
     "object 1\nk=v\nend of record\nk2=x\nend\nobject 2\nend\n", "", 0, "[1] k=v\n[2]\n"},
    {"EndGluedToTextIsAField", "object 1\nendx\nend=1\nend\n", "", 0, "[1] endx= end=1\n"},
    {"CrInsideALineStays", "object 1\nk=a\rb\r\r\nend\n", "", 0, "[1] k=a\\rb\\r\n"},
    {"SecondObjectLineOpensAnotherSubObject", "object 1\nobject a\nobject b\n_item=1\nend\nend\n", "",
     0, "[1] {a:} {b: 1}\n"},
    {"OneRecordReadKeepsOnlyThatRecord", "object 3\nend\nobject 7\nk=v\nend\nobject 9\nend\n", "7", 0,
     "[7] k=v\n"},
    {"OneRecordReadOfMissingId", "object 3\nend\nobject 7\nend\n", "8", kMissing, ""},
};

TEST_F(DataFileTest, ReaderEdgeCases) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    DataFile file;
    EXPECT_EQ(load(file, "case", c.text, c.want_id), c.rc);
    EXPECT_EQ(content(file), c.records);
    DataFile memory;
    EXPECT_EQ(read_data_text(memory, c.text, c.want_id), c.rc);
    EXPECT_EQ(content(memory), c.records);
    if (*c.want_id == '\0') check_with_python("case");
  }
}

TEST_F(DataFileTest, OffsetsPointAtTheObjectLineAndPastTheEndLine) {
  const std::string text = "junk\n   object 1\r\nk=v\r\n end\r\n\nobject 2\nk=w\n";
  DataFile file;
  ASSERT_EQ(load(file, "data", text), 0);
  const DataRecord& one = record(file, "1");
  EXPECT_EQ(one.start, 8);
  EXPECT_EQ(one.end, static_cast<std::int64_t>(text.find("\n\nobject 2")) + 1);
  const DataRecord& two = record(file, "2");
  EXPECT_EQ(two.start, static_cast<std::int64_t>(text.find("object 2")));
  EXPECT_EQ(two.end, static_cast<std::int64_t>(text.size()));
  check_with_python("data");
}

TEST_F(DataFileTest, OneRecordReadStopsAfterItsRecord) {
  DataFile file;
  ASSERT_EQ(load(file, "data", kCanonical, "9"), 0);
  EXPECT_EQ(content(file), "[9] title=\xB1\xB2 \x82\xA0 {: 7}\n");
  EXPECT_EQ(file.current_id(), 9);
  EXPECT_EQ(file.highest_id(), 9);  // record 3 before it counts
  DataFile first;
  ASSERT_EQ(load(first, "other", kCanonical, "3"), 0);
  EXPECT_EQ(first.highest_id(), 3);  // the records after it are never read
}

TEST_F(DataFileTest, ReadsAppendAfterTheRecordsAlreadyHeld) {
  DataFile file;
  ASSERT_EQ(load(file, "a", "object 4\nend\n"), 0);
  file.rewind();
  put("b", "object 2\nend\nobject 6\nend\n");
  platform::File second;
  ASSERT_EQ(platform::open_file(path("b"), platform::Share::R, platform::Disposition::OpenExisting, second),
            platform::Err::None);
  file.set_handle(std::move(second));
  ASSERT_EQ(read_data_file(file), 0);
  EXPECT_EQ(content(file), "[4]\n[2]\n[6]\n");
  EXPECT_EQ(file.highest_id(), 6);
}

// A Shift_JIS value read across the reader's block boundary at every offset,
// and a file cut at every byte of such a line: the value always reads whole
// (or, cut before its LF, not at all), never split inside a character.
TEST_F(DataFileTest, ShiftJisValuesSurviveEveryBlockBoundaryAndEveryCut) {
  const std::string value = "\x95\x5C\x83\x5C\xB1\x82\xA0\x8A\xBF\xE0\x40";
  const std::string line = "k=" + value + "\r\n\t" + value + "\r\n";
  for (std::size_t shift = 0; shift <= line.size(); ++shift) {
    std::string pad = "object 1\r\npad=" + std::string(kDataBlockSize - 16 - shift, 'p') + "\r\n";
    DataFile file;
    ASSERT_EQ(load(file, "block", pad + line + "end\r\n"), 0);
    EXPECT_EQ(field_text(file, "k"), value + "\n" + value) << "shift " << shift;
  }
  const std::string text = "object 1\r\n" + line + "end\r\n";
  for (std::size_t cut = 10; cut <= text.size(); ++cut) {
    DataFile file;
    ASSERT_EQ(load(file, "cut", text.substr(0, cut)), 0);
    std::string got = field_text(file, "k");
    EXPECT_TRUE(got.empty() || got == value || got == value + "\n" + value) << "cut " << cut << ": " << got;
  }
}

TEST_F(DataFileTest, InjectedReadErrorFailsTheParseAndLeavesTheFile) {
  std::string big = kCanonical;
  while (big.size() < 3 * kDataBlockSize) big += "object 8\r\nk=" + std::string(100, 'x') + "\r\nend\r\n";
  // The read of the bytes, then the one that finds the end.
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    DataFile file;
    put("data", big);
    open(file, "data");
    platform::testing::fail_nth(Op::Read, nth);
    EXPECT_EQ(read_data_file(file), kReadFailed);
    platform::testing::reset_faults();
    EXPECT_EQ(get("data"), big);
    if (nth > 1) {
      EXPECT_FALSE(file.is_empty());  // what was read so far stays
    }
  }
}

TEST_F(DataFileTest, UnpositionableFileGivesMinus103) {
  DataFile file;
  EXPECT_EQ(read_data_file(file), kSeekFailed);  // no handle
}

// --- Writing back ----------------------------------------------------------------------

TEST_F(DataFileTest, InPlaceGrowthMovesOnlyTheBytesAfterTheRecord) {
  DataFile file;
  ASSERT_EQ(load(file, "data", kCanonical), 0);
  const DataRecord& nine = record(file, "9");
  const std::size_t start = static_cast<std::size_t>(nine.start);
  const std::size_t end = static_cast<std::size_t>(nine.end);
  ASSERT_EQ(file.put("pad", "1234", true), 0);  // "pad=1234\r\n": 10 bytes
  ASSERT_EQ(rewrite_data_file(file, RewriteMode::InPlace, "9"), 0);
  const std::string now = get("data");
  ASSERT_EQ(now.size(), kCanonical.size() + 10);
  EXPECT_EQ(now.substr(0, start), kCanonical.substr(0, start));
  EXPECT_EQ(now.substr(end + 10), kCanonical.substr(end));
  EXPECT_EQ(now.substr(start, end + 10 - start),
            "object 9\r\ntitle=\xB1\xB2 \x82\xA0\r\npad=1234\r\nobject \r\n_item=7\r\nend\r\nend\r\n");
  check_with_python("data", true);
}

TEST_F(DataFileTest, InPlaceDeleteRemovesExactlyTheRecordsBytes) {
  DataFile file;
  ASSERT_EQ(load(file, "data", kCanonical), 0);
  const DataRecord& nine = record(file, "9");
  const std::string expected =
      kCanonical.substr(0, static_cast<std::size_t>(nine.start)) + kCanonical.substr(static_cast<std::size_t>(nine.end));
  ASSERT_EQ(file.mark_record_deleted(9), 0);
  ASSERT_EQ(rewrite_data_file(file, RewriteMode::InPlace, "9"), 0);
  EXPECT_EQ(get("data"), expected);
  ASSERT_EQ(rewrite_data_file(file, RewriteMode::InPlace, "9"), 0);  // already gone
  EXPECT_EQ(get("data"), expected);
  check_with_python("data");
}

// The changes a test applies within one open, or each in an open of its own.
struct Change {
  const char* id;
  std::function<void(DataFile&)> apply;
  RewriteMode mode;
};

class RewriteSequenceTest : public DataFileTest {
 protected:
  std::string one_open(const std::vector<Change>& changes) {
    DataFile file;
    EXPECT_EQ(load(file, "one", kCanonical), 0);
    for (const Change& c : changes) {
      c.apply(file);
      EXPECT_EQ(rewrite_data_file(file, c.mode, c.id), 0) << c.id;
    }
    return get("one");
  }
  std::string separate_opens(const std::vector<Change>& changes) {
    put("sep", kCanonical);
    for (const Change& c : changes) {
      DataFile file;
      open(file, "sep");
      EXPECT_EQ(read_data_file(file), 0);
      c.apply(file);
      EXPECT_EQ(rewrite_data_file(file, c.mode, c.id), 0) << c.id;
    }
    return get("sep");
  }
};

const Change kGrowThree{"3", [](DataFile& f) {
                          record(f, "3");
                          f.put("memo", "a much longer memo\nover two lines", true);
                        },
                        RewriteMode::InPlace};
const Change kShrinkIndex{"1", [](DataFile& f) {
                           record(f, "1");
                           f.delete_item(2, true, true);
                         },
                         RewriteMode::InPlace};
const Change kDeleteNine{"9", [](DataFile& f) { f.mark_record_deleted(9); }, RewriteMode::InPlace};
const Change kAppendTen{"10", [](DataFile& f) {
                          f.last_record();
                          f.add_record("10");
                          f.put("k", "v", true);
                        },
                        RewriteMode::Append};

TEST_F(RewriteSequenceTest, InPlaceRewritesInEitherOrderMatchSeparateOpens) {
  const std::vector<std::vector<Change>> sequences = {
      {kGrowThree, kShrinkIndex},  {kShrinkIndex, kGrowThree}, {kDeleteNine, kGrowThree},
      {kGrowThree, kDeleteNine},  {kAppendTen, kGrowThree},  {kGrowThree, kAppendTen, kShrinkIndex},
      {kShrinkIndex, kAppendTen, kDeleteNine, kGrowThree},
  };
  for (const auto& seq : sequences) {
    std::string together = one_open(seq);
    EXPECT_EQ(show(together), show(separate_opens(seq)));
    check_with_python("one", true);
  }
}

// Random files (LF or CR LF, blank and junk lines, a last record without
// "end", an unterminated last line) and random sequences of in-place
// changes, deletions and appends: one open gives the file that separate
// opens give, and the offsets it keeps are those a new reading finds.
class RandomRewriteTest : public DataFileTest {
 protected:
  struct Op {
    enum Kind { Grow, Shrink, Delete, Append, Whole } kind;
    int id;
  };

  std::string random_file(std::mt19937& rng, int& records) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::string eol = pick(2) ? "\r\n" : "\n";
    static const char* const kJunk[] = {"", "  ", "note x", "end"};
    static const char* const kKeys[] = {"a", "memo", "_item", "subject"};
    static const char* const kTails[] = {"end", "end\r", "x=1", "object 99", "  ", "note", "\tcont"};
    std::string text;
    records = pick(5);
    for (int id = 1; id <= records; ++id) {
      if (pick(3) == 0) text += std::string(kJunk[pick(4)]) + eol;
      text += std::string(pick(2), ' ') + "object " + std::to_string(id) + eol;
      for (int f = pick(4); f > 0; --f) {
        text += std::string(kKeys[pick(4)]) + "=v" + std::to_string(pick(100));
        if (pick(4) == 0) text += eol + "\tmore \x95\x5C";
        text += eol;
      }
      if (pick(3) == 0) text += "object s" + eol + "_item=" + std::to_string(pick(9)) + eol + "end" + eol;
      if (id < records || pick(3) != 0) text += "end" + eol;
    }
    if (pick(2) == 0) text += kTails[pick(7)];
    return text;
  }

  static int apply(DataFile& file, const Op& op) {
    std::string id = std::to_string(op.id);
    if (op.kind == Op::Append) {
      file.last_record();
      file.add_record(id);
      file.put("new", "n" + id, true);
      return rewrite_data_file(file, RewriteMode::Append, id);
    }
    if (file.find_record(id, 0) <= 0) return kMissing;
    if (op.kind == Op::Whole) {
      file.put("whole", "w", true);
      return rewrite_data_file(file, RewriteMode::Whole);
    }
    if (op.kind == Op::Grow) {
      file.put("memo", "grown\nover lines " + id, true);
    } else if (op.kind == Op::Shrink) {
      // Removed, not left out: a left-out field keeps its place for a later
      // put within the same open, which a new reading would not know.
      file.current()->fields().clear();
      file.current()->subs().clear();
    } else {
      file.current()->deleted = true;
    }
    return rewrite_data_file(file, RewriteMode::InPlace, id);
  }
};

TEST_F(RandomRewriteTest, OneOpenMatchesSeparateOpensAndANewReading) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    int records = 0;
    const std::string text = random_file(rng, records);
    // Some rounds read only one record, as an update of one record does.
    const std::string only = records > 0 && rng() % 3 == 0 ? std::to_string(1 + rng() % records) : "";
    std::vector<Op> ops;
    std::vector<int> live;
    for (int id = 1; id <= records; ++id) {
      if (only.empty() || std::to_string(id) == only) live.push_back(id);
    }
    int next_id = 100;
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
      // A whole rewrite after a one-record read would keep only that record.
      Op::Kind kind = live.empty() ? Op::Append : static_cast<Op::Kind>(rng() % (only.empty() ? 5 : 4));
      if (kind == Op::Append) {
        ops.push_back({kind, next_id});
        if (only.empty()) live.push_back(next_id);  // a later one-record read would not have it
        ++next_id;
        continue;
      }
      std::size_t at = rng() % live.size();
      ops.push_back({kind, live[at]});
      if (kind == Op::Delete) live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::string plan;
    for (const Op& op : ops) plan += " " + std::to_string(op.kind) + ":" + std::to_string(op.id);
    SCOPED_TRACE("round " + std::to_string(round) + ":" + plan + " reading " + only + " on " + show(text));

    DataFile one;
    int rc = load(one, "one", text, only);
    ASSERT_TRUE(rc == 0 || rc == kMissing);
    for (const Op& op : ops) ASSERT_EQ(apply(one, op), 0) << op.kind << " " << op.id;
    put("sep", text);
    for (const Op& op : ops) {
      DataFile file;
      open(file, "sep");
      rc = read_data_file(file, only);
      ASSERT_TRUE(rc == 0 || rc == kMissing);
      ASSERT_EQ(apply(file, op), 0) << op.kind << " " << op.id;
    }
    const std::string result = get("one");
    ASSERT_EQ(show(result), show(get("sep")));
    if (!only.empty()) continue;  // the reading below would find the records not read

    DataFile reread;
    rc = read_data_text(reread, result);
    ASSERT_TRUE(rc == 0 || rc == kMissing);
    std::vector<const DataRecord*> kept;
    for (const DataRecord& r : one.records()) {
      if (!r.deleted) kept.push_back(&r);
    }
    ASSERT_EQ(kept.size(), reread.records().size());
    auto it = reread.records().begin();
    for (const DataRecord* r : kept) {
      std::string mine;
      std::string fresh;
      format_record(mine, *r);
      format_record(fresh, *it);
      EXPECT_EQ(show(mine), show(fresh));
      EXPECT_EQ(r->start, it->start) << r->id;
      EXPECT_EQ(r->end, it->end) << r->id;
      ++it;
    }
    if (round % 10 == 0) check_with_python("one");
  }
}

TEST_F(DataFileTest, WholeRewriteThenInPlaceInTheSameOpen) {
  DataFile file;
  ASSERT_EQ(load(file, "data", kLfVariant), 0);
  ASSERT_EQ(rewrite_data_file(file, RewriteMode::Whole), 0);
  record(file, "5");
  file.put("x", "1", true);
  ASSERT_EQ(rewrite_data_file(file, RewriteMode::InPlace, "5"), 0);
  DataFile expected;
  ASSERT_EQ(read_data_text(expected, kCanonical), 0);
  record(expected, "5");
  expected.put("x", "1", true);
  EXPECT_EQ(show(get("data")), show(canonical_of(expected)));
  check_with_python("data", true);
}

TEST_F(DataFileTest, InPlaceOfARecordNewToTheFileGoesAfterItsPredecessor) {
  DataFile file;
  ASSERT_EQ(load(file, "data", "object 1\r\nend\r\nobject 2\r\nend\r\n"), 0);
  file.rewind();
  file.add_record("7");
  file.put("k", "v", true);
  ASSERT_EQ(rewrite_data_file(file, RewriteMode::InPlace, "7"), 0);
  EXPECT_EQ(get("data"), "object 1\r\nend\r\nobject 7\r\nk=v\r\nend\r\nobject 2\r\nend\r\n");
  check_with_python("data", true);
  DataFile empty;
  ASSERT_EQ(load(empty, "empty", ""), kMissing);
  empty.put("k", "v", true);  // record "1" of a single-record file
  ASSERT_EQ(rewrite_data_file(empty, RewriteMode::InPlace, "1"), 0);
  EXPECT_EQ(get("empty"), "object 1\r\nk=v\r\nend\r\n");
  check_with_python("empty", true);
}

struct AppendCase {
  const char* name;
  std::string before;
  std::string after;  // "" + the new record + ...
};

const std::string kNewRecord = "object 10\r\nk=v\r\nend\r\n";

const AppendCase kAppendCases[] = {
    {"CleanFile", kCanonical, kCanonical + kNewRecord},
    {"EmptyFile", "", kNewRecord},
    {"LastEndLineWithoutLf", "object 1\r\nk=v\r\nend", "object 1\r\nk=v\r\nend\r\n" + kNewRecord},
    {"LastEndLineCutBetweenCrAndLf", "object 1\r\nend\r", "object 1\r\nend\r\n" + kNewRecord},
    {"LastRecordWithoutEnd", "object 1\r\nk=v\r\n", "object 1\r\nk=v\r\nend\r\n" + kNewRecord},
    {"OpenSubObject", "object 1\r\nobject l\r\n_item=1\r\n", "object 1\r\nobject l\r\n_item=1\r\nend\r\nend\r\n" + kNewRecord},
    {"SubObjectClosedByTheOpenLine", "object 1\r\nobject l\r\nend", "object 1\r\nobject l\r\nend\r\nend\r\n" + kNewRecord},
    {"BlankOpenLineInARecord", "object 1\n  ", "object 1\n  \r\nend\r\n" + kNewRecord},
    {"NoteOutsideRecords", "object 1\r\nend\r\nnote", "object 1\r\nend\r\nnote\r\n" + kNewRecord},
    {"PartialFieldLineStaysUnread", "object 1\r\nk=v\r\nj=w", "object 1\r\nk=v\r\nend\r\n" + kNewRecord + "j=w"},
    {"PartialObjectLineStaysUnread", "object 1\r\nend\r\nobject 7", "object 1\r\nend\r\n" + kNewRecord + "object 7"},
};

TEST_F(DataFileTest, AppendClosesWhatTheFileLeftOpenAndKeepsTheRecordsAsRead) {
  for (const AppendCase& c : kAppendCases) {
    SCOPED_TRACE(c.name);
    DataFile file;
    int rc = load(file, "data", c.before);
    ASSERT_TRUE(rc == 0 || rc == kMissing);
    const std::string before = content(file);
    file.last_record();
    ASSERT_EQ(file.add_record("10"), 0);
    ASSERT_EQ(file.put("k", "v", true), 0);
    ASSERT_EQ(rewrite_data_file(file, RewriteMode::Append, "10"), 0);
    EXPECT_EQ(show(get("data")), show(c.after));
    DataFile reread;
    ASSERT_EQ(read_data_text(reread, get("data")), 0);
    EXPECT_EQ(content(reread), before + "[10] k=v\n");
    // The offsets kept in memory are those a new reading finds.
    for (const DataRecord& r : reread.records()) {
      const DataRecord& mine = record(file, r.id);
      EXPECT_EQ(mine.start, r.start) << r.id;
      EXPECT_EQ(mine.end, r.end) << r.id;
    }
    check_with_python("data");
  }
}

TEST_F(DataFileTest, AppendAfterAOneRecordReadLearnsTheRestOfTheFile) {
  const std::string text = "object 3\r\nend\r\nobject 4\r\nobject l\r\n_item=1\r\n";
  DataFile file;
  ASSERT_EQ(load(file, "data", text, "3"), 0);
  file.add_record("5");
  ASSERT_EQ(rewrite_data_file(file, RewriteMode::Append, "5"), 0);
  EXPECT_EQ(show(get("data")), show(text + "end\r\nend\r\nobject 5\r\nend\r\n"));
  check_with_python("data", true);
}

TEST_F(DataFileTest, WholeRewriteLeavesOutDeletedAndDroppedRecords) {
  DataFile file;
  ASSERT_EQ(load(file, "data", kCanonical + "junk after\r\n"), 0);
  file.mark_record_deleted(9);
  file.rewind();
  int asked = 0;
  ASSERT_EQ(rewrite_data_file(file, RewriteMode::Whole, {},
                              [&](DataFile& f) {
                                ++asked;
                                return f.current_id() == 1;
                              }),
            0);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(file.current_id(), 3);  // the cursor is where it was
  DataFile expected;
  ASSERT_EQ(read_data_text(expected, kCanonical), 0);
  std::string bytes;
  for (const char* id : {"3", "5"}) format_record(bytes, record(expected, id));
  EXPECT_EQ(get("data"), bytes);
  EXPECT_FALSE(record(file, "9").in_file());
  check_with_python("data", true);
}

TEST_F(DataFileTest, RewriteCodes) {
  DataFile empty;
  ASSERT_EQ(load(empty, "empty", ""), kMissing);
  EXPECT_EQ(rewrite_data_file(empty, RewriteMode::Whole), kMissing);
  DataFile file;
  ASSERT_EQ(load(file, "data", kCanonical), 0);
  EXPECT_EQ(rewrite_data_file(file, RewriteMode::InPlace, "9"), kCannotWriteItself);  // 3 is current
  file.last_record();
  file.next_record();
  EXPECT_EQ(rewrite_data_file(file, RewriteMode::InPlace, "9"), kCannotWriteItself);
  EXPECT_EQ(rewrite_data_file(file, RewriteMode::Append, "9"), kNoCurrentRecord);
  EXPECT_EQ(get("data"), kCanonical);
}

TEST_F(DataFileTest, WriteAndReadErrorsOfTheRewrite) {
  struct Fault {
    Op op;
    int nth;
    RewriteMode mode;
    int rc;
  };
  for (Fault f : {Fault{Op::Write, 1, RewriteMode::Whole, kWriteFailed}, Fault{Op::Seek, 1, RewriteMode::Whole, kSeekFailed},
                  Fault{Op::Truncate, 1, RewriteMode::Whole, kTruncateFailed}, Fault{Op::Read, 1, RewriteMode::InPlace, kReadFailed},
                  Fault{Op::Write, 1, RewriteMode::InPlace, kWriteFailed}}) {
    DataFile file;
    ASSERT_EQ(load(file, "data", kCanonical), 0);
    record(file, "3").fields()[0].value += " longer";
    platform::testing::fail_nth(f.op, f.nth);
    EXPECT_EQ(rewrite_data_file(file, f.mode, "3"), f.rc);
    platform::testing::reset_faults();
  }
}

// --- Refused texts ----------------------------------------------------------------------

TEST(DataFormatWriter, RefusesTextsThatWouldForgeLines) {
  std::string out;
  for (std::string_view id : {"1\n", "a\nobject 2", "1 2"}) EXPECT_EQ(format_object_line(out, id), kNotAllowed);
  for (std::string_view key : {"a=b", "a\nb", " k", "\tk", "object", "objectid", "end x", "end "}) {
    EXPECT_EQ(format_field(out, key, "v"), kNotAllowed) << show(key);
  }
  EXPECT_EQ(format_sub_object(out, DataSubObject{"a\nb", {}}), kNotAllowed);
  EXPECT_EQ(format_sub_object(out, DataSubObject{"a b", {}}), kNotAllowed);
  EXPECT_EQ(format_sub_object(out, DataSubObject{"a", {{"1\r\nend", false}}}), kNotAllowed);
  EXPECT_EQ(format_sub_object(out, DataSubObject{"a", {{"1\r\nend", true}}}), 0);  // deleted: not written
  DataRecord r;
  r.id = "1";
  r.fields() = {{"bad=key", "v", true}};  // left out: not written
  EXPECT_EQ(format_record(out, r), 0);
  r.fields()[0].left_out = false;
  std::string before = out;
  EXPECT_EQ(format_record(out, r), kNotAllowed);
  EXPECT_EQ(out, before);
}

// The lines the writer would write for a record, unchecked (plain values).
std::string raw_lines(const DataRecord& r) {
  std::string out = "object " + r.id + "\r\n";
  for (const DataField& f : r.fields()) out += f.key + "=" + f.value + "\r\n";
  for (const DataSubObject& sub : r.subs()) {
    out += "object " + sub.name + "\r\n";
    for (const DataItem& item : sub.items) out += "_item=" + item.value + "\r\n";
    out += "end\r\n";
  }
  return out + "end\r\n";
}

bool reads_back(const DataRecord& r, const std::string& bytes) {
  DataFile back;
  // A record before it, so that an "object" line without an id is not record "1" by chance.
  if (read_data_text(back, "object x\r\nend\r\n" + bytes) != 0 || back.records().size() != 2) return false;
  return same_content(r, back.records().back());
}

// The writer refuses a text exactly when the reader would not read it back
// as itself: each text as an id, a sub-object name, an item, and a key in
// first and in second place.
TEST(DataFormatWriter, RefusesExactlyWhatTheReaderCannotReadBack) {
  const std::string_view texts[] = {"a", "a\r", "\ra", "a\rb", "a\nb", "a=b", " k", "k ", "k y", "\tk",
                                    "object", "objectid", "end", "end x", "end ", "endx", "_item",
                                    "\x95\x5C", "\t", "\r", "\tend x"};
  enum Place { Id, Name, Item, FirstKey, SecondKey };
  for (std::string_view text : texts) {
    for (Place place : {Id, Name, Item, FirstKey, SecondKey}) {
      DataRecord r;
      r.id = place == Id ? std::string(text) : "7";
      if (place == FirstKey) r.fields().push_back({std::string(text), "v", false});
      r.fields().push_back({"k", "v", false});
      if (place == SecondKey) r.fields().push_back({std::string(text), "w", false});
      if (place == Name || place == Item) {
        r.subs().push_back({place == Name ? std::string(text) : "s", {}});
        r.subs().back().items.push_back({place == Item ? std::string(text) : "1", false});
      }
      std::string bytes;
      int rc = format_record(bytes, r);
      bool back = reads_back(r, raw_lines(r));
      EXPECT_EQ(rc, back ? 0 : kNotAllowed) << show(text) << " as " << place;
      if (rc == 0) {
        EXPECT_EQ(show(bytes), show(raw_lines(r)));
      }
    }
  }
}

TEST_F(DataFileTest, RefusedTextWritesNothingToTheFile) {
  for (RewriteMode mode : {RewriteMode::Whole, RewriteMode::InPlace, RewriteMode::Append}) {
    DataFile file;
    ASSERT_EQ(load(file, "data", kCanonical), 0);
    record(file, "5");
    file.put("x", "1", true);
    file.current()->fields().back().key = "x\r\nend\r\nobject 99";
    EXPECT_EQ(rewrite_data_file(file, mode, "5"), kNotAllowed);
    EXPECT_EQ(get("data"), kCanonical);
  }
}

// --- Records written back as they were read -------------------------------------------

// A whole rewrite copies a record unchanged since the read from its bytes when
// the writer would give exactly those bytes; the file must be the one that
// formatting every record gives.
class BytesAsReadTest : public DataFileTest {
 protected:
  struct Result {
    std::string file;  // the rewrite's code, then the file's bytes
    int clean = 0;     // records written as read
  };
  // `input` read whole, changed, rewritten whole; with `formatted`, every
  // record counts as changed.
  Result rewrite(std::string_view input, const std::function<void(DataFile&)>& change, bool formatted,
                 FieldReading fields = FieldReading::AtOnce) {
    const std::string name = formatted ? "formatted" : "as_read";
    DataFile file;
    load(file, name, input, {}, fields);
    if (change) change(file);
    Result out;
    for (DataRecord& r : file.records()) {
      if (formatted) r.mark_changed();
      out.clean += std::as_const(r).clean_bytes().empty() ? 0 : 1;
    }
    const int rc = rewrite_data_file(file, RewriteMode::Whole);
    out.file = std::to_string(rc) + ":" + get(name);
    return out;
  }
  // The rewrites, compared, of both readings; the number of records written
  // as read by the reading at once and by the one that parses on use.
  std::pair<int, int> check(std::string_view input, const std::function<void(DataFile&)>& change = {}) {
    Result as_read = rewrite(input, change, false);
    Result on_use = rewrite(input, change, false, FieldReading::OnUse);
    Result formatted = rewrite(input, change, true);
    EXPECT_EQ(show(as_read.file), show(formatted.file)) << show(input);
    EXPECT_EQ(show(on_use.file), show(formatted.file)) << show(input);
    EXPECT_EQ(formatted.clean, 0);
    return {as_read.clean, on_use.clean};
  }
};

TEST_F(BytesAsReadTest, OddInputsRewriteAsTheWriterFormatsThem) {
  const std::string key63(63, 'k');
  const std::string key64(64, 'k');
  struct Case {
    const char* what;
    std::string input;
    int clean;
    // Parsed on use, a record with a CR inside any line is formatted.
    int clean_on_use = -1;  // -1: as clean
  };
  const Case cases[] = {
      {"canonical", kCanonical, 4},
      {"LF lines, blanks", kLfVariant, 0},
      {"blank lines between records", "object 1\r\nk=v\r\nend\r\n\r\n  \r\nobject 2\r\nend\r\n", 2},
      {"blanks before the object line", "  object 1\r\nk=v\r\nend\r\n", 0},
      {"blanks before a field", "object 1\r\n k=v\r\nend\r\n", 0},
      {"one LF-only line", "object 1\r\nk=v\nend\r\nobject 2\r\nend\r\n", 1},
      {"no = in a field", "object 1\r\nkey\r\nend\r\n", 0},
      {"empty key and value", "object 1\r\n=\r\nk=\r\nend\r\n", 1},
      {"TAB continuations", "object 1\r\nk=a\r\n\tb\r\n\t\tc\r\nend\r\n", 1},
      {"continuation with CR", "object 1\r\nk=a\r\n\tb\rc\r\nend\r\n", 0},
      {"continuation with LF end", "object 1\r\nk=a\r\n\tb\nend\r\n", 0},
      {"CR inside a value", "object 1\r\nk=a\rb\r\nend\r\n", 0},
      {"two CRs before the LF", "object 1\r\nk=a\r\r\nend\r\n", 0},
      {"CR in a key", "object 1\r\nk\r=v\r\nend\r\n", 1, 0},
      {"CR in an item", "object 1\r\nobject s\r\n_item=a\rb\r\nend\r\nend\r\n", 1, 0},
      {"CR in the id", "object 7\r\r\nk=v\r\nend\r\n", 1, 0},
      {"first key with a TAB", "object 1\r\n\tk=v\r\nend\r\n", 1},
      {"63-byte key", "object 1\r\n" + key63 + "=v\r\nend\r\n", 1},
      {"64-byte key, cut", "object 1\r\n" + key64 + "=v\r\nend\r\n", 0},
      {"64-byte id, cut", "object " + key64 + "\r\nend\r\n", 0},
      {"64-byte list name, cut", "object 1\r\nobject " + key64 + "\r\nend\r\nend\r\n", 0},
      {"no id", "object\r\nk=v\r\nend\r\n", 0},
      {"id then more words", "object 5 extra\r\nend\r\n", 0},
      {"two blanks before the id", "object  5\r\nend\r\n", 0},
      {"no end", "object 1\r\nk=v\r\n", 0},
      {"last end without LF", "object 1\r\nk=v\r\nend", 0},
      {"end with a word", "object 1\r\nk=v\r\nend x\r\n", 0},
      {"duplicate keys", "object 1\r\nk=1\r\nk=2\r\nk=1\r\nend\r\n", 1},
      {"empty line in a record", "object 1\r\n\r\nk=v\r\nend\r\n", 0},
      {"blank line in a record", "object 1\r\nk=v\r\n   \r\nend\r\n", 0},
      {"lists", "object 1\r\nk=v\r\nobject a\r\n_item=1\r\n_item=\r\nend\r\nobject \r\nend\r\nend\r\n", 1},
      {"list line without a name", "object 1\r\nobject\r\nend\r\nend\r\n", 0},
      {"list line glued", "object 1\r\nobjectx\r\nend\r\nend\r\n", 0},
      {"list name and more", "object 1\r\nobject a b\r\nend\r\nend\r\n", 0},
      {"item without =", "object 1\r\nobject a\r\nitem\r\nend\r\nend\r\n", 0},
      {"item of another key", "object 1\r\nobject a\r\nx=1\r\nend\r\nend\r\n", 0},
      {"field after a list", "object 1\r\nobject a\r\nend\r\nk=v\r\nend\r\n", 0},
      {"continuation after a list", "object 1\r\nk=v\r\nobject a\r\nend\r\n\tw\r\nend\r\n", 0},
      {"continuation inside a list", "object 1\r\nk=v\r\nobject a\r\n\tw\r\nend\r\nend\r\n", 0},
      {"list without end", "object 1\r\nobject a\r\n_item=1\r\nend\r\n", 0},
      {"list inside a list", "object 1\r\nobject a\r\nobject b\r\nend\r\nend\r\nend\r\n", 0},
      {"text between records", "object 1\r\nend\r\nstray=1\r\nobject 2\r\nend\r\n", 2},
      {"no records", "stray\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.input), std::make_pair(c.clean, c.clean_on_use < 0 ? c.clean : c.clean_on_use));
  }
}

TEST_F(BytesAsReadTest, EveryChangeOfARecordIsFormatted) {
  using Change = std::function<void(DataFile&)>;
  auto at = [](const char* id, Change change) {
    return [id, change](DataFile& file) {
      ASSERT_GT(file.find_record(id, 0), 0);
      change(file);
    };
  };
  struct Case {
    const char* what;
    Change change;
    int clean;  // of the four records
  };
  const Case cases[] = {
      {"put", at("3", [](DataFile& f) { f.put("Name", "x", true); }), 3},
      {"put of the same text", at("3", [](DataFile& f) { f.put("memo", "a=b=c", true); }), 4},
      {"put of an empty text", at("3", [](DataFile& f) { f.put("memo", "", true); }), 3},
      {"new field", at("5", [](DataFile& f) { f.put_int("n", 5); }), 3},
      {"field value", at("3", [](DataFile& f) {
         FieldValue v;
         f.get("memo", v);
         f.set_field_value("new");
       }), 3},
      {"continuation", at("3", [](DataFile& f) {
         FieldValue v;
         f.get("memo", v);
         f.append_continuation("more");
       }), 3},
      {"last id", at("1", [](DataFile& f) { f.set_lastid(13); }), 3},
      {"index item", at("1", [](DataFile& f) { f.add_item_id(77, false); }), 3},
      {"index item revived", at("1", [](DataFile& f) { f.add_item_text("9", false); }), 3},
      {"index item unlinked", at("1", [](DataFile& f) { f.delete_item(9, false, true); }), 3},
      {"index item left out", at("1", [](DataFile& f) { f.delete_item(2, true, false); }), 3},
      {"index value left out", at("1", [](DataFile& f) { f.remove_item_value("5", false); }), 3},
      {"list item", at("3", [](DataFile& f) { f.add_sub_object_id("attach", 5, true); }), 3},
      {"new list", at("5", [](DataFile& f) { f.add_sub_object_item("new", "x", false); }), 3},
      {"list item deleted", at("3", [](DataFile& f) { f.delete_sub_object_item("attach", 1, true); }), 3},
      {"list cleared", at("3", [](DataFile& f) { f.clear_sub_object("attach"); }), 3},
      {"list renamed", at("3", [](DataFile& f) {
         f.select_sub_object("attach");
         f.set_sub_object_name("other");
       }), 3},
      {"fields taken for change", at("9", [](DataFile& f) { f.current()->fields()[0].value = "t"; }), 3},
      {"lists taken for change", at("9", [](DataFile& f) { f.current()->subs()[0].items[0].value = "8"; }), 3},
      {"fields erased", at("3", [](DataFile& f) { std::erase_if(f.current()->fields(), [](auto&) { return true; }); }), 3},
      {"id changed", at("9", [](DataFile& f) { f.current()->id = "90"; }), 4},
      {"id changed to a longer one", at("9", [](DataFile& f) { f.current()->id = "9\r\ntitle"; }), 4},
      {"id that forges lines", at("9", [](DataFile& f) { f.current()->id = "9\r\ntitle=\xB1\xB2 \x82\xA0"; }), 4},
      {"record deleted", [](DataFile& f) { f.mark_record_deleted(9); }, 3},
      {"record marked deleted directly", at("9", [](DataFile& f) { f.current()->deleted = true; }), 4},
      {"record moved", at("3", [](DataFile& f) { f.move_record(2); }), 4},
      {"records sorted", [](DataFile& f) {
         f.add_sort_key("title", "-1");
         f.sort_records();
       }, 4},
      {"record added", at("9", [](DataFile& f) {
         f.add_record("20");
         f.put("k", "v", true);
       }), 4},
      {"read again", [](DataFile& f) { read_data_text(f, "object 30\r\nk=v\r\nend\r\n"); }, 1},
      {"file written through the handle", [](DataFile& f) {
         ASSERT_EQ(f.handle().seek(0), platform::Err::None);
         ASSERT_EQ(f.handle().write_all("XXXX", 4), platform::Err::None);
       }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(kCanonical, c.change), std::make_pair(c.clean, c.clean));
  }
}

TEST_F(BytesAsReadTest, RecordsTheFileHoldsWhereTheyGoAreNotWrittenAgain) {
  struct Case {
    const char* what;
    std::function<void(DataFile&)> change;
    std::string written;  // the bytes the rewrite hands to the file
  };
  const Case cases[] = {
      {"nothing changed", {}, ""},
      {"a record added at the end", [](DataFile& f) {
         f.last_record();
         f.add_record("20");
         f.put("k", "v", true);
       }, "object 20\r\nk=v\r\nend\r\n"},
      {"the last record changed", [](DataFile& f) {
         f.find_record("1", 0);
         f.set_lastid(13);
       }, "object 1\r\n_lastid=13\r\n_item=3\r\n_item=9\r\n_item=5\r\nend\r\n"},
      {"the last record deleted", [](DataFile& f) { f.mark_record_deleted(1); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataFile file;
    ASSERT_EQ(load(file, "data", kCanonical), 0);
    if (c.change) c.change(file);
    std::string formatted;
    for (const DataRecord& r : std::as_const(file).records()) ASSERT_EQ(format_record(formatted, r), 0);
    platform::testing::reset_faults();
    ASSERT_EQ(rewrite_data_file(file, RewriteMode::Whole), 0);
    EXPECT_EQ(platform::testing::calls(Op::Write), c.written.empty() ? 0 : 1);
    EXPECT_EQ(show(get("data")), show(formatted));
    ASSERT_GE(formatted.size(), c.written.size());
    EXPECT_EQ(show(formatted.substr(formatted.size() - c.written.size())), show(c.written));
  }
}

// --- Records parsed on their first use ---------------------------------------------------

// All that a reading gives of a file: counts, the tail, and each record's
// offsets, fields and lists. In place: read where the reading kept the
// fields, without taking them for separate texts; every record with
// something in it must still be kept so afterwards.
std::string everything(const DataFile& file, bool in_place = false) {
  const DataFileTail& t = file.tail();
  std::string out = "highest " + std::to_string(file.highest_id()) + ", " + std::to_string(file.record_count()) +
                    " records; tail " + std::to_string(t.known) + " " + std::to_string(t.length) + " " +
                    std::to_string(t.open_depth) + " [" + t.open_line + "] " + std::to_string(t.open_line_at) + "\n";
  for (const DataRecord& r : file.records()) {
    out += "object [" + r.id + "] " + std::to_string(r.start) + "-" + std::to_string(r.end) + "\n";
    if (!in_place) {
      for (const DataField& f : r.fields()) out += " [" + f.key + "]=[" + f.value + "]\n";
      for (const DataSubObject& sub : r.subs()) {
        out += " list [" + sub.name + "]";
        for (const DataItem& item : sub.items) out += " [" + item.value + "]";
        out += "\n";
      }
      continue;
    }
    for (std::size_t i = 0; i < r.field_count(); ++i) {
      // The text a setter takes ends where the value does.
      EXPECT_EQ(std::string_view(r.field_text(i)), r.field_value(i).substr(0, r.field_value(i).find('\0')));
      out += " [" + std::string(r.field_key(i)) + "]=[" + std::string(r.field_value(i)) + "]\n";
    }
    for (std::size_t s = 0; s < r.sub_count(); ++s) {
      out += " list [" + std::string(r.sub_name(s)) + "]";
      for (std::size_t j = 0; j < r.item_count(s); ++j) out += " [" + std::string(r.item_value(s, j)) + "]";
      out += "\n";
    }
    EXPECT_TRUE(r.kept_as_read() || (r.field_count() == 0 && r.sub_count() == 0)) << r.id;
  }
  return out;
}

// Files made of the lines the reader tells apart, with CR, LF and blanks
// put anywhere and lines long enough to cross the finder's 64-byte steps.
std::string random_file(std::mt19937& rng) {
  static const char* const kPieces[] = {"object 1", "object 22", "object", "object  3", "object a b", "k=v",
                                        "key=a longer value", "=", "nokey", "\tmore", "end", "end x", "endtime=1",
                                        "object list", "_item=5", "_item=", "other=1", "  k=v", "", "objective=1"};
  std::string out;
  const int lines = static_cast<int>(rng() % 40);
  for (int i = 0; i < lines; ++i) {
    std::string line = kPieces[rng() % std::size(kPieces)];
    if (rng() % 6 == 0) line += std::string(40 + rng() % 60, 'x');
    if (rng() % 10 == 0) line.insert(rng() % (line.size() + 1), "\r");
    out += line;
    out += rng() % 8 == 0 ? "\n" : "\r\n";
  }
  if (rng() % 4 == 0) out += "end";
  return out;
}

TEST(DataFieldReading, ParsedOnUseGivesWhatAReadingAtOnceGives) {
  std::mt19937 rng(42);
  std::vector<std::string> inputs = {kCanonical, kLfVariant, "", "object 1\r\nk=v\r\nend\r\n"};
  for (int i = 0; i < 3000; ++i) inputs.push_back(random_file(rng));
  for (const std::string& input : inputs) {
    SCOPED_TRACE(show(input));
    DataFile at_once;
    const int rc = read_data_text(at_once, input);
    const std::string in_place = everything(at_once, true);
    const std::string expected = everything(at_once);
    EXPECT_EQ(show(in_place), show(expected));
    for (const FieldReading reading : {FieldReading::OnUse, FieldReading::Scanned}) {
      SCOPED_TRACE(reading == FieldReading::OnUse ? "on use" : "scanned");
      DataFile other;
      ASSERT_EQ(read_data_text(other, input, {}, reading), rc);
      // Bytes kept as clean only where the reading at once keeps the same.
      auto a = std::as_const(at_once).records().begin();
      for (const DataRecord& r : std::as_const(other).records()) {
        if (!r.clean_bytes().empty()) {
          EXPECT_EQ(show(r.clean_bytes()), show(a->clean_bytes()));
        }
        ++a;
      }
      EXPECT_EQ(show(everything(other, true)), show(expected));
      EXPECT_EQ(show(everything(other)), show(expected));
    }
  }
}

// Files made mostly of records as the writer gives them, in runs, with a
// record of one flaw here and there (its own or its place's), padded so
// that every line falls at every offset of the finder's 64-byte steps.
std::string clean_heavy_file(std::mt19937& rng) {
  const std::string key63(kDataNameMax, 'k');
  const std::string name63(kDataNameMax, 'n');
  const auto pad = [&] { return std::string(rng() % 70, 'p'); };
  const auto clean_record = [&](int id) {
    std::string r = "object " + std::to_string(id) + "\r\n";
    const int fields = static_cast<int>(rng() % 5);
    for (int i = 0; i < fields; ++i) {
      switch (rng() % 6) {
        case 0: r += "startdate=2027" + pad() + "\r\n"; break;
        case 1: r += "endtime=0900\r\n"; break;
        case 2: r += "other=" + pad() + "\r\n"; break;
        case 3: r += key63 + "=v" + pad() + "\r\n"; break;
        case 4: r += "=\r\n"; break;
        default: r += "e=" + pad() + "=x\r\n"; break;
      }
    }
    const int lists = static_cast<int>(rng() % 4);
    for (int i = 0; i < lists; ++i) {
      r += "object " + (rng() % 5 == 0 ? name63 : "dates" + std::string(rng() % 12, 'd')) + "\r\n";
      const int items = static_cast<int>(rng() % 3);
      for (int j = 0; j < items; ++j) r += "_item=" + pad() + "\r\n";
      r += "end\r\n";
    }
    return r + "end\r\n";
  };
  // One flaw each, put into a clean record's bytes: a CR inside a line, an
  // LF alone, a blank or TAB before a line, a continued value, a key or
  // list name one byte too long, a field after a list, a list in a list, an
  // "end" with more, a line without "=", an empty line, "object" glued.
  static const char* const kFlawedLines[] = {"k=a\rb\r\n", "k=v\n", " k=v\r\n", "\tk=v\r\n", "nokey\r\n",
                                             "\r\n", "objectx\r\n", "end x\r\n", "\r\r\n"};
  std::string out;
  const int records = 1 + static_cast<int>(rng() % 30);
  for (int id = 1; id <= records; ++id) {
    std::string r = clean_record(id);
    switch (rng() % 12) {
      case 0:
        r.insert(r.find("\r\n") + 2, kFlawedLines[rng() % std::size(kFlawedLines)]);
        break;
      case 1:
        r.insert(r.find("\r\n") + 2, std::string(kDataNameMax + 1, 'k') + "=v\r\n");
        break;
      case 2:
        r.insert(r.size() - 5, "object a\r\nend\r\nk=v\r\n");
        break;
      case 3:
        r.insert(r.size() - 5, "object a\r\nobject b\r\nend\r\nend\r\n");
        break;
      case 4:
        r.insert(r.size() - 5, "object " + name63 + "n\r\nend\r\n");
        break;
      case 5:
        r += rng() % 2 == 0 ? "stray\r\n" : "\r\n";  // between records
        break;
      default:
        break;
    }
    out += r;
  }
  if (rng() % 4 == 0) out.resize(out.size() - 1 - rng() % 8);  // the last lines cut
  return out;
}

// A deferring reading takes runs of clean records in one step: it gives
// exactly what the reading at once gives, the same records clean (each to
// the same bytes), and holds each record's lines after its "object" line.
TEST(DataFieldReading, RecordsReadInOneStepGiveWhatTheLineMachineGives) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const std::string input = clean_heavy_file(rng);
    SCOPED_TRACE(show(input));
    DataFile at_once;
    const int rc = read_data_text(at_once, input);
    DataFile on_use;
    ASSERT_EQ(read_data_text(on_use, input, {}, FieldReading::OnUse), rc);
    ASSERT_EQ(on_use.record_count(), at_once.record_count());
    auto a = std::as_const(at_once).records().begin();
    for (const DataRecord& r : std::as_const(on_use).records()) {
      EXPECT_EQ(show(r.clean_bytes()), show(a->clean_bytes())) << r.id;
      if (r.waiting() && !r.clean_bytes().empty()) {
        const std::size_t lines_at = input.find('\n', static_cast<std::size_t>(r.start)) + 1;
        EXPECT_EQ(show(r.waiting_lines()), show(std::string_view(input).substr(lines_at, r.end - lines_at)));
      }
      ++a;
    }
    EXPECT_EQ(show(everything(on_use)), show(everything(at_once)));
  }
}

// A CR inside a line keeps its record from being written as read, wherever
// it falls against the finder's steps; one before an LF does not.
TEST(DataFieldReading, ACrInsideALineIsFoundAtEveryOffset) {
  // After the CR: nothing, the next byte, or more than a step of the line.
  const std::string afters[] = {"", "w", std::string(70, 'w')};
  for (std::size_t pad = 0; pad < 140; ++pad) {
    for (const std::string& after : afters) {
      for (const bool inside : {false, true}) {
        SCOPED_TRACE(std::to_string(pad) + (inside ? " inside, " : " before the LF, ") + std::to_string(after.size()));
        const std::string value = std::string(pad, 'v') + (inside ? "\r" : "") + after;
        std::string input = "object 1\r\nk=" + value + "\r\nend\r\nobject 2\r\nend\r\n";
        DataFile file;
        ASSERT_EQ(read_data_text(file, input, {}, FieldReading::OnUse), 0);
        EXPECT_EQ(std::as_const(file).records().front().clean_bytes().empty(), inside);
        EXPECT_FALSE(std::as_const(file).records().back().clean_bytes().empty());
        EXPECT_EQ(file.records().front().fields()[0].value, value);
      }
    }
  }
}

// A key as long as a name may be keeps its record clean, one byte longer
// does not, wherever the "=" falls against the finder's steps (in the block
// the line began in, the next one, or the one after a whole block of key).
TEST(DataFieldReading, AKeyAtTheLongestNameIsToldAtEveryOffset) {
  for (std::size_t pad = 0; pad < 140; ++pad) {
    for (const std::size_t key_size : {std::size_t{1}, kDataNameMax - 1, kDataNameMax, kDataNameMax + 1,
                                       std::size_t{130}}) {
      SCOPED_TRACE(std::to_string(pad) + ", key of " + std::to_string(key_size));
      const std::string input = "object 1\r\np=" + std::string(pad, 'v') + "\r\n" + std::string(key_size, 'k') +
                                "=v\r\nend\r\nobject 2\r\nend\r\n";
      DataFile at_once;
      ASSERT_EQ(read_data_text(at_once, input), 0);
      for (const FieldReading reading : {FieldReading::OnUse, FieldReading::Scanned}) {
        DataFile other;
        ASSERT_EQ(read_data_text(other, input, {}, reading), 0);
        const std::string_view clean = std::as_const(other).records().front().clean_bytes();
        EXPECT_EQ(clean.empty(), key_size > kDataNameMax);
        EXPECT_EQ(show(clean), show(std::as_const(at_once).records().front().clean_bytes()));
        EXPECT_EQ(show(everything(other)), show(everything(at_once)));
      }
    }
  }
}

// A record skip drops, in every reading, exactly the records it is asked
// to, at their end and with the record current; the highest id still
// counts them, and the records read after them keep their places.
TEST(DataFieldReading, ARecordSkipDropsTheRecordsItNamesInEveryReading) {
  const std::string input =
      "object 1\r\nk=keep\r\nend\r\nobject 9\r\nk=drop\r\nobject l\r\n_item=1\r\nend\r\nend\r\n"
      "object 3\r\n  k=keep\r\nend\r\nobject 4\r\nk=drop\r\nend\r\nobject 5\r\nk=keep\n\tmore\r\nend\r\n"
      "object 6\r\nk=drop\r\n";
  DataFile expected;
  ASSERT_EQ(read_data_text(expected, input), 0);
  for (DataRecord& r : expected.records()) r.deleted = r.fields().at(0).value == "drop";
  std::vector<std::string> kept;
  for (const DataRecord& r : std::as_const(expected).records()) {
    if (!r.deleted) kept.push_back(r.id + " " + std::to_string(r.start) + "-" + std::to_string(r.end));
  }
  for (const FieldReading reading : {FieldReading::AtOnce, FieldReading::OnUse, FieldReading::Scanned}) {
    SCOPED_TRACE(static_cast<int>(reading));
    DataFile file;
    std::vector<std::string> asked;
    file.set_record_skip([&](DataFile& f) {
      asked.push_back(f.current()->id);
      TextValue64 k;
      f.get("k", k);
      f.rewind();  // where the skip leaves the cursor does not matter
      return std::string_view(k.c_str()) == "drop";
    });
    ASSERT_EQ(read_data_text(file, input, {}, reading), 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"1", "9", "3", "4", "5", "6"}));
    std::vector<std::string> read;
    for (const DataRecord& r : std::as_const(file).records()) {
      read.push_back(r.id + " " + std::to_string(r.start) + "-" + std::to_string(r.end));
    }
    EXPECT_EQ(read, kept);
    EXPECT_EQ(file.highest_id(), 9);
    EXPECT_EQ(file.tail().open_depth, 1);
    EXPECT_EQ(file.records().back().fields().at(0).value, "keep\nmore");
  }
}

// The current record's first "k" as a value reads it.
std::string first_k(DataFile& f) {
  TextValue64 k;
  f.get("k", k);
  return k.c_str();
}

// The lines of the records below, with the key the record skip reads as
// "{k}", another the peek asks as "{x}", and a key that begins as the first
// does as "{kk}".
std::string peek_records(const std::string& k, const std::string& x) {
  std::string text =
      "object 1\r\n{k}=drop\r\nend\r\n"
      "object 2\r\n{k}=keep\r\nobject l\r\n_item=1\r\nend\r\nend\r\n"
      "object 3\r\n{x}=1\r\nobject l\r\n_item=1\r\nend\r\n{k}=drop\r\nend\r\n"
      "object 4\r\n  {k}=drop\r\nend\r\n"
      "object 5\r\n{k}=drop\n\tmore\r\nend\r\n"
      "object 6\r\n{k}\r\nend\r\n"
      "object 7\r\n{k}=drop\r\n{k}=keep\r\nend\r\n"
      "object 8\r\nobject a\r\nobject b\r\n{k}=keep\r\nend\r\n{k}=drop\r\nend\r\n"
      "object 99\r\n{kk}=keep\r\n{k}=drop\r\nend x\r\n"
      "object 10\r\n\r\ny=1\n{k}=drop\r\nendless\r\nend\r\n"
      "object 11\r\n{k}=keep\r\nend\r\n"
      "object 13\r\nobject l\r\nend\n{k}=drop\r\nend\r\nend\r\n"
      "object 12\r\n{k}=drop\r\n";
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"{kk}", k + "k"}, {"{k}", k}, {"{x}", x}}) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// A peek passes over exactly the records the record skip would drop: with
// it, every reading keeps the same records with the same places, fields,
// highest id and tail, whatever the alignment of the lines. Records whose
// lines are not plain are read and asked the record skip (an empty line,
// and one of another key without its CR, are plain), and the peek takes
// the first field of its key, after the lists too. Keys of one byte and
// keys of four or more (whose lines are told by their first four bytes)
// alike.
TEST(DataFieldReading, APeekPassesOverWhatTheRecordSkipWouldDrop) {
  for (const auto& [key, other] : {std::pair<std::string, std::string>{"k", "x"}, {"kkkk", "xxxx"}}) {
    const std::string records = peek_records(key, other);
    const auto skip = [key = key](DataFile& f) {
      TextValue64 k;
      f.get(key, k);
      return std::string_view(k.c_str()) == "drop";
    };
    const std::string_view keys[] = {key, other};
    for (std::size_t pad = 0; pad < 70; ++pad) {
      const std::string input = "object 0\r\np=" + std::string(pad, 'v') + "\r\nend\r\n" + records;
      for (const FieldReading reading : {FieldReading::AtOnce, FieldReading::OnUse, FieldReading::Scanned}) {
        SCOPED_TRACE(key + ", " + std::to_string(pad) + ", reading " + std::to_string(static_cast<int>(reading)));
        DataFile expected;
        expected.set_record_skip(skip);
        ASSERT_EQ(read_data_text(expected, input, {}, reading), 0);
        DataFile file;
        std::vector<std::string> skip_asked;
        file.set_record_skip([&](DataFile& f) {
          skip_asked.push_back(f.current()->id);
          return skip(f);
        });
        std::string peeked;
        file.set_record_peek({keys, [&](std::span<const std::string_view> texts) {
                                const std::string_view k = texts[0];
                                peeked += k.data() == nullptr ? "-" : "[" + std::string(k) + "]";
                                if (k == "drop") return Peeked::Skip;
                                return k == "keep" ? Peeked::Keep : Peeked::Ask;
                              }});
        ASSERT_EQ(read_data_text(file, input, {}, reading), 0);
        EXPECT_EQ(show(everything(file)), show(everything(expected)));
        EXPECT_EQ(peeked, "-[drop][keep][drop][][drop][drop][drop][drop][keep]");
        EXPECT_EQ(skip_asked, (std::vector<std::string>{"0", "4", "5", "6", "13", "12"}));
      }
    }
  }
}

// Records passed over one after another are peeked once each, also the one
// a run of them stops at; a run stops at any line between records and at an
// "object" line not as the writer gives it, and those read as before.
TEST(DataFieldReading, RecordsPassedOverInARowArePeekedOnceEach) {
  const std::string input =
      "object 1\r\nk=drop\r\nend\r\n"
      "object 2\r\nk=drop\r\nobject l\r\nend\r\nend\r\n"
      "object 30\r\nk=drop\r\nend\r\n"
      "note\r\n"
      "object 4\r\nk=drop\r\nend\r\n"
      "object 5 x\r\nk=drop\r\nend\r\n"
      "object  6\r\nk=drop\r\nend\r\n"
      "object 7\nk=drop\r\nend\r\n"
      "object 8\r\nk=keep\r\nend\r\n"
      "object 9\r\nk=drop\r\nend\r\n"
      "object 10\r\nk=ask\r\nend\r\n"
      "object 11\r\nk=drop\r\nend\r\n"
      "object 2\r\nk=drop\r\nend\r\n";
  const auto skip = [](DataFile& f) {
    const std::string k = first_k(f);
    return k != "keep" && k != "ask";
  };
  static constexpr std::string_view kKeys[] = {"k"};
  for (const FieldReading reading : {FieldReading::AtOnce, FieldReading::OnUse, FieldReading::Scanned}) {
    SCOPED_TRACE("reading " + std::to_string(static_cast<int>(reading)));
    DataFile expected;
    expected.set_record_skip(skip);
    ASSERT_EQ(read_data_text(expected, input, {}, reading), 0);
    DataFile file;
    file.set_record_skip(skip);
    std::string peeked;
    file.set_record_peek({kKeys, [&](std::span<const std::string_view> texts) {
                            peeked += std::string(texts[0]) + " ";
                            if (texts[0] == "keep") return Peeked::Keep;
                            return texts[0] == "ask" ? Peeked::Ask : Peeked::Skip;
                          }});
    ASSERT_EQ(read_data_text(file, input, {}, reading), 0);
    EXPECT_EQ(show(everything(file)), show(everything(expected)));
    EXPECT_EQ(file.highest_id(), 30);
    EXPECT_EQ(peeked, "drop drop drop drop drop drop drop keep drop ask drop drop ");
  }
}

// A record whose lines wait tells the first value of each key as its
// parsed fields would, without being parsed; one whose lines are not plain
// (as the reading's peek takes them), or that was parsed already, tells
// nothing. Whatever the alignment of the lines.
TEST(DataFieldReading, AWaitingRecordIsPeekedWithoutBeingParsed) {
  for (const auto& [key, other] : {std::pair<std::string, std::string>{"k", "x"}, {"kkkk", "xxxx"}}) {
    const std::string records = peek_records(key, other);
    const std::string_view keys[] = {key, other};
    const LinePeek peek(keys);
    for (std::size_t pad = 0; pad < 70; ++pad) {
      SCOPED_TRACE(key + ", " + std::to_string(pad));
      DataFile file;
      ASSERT_EQ(read_data_text(file, "object 0\r\np=" + std::string(pad, 'v') + "\r\nend\r\n" + records, {},
                               FieldReading::OnUse),
                0);
      std::string refused;
      for (file.rewind(); !file.at_end(); file.next_record()) {
        const DataRecord& record = *std::as_const(file).current();
        ASSERT_TRUE(record.waiting());
        std::string_view texts[2];
        if (!peek.peek_waiting(record, texts)) {
          refused += record.id + " ";
          continue;
        }
        EXPECT_TRUE(record.waiting()) << record.id;
        // The parsed record's first fields of the keys, as the peek gave them.
        for (std::size_t i = 0; i < 2; ++i) {
          const char* found = nullptr;
          for (std::size_t f = 0; f < record.field_count() && found == nullptr; ++f) {
            if (record.field_key(f) == keys[i]) found = record.field_text(f);
          }
          EXPECT_EQ(texts[i].data() == nullptr, found == nullptr) << record.id << " " << keys[i];
          if (found != nullptr) {
            EXPECT_EQ(texts[i], found) << record.id << " " << keys[i];
          }
        }
        std::string_view again[2];
        EXPECT_FALSE(peek.peek_waiting(record, again)) << record.id;
      }
      EXPECT_EQ(refused, "4 5 13 12 ");
    }
  }
  // Keys the peek cannot take: it tells nothing.
  const std::string_view bad[] = {"a=b"};
  const LinePeek none(bad);
  DataFile file;
  ASSERT_EQ(read_data_text(file, "object 1\r\na=b\r\nend\r\n", {}, FieldReading::OnUse), 0);
  std::string_view texts[1];
  EXPECT_FALSE(none.peek_waiting(*std::as_const(file).current(), texts));
}

// Records of lines drawn at random (fixed seed) from what writers, hand
// edits and damage leave, of random lengths: a record the peek takes tells
// the first value of each key as its parse does; a record of plain lines
// alone (fields and lists, each ended by CR LF) is always taken, else
// every record would be read; and a reading passes over just the records
// the record skip would drop.
TEST(DataFieldReading, RandomRecordsArePeekedAsTheyParse) {
  const std::vector<std::string> odd = {
      " startdate=20270101\r\n", "  end\r\n", "end \r\n", "end x\r\n", "end\n", "repeat=1\n",
      "\trepeat=1\r\n", "\tmore\r\n", "\r\n", "\n", "object dates\n", "startdate\r\n", "endx=1\r\n",
      "objec=1\r\n", "objection\r\n", "STARTDATE=1\r\n", "repeat =2\r\n", "startdateX=3\r\n", "enddate=4\r\r\n",
  };
  for (const auto& keys : {std::vector<std::string_view>{"startdate", "enddate", "repeat", "repeatlimit", "approvsts"},
                           std::vector<std::string_view>{"k", "rep", "e"}}) {
    const LinePeek peek(keys);
    std::mt19937 rng(73);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto value = [&] {
      static const char* const values[] = {"", "20270305", "1", "2", "a=b", "x\r"};
      return std::string(values[pick(6)]) + std::string(pick(4) == 0 ? pick(90) : 0, 'v');
    };
    std::string text;
    std::vector<bool> writers;  // per record: of plain lines alone
    for (int id = 1; id <= 600; ++id) {
      const bool plain = pick(2) == 0;
      std::string lines;
      for (std::size_t n = pick(9); n > 0; --n) {
        switch (pick(plain ? 3 : 5)) {
          case 0:
            lines += std::string(keys[pick(keys.size())]) + "=" + value() + "\r\n";
            break;
          case 1:
            lines += "event=" + value() + "\r\n";
            break;
          case 2: {
            lines += "object " + std::string(pick(2) == 0 ? "dates" : keys[0]) + "\r\n";
            for (std::size_t i = pick(3); i > 0; --i) {
              lines += pick(3) == 0 ? std::string(keys[pick(keys.size())]) + "=9\r\n" : "_item=20270310\r\n";
            }
            lines += "end\r\n";
            break;
          }
          default:
            lines += odd[pick(odd.size())];
            break;
        }
      }
      text += "object " + std::to_string(id) + "\r\n" + lines + "end\r\n";
      writers.push_back(plain);
    }
    SCOPED_TRACE(std::string(keys[0]));
    DataFile file;
    ASSERT_EQ(read_data_text(file, text, {}, FieldReading::OnUse), 0);
    int taken = 0;
    for (file.rewind(); !file.at_end(); file.next_record()) {
      const DataRecord& record = *std::as_const(file).current();
      // A list opened after a record's early end opens a record of its own.
      const bool numbered = record.id.find_first_not_of("0123456789") == std::string::npos;
      const int id = numbered ? std::stoi(record.id) : 0;
      std::string_view texts[5];
      if (!peek.peek_waiting(record, texts)) {
        if (numbered) {
          EXPECT_FALSE(writers[static_cast<std::size_t>(id - 1)]) << id;
        }
        continue;
      }
      ++taken;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::size_t f = record.find_field(keys[i]);
        if (f == record.field_count()) {
          EXPECT_EQ(texts[i].data(), nullptr) << record.id << " " << keys[i];
        } else {
          EXPECT_EQ(texts[i], record.field_value(f)) << record.id << " " << keys[i];
        }
      }
    }
    EXPECT_GT(taken, 300);
    // A reading that passes over the records the peek drops keeps what the
    // record skip keeps.
    const std::string key(keys[0]);
    const auto drops = [](std::string_view k) { return k == "20270305" || k == "1" || k == "2"; };
    const auto skip = [&](DataFile& f) {
      TextValue64 k;
      f.get(key, k);
      return drops(k.c_str());
    };
    for (const FieldReading reading : {FieldReading::AtOnce, FieldReading::OnUse, FieldReading::Scanned}) {
      SCOPED_TRACE(static_cast<int>(reading));
      DataFile expected;
      expected.set_record_skip(skip);
      ASSERT_EQ(read_data_text(expected, text, {}, reading), 0);
      DataFile peeked;
      peeked.set_record_skip(skip);
      int passed = 0;
      peeked.set_record_peek({keys, [&](std::span<const std::string_view> texts) {
                                if (texts[0].data() == nullptr || !drops(texts[0])) return Peeked::Ask;
                                ++passed;
                                return Peeked::Skip;
                              }});
      ASSERT_EQ(read_data_text(peeked, text, {}, reading), 0);
      EXPECT_EQ(show(everything(peeked)), show(everything(expected)));
      EXPECT_GT(passed, 20);
    }
  }
}

// The lines of a list, "end" and "object <name>", are told by their first
// four bytes; lines that begin as they do and are something else are read
// as the parser reads them: the peek gives the parsed record's first value.
TEST(DataFieldReading, ThePeekTellsListLinesFromLinesBegunAlike) {
  const std::string_view keys[] = {"kkkk"};
  const LinePeek peek(keys);
  const struct {
    const char* lines;  // after "object 1"
    bool plain;
  } cases[] = {
      {"kkkk=a\r\nend\r\n", true},
      {"object l\r\nkkkk=b\r\nend\r\nkkkk=a\r\nend\r\n", true},  // an item, then the field
      {"end\rx\r\nkkkk=a\r\nend\r\n", true},                       // a field whose key holds a CR
      {"end \r\nkkkk=a\r\nend\r\n", true},                          // the record's end
      {"objection\r\nkkkk=b\r\nend\r\nend\r\n", true},             // opens a list
      {"object\r\nkkkk=b\r\nend\r\nend\r\n", true},
      {"objec\r\nkkkk=a\r\nend\r\n", true},                         // a field
      {"object l\nkkkk=a\r\nend\r\nend\r\n", false},               // no CR
      {"end\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    DataFile file;
    ASSERT_EQ(read_data_text(file, std::string("object 1\r\n") + c.lines, {}, FieldReading::OnUse), 0);
    const DataRecord& record = *std::as_const(file).current();
    std::string_view texts[1];
    ASSERT_EQ(peek.peek_waiting(record, texts), c.plain);
    if (!c.plain) continue;
    const std::size_t f = record.find_field("kkkk");
    if (f == record.field_count()) {
      EXPECT_EQ(texts[0].data(), nullptr);
    } else {
      EXPECT_EQ(texts[0], record.field_value(f));
    }
  }
}

// A record kept as its reading found it is copied whole: the copy and a
// record moved from it outlive the file, and taking either for change
// leaves the other as it was.
TEST(DataRecordCopy, AKeptRecordIsCopiedWhole) {
  std::optional<DataRecord> copy;
  {
    DataFile file;
    ASSERT_EQ(read_data_text(file, "object 1\r\nk=v\r\nlong=" + std::string(40, 'x') +
                                       "\r\nobject s\r\n_item=1\r\nend\r\nend\r\n", {}, FieldReading::Scanned),
              0);
    const DataRecord& read = *std::as_const(file).current();
    ASSERT_TRUE(read.kept_as_read());
    copy.emplace(read);
  }
  EXPECT_TRUE(copy->kept_as_read());
  DataRecord moved = std::move(*copy);
  copy->fields().at(0).value = "changed";
  ASSERT_EQ(moved.field_count(), 2u);
  EXPECT_EQ(moved.field_value(0), "v");
  EXPECT_EQ(moved.field_value(1), std::string(40, 'x'));
  EXPECT_EQ(std::string_view(moved.item_text(0, 0)), "1");
  EXPECT_EQ(copy->field_value(0), "changed");
  EXPECT_EQ(copy->field_value(1), std::string(40, 'x'));
}

TEST(DataFieldReading, WaitingRecordsAreParsedByCopiesAndFreedByRelease) {
  DataFile file;
  ASSERT_EQ(read_data_text(file, "object 1\r\nk=v\r\nobject s\r\n_item=1\r\nend\r\nend\r\nobject 2\r\nend\r\n", {},
                           FieldReading::OnUse),
            0);
  DataRecord& first = file.records().front();
  ASSERT_TRUE(first.waiting());
  DataRecord copy = std::as_const(first);
  EXPECT_FALSE(first.waiting());
  EXPECT_TRUE(copy.clean_bytes().empty());
  ASSERT_EQ(copy.fields().size(), 1u);
  EXPECT_EQ(copy.subs().at(0).items.at(0).value, "1");

  DataRecord& second = file.records().back();
  ASSERT_TRUE(second.waiting());
  second.release();
  EXPECT_FALSE(second.waiting());
  EXPECT_TRUE(second.fields().empty());
  EXPECT_TRUE(std::as_const(second).clean_bytes().empty());
}

TEST(DataRecordCopy, ACopyKeepsNoBytesOfTheInput) {
  DataFile file;
  ASSERT_EQ(read_data_text(file, "object 1\r\nk=v\r\nend\r\n"), 0);
  const DataRecord& read = *std::as_const(file).current();
  ASSERT_FALSE(read.clean_bytes().empty());
  DataRecord copy = read;
  EXPECT_TRUE(copy.clean_bytes().empty());
  DataRecord moved = std::move(copy);
  EXPECT_TRUE(moved.clean_bytes().empty());
  EXPECT_EQ(moved.fields().size(), 1u);
}

}  // namespace
}  // namespace tlv::datafile_test
