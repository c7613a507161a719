/*
 * Runs the table walks on small records whose set_field, clear, write_fields and read_fields
 * mostly just forward to a FieldTable. Sample's table mixes plain fields with a list, a member
 * object and a base. Ruled's lines carry conditions, a set step and an older key, and Narrow's
 * change how a key is matched and what clear touches. The tests set values by key, compare the
 * written text byte for byte, and read texts back, looking at both the values and the code that
 * ended the walk.
 */
#include "store/field_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/codes.h"
#include "store/field_table_test_support.h"
#include "store/int_range_value.h"

namespace tlv {
namespace {

using field_table_test::expect_round_trip;
using field_table_test::read_into;
using field_table_test::written;

// A part with keys of its own: "p1" and "p2".
class Piece : public DataObject {
 public:
  // FieldTable::set asks a part only after no field line took the key. kUnknownKey sends it on to
  // the next part, while another code, a refusal too, is the final answer.
  int set_field(const char* key, const char* text) override {
    if (key_equals(key, "p1")) return p1.set(text);
    if (key_equals(key, "p2")) return p2.set(text);
    return kUnknownKey;
  }
  // p1 gets a text rather than nothing, so a test can tell that the table's clear reached the
  // part.
  void clear() override {
    p1.set("c");
    p2.reset();
  }
  int write_fields(DataFile& file) override {
    if (int rc = file.put_value("p1", p1); rc != 0) return rc;
    return file.put_value("p2", p2);
  }
  // The codes of both gets are dropped and read_code is returned once both values are in, so a
  // test can make the part fail at will.
  int read_fields(DataFile& file) override {
    file.get("p1", p1);
    file.get("p2", p2);
    return read_code;
  }
  FieldValue p1;
  FieldValue p2;
  // Not touched by clear, so a code set by a test stays until the read.
  int read_code = 0;
};

// A base with one key, written last.
class Base : public DataObject {
 public:
  int set_field(const char* key, const char* text) override {
    return key_equals(key, "base") ? base.set(text) : kUnknownKey;
  }
  void clear() override { base.set("b"); }
  int write_fields(DataFile& file) override { return file.put_value("base", base); }
  // Hands on get's own code, which base_part, with its default ReadFailure::Stops, lets end the
  // derived record's walk.
  int read_fields(DataFile& file) override { return file.get("base", base); }
  FieldValue base;
};

// The base part calls Base's methods by qualified name, so the walk does not come back into these
// overrides.
class Sample : public Base {
 public:
  Sample();
  int set_field(const char* key, const char* text) override;
  void clear() override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  TextValue64 value;
  TextValue64 text;
  IntegerValue number;
  // Takes 0 to 2 and resets to 1: "3" is refused with kNotAllowed, and a refused "9" in a file
  // leaves "1".
  IntRangeValue<0, 2, ResetTo<1>> choice;
  FieldValue fixed;
  FieldValue kept;
  FieldValue hidden;
  FieldValue form_only;
  FieldValue stepped;
  Piece piece;
  IdList ids;
};

// A default known only at run time.
void clear_stepped(FieldValue& v) { v.set("s"); }

// A part's place decides where its keys go: piece stands between number and choice, so p1 is
// written between them. A Put::None line is neither written nor looked for in a file, so formonly
// and stepped live only in memory.
constexpr FieldSpec<Sample> kSampleFields[] = {
    field<&Sample::value>("value"),
    field<&Sample::text>("text", Put::Text, Clear::Empty),
    field<&Sample::number>("number", Put::Integer, Clear::Empty),
    object_part<&Sample::piece>(),
    field<&Sample::choice>("choice", Put::Value, Clear::Reset),
    field<&Sample::fixed>("fixed", Put::Value, "f"),
    field<&Sample::kept>("kept", Put::Value, Clear::Keep),
    field<&Sample::hidden>("hidden", Put::Value, Clear::Empty, Settable::No),
    id_list<&Sample::ids>("ids", false),
    base_part<Sample, Base>(),
    field<&Sample::form_only>("formonly", Put::None, Clear::Empty),
    field<&Sample::stepped>("stepped", Put::None, clear_stepped),
};

// Two members under keys that differ only in case. The array is only handed to keys_distinct; a
// FieldTable over it would not compile.
constexpr FieldSpec<Sample> kTwice[] = {field<&Sample::value>("value"), field<&Sample::text>("VALUE")};
static_assert(!keys_distinct(kTwice), "keys are compared with case ignored");

using SampleFields = FieldTable<kSampleFields>;

// Gives a new record its table defaults, such as choice "1", fixed "f" and base "b". The tests
// count on these where a line is not read. kept has no default and stays as constructed.
Sample::Sample() { Sample::clear(); }
int Sample::set_field(const char* key, const char* text) { return SampleFields::set(*this, key, text); }
void Sample::clear() { SampleFields::clear(*this); }
int Sample::write_fields(DataFile& file) { return SampleFields::write(*this, file); }
int Sample::read_fields(DataFile& file) { return SampleFields::read(*this, file); }

TEST(FieldTableTest, SetFieldFindsFieldsListsAndPartsByKeyCaseIgnored) {
  struct Case {
    const char* key;
    const char* text;
    int rc;
  };
  // "p2" and "Base" match no field line and are taken by the parts. "hidden" is passed over as
  // Settable::No, and neither part knows it. The empty key must not match the parts' lines, whose
  // own key is empty.
  const Case cases[] = {
      {"VALUE", "v", 0},           {"number", "x", kNotNumber},   {"choice", "3", kNotAllowed},
      {"p2", "two", 0},            {"Base", "B", 0},              {"ids", "4", 0},
      {"hidden", "h", kUnknownKey}, {"formonly", "f", 0},         {"nokey", "x", kUnknownKey},
      {"", "x", kUnknownKey},
  };
  Sample s;
  for (const Case& c : cases) EXPECT_EQ(s.set_field(c.key, c.text), c.rc) << c.key;
  // A null key is answered before it is compared with anything.
  EXPECT_EQ(s.set_field(nullptr, "x"), kUnknownKey);
  EXPECT_STREQ(s.value.c_str(), "v");
  EXPECT_STREQ(s.piece.p2.c_str(), "two");
  EXPECT_STREQ(s.base.c_str(), "B");
  EXPECT_EQ(s.ids.count(), 1);
  EXPECT_STREQ(s.form_only.c_str(), "f");
}

TEST(FieldTableTest, ClearGivesEachFieldWhatItsLineSays) {
  Sample s;
  // The casts give the braced list one element type, FieldValue*, without which the loop would not
  // compile.
  for (FieldValue* v : {static_cast<FieldValue*>(&s.value), static_cast<FieldValue*>(&s.text),
                        static_cast<FieldValue*>(&s.number), static_cast<FieldValue*>(&s.choice), &s.fixed, &s.kept,
                        &s.hidden, &s.stepped, &s.piece.p1, &s.base}) {
    // The qualified call runs FieldValue's own set, not one of a derived type. "2" is expected
    // after clear only in kept, so a line that cleared nothing would show.
    v->FieldValue::set("2");
  }
  s.ids.add_id(3, false);
  s.clear();
  EXPECT_STREQ(s.value.c_str(), "");  // a TextValue64 resets to empty
  EXPECT_STREQ(s.text.c_str(), "");
  EXPECT_STREQ(s.choice.c_str(), "1");
  EXPECT_STREQ(s.fixed.c_str(), "f");
  EXPECT_STREQ(s.kept.c_str(), "2");
  EXPECT_STREQ(s.hidden.c_str(), "");
  EXPECT_STREQ(s.stepped.c_str(), "s");
  EXPECT_STREQ(s.piece.p1.c_str(), "c");
  EXPECT_STREQ(s.base.c_str(), "b");
  EXPECT_EQ(s.ids.count(), 0);
}

TEST(FieldTableTest, WritesEachLineInTableOrderByItsPut) {
  Sample s;
  ASSERT_EQ(s.set_field("ids", "7"), 0);
  // Neither this text nor the "s" that clear gave stepped may appear below. The ids sub-object
  // follows base=b although its line stands before the base part.
  ASSERT_EQ(s.set_field("formonly", "never written"), 0);
  // value empty: left out; text empty: written; number empty: "0".
  EXPECT_EQ(written(s, ""),
            "object 1\r\ntext=\r\nnumber=0\r\np1=c\r\nchoice=1\r\nfixed=f\r\nbase=b\r\n"
            "object ids\r\n_item=7\r\nend\r\nend\r\n");
}

TEST(FieldTableTest, ReadSetsEachFieldAsGetWouldAndStopsAtAPartsFailure) {
  // value stands twice, choice is out of range, number is missing and formonly is a key the table
  // does not store.
  const std::string text =
      "object 1\r\nvalue=v\r\nchoice=9\r\np2=x\r\nbase=B\r\nhidden=h\r\nformonly=f\r\nvalue=second\r\nend\r\n";
  Sample s;
  read_into(s, text);
  EXPECT_STREQ(s.value.c_str(), "v");   // the first of a key
  EXPECT_STREQ(s.choice.c_str(), "1");  // refused and reset; the read goes on
  EXPECT_STREQ(s.number.c_str(), "");   // missing: as it was
  EXPECT_STREQ(s.piece.p2.c_str(), "x");
  EXPECT_STREQ(s.hidden.c_str(), "h");  // not settable by key, yet stored
  EXPECT_STREQ(s.base.c_str(), "B");
  EXPECT_STREQ(s.form_only.c_str(), "");

  Sample failing;
  // piece is the fourth line, so its code ends the walk before choice, fixed and the base part are
  // reached.
  failing.piece.read_code = kNotAllowed;
  DataFile file;
  ASSERT_EQ(read_data_text(file, text), 0);
  file.rewind();
  EXPECT_EQ(failing.read_fields(file), kNotAllowed);
  EXPECT_STREQ(failing.value.c_str(), "v");  // lines before the part are read
  EXPECT_STREQ(failing.base.c_str(), "b");   // after it, not
}

TEST(FieldTableTest, ReadCheckedStopsAtTheFirstRefusedValueReadReportingGoesOn) {
  DataFile file;
  ASSERT_EQ(read_data_text(file, "object 1\r\nvalue=v\r\nnumber=x\r\nchoice=2\r\nend\r\n"), 0);
  file.rewind();
  Sample s;
  // The missing text key before number is no error. number=x is the first non-zero code, and
  // choice further down keeps the "1" from the constructor.
  EXPECT_EQ(SampleFields::read_checked(s, file), kNotNumber);
  EXPECT_STREQ(s.value.c_str(), "v");
  EXPECT_STREQ(s.choice.c_str(), "1");  // after the refusal: not read

  // The same file is read a second time, so it is taken back to its start first.
  file.rewind();
  Sample all;
  EXPECT_EQ(SampleFields::read_reporting(all, file), kNotNumber);
  EXPECT_STREQ(all.choice.c_str(), "2");  // read all the same
}

TEST(FieldTableTest, EveryFieldSetReadsBackToTheSameBytesAndUnknownKeysStay) {
  // hidden, formonly and stepped are left out: the first cannot be set by key, the other two are
  // not stored. Where clear gives a text, the value here differs from it, as "x" does from fixed's
  // "f".
  expect_round_trip([] { return std::make_unique<Sample>(); },
                    {{"value", "v"}, {"text", "t"}, {"number", "12"}, {"p1", "one"}, {"p2", "two"},
                     {"choice", "2"}, {"fixed", "x"}, {"kept", "k"}, {"ids", "5"}, {"base", "B"}});
}

// Lines with rules of their own: a kind's keys, a key set through a step,
// a field read through get, an older key.
class Ruled : public DataObject {
 public:
  int set_field(const char* key, const char* text) override;
  void clear() override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  // Has no line in the table, so neither clear nor a read sets it. It must be right before the
  // record is read or written.
  bool system = false;
  FieldValue name;
  FieldValue rank;
  IntegerValue count;
  FieldValue system_only;
  FieldValue read_only;
  FieldValue got;
  FieldValue last;
};

// Asked only when writing and reading; set_field takes "sys" whatever the record's kind.
bool is_system(const Ruled& r) { return r.system; }
// A posted name is kept in capitals.
int set_upper(Ruled& r, const char* text) {
  // A null text becomes an empty one, as a std::string cannot be made from null. Only set_field
  // comes through here: a name read from a file is stored with the case it has there.
  std::string t = text != nullptr ? text : "";
  for (char& c : t) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return r.name.set(t.c_str());
}

// rank must stand before oldrank, since the older key is read only if the field is still empty
// when its line comes. Writing puts oldrank out empty even when rank itself is empty and left out.
constexpr FieldSpec<Ruled> kRuledFields[] = {
    field<&Ruled::name>("name").set_by(set_upper),
    field<&Ruled::rank>("rank"),
    older_key<&Ruled::rank>("oldrank"),
    field<&Ruled::count>("count", Put::IntegerIfSet),
    field<&Ruled::system_only>("sys").written_if(is_system).read_if(is_system),
    field<&Ruled::read_only>("ro").written_if(never<Ruled>),
    field<&Ruled::got>("got").read_by_get(),
    field<&Ruled::last>("last"),
};
using RuledFields = FieldTable<kRuledFields>;

int Ruled::set_field(const char* key, const char* text) { return RuledFields::set(*this, key, text); }
void Ruled::clear() { RuledFields::clear(*this); }
int Ruled::write_fields(DataFile& file) { return RuledFields::write(*this, file); }
int Ruled::read_fields(DataFile& file) { return RuledFields::read(*this, file); }

TEST(FieldTableTest, LinesWrittenOnlyForTheirKindAndIntegersOnlyWhenSet) {
  struct Case {
    bool system;
    const char* count;
    const char* bytes;
  };
  // "07" is written through its integer reading, so it comes out as count=7, while an empty count
  // leaves no line. sys is set in each case but written only for the system record.
  const Case cases[] = {
      {false, "", "object 1\r\noldrank=\r\nend\r\n"},
      {false, "07", "object 1\r\noldrank=\r\ncount=7\r\nend\r\n"},
      {true, "", "object 1\r\noldrank=\r\nsys=s\r\nend\r\n"},
  };
  for (const Case& c : cases) {
    Ruled r;
    r.system = c.system;
    ASSERT_EQ(r.set_field("count", c.count), 0);
    ASSERT_EQ(r.set_field("sys", "s"), 0);
    ASSERT_EQ(r.set_field("ro", "never written"), 0);
    EXPECT_EQ(written(r, ""), c.bytes) << c.system << " " << c.count;
  }
}

TEST(FieldTableTest, SetByAStepAndNeverTheOlderKey) {
  Ruled r;
  EXPECT_EQ(r.set_field("NAME", "ab"), 0);
  EXPECT_STREQ(r.name.c_str(), "AB");
  // The older key's line is Settable::No and this table has no parts to ask, so the key is
  // unknown.
  EXPECT_EQ(r.set_field("oldrank", "1"), kUnknownKey);
}

TEST(FieldTableTest, ReadsTheOlderKeyOnlyIntoAnEmptyFieldAndKindsKeysOnlyForTheirKind) {
  struct Case {
    bool system;
    const char* text;
    const char* rank;
    const char* sys;
  };
  // In the first text rank is missing, so oldrank's "o" fills it, and sys is ignored as the record
  // is not a system one. In the second rank is already "n" when oldrank's turn comes.
  const Case cases[] = {
      {false, "object 1\r\noldrank=o\r\nsys=s\r\nro=r\r\nend\r\n", "o", ""},
      {true, "object 1\r\nrank=n\r\noldrank=o\r\nsys=s\r\nro=r\r\nend\r\n", "n", "s"},
  };
  for (const Case& c : cases) {
    Ruled r;
    // Set before the read, because the sys line's condition looks at it during the walk.
    r.system = c.system;
    read_into(r, c.text);
    EXPECT_STREQ(r.rank.c_str(), c.rank);
    EXPECT_STREQ(r.system_only.c_str(), c.sys);
    EXPECT_STREQ(r.read_only.c_str(), "r");  // read though never written
  }
}

// A line for a base's member, a key taken with its case only, and an id
// list that another table clears.
class Narrow : public Base {
 public:
  // Only set_field and clear use the table. Writing and reading stay Base's, so exact and kept_ids
  // do not go into a file.
  int set_field(const char* key, const char* text) override;
  void clear() override;
  FieldValue exact;
  IdList kept_ids;
};

// &Narrow::base has the type of a member of Base, so field would give a line for Base that does
// not fit this array; field_by names the record itself. Base::clear is not called here, so base
// clears to "n" and not "b".
constexpr FieldSpec<Narrow> kNarrowFields[] = {
    field_by<Narrow>("base", [](Narrow& n) -> FieldValue& { return n.base; }, Put::Value, "n"),
    field<&Narrow::exact>("Exact").case_sensitive(),
    id_list<&Narrow::kept_ids>("kept", false).kept_on_clear(),
};
using NarrowFields = FieldTable<kNarrowFields>;

int Narrow::set_field(const char* key, const char* text) { return NarrowFields::set(*this, key, text); }
void Narrow::clear() { NarrowFields::clear(*this); }

TEST(FieldTableTest, BaseMembersExactKeysAndListsKeptByClear) {
  struct Case {
    const char* key;
    int code;
  };
  Narrow n;
  for (const Case& c : {Case{"Exact", 0}, Case{"exact", kUnknownKey}, Case{"EXACT", kUnknownKey}, Case{"BASE", 0},
                        Case{"kept", 0}}) {
    // "7" does for the list as well: under "kept" it is read as an integer and added as an id.
    EXPECT_EQ(n.set_field(c.key, "7"), c.code) << c.key;
  }
  EXPECT_STREQ(n.exact.c_str(), "7");
  EXPECT_STREQ(n.base.c_str(), "7");
  EXPECT_EQ(n.kept_ids.count(), 1);
  n.clear();
  EXPECT_STREQ(n.exact.c_str(), "");
  EXPECT_STREQ(n.base.c_str(), "n");
  // The id added through "kept" is still there, since a list line with Clear::Keep does nothing on
  // clear.
  EXPECT_EQ(n.kept_ids.count(), 1);
}

TEST(FieldTableTest, AFieldReadThroughGetIsLeftCurrent) {
  DataFile file;
  ASSERT_EQ(read_data_text(file, "object 1\r\ngot=g\r\nlast=l\r\nend\r\n"), 0);
  file.rewind();
  Ruled r;
  ASSERT_EQ(r.read_fields(file), 0);
  EXPECT_STREQ(r.got.c_str(), "g");
  EXPECT_STREQ(r.last.c_str(), "l");
  std::string key;
  FieldValue current;
  // last has the later line, but its text was found in the pass before the lines were walked, so
  // reading it does not move the file on from got.
  ASSERT_EQ(file.current_field(key, current), 0);
  EXPECT_EQ(key, "got");
}

}  // namespace
}  // namespace tlv
