#include "forms/calc_part.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "records/catalog.h"
#include "records/keyed_fields.h"
#include "store/data_file.h"
#include "store/numbered_list.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr int kUnknown = -70;
constexpr int kRequiredEmpty = -10006;

// A number part's value when it is an integer text.
bool integer_value(const FormPart& part, double* out) {
  std::string text = part.preval.c_str();
  if (!str_is_integer(text)) return false;
  *out = std::strtod(text.c_str(), nullptr);
  return true;
}

}  // namespace

// One run of compute: the parts' ids looked up once, every calculation part
// computed at most once, and the parts on the current path remembered so that
// any loop stops.
class CalcEvaluation {
 public:
  CalcEvaluation(int origin, const NumberedRecordList& parts) : origin_(origin), parts_(parts) {
    memo_.reserve(static_cast<std::size_t>(parts.count()));
  }

  int origin() const { return origin_; }
  const NumberedRecordList& parts() const { return parts_; }

  FormPart* first_with_id(int id) {
    if (!indexed_) {
      by_id_.reserve(static_cast<std::size_t>(parts_.count()));
      for (const auto& item : parts_.items()) {
        if (auto* part = dynamic_cast<FormPart*>(item.get())) by_id_.emplace(part->id(), part);
      }
      indexed_ = true;
    }
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }

  // The value a referenced part gives: 0 or a code; *out stays 0 for a part
  // that contributes nothing.
  int value_of(FormPart& part, double* out) {
    *out = 0;
    if (part.id() == origin_) return FormCalcPart::kCalcCycle;
    if (part.type.is_5()) {
      integer_value(part, out);
      return 0;
    }
    auto* calc = part.type.is_11() ? dynamic_cast<FormCalcPart*>(&part) : nullptr;
    if (!calc) return 0;
    return computed(*calc, out);
  }

  int computed(FormCalcPart& calc, double* out) {
    auto [it, fresh] = memo_.try_emplace(&calc);
    Memo& memo = it->second;
    if (!fresh) {
      if (memo.on_path) return FormCalcPart::kCalcCycle;
      *out = memo.value;
      return memo.rc;
    }
    memo.on_path = true;
    double value = 0;
    const int rc = calc.compute_in(*this, &value);
    // Entries of an unordered_map stay where they are while it grows.
    memo.on_path = false;
    memo.rc = rc;
    memo.value = rc == 0 ? value : 0;
    *out = memo.value;
    return rc;
  }

 private:
  struct Memo {
    bool on_path = false;
    int rc = 0;
    double value = 0;
  };

  int origin_;
  const NumberedRecordList& parts_;
  bool indexed_ = false;
  std::unordered_map<int, FormPart*> by_id_;
  std::unordered_map<const FormCalcPart*, Memo> memo_;
};

FormCalcPart::FormCalcPart() { FormCalcPart::clear(); }

int FormCalcPart::set_field(const char* key, const char* text) {
  const int rc = set_keyed_field(key, text,
                                 {{"decimalpoint", &decimalpoint},
                                  {"caltype", &caltype},
                                  {"calopt", &calopt},
                                  {"valtype1", &valtype1},
                                  {"valtype2", &valtype2},
                                  {"selval1", &selval1},
                                  {"constval1", &constval1},
                                  {"selval2", &selval2},
                                  {"constval2", &constval2}});
  return rc == kUnknown ? FormNumberPart::set_field(key, text) : rc;
}

void FormCalcPart::clear() {
  FormNumberPart::clear();
  type.set("11");
  decimalpoint.reset();
  caltype.reset();
  valtype1.reset();
  valtype2.reset();
  calopt.reset();
  selval1.reset();
  constval1.reset();
  selval2.reset();
  constval2.reset();
  sum_ids.clear();
}

int FormCalcPart::write_fields(DataFile& file) {
  if (int rc = FormNumberPart::write_fields(file); rc != 0) return rc;
  if (br_only) return 0;
  return put_keyed_fields(file, {{"decimalpoint", &decimalpoint}});
}

