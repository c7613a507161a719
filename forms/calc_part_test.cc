/*
 * Checks the calculation part from its stored text to its shown figure. Small forms are built in
 * memory from tables of part specs: each calculation text goes into selval and is parsed into
 * fields, then compute gives the exact figure or a code, and evaluate puts the rounded text into
 * preval. Other tests go the opposite way, from fields to selval, through the stored parts file
 * and back, and into HTML. The forms share no state, so a case depends on nothing but its own
 * table row.
 */
#include "forms/calc_part.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms/codes.h"
#include "forms/forms_test_support.h"
#include "store/numbered_list.h"

namespace tlv {
namespace {

using forms_test::crlf;

class CalcPartTest : public forms_test::FormsTest {};

// A part of a test form: kind 'n' a number part with the value, 'c' a
// calculation part with the text as its stored calculation, 't' a text part.
struct PartSpec {
  // Ids are free to choose and need not follow the order of the list; operands refer to them, not
  // to positions.
  int id;
  char kind;
  std::string text;
  // Used for calculation parts alone. Left empty, the figure is shown as a whole number, so 2/3
  // gives "1".
  const char* decimals = "";
};

// Owns its parts in the list that compute and evaluate search for operands. The references it
// hands out live as long as the form.
class Form {
 public:
  explicit Form(const std::vector<PartSpec>& specs) {
    for (const PartSpec& spec : specs) {
      std::unique_ptr<FormPart> part;
      if (spec.kind == 'c') {
        auto calc = std::make_unique<FormCalcPart>();
        // The text must be in selval before parse_definition, which turns it into the operator,
        // operand and sum fields that the calculation works from. The decimals are not part of
        // that text and are set apart.
        calc->set_field("selval", spec.text.c_str());
        EXPECT_EQ(calc->parse_definition(), 0) << spec.text;
        calc->set_field("decimalpoint", spec.decimals);
        part = std::move(calc);
      } else {
        // The first arm is spelled as a pointer to the base because two different make_unique
        // results have no common type for the conditional.
        part = spec.kind == 'n' ? std::unique_ptr<FormPart>(std::make_unique<FormNumberPart>())
                                : std::make_unique<FormTextPart>();
        part->set_field("preval", spec.text.c_str());
      }
      // These parts are never inserted into a store, so the id that operands look for has to be
      // given by hand.
      part->set_id(spec.id);
      parts_.items().push_back(std::move(part));
    }
  }
  FormPart& part(int id) {
    // The cast down holds because the constructor puts nothing but form parts into the list.
    for (auto& item : parts_.items())
      if (item->id() == id) return static_cast<FormPart&>(*item);
    // A reference must be returned even for an unknown id, so the test is marked as failed and
    // goes on with the first part. This needs a form with at least one part.
    ADD_FAILURE() << "no part " << id;
    return static_cast<FormPart&>(*parts_.items().front());
  }
  // Asking for a part of another type throws std::bad_cast instead of giving a wrong reference.
  FormCalcPart& calc(int id) { return dynamic_cast<FormCalcPart&>(part(id)); }
  const NumberedRecordList* list() const { return &parts_; }

