/*
 * Computes form fields from other fields: a calculation part either sums a list of parts or
 * applies one operation to two operands, each a part or a constant. build_definition packs that
 * choice into the text in selval and parse_definition unpacks it. evaluate runs compute, which
 * creates a CalcEvaluation; this asks a part for its terms, resolves them one by one and hands the
 * values to combine. Loops, division by zero and results out of range come back as codes, and
 * evaluate then leaves preval as it was.
 */
#include "forms/calc_part.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "records/catalog.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/numbered_list.h"
#include "store/sjis.h"

namespace tlv {

namespace {


// A number part's value when it is an integer text.
bool integer_value(const FormPart& part, double* out) {
  // On text that is not an integer, *out is left alone. value_of has set it to 0 beforehand, so a
  // number part holding "abc" counts as 0.
  std::string text = part.preval.c_str();
  if (!str_is_integer(text)) return false;
  *out = std::strtod(text.c_str(), nullptr);
  return true;
}

}  // namespace

// One run of compute: the parts' ids looked up once, every calculation part
// computed at most once, and the parts on the current path remembered so that
// any loop stops. The chain of parts is walked with a stack of its own, so
// that a chain of any length costs no program stack.
class CalcEvaluation {
 public:
  // The collection is borrowed and not looked through until the first lookup by id. It must
  // outlive this object and stay unchanged while it is used.
  CalcEvaluation(int origin, const NumberedRecordList& parts) : origin_(origin), parts_(parts) {}

  // The first part of the collection with the id, or null.
  FormPart* first_with_id(int id) {
    index();
    auto it = positions_.find(id);
    // front() is valid because index() creates an entry only by pushing a position into it. With
    // duplicate ids this is the earliest part.
    return it == positions_.end() ? nullptr : in_order_[it->second.front()];
  }

  // Every part whose id is listed, in collection order.
  std::vector<FormPart*> with_ids(DataObjectList& ids) {
    index();
    std::vector<std::size_t> at;
    for (const auto& item : ids.items()) {
      if (!item) continue;
      auto it = positions_.find(item->id());
      if (it != positions_.end()) at.insert(at.end(), it->second.begin(), it->second.end());
    }
    // Sorting positions restores collection order, and removing duplicates counts a part once even
    // if its id is listed twice. Ids 7 and 3 at positions 2 and 0 give {2, 0}, then {0, 2}.
    // Different parts sharing an id are all kept.
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    std::vector<FormPart*> out;
    out.reserve(at.size());
    for (std::size_t i : at) out.push_back(in_order_[i]);
    return out;
  }

  // The value of calc: 0 or a code.
  int computed(FormCalcPart& root, double* out) {
    *out = 0;
    if (int rc = enter(root, out); rc != kEntered) return rc;
    // Example: the root sums a number part holding 4 and a calculation 2 * 3. The 4 is stored at
    // once; the calculation gets a frame of its own, yields 6 and is popped. The root then holds
    // {4, 6} and gives 10.
    while (!stack_.empty()) {
      // This reference is good only until another frame is pushed, since the vector may move its
      // contents. After kEntered the loop therefore starts over and fetches the top again.
      Frame& f = stack_.back();
      if (f.next < f.terms.size()) {
        const CalcTerm term = f.terms[f.next];
        // A term without a part keeps its constant, which is 0 for a part that was not found.
        double value = term.constant;
        if (term.part) {
          const int rc = value_of(*term.part, &value);
          if (rc == kEntered) continue;  // its frame is on top now
          if (rc != 0) return unwind(rc);
        }
        f.values.push_back(value);
        ++f.next;
        continue;
      }
      double value = 0;
      const int rc = f.calc->combine(f.values, &value);
      // The outcome is stored before the frame is popped, because f refers into the stack and is
      // gone afterwards.
      Memo& memo = memo_[f.calc];
      memo.on_path = false;
      memo.done = true;
      memo.rc = rc;
      memo.value = rc == 0 ? value : 0;
      stack_.pop_back();
      // The failed part has already recorded its own code; unwind passes the same code to the
      // parts waiting for it.
      if (rc != 0) return unwind(rc);
      if (stack_.empty()) {
        *out = memo.value;
        return 0;
      }
      // The finished value answers the term the parent was waiting on, so the parent moves on
      // without asking that part again.
      stack_.back().values.push_back(memo.value);
      ++stack_.back().next;
    }
    return 0;
  }

