// Form part type 11: a read-only figure computed from other parts of the same
// form, either the sum of listed number and calculation parts or one operator
// over two operands (each a part or a constant). The calculation is stored in
// selval as a short text: "3,5,9" for a sum, "3:c100,7" for 100 / part 7.
#pragma once

#include <string>
#include <vector>

#include "forms/codes.h"
#include "forms/text_parts.h"
#include "store/data_object_list.h"

namespace tlv {

class NumberedRecordList;
class CalcEvaluation;
class FormPart;

// One operand of a calculation: a part's value, or a constant when there is
// no part.
struct CalcTerm {
  FormPart* part;
  double constant;
};

class FormCalcPart : public FormNumberPart {
 public:
  FormCalcPart();

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;
  // The caption only; the number part's range checks do not apply.
  int check() override;
  // The fields into selval (0 or the codes below), then the base's step.
  int build_definition() override;
  // selval back into the fields; view mode does not apply.
  int parse_definition() override;
  // Caption, unit and the computed value as text; the fragment is empty.
  int render(FieldValue* out, bool full) override;
  int parse_html() override { return 0; }

  // Computes the part within parts and sets the rounded result into preval
  // (a zero without sign). A failure leaves preval as it was. Null parts
  // does nothing.
  virtual void evaluate(const NumberedRecordList* parts);
  // The result into *result (0 first): 0 or a code. Operands are read afresh
  // on every call; each calculation part is computed once per call, and a
  // part that depends on itself through any chain gives kCalcCycle. A figure
  // of any part on the way that is infinite, not a number or outside that
  // part's range gives kOutOfRange. Chains of any length are walked without
  // recursion.
  virtual int compute(int origin_id, const NumberedRecordList* parts, double* result);

  DecimalsField decimalpoint;
  ZeroOneField caltype;
  ZeroOneField valtype1;
  ZeroOneField valtype2;
  ZeroToThreeField calopt;
  IdValue selval1;
  IntegerValue constval1;
  IdValue selval2;
  IntegerValue constval2;
  // The parts to add up, each id once.
  DataObjectList sum_ids;

 private:
  friend class CalcEvaluation;
  // The operands in the order they are added or combined.
  std::vector<CalcTerm> terms(CalcEvaluation& eval);
  // The figure of the operands' values: 0 or a code.
  int combine(const std::vector<double>& values, double* result) const;
  std::string definition_text();
};

}  // namespace tlv
