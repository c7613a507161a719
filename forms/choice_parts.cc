/*
 * Turns check boxes, radio groups and selection lists into HTML and reads their state back from
 * stored tags. Choices are gathered one at a time through set_field; build_definition joins them
 * into selval with TABs before saving, and parse_definition splits them again after loading. Each
 * render has a full form for the page and a short form holding one opening tag, which tag_handler
 * later reads to tell whether the part is live. The radio and list classes route set and clear
 * through field tables whose entry order matters.
 */
#include "forms/choice_parts.h"

#include <optional>

#include "forms/codes.h"
#include "forms/html_text.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/record_bases.h"

namespace tlv {

namespace {

// The text goes in as it stands, so callers must escape it first.
std::string font2(const std::string& text) { return "<FONT size=\"2\">" + text + "</FONT>"; }

}  // namespace

// ---- Check box -----------------------------------------------------------------

FormCheckboxPart::FormCheckboxPart() { FormCheckboxPart::clear(); }

// The type is set after the base's clear, so it is 7 whatever the base leaves there.
void FormCheckboxPart::clear() {
  FormPart::clear();
  type.set("7");
}

// The short form carries neither label nor tick: it is always an unticked box with the value "#".
// A display-only box becomes an on or off image in the full form and nothing at all in the short
// one.
int FormCheckboxPart::render(FieldValue* out, bool full) {
  return render_into(out, [&] {
    std::string html;
    // Escaped once for both uses, the posted value and the visible label: "Yes&" gives "Yes&#38;"
    // in each.
    const std::string label = form_escaped(selval.c_str());
    if (full) html += caption_html();
    if (!display_only) {
      html += "<INPUT type=\"checkbox\" name=\"" + input_name() + "\" value=\"" +
              (full && !label.empty() ? label : std::string("#")) + "\" " +
              (full && !preval.is_empty() ? "checked" : "") + ">";
    } else if (full) {
      html += state_image(preval.is_empty() ? "form_checkbox_off.gif" : "form_checkbox_on.gif");
    }
    if (full && !label.empty()) html += font2(label);
    return html;
  });
}

int FormCheckboxPart::tag_handler(const char* tag) {
  // A null tag, or a part whose type answers is_6, is accepted with nothing changed. A tag that is
  // not an INPUT gives kUnknownKey.
  if (!tag || type.is_6()) return 0;
  const char* attrs = after_word(tag, "INPUT ");
  return attrs ? take_input_tag(attrs, tag, false) : kUnknownKey;
}

// ---- Radio buttons -------------------------------------------------------------

FormRadioPart::FormRadioPart() { FormRadioPart::clear(); }

namespace {

using RadioT = FormRadioPart;
using SelectT = FormSelectPart;

// A radio part's "selval" adds a choice: it comes before the part's own.
int set_radio_choice(RadioT& p, const char* key, const char* text) {
  // The refusal of other keys lets the table go on to the base part, which handles Name, preval
  // and the rest.
  return key_equals(key, "selval") ? p.add_choice(text) : kUnknownKey;
}

bool select_whole(const SelectT& p) { return !p.br_only; }
int set_select_rows(SelectT& p, const char* text) {
  // A negative number is stored before it is refused, so "-1" stays in rows alongside the code;
  // render then falls back to one row. Text that is no number leaves the old value.
  if (int rc = p.rows.set(text); rc != 0) return rc;
  return p.rows.as_int() < 0 ? kNegativeRows : 0;
}
// The rows count only for a list: one row is a drop-down.
int read_select_rows(SelectT& p, DataFile& file) {
  // Emptied first, so that the default "2" cannot pass for a value from a file without a rows
  // line.
  p.rows.reset();
  file.get("seltype", p.seltype);
  if (field_text_is_1(p.seltype)) {
    file.get("rows", p.rows);
  } else {
    // A stored row count is ignored for a drop-down. The "1" only leads into the branch below,
    // which empties rows again.
    p.rows.set("1");
  }
  // One row means a drop-down however it was stored: seltype=1 with rows=1 ends as seltype "0" and
  // empty rows, while seltype=1 with rows=5 stays a list of five.
  if (p.rows.compare("1") == 0) {
    p.rows.reset();
    p.seltype.set("0");
  } else {
    p.seltype.set("1");
  }
  return 0;
}

// Order matters: the choice setter stands before the base, which would otherwise take "selval" as
// a plain field, and the clear step stands after it, so that type 8 is what remains.
constexpr FieldSpec<RadioT> kRadioPartFields[] = {
    part<RadioT>({.set = set_radio_choice}),
    base_part<RadioT, FormPart>(),
    part<RadioT>({.clear =
                      [](RadioT& p) {
                        p.type.set("8");
                        p.choices.clear();
                      }}),
};
// Clearing passes through the radio part, which sets type 8, before this table sets 9. The two
// fields are never read by their own entries, because their values depend on each other;
// read_select_rows takes both together.
constexpr FieldSpec<SelectT> kSelectPartFields[] = {
    base_part<SelectT, FormRadioPart>(),
    part<SelectT>({.clear = [](SelectT& p) { p.type.set("9"); }}),
    field<&SelectT::seltype>("seltype").written_if(select_whole).read_if(never<SelectT>),
    field<&SelectT::rows>("rows", Put::Value, "2")
        .written_if(select_whole)
        .read_if(never<SelectT>)
        .set_by(set_select_rows),
    part<SelectT>({.read = read_select_rows}),
};
using RadioPartFields = FieldTable<kRadioPartFields>;
using SelectPartFields = FieldTable<kSelectPartFields>;

}  // namespace

// Null counts as an empty choice.
int FormRadioPart::add_choice(const char* text) { return choices.insert(text ? text : "", false, nullptr); }

std::vector<std::string> FormRadioPart::choice_texts() const {
  std::vector<std::string> out;
  for (int i = 0; i < choices.count(); ++i) out.push_back(choices.text_at(i) ? choices.text_at(i) : "");
  return out;
}

int FormRadioPart::set_field(const char* key, const char* text) { return RadioPartFields::set(*this, key, text); }

void FormRadioPart::clear() { RadioPartFields::clear(*this); }

// Joins "A" and "B" into "A", TAB, "B" before the base's step runs. Without choices selval is left
// as it is. The TAB is the only separator, so a choice must not contain one or it would read back
// as two.
int FormRadioPart::build_definition() {
  if (choices.count() > 0) {
    try {
      std::string joined;
      const std::vector<std::string> texts = choice_texts();
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += '\t';
        joined += texts[i];
      }
      selval.reset();
      if (int rc = selval.set(joined.c_str()); rc != 0) return rc;
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
  }
  return FormPart::build_definition();
}

// Splits "one", TAB, "two" at position 3, takes "one", goes on from position 4 and ends with the
// rest, "two". An empty selval is skipped, since splitting it would add one empty choice. Choices
// already present are kept, and equal ones are not added twice.
int FormRadioPart::parse_definition() {
  if (!selval.is_empty()) {
    try {
      const std::string all = selval.c_str();
      for (std::size_t at = 0;;) {
        const std::size_t tab = all.find('\t', at);
        const int rc = add_choice(all.substr(at, tab == std::string::npos ? std::string::npos : tab - at).c_str());
        if (rc < 0) return rc;
        if (rc > 0 || tab == std::string::npos) break;
        at = tab + 1;
      }
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
  }
  return FormPart::parse_definition();
}

std::string FormRadioPart::choice_buttons_html() {
  // All buttons must share one name for the browser to treat them as one group, so a part that is
  // not live gets a sample name with its id, such as "smp8", not an empty one.
  const std::string name = live ? form_live_name(id()) : "smp" + std::to_string(id());
  std::string html;
  for (const std::string& c : choice_texts()) {
    const std::string text = form_escaped(c.c_str());
    // Compared with the raw choice, since preval is not escaped: "<B>" matches "<B>", not its
    // escaped form. If nothing matches, no button is on.
    const bool on = preval.compare(c.c_str()) == 0;
    if (display_only) {
      html += state_image(on ? "form_radio_on.gif" : "form_radio_off.gif");
    } else {
      html += "<INPUT type=\"radio\" name=\"" + name + "\" value=\"" + text + "\" " + (on ? "checked" : "") + ">";
    }
    html += font2(text) + "\n";
  }
  return html;
}

int FormRadioPart::render(FieldValue* out, bool full) {
  return render_into(out, [&] {
    std::string html;
    if (full) {
      html += caption_html() + required_mark_html() + choice_buttons_html();
    } else if (!display_only) {
      // One button without a value is enough for the short form, because only its name is read
      // back.
      html += "<INPUT type=\"radio\" name=\"" + (live ? form_live_name(id()) : "smp" + std::to_string(id())) + "\">";
    }
    return html;
  });
}

int FormRadioPart::tag_handler(const char* tag) {
  if (!tag || type.is_6()) return 0;
  const char* attrs = after_word(tag, "INPUT ");
  if (!attrs) return kUnknownKey;
  std::optional<std::string> name;
  if (int rc = html_tag_attr(attrs, "name", &name); rc != 0) return rc;
  // A name such as "fp8" means live; "smp8", an empty name or no name at all means a sample.
  live = name && !name->empty() && name->compare(0, 3, "smp") != 0;
  // Finding an input tag shows that the part can be filled in.
  display_only = false;
  return 0;
}

// ---- Selection list ------------------------------------------------------------

FormSelectPart::FormSelectPart() { FormSelectPart::clear(); }

int FormSelectPart::set_field(const char* key, const char* text) { return SelectPartFields::set(*this, key, text); }

void FormSelectPart::clear() { SelectPartFields::clear(*this); }

int FormSelectPart::write_fields(DataFile& file) { return SelectPartFields::write(*this, file); }

int FormSelectPart::read_fields(DataFile& file) { return SelectPartFields::read(*this, file); }

int FormSelectPart::render(FieldValue* out, bool full) {
  return render_into(out, [&] {
    // A list with rows "4" gets size 4; a drop-down, or a list with negative rows, gets 1.
    const int size = field_text_is_1(seltype) && rows.as_int() >= 0 ? rows.as_int() : 1;
    std::string html;
    if (full) html += caption_html() + required_mark_html();
    const std::string open = "<SELECT name=\"" + input_name() + "\" size=\"" + std::to_string(size) + "\">";
    if (!display_only && !full) {
      html += open;
    } else if (!display_only) {
      // A list taller than one row goes below its caption; without a caption or mark before it no
      // break is needed.
      if (!html.empty() && size > 1) html += "<BR>\n";
      html += "<FONT size=\"2\">" + open + "\n";
      for (const std::string& c : choice_texts()) {
        const std::string text = form_escaped(c.c_str());
        html += "<OPTION value=\"" + text + "\" " + (preval.compare(c.c_str()) == 0 ? "selected" : "") + ">" +
                text + "\n";
      }
      html += "</SELECT></FONT>";
    } else if (full) {
      // Shows the chosen value itself, whether or not it is among the choices.
      html += shown_value_html(form_escaped(preval.c_str()));
    }
    return html;
  });
}

// Follows the check box's rule with a SELECT tag. Unlike the radio part it has no sample name to
// tell apart.
int FormSelectPart::tag_handler(const char* tag) {
  if (!tag || type.is_6()) return 0;
  const char* attrs = after_word(tag, "SELECT ");
  return attrs ? take_input_tag(attrs, tag, false) : kUnknownKey;
}

}  // namespace tlv