 private:
  // Means that a frame was pushed and no value exists yet. It travels in the same int as the error
  // codes, so it must differ from all of them.
  static constexpr int kEntered = 1;

  // A part not yet reached has both flags false; on_path and done are never true together.
  struct Memo {
    bool on_path = false;
    bool done = false;
    int rc = 0;
    double value = 0;
  };
  // values[i] belongs to terms[i], and next equals the number of values whenever the loop begins a
  // step.
  struct Frame {
    FormCalcPart* calc;
    std::vector<CalcTerm> terms;
    std::vector<double> values;
    std::size_t next = 0;
  };

  void index() {
    if (indexed_) return;
    for (const auto& item : parts_.items()) {
      auto* part = dynamic_cast<FormPart*>(item.get());
      if (!part) continue;
      // The size before the push is the position the part is about to take. Entries that are not
      // form parts get no position.
      positions_[part->id()].push_back(in_order_.size());
      in_order_.push_back(part);
    }
    indexed_ = true;
  }

  // A calculation part's value when known (0 or its code), else its frame
  // pushed (kEntered).
  int enter(FormCalcPart& calc, double* out) {
    Memo& memo = memo_[&calc];
    // Meeting a part that is still waiting for its own terms means it depends on itself, as when A
    // uses B and B uses A.
    if (memo.on_path) return kCalcCycle;
    // A part used by several others is computed once; later uses get the stored value or the
    // stored code.
    if (memo.done) {
      *out = memo.value;
      return memo.rc;
    }
    memo.on_path = true;
    stack_.push_back(Frame{&calc, calc.terms(*this), {}, 0});
    return kEntered;
  }

  // What a referenced part gives: 0 (with *out), a code, or kEntered.
  int value_of(FormPart& part, double* out) {
    *out = 0;
    // Compares ids and not objects, so a loop back to the starting part is caught even when the
    // collection holds a different object with that id. It comes before the type checks and
    // applies to parts of any type.
    if (part.id() == origin_) return kCalcCycle;
    if (part.type.is_5()) {
      integer_value(part, out);
      return 0;
    }
    auto* calc = part.type.is_11() ? dynamic_cast<FormCalcPart*>(&part) : nullptr;
    // Parts that are neither numbers nor calculations count as 0 and raise no error.
    return calc ? enter(*calc, out) : 0;
  }

  // Every part on the path fails with the code.
  int unwind(int rc) {
    // Marking these parts as done with the code also stops a later use in the same run from
    // computing them again.
    for (Frame& f : stack_) {
      Memo& memo = memo_[f.calc];
      memo.on_path = false;
      memo.done = true;
      memo.rc = rc;
    }
    stack_.clear();
    return rc;
  }