 private:
  NumberedRecordList parts_;
};

// A chain 1 -> 2 -> ... -> n -> 1 of single operations.
std::vector<PartSpec> cycle(int n) {
  std::vector<PartSpec> specs;
  // The remainder closes the ring: for n = 2, part 1 gets "0:2,c1" and part 2 gets "0:1,c1", since
  // 2 % 2 + 1 is 1.
  for (int i = 1; i <= n; ++i) specs.push_back({i, 'c', "0:" + std::to_string(i % n + 1) + ",c1"});
  return specs;
}

// The result is the unrounded figure and preval its rounded text, so one row covers both compute
// and evaluate.
struct CalcCase {
  const char* name;
  std::vector<PartSpec> parts;
  int target;
  int rc;
  double result;
  const char* preval;  // after evaluate; "old" where it must stay
};

TEST_F(CalcPartTest, ComputesTable) {
  const int cycle_rc = kCalcCycle;
  const int range_rc = kOutOfRange;
  // The digit before the colon picks plus, minus, times or divided by, from 0 to 3. In "chain",
  // part 4 holds 5, part 3 makes 6, part 2 doubles it to 12 and part 1 gives 13. In "operand
  // outside its own range", part 2 reaches 1000000000000; taking 5 off would bring part 3 back
  // within range, yet the code of part 2 still wins. "loop past the origin" starts at part 1,
  // which is not itself on the ring of 2 and 3.
  const std::vector<CalcCase> cases = {
      {"sum of numbers and a calculation",
       {{3, 'n', "12"}, {5, 'n', "1.5"}, {9, 'c', "3:c10,3"}, {7, 'c', "3,5,9", "2"}}, 7, 0, 12 + 10.0 / 12,
       "12.83"},
      {"sum skips unknown ids and other types", {{1, 'n', "4"}, {2, 't', "100"}, {3, 'c', "1,2,8"}}, 3, 0, 4, "4"},
      {"sum with a trimmed negative value", {{1, 'n', "-4 "}, {2, 'n', "x"}, {3, 'c', "1,2"}}, 3, 0, -4, "-4"},
      {"plus", {{1, 'c', "0:c3,c4"}}, 1, 0, 7, "7"},
      {"minus", {{1, 'c', "1:c3,c4"}}, 1, 0, -1, "-1"},
      {"times", {{1, 'c', "2:c3,c4"}}, 1, 0, 12, "12"},
      {"divided by", {{1, 'c', "3:c10,c4", "1"}}, 1, 0, 2.5, "2.5"},
      {"no second operand", {{7, 'n', "9"}, {1, 'c', "1:7"}}, 1, 0, 9, "9"},
      {"missing part is zero", {{1, 'c', "0:42,c5"}}, 1, 0, 5, "5"},
      {"division by a constant zero", {{1, 'c', "3:c5,c0"}}, 1, kDivideByZero, 0, "old"},
      {"division by a part of value zero", {{2, 'n', "0"}, {1, 'c', "3:c5,2"}}, 1, kDivideByZero, 0,
       "old"},
      {"one decimal", {{1, 'c', "3:c2,c3", "1"}}, 1, 0, 2.0 / 3, "0.7"},
      {"two decimals", {{1, 'c', "3:c2,c3", "2"}}, 1, 0, 2.0 / 3, "0.67"},
      {"no decimals", {{1, 'c', "3:c2,c3"}}, 1, 0, 2.0 / 3, "1"},
      {"chain", {{1, 'c', "0:2,c1"}, {2, 'c', "2:3,c2"}, {3, 'c', "0:4,c1"}, {4, 'n', "5"}}, 1, 0, 13, "13"},
      {"sum lists itself", {{1, 'n', "2"}, {4, 'c', "1,4"}}, 4, cycle_rc, 0, "old"},
      {"operand is itself", {{4, 'c', "0:4,c1"}}, 4, cycle_rc, 0, "old"},
      {"cycle of two", cycle(2), 1, cycle_rc, 0, "old"},
      {"cycle of five", cycle(5), 1, cycle_rc, 0, "old"},
      {"loop past the origin", {{1, 'c', "0:2,c1"}, {2, 'c', "0:3,c1"}, {3, 'c', "0:2,c1"}}, 1, cycle_rc, 0, "old"},
      // The figure is a number part's value: a number within its range.
      {"infinite value", {{1, 'n', "1" + std::string(400, '0')}, {2, 'c', "1"}}, 2, range_rc, 0, "old"},
      {"infinity less infinity", {{1, 'n', "1" + std::string(400, '0')}, {2, 'c', "1:1,1"}}, 2, range_rc, 0, "old"},
      {"above the range", {{1, 'n', "999999999999"}, {2, 'c', "0:1,c1"}}, 2, range_rc, 0, "old"},
      {"below the range", {{1, 'n', "-999999999999"}, {2, 'c', "1:1,c1"}}, 2, range_rc, 0, "old"},
      {"operand outside its own range", {{1, 'n', "999999999999"}, {2, 'c', "0:1,c1"}, {3, 'c', "1:2,c5"}}, 3,
       range_rc, 0, "old"},
      {"at the range's end", {{1, 'n', "999999999998"}, {2, 'c', "0:1,c1"}}, 2, 0, 999999999999.0, "999999999999"},
      // A figure that rounds to zero has no sign.
      {"negative third", {{1, 'c', "3:c-1,c3"}}, 1, 0, -1.0 / 3, "0"},
      {"small negative at two decimals", {{1, 'c', "3:c-1,c1000", "2"}}, 1, 0, -0.001, "0.00"},
      {"small negative at one decimal", {{1, 'c', "3:c-1,c30", "1"}}, 1, 0, -1.0 / 30, "0.0"},
      {"negative zero", {{1, 'c', "2:c0,c-5"}}, 1, 0, 0, "0"},
      {"negative half still shows", {{1, 'c', "3:c-1,c2", "1"}}, 1, 0, -0.5, "-0.5"},
  };
  for (const CalcCase& c : cases) {
    SCOPED_TRACE(c.name);
    Form form(c.parts);
    FormCalcPart& calc = form.calc(c.target);
    // A start value that no row expects, so a compute that succeeds without storing its result is
    // noticed.
    double result = -1;
    EXPECT_EQ(calc.compute(c.target, form.list(), &result), c.rc);
    // For a failing row the result column is not compared; the code and the untouched preval are
    // what count.
    if (c.rc == 0) {
      EXPECT_DOUBLE_EQ(result, c.result);
    }
    // The marker is no number, so it can remain only if evaluate did not write. A successful row
    // must replace it.
    calc.set_field("preval", "old");
    calc.evaluate(form.list());
    EXPECT_STREQ(calc.preval.c_str(), c.preval);
  }
}

// Works on the same part object twice: 2 * 3 gives 6, then 5 * 3 gives 15. A figure remembered
// from the first call would show 6 again.
TEST_F(CalcPartTest, ReadsOperandsAfreshOnEveryEvaluation) {
  Form form({{1, 'n', "2"}, {2, 'c', "2:1,c3"}});
  form.calc(2).evaluate(form.list());
  EXPECT_STREQ(form.calc(2).preval.c_str(), "6");
  form.part(1).set_field("preval", "5");
  form.calc(2).evaluate(form.list());
  EXPECT_STREQ(form.calc(2).preval.c_str(), "15");
}

TEST_F(CalcPartTest, SharedOperandsAreComputedOnce) {
  // Each part adds the one below it twice: without memoising this takes 2^36
  // steps (a figure the number part's range still holds).
  std::vector<PartSpec> specs;
  // Both operands of part i are part i + 1, so each step up doubles the figure, from 1 at part 37
  // to 68719476736 at part 1.
  for (int i = 1; i <= 36; ++i) specs.push_back({i, 'c', "0:" + std::to_string(i + 1) + "," + std::to_string(i + 1)});
  specs.push_back({37, 'n', "1"});
  Form form(specs);
  double result = 0;
  ASSERT_EQ(form.calc(1).compute(1, form.list(), &result), 0);
  // Exact comparison is right here, as a double holds powers of two of this size without rounding.
  EXPECT_EQ(result, std::ldexp(1.0, 36));
}

// A chain far longer than a stack takes when it is walked by recursion
// (40,000 links overflowed 8 MB, 10,000 the sanitizer build's): the answer
// comes, and so does a loop's code when the chain's end points back into it.
TEST_F(CalcPartTest, LongChainsAnswerWithoutRecursion) {
  constexpr int kLinks = 100000;
  std::vector<PartSpec> specs;
  specs.reserve(kLinks + 1);
  // Each link adds 1 to the next one, and the last part holds 5, so part 1 comes to 100005.
  for (int i = 1; i <= kLinks; ++i) specs.push_back({i, 'c', "0:" + std::to_string(i + 1) + ",c1"});
  specs.push_back({kLinks + 1, 'n', "5"});
  Form form(specs);
  double result = 0;
  EXPECT_EQ(form.calc(1).compute(1, form.list(), &result), 0);
  EXPECT_EQ(result, kLinks + 5.0);

  constexpr int kLoop = kLinks / 2;
  std::vector<PartSpec> sums;
  sums.reserve(kLoop);
  // A lone id without a colon is a sum of one part. This takes the long walk through sums, where
  // the chain above used operators; the last part, 50000, lists part 1 and closes the ring.
  for (int i = 1; i <= kLoop; ++i) sums.push_back({i, 'c', std::to_string(i % kLoop + 1)});
  Form loop(sums);
  EXPECT_EQ(loop.calc(1).compute(1, loop.list(), &result), kCalcCycle);
  // The origin id differs from the called part's own id here, and the loop is still found.
  EXPECT_EQ(loop.calc(2).compute(7, loop.list(), &result), kCalcCycle);
}

// A null list leaves preval alone in evaluate and gives 0 in compute; a null result pointer also
// gives 0, even with a part that could be computed.
TEST_F(CalcPartTest, NullCollectionOrResultDoesNothing) {
  FormCalcPart calc;
  calc.set_field("preval", "old");
  calc.evaluate(nullptr);
  EXPECT_STREQ(calc.preval.c_str(), "old");
  double result = 3;
  EXPECT_EQ(calc.compute(1, nullptr, &result), 0);
  Form form({{1, 'c', "0:c1,c1"}});
  EXPECT_EQ(form.calc(1).compute(1, form.list(), nullptr), 0);
}

// The keys go through set_field in the order given; the sum's ids are added straight to sum_ids. A
// row with a code expects selval to stay empty.
struct BuildCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> keys;
  std::vector<int> sum;
  int rc;
  const char* selval;
};

TEST_F(CalcPartTest, BuildsDefinitionTable) {
  // A caltype of "1" selects the sum; without it the operator form is built. A valtype of "1"
  // takes the constant in place of the part id. A zero divisor is refused here only when it is a
  // constant, because a part's value is not known until the calculation runs.
  const std::vector<BuildCase> cases = {
      {"sum", {{"caltype", "1"}}, {3, 5, 9}, 0, "3,5,9"},
      {"empty sum", {{"caltype", "1"}}, {}, kEmptySum, ""},
      {"constant over part", {{"calopt", "3"}, {"valtype1", "1"}, {"constval1", "100"}, {"selval2", "7"}}, {}, 0,
       "3:c100,7"},
      {"two constants", {{"calopt", "2"}, {"valtype1", "1"}, {"constval1", "3"}, {"valtype2", "1"},
                         {"constval2", "4"}}, {}, 0, "2:c3,c4"},
      {"part operand without id", {{"selval1", "2"}}, {}, kOperandMissing, ""},
      {"constant operand empty", {{"selval1", "2"}, {"valtype2", "1"}}, {}, kOperandMissing, ""},
      {"constant division by zero", {{"calopt", "3"}, {"selval1", "2"}, {"valtype2", "1"}, {"constval2", "0"}}, {},
       kDivideByZero, ""},
      {"division by a part", {{"calopt", "3"}, {"selval1", "2"}, {"selval2", "3"}}, {}, 0, "3:2,3"},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    FormCalcPart calc;
    calc.set_field("Name", "C");
    // Given so that the check below can show a successful build empties preval: a computed figure
    // is not kept with the definition.
    calc.set_field("preval", "9");
    for (const auto& [key, text] : c.keys) ASSERT_EQ(calc.set_field(key, text), 0) << key;
    for (int id : c.sum) calc.sum_ids.add_id(id, false);
    EXPECT_EQ(calc.build_definition(), c.rc);
    EXPECT_STREQ(calc.selval.c_str(), c.selval);
    if (c.rc != 0) continue;
    EXPECT_TRUE(calc.preval.is_empty());
    // A second part gets nothing but the text. Its build is refused while Name is empty, and once
    // that is set the parsed fields must produce the same text again.
    FormCalcPart parsed;
    parsed.set_field("selval", c.selval);
    ASSERT_EQ(parsed.parse_definition(), 0);
    ASSERT_EQ(parsed.build_definition(), kRequiredEmpty);
    parsed.set_field("Name", "C");
    ASSERT_EQ(parsed.build_definition(), 0);
    EXPECT_STREQ(parsed.selval.c_str(), c.selval);
  }
}

TEST_F(CalcPartTest, ParseRefusesBadTextsAndKeepsSumUnique) {
  FormCalcPart calc;
  // The repeated 4 and the empty entry between the commas are dropped, which leaves the ids 4 and
  // 6.
  calc.set_field("selval", "4,4,,6");
  ASSERT_EQ(calc.parse_definition(), 0);
  ASSERT_EQ(calc.sum_ids.count(), 2);
  EXPECT_STREQ(calc.caltype.c_str(), "1");
  // The operator must be 0 to 3, so 9 is refused.
  calc.set_field("selval", "9:1,2");
  EXPECT_EQ(calc.parse_definition(), kNotAllowed);
  // After the "c" a number must follow. Only the failure is checked, not which code it gives.
  calc.set_field("selval", "1:cx,2");
  EXPECT_NE(calc.parse_definition(), 0);
  // Keys are matched without regard to case.
  EXPECT_EQ(calc.set_field("CALOPT", "2"), 0);
  EXPECT_STREQ(calc.calopt.c_str(), "2");
  EXPECT_EQ(calc.set_field("caltype", "2"), kNotAllowed);
}

TEST_F(CalcPartTest, StoresDecimalsAndReadsCalculationBack) {
  FormCalcPart calc;
  calc.set_field("Name", "C");
  calc.set_field("decimalpoint", "2");
  calc.set_field("unit", "円");
  calc.sum_ids.add_id(3, false);
  calc.sum_ids.add_id(5, false);
  calc.set_field("caltype", "1");
  ASSERT_EQ(insert(calc), 0);
  // The calculation is stored as selval=3,5 alone: neither caltype nor the list of ids has a line
  // of its own. The caption, line break and range lines show the defaults of a part on which they
  // were not set.
  EXPECT_EQ(parts_file(),
            crlf("object 1\ntype=11\nName=C\nnamehide=1\nhissuchk=0\nbr=1\nselval=3,5\npartshide=0\nunit=円\n"
                 "unitarrange=left\nminval=-999999999999\nmaxval=999999999999\ndecimalpoint=2\nend\n"));
  // The loaded part has caltype and the ids again, which can come only from parsing selval.
  FormCalcPart back;
  ASSERT_EQ(back.load_by_id(1), 0);
  EXPECT_STREQ(back.decimalpoint.c_str(), "2");
  EXPECT_STREQ(back.caltype.c_str(), "1");
  ASSERT_EQ(back.sum_ids.count(), 2);
  EXPECT_EQ(back.sum_ids.item(1)->id(), 5);
}

TEST_F(CalcPartTest, RendersCaptionUnitAndValue) {
  // The added entry supplies the "---" shown while preval is empty. It is appended to the common
  // catalog so that the other texts remain available, and the catalog must be loaded again to take
  // effect.
  install_.write_catalog("com", std::string(forms_test::kCatalog) + "formxautocalblank    ---\r\n");
  ASSERT_EQ(msg_load_catalog("com"), 0);
  FormCalcPart calc;
  calc.set_field("Name", "合計<");
  // The caption is hidden by default, so it has to be switched on to appear in the output.
  calc.set_field("namehide", "0");
  calc.set_field("unit", "<円>");
  FieldValue out;
  ASSERT_EQ(calc.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(), "<FONT size=\"2\">合計&#60;</FONT><FONT size=\"2\"> &#60;円&#62;---</FONT>");
  // On the left the unit precedes the value, on the right it follows it. Caption and unit are
  // escaped in both cases.
  calc.set_field("unitarrange", "right");
  calc.set_field("preval", "12.5");
  ASSERT_EQ(calc.render(&out, true), 0);
  EXPECT_STREQ(out.c_str(), "<FONT size=\"2\">合計&#60;</FONT><FONT size=\"2\">12.5&#60;円&#62;</FONT>");
  // The short form is empty, and it must replace the text that the previous call left in out.
  ASSERT_EQ(calc.render(&out, false), 0);
  EXPECT_STREQ(out.c_str(), "");
}

}  // namespace
}  // namespace tlv