int FormCalcPart::read_fields(DataFile& file) {
  if (int rc = FormNumberPart::read_fields(file); rc != 0) return rc;
  get_keyed_fields(file, {{"decimalpoint", &decimalpoint}});
  return 0;
}

int FormCalcPart::check() {
  if (Name.is_empty()) return kRequiredEmpty;
  return FormPart::check();
}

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
      return valtype.compare("0") == 0 ? id.as_int() != 0 : !constant.is_empty();
    };
    if (!present(valtype1, selval1, constval1) || !present(valtype2, selval2, constval2)) return kOperandMissing;
    if (calopt.compare("3") == 0 && valtype2.compare("0") != 0 && constval2.as_int() == 0) return kDivideByZero;
  }
  int rc = no_throw([&] { return selval.set(definition_text().c_str()); });
  if (rc != 0) return rc;
  if (!display_only) preval.reset();
  return FormPart::build_definition();
}

int FormCalcPart::parse_definition() {
  if (selval.is_empty()) return 0;
  return no_throw([&] {
    const std::string text = selval.c_str();
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
      if (int rc = calopt.set(text.substr(0, colon).c_str()); rc != 0) return rc;
      const std::string rest = text.substr(colon + 1);
      const std::size_t comma = rest.find(',');
      const std::string first = rest.substr(0, comma);
      const std::string second = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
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
    while (start <= text.size()) {
      std::size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      const std::string item = text.substr(start, end - start);
      if (!item.empty()) {
        IdValue id;
        if (int rc = id.set(item.c_str()); rc != 0) return rc;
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

void FormCalcPart::evaluate(const NumberedRecordList* parts) {
  if (!parts) return;
  double result = 0;
  if (compute(id(), parts, &result) != 0) return;
  std::string text;
  no_throw([&] {
    decimalpoint.format_decimals(result, &text);
    return preval.set(text.c_str());
  });
}

int FormCalcPart::compute(int origin_id, const NumberedRecordList* parts, double* result) {
  if (!parts || !result) return 0;
  *result = 0;
  return no_throw([&] {
    CalcEvaluation eval(origin_id, *parts);
    return eval.computed(*this, result);
  });
}

int FormCalcPart::compute_in(CalcEvaluation& eval, double* result) {
  *result = 0;
  if (caltype.compare("1") == 0) {
    if (sum_ids.count() == 0) return 0;
    std::unordered_set<int> wanted;
    for (const auto& item : sum_ids.items()) {
      if (item) wanted.insert(item->id());
    }
    for (const auto& item : eval.parts().items()) {
      auto* part = dynamic_cast<FormPart*>(item.get());
      if (!part || !wanted.count(part->id())) continue;
      double value = 0;
      if (int rc = eval.value_of(*part, &value); rc != 0) return rc;
      *result += value;
    }
    return 0;
  }
  double a = 0;
  double b = 0;
  if (int rc = operand(eval, valtype1, selval1, constval1, &a); rc != 0) return rc;
  if (int rc = operand(eval, valtype2, selval2, constval2, &b); rc != 0) return rc;
  if (calopt.compare("1") == 0) {
    *result = a - b;
  } else if (calopt.compare("2") == 0) {
    *result = a * b;
  } else if (calopt.compare("3") == 0) {
    if (b == 0) return kDivideByZero;
    *result = a / b;
  } else {
    *result = a + b;
  }
  return 0;
}

int FormCalcPart::operand(CalcEvaluation& eval, const FieldValue& valtype, const IdValue& part_id,
                          const IntegerValue& constant, double* out) {
  *out = 0;
  if (valtype.compare("0") != 0) {
    *out = constant.as_double();
    return 0;
  }
  if (part_id.as_int() == 0) return 0;
  FormPart* part = eval.first_with_id(part_id.as_int());
  if (!part) return 0;
  return eval.value_of(*part, out);
}

}  // namespace tlv