  int origin_;
  const NumberedRecordList& parts_;
  bool indexed_ = false;
  std::vector<FormPart*> in_order_;
  // Positions in in_order_ by part id, ascending; there are several when parts share an id.
  std::unordered_map<int, std::vector<std::size_t>> positions_;
  std::unordered_map<const FormCalcPart*, Memo> memo_;
  std::vector<Frame> stack_;
};

namespace {

using CalcT = FormCalcPart;

bool calc_whole(const CalcT& p) { return !p.br_only; }

// Only the decimals are a key of the file; the sum lives in the definition.
constexpr FieldSpec<CalcT> kCalcPartFields[] = {
    base_part<CalcT, FormNumberPart>(),
    part<CalcT>({.clear =
                     [](CalcT& p) {
                       p.type.set("11");
                       p.sum_ids.clear();
                     }}),
    field<&CalcT::decimalpoint>("decimalpoint").written_if(calc_whole),
    field<&CalcT::caltype>("caltype", Put::None),
    field<&CalcT::calopt>("calopt", Put::None),
    field<&CalcT::valtype1>("valtype1", Put::None),
    field<&CalcT::valtype2>("valtype2", Put::None),
    field<&CalcT::selval1>("selval1", Put::None),
    field<&CalcT::constval1>("constval1", Put::None),
    field<&CalcT::selval2>("selval2", Put::None),
    field<&CalcT::constval2>("constval2", Put::None),
};
using CalcPartFields = FieldTable<kCalcPartFields>;

}  // namespace

FormCalcPart::FormCalcPart() { FormCalcPart::clear(); }

int FormCalcPart::set_field(const char* key, const char* text) { return CalcPartFields::set(*this, key, text); }

void FormCalcPart::clear() { CalcPartFields::clear(*this); }

int FormCalcPart::write_fields(DataFile& file) { return CalcPartFields::write(*this, file); }

int FormCalcPart::read_fields(DataFile& file) { return CalcPartFields::read(*this, file); }

int FormCalcPart::check() {
  if (Name.is_empty()) return kRequiredEmpty;
  return FormPart::check();
}

// A sum of parts 3 and 5 gives "3,5". Operation 3 on part 4 and the constant 10 gives "3:4,c10".
// The colon tells the two forms apart when read back, and the "c" separates a constant from a part
// id.
std::string FormCalcPart::definition_text() {
  std::string text;
  if (caltype.compare("1") == 0) {
    for (const auto& item : sum_ids.items()) {
      if (!item) continue;
      if (!text.empty()) text += ',';
      text += std::to_string(item->id());
    }
    return text;
  }
  const auto operand_text = [](const FieldValue& valtype, const IdValue& id, const IntegerValue& constant) {
    return valtype.compare("0") == 0 ? std::to_string(id.as_int()) : "c" + std::to_string(constant.as_int());
  };
  return std::to_string(calopt.as_int()) + ":" + operand_text(valtype1, selval1, constval1) + "," +
         operand_text(valtype2, selval2, constval2);
}

int FormCalcPart::build_definition() {
  if (caltype.compare("1") == 0) {
    if (sum_ids.count() == 0) return kEmptySum;
  } else {
    const auto present = [](const FieldValue& valtype, const IdValue& id, const IntegerValue& constant) {
      // A part operand needs a nonzero id, while a constant needs only some text, so a constant of
      // 0 counts as present.
      return valtype.compare("0") == 0 ? id.as_int() != 0 : !constant.is_empty();
    };
    if (!present(valtype1, selval1, constval1) || !present(valtype2, selval2, constval2)) return kOperandMissing;
    // Only a constant divisor can be judged here. A part that turns out to be 0 is caught by
    // combine during the calculation.
    if (calopt.compare("3") == 0 && valtype2.compare("0") != 0 && constval2.as_int() == 0) return kDivideByZero;
  }
  int rc = no_throw([&] { return selval.set(definition_text().c_str()); });
  if (rc != 0) return rc;
  // The value is calculated, so an old one is not kept in the definition unless the part is
  // display-only.
  if (!display_only) preval.reset();
  return FormPart::build_definition();
}

int FormCalcPart::parse_definition() {
  // Without a definition the current settings stay as they are, and this is not an error.
  if (selval.is_empty()) return 0;
  return no_throw([&] {
    const std::string text = selval.c_str();
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
      if (int rc = calopt.set(text.substr(0, colon).c_str()); rc != 0) return rc;
      const std::string rest = text.substr(colon + 1);
      const std::size_t comma = rest.find(',');
      // Without a comma the whole rest becomes the first operand, and the second is empty text,
      // handled as a part reference.
      const std::string first = rest.substr(0, comma);
      const std::string second = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
      // For "3:4,c10" the operation is 3, "4" sets the first operand to part 4, and "c10" sets the
      // second to the constant 10. The operand's kind is set only after its value has been
      // accepted.
      const auto take = [](const std::string& op, FieldValue& valtype, IdValue& id, IntegerValue& constant) {
        if (!op.empty() && op[0] == 'c') {
          if (int rc = constant.set(op.c_str() + 1); rc != 0) return rc;
          return valtype.set("1");
        }
        if (int rc = id.set(op.c_str()); rc != 0) return rc;
        return valtype.set("0");
      };
      if (int rc = take(first, valtype1, selval1, constval1); rc != 0) return rc;
      if (int rc = take(second, valtype2, selval2, constval2); rc != 0) return rc;
      return caltype.set("0");
    }
    // The list is what the text says, not what an earlier parse left.
    sum_ids.clear();
    std::size_t start = 0;
    // For "3,5" the items start at 0 and 2, and the next start, 4, lies past the length 3 and ends
    // the loop. Empty items are skipped, so "3,,5" still gives two ids.
    while (start <= text.size()) {
      std::size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      const std::string item = text.substr(start, end - start);
      if (!item.empty()) {
        IdValue id;
        if (int rc = id.set(item.c_str()); rc != 0) return rc;
        // Only a negative result is an error here; other results need not be 0.
        if (int rc = sum_ids.add_id(id.as_int(), false); rc < 0) return rc;
      }
      start = end + 1;
    }
    return caltype.set("1");
  });
}

int FormCalcPart::render(FieldValue* out, bool full) {
  return render_into(out, [&] {
    std::string html;
    if (!full) return html;
    const char* caption = display_text();
    if (*caption) html += "<FONT size=\"2\">" + form_escaped(caption) + "</FONT>";
    html += "<FONT size=\"2\">";
    const bool unit_after = unitarrange.is_right();
    if (!unit.is_empty() && !unit_after) {
      // A unit in front of the value is set off from the caption by a space; a unit behind it
      // follows the value directly.
      if (*caption) html += " ";
      html += form_escaped(unit.c_str());
    }
    if (!preval.is_empty()) {
      html += form_escaped(preval.c_str());
    } else if (const char* blank = msg_text("formxautocalblank")) {
      html += blank;
    }
    if (!unit.is_empty() && unit_after) html += form_escaped(unit.c_str());
    html += "</FONT>";
    return html;
  });
}

// A failed calculation leaves the earlier value in preval, and no code reaches the caller.
void FormCalcPart::evaluate(const NumberedRecordList* parts) {
  if (!parts) return;
  double result = 0;
  if (compute(id(), parts, &result) != 0) return;
  std::string text;
  no_throw([&] {
    // A result of -0.3 formatted without decimals as "-0" becomes "0", and "-0.00" becomes "0.00".
    // "-0.04" keeps its sign because the 4 is found.
    decimalpoint.format_decimals(result, &text);
    // A figure that rounds to zero is shown without a sign.
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
    return preval.set(text.c_str());
  });
}

int FormCalcPart::compute(int origin_id, const NumberedRecordList* parts, double* result) {
  // With a null argument this reports success and writes no result.
  if (!parts || !result) return 0;
  *result = 0;
  return no_throw([&] {
    // Each call gets a new evaluator, so values changed between calls are picked up and no stored
    // result outlives its run.
    CalcEvaluation eval(origin_id, *parts);
    return eval.computed(*this, result);
  });
}

std::vector<CalcTerm> FormCalcPart::terms(CalcEvaluation& eval) {
  std::vector<CalcTerm> out;
  if (caltype.compare("1") == 0) {
    if (sum_ids.count() == 0) return out;
    // The constant beside a listed part is only a filler; its value is replaced by what the part
    // gives.
    for (FormPart* part : eval.with_ids(sum_ids)) out.push_back({part, 0});
    return out;
  }
  // The ties hold references, so the loop reads the operand fields without copying them, and
  // always yields two terms in operand order. That order matters for subtraction and division.
  for (const auto& [valtype, part_id, constant] :
       {std::tie(valtype1, selval1, constval1), std::tie(valtype2, selval2, constval2)}) {
    if (valtype.compare("0") != 0) {
      out.push_back({nullptr, constant.as_double()});
    } else {
      // A missing part, or none named, gives 0.
      out.push_back({part_id.as_int() == 0 ? nullptr : eval.first_with_id(part_id.as_int()), 0});
    }
  }
  return out;
}

int FormCalcPart::combine(const std::vector<double>& values, double* result) const {
  *result = 0;
  if (caltype.compare("1") == 0) {
    for (double v : values) *result += v;
  } else {
    // A missing value counts as 0, so a short list is not read past its end.
    const double a = values.size() > 0 ? values[0] : 0;
    const double b = values.size() > 1 ? values[1] : 0;
    // Any operation other than 1, 2 or 3 adds. For {7, 2} the results are 5, 14 and 3.5, and
    // otherwise 9.
    if (calopt.compare("1") == 0) {
      *result = a - b;
    } else if (calopt.compare("2") == 0) {
      *result = a * b;
    } else if (calopt.compare("3") == 0) {
      // Tested before dividing, so the caller gets this code and not the general range code an
      // infinite result would give.
      if (b == 0) return kDivideByZero;
      *result = a / b;
    } else {
      *result = a + b;
    }
  }
  // The figure is a number part's value: within its range, and a number.
  if (!std::isfinite(*result)) return kOutOfRange;
  // Both limits are inclusive and apply only when set: with a maximum of 10, a result of 10 passes
  // and 10.5 is refused.
  if (!minval.is_empty() && minval.as_double() > *result) return kOutOfRange;
  if (!maxval.is_empty() && !(maxval.as_double() >= *result)) return kOutOfRange;
  return 0;
}

}  // namespace tlv
