/*
 * Renders the text, text area and number inputs of a form and reads their settings back. Each part
 * has a field table that serves set_field and clear. Text sizes travel as attributes of the tag,
 * so render writes them and tag_handler reads them; the number's unit and bounds are keys of the
 * file, written and read through its table. With full false, render gives the bare input tag
 * without caption or preset, and with full true the piece for the page.
 */
#include "forms/text_parts.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "cgi/escape.h"
#include "cgi/response.h"
#include "forms/codes.h"
#include "forms/html_text.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/sjis.h"

namespace tlv {

namespace {

// Sets the attribute's value into the field; an absent one empties it.
int attr_into(const char* attrs, const char* name, FieldValue& field) {
  // An absent attribute is passed on as an empty text, so a size from before does not survive a
  // tag that leaves it out.
  std::optional<std::string> value;
  if (int rc = html_tag_attr(attrs, name, &value); rc != 0) return rc;
  return field.set(value ? value->c_str() : "");
}

// The leading blank lets callers join attributes directly: cols with 40 gives a blank and then
// cols="40". An empty field adds nothing, not even the blank.
std::string number_attr(const char* name, const FieldValue& value) {
  if (value.is_empty()) return {};
  return std::string(" ") + name + "=\"" + std::to_string(value.as_int()) + "\"";
}

}  // namespace

// ---- Text ----------------------------------------------------------------------

namespace {

using TextT = FormTextPart;
using TextAreaT = FormTextAreaPart;
using NumberT = FormNumberPart;

// With br_only set, the unit, its side and both bounds are left out of the file.
bool number_whole(const NumberT& p) { return !p.br_only; }
// The cast is valid only for a LongIntegerValue, so this and set_max_default may be given to no
// other kind of field; the table uses them for minval and maxval.
void set_min_default(FieldValue& v) { static_cast<LongIntegerValue&>(v).set_double(-999999999999.0); }
void set_max_default(FieldValue& v) { static_cast<LongIntegerValue&>(v).set_double(999999999999.0); }
// A bound left out of the file reads as none, not as the default.
int read_number_bounds(NumberT& p, DataFile& file) {
  // The fields may still hold the wide defaults from clear(), so each is emptied before its key is
  // looked up. The results of get are not examined, and the function returns 0 in either case.
  p.minval.reset();
  file.get("minval", p.minval);
  p.maxval.reset();
  file.get("maxval", p.maxval);
  return 0;
}

// The text parts' sizes live in the definition, no keys of the file.
constexpr FieldSpec<TextT> kTextPartFields[] = {
    base_part<TextT, FormPart>(),
    part<TextT>({.clear = [](TextT& p) { p.type.set("3"); }}),
    field<&TextT::maxlen>("maxlen", Put::None),
};
// The text part's own reset sets type 3, so it has to come before the reset here, which sets type
// 4 and 40 columns.
constexpr FieldSpec<TextAreaT> kTextAreaFields[] = {
    base_part<TextAreaT, FormTextPart>(),
    part<TextAreaT>({.clear =
                         [](TextAreaT& p) {
                           p.type.set("4");
                           p.maxlen.set("40");
                         }}),
    field<&TextAreaT::rows>("rows", Put::None, "10"),
};
// read_if(never) keeps the table from reading the bounds itself; read_number_bounds in the last
// entry does it. Dropping either half would change how a missing bound reads.
constexpr FieldSpec<NumberT> kNumberPartFields[] = {
    base_part<NumberT, FormPart>(),
    part<NumberT>({.clear = [](NumberT& p) { p.type.set("5"); }}),
    field<&NumberT::unit>("unit").written_if(number_whole),
    field<&NumberT::unitarrange>("unitarrange").written_if(number_whole),
    field<&NumberT::minval>("minval", Put::Value, set_min_default).written_if(number_whole).read_if(never<NumberT>),
    field<&NumberT::maxval>("maxval", Put::Value, set_max_default).written_if(number_whole).read_if(never<NumberT>),
    part<NumberT>({.read = read_number_bounds}),
};
using TextPartFields = FieldTable<kTextPartFields>;
using TextAreaFields = FieldTable<kTextAreaFields>;
using NumberPartFields = FieldTable<kNumberPartFields>;

}  // namespace

FormTextPart::FormTextPart() { FormTextPart::clear(); }

int FormTextPart::set_field(const char* key, const char* text) { return TextPartFields::set(*this, key, text); }

void FormTextPart::clear() { TextPartFields::clear(*this); }

// A preset that reaches preset_limit_ is cut to at most one less: with a limit of 10, a length of
// 9 stays and 10 or more is cut to 9 at most. The cut may not split a double-byte character, hence
// sjis_truncate. A limit of 0 turns the cut off. A part of type 6 loses its preset first.
int FormTextPart::parse_definition() {
  if (type.is_6()) preval.reset();
  if (preset_limit_ != 0 && preval.length() >= preset_limit_) {
    std::string cut = preval.c_str();
    sjis_truncate(cut, preset_limit_ - 1);
    if (int rc = preval.set(cut.c_str()); rc != 0) return rc;
  }
  return FormPart::parse_definition();
}

// maxlen becomes the size attribute, the visible width, while maxlength is fixed at 127. A
// display_only input gets no name, so a browser does not submit it. In view_mode there is no
// input, and with full false nothing is written.
int FormTextPart::render(FieldValue* out, bool full) {
  return render_into(out, [&] {
    std::string html;
    std::string value;
    if (full) {
      html += caption_html() + required_mark_html();
      value = form_escaped(preval.c_str());
    }
    const std::string size = number_attr("size", maxlen);
    if (!view_mode) {
      if (display_only) {
        html += "<INPUT type=\"text\" value=\"" + value + "\" maxlength=\"127\"" + size + " readonly>";
      } else {
        html += "<INPUT type=\"text\" name=\"" + input_name() + "\" value=\"" + value + "\" maxlength=\"127\"" +
                size + ">";
      }
    } else if (full) {
      html += shown_value_html(value);
    }
    return html;
  });
}

// A null tag or a part of type 6 is accepted without reading anything. Otherwise the size is taken
// first, and a refused one returns before take_input_tag sees the tag.
int FormTextPart::tag_handler(const char* tag) {
  if (!tag || type.is_6()) return 0;
  const char* attrs = after_word(tag, "INPUT ");
  if (!attrs) return kUnknownKey;
  if (int rc = attr_into(attrs, "size", maxlen); rc != 0) return rc;
  return take_input_tag(attrs, tag, true);
}

// ---- Text area -----------------------------------------------------------------

FormTextAreaPart::FormTextAreaPart() {
  // The base constructor has already run with the text part's reset, so clear() is needed again
  // for the area's own type and sizes. The limit of 0 exempts the preset from the cut in
  // FormTextPart::parse_definition.
  preset_limit_ = 0;
  FormTextAreaPart::clear();
}

int FormTextAreaPart::set_field(const char* key, const char* text) { return TextAreaFields::set(*this, key, text); }

void FormTextAreaPart::clear() { TextAreaFields::clear(*this); }

int FormTextAreaPart::render(FieldValue* out, bool full) {
  return render_into(out, [&] {
    std::string html;
    std::string value;
    if (full) {
      html += caption_html() + required_mark_html();
      if (!html.empty()) html += "<BR>\n";
      // A shown value is ordinary page text, so it is escaped with the same flags as a label's
      // Name, which turn line breaks into break tags. Inside the input itself the plain escape is
      // used, since a text area keeps line breaks as they are.
      value = view_mode ? html_escape_alloc(std::string_view(preval.c_str()), true, true, false).value_or("")
                        : form_escaped(preval.c_str());
    }
    const std::string attrs = number_attr("cols", maxlen) + number_attr("rows", rows);
    if (view_mode) {
      if (full) html += shown_value_html(value);
    } else {
      html += display_only ? "<TEXTAREA" + attrs + " readonly>" : "<TEXTAREA name=\"" + input_name() + "\"" + attrs + ">";
      // Without full the element stays open: the definition holds just the opening tag that
      // tag_handler reads.
      if (full) html += value + "</TEXTAREA>";
    }
    return html;
  });
}

int FormTextAreaPart::tag_handler(const char* tag) {
  if (!tag || type.is_6()) return 0;
  const char* attrs = after_word(tag, "TEXTAREA ");
  if (!attrs) return kUnknownKey;
  if (int rc = attr_into(attrs, "cols", maxlen); rc != 0) return rc;
  if (int rc = attr_into(attrs, "rows", rows); rc != 0) return rc;
  return take_input_tag(attrs, tag, true);
}

// ---- Number --------------------------------------------------------------------

FormNumberPart::FormNumberPart() { FormNumberPart::clear(); }

int FormNumberPart::set_field(const char* key, const char* text) { return NumberPartFields::set(*this, key, text); }

void FormNumberPart::clear() { NumberPartFields::clear(*this); }

int FormNumberPart::write_fields(DataFile& file) { return NumberPartFields::write(*this, file); }

int FormNumberPart::read_fields(DataFile& file) { return NumberPartFields::read(*this, file); }

// Bounds are inclusive, and an empty one does not limit: 5 to 5 is a valid range that admits 5
// alone. The preset is parsed into a number first, so a text that is refused there returns that
// code and not kOutOfRange.
int FormNumberPart::check() {
  if (Name.is_empty()) return kRequiredEmpty;
  if (!minval.is_empty() && !maxval.is_empty() && !(maxval.as_double() - minval.as_double() >= 0))
    return kBadRange;
  if (!preval.is_empty()) {
    LongIntegerValue number;
    if (int rc = number.set(preval.c_str()); rc != 0) return rc;
    const double n = number.as_double();
    if (!minval.is_empty() && minval.as_double() > n) return kOutOfRange;
    if (!maxval.is_empty() && !(maxval.as_double() >= n)) return kOutOfRange;
  }
  return FormPart::check();
}

// An upper estimate for append_summary, which adds at most three blanks, one each after caption,
// unit and value; the 8 covers them.
std::size_t FormNumberPart::summary_length() {
  return unit.length() + std::strlen(value_text()) + std::strlen(display_text()) + 8;
}

// The unit goes in once, on the side unitarrange gives: caption "Weight", value "5" and unit "kg"
// make "Weight 5 kg " when it is right, otherwise "Weight kg 5 ". Empty pieces leave no blank
// behind, but the last piece does.
int FormNumberPart::append_summary(std::string& buf) {
  return no_throw([&] {
    const bool unit_after = unitarrange.is_right();
    if (const char* caption = display_text(); *caption) buf.append(caption).append(" ");
    if (!unit.is_empty() && !unit_after) buf.append(unit.c_str()).append(" ");
    if (const char* value = value_text(); *value) buf.append(value).append(" ");
    if (!unit.is_empty() && unit_after) buf.append(unit.c_str()).append(" ");
    return 0;
  });
}

int FormNumberPart::parse_definition() {
  if (type.is_6()) preval.reset();
  return FormPart::parse_definition();
}

int FormNumberPart::render(FieldValue* out, bool full) {
  return render_into(out, [&] {
    // The longer bound sets how many characters can be typed: -50 and 100 give 3. If either bound
    // is empty the width is 13, enough for -999999999999.
    int width = static_cast<int>(std::max(maxval.length(), minval.length()));
    if (width < 1 || maxval.is_empty() || minval.is_empty()) width = 13;
    // The division is on integers: a width of 3 gives size 3 + 117 / 100 = 4, and 13 gives 13 +
    // 507 / 100 = 18. For Opera the same widths give 4 and 14.
    const int size = http_is_opera() ? width + 1 : width + width * 39 / 100;
    std::string html;
    const std::string unit_html = "<FONT size=\"2\">" + form_escaped(unit.c_str()) + "</FONT>";
    if (full) {
      html += caption_html() + required_mark_html();
      if (!unit.is_empty() && !unitarrange.is_right()) {
        if (*display_text()) html += " ";
        html += unit_html;
      }
    }
    const std::string value = full ? form_escaped(preval.c_str()) : std::string();
    if (display_only) {
      html += "<INPUT type=\"text\" value=\"" + value + "\" size=\"" + std::to_string(size) + "\" readonly>";
    } else {
      html += "<INPUT type=\"text\" name=\"" + input_name() + "\" value=\"" + value + "\" maxlength=\"" +
              std::to_string(width) + "\" size=\"" + std::to_string(size) + "\">";
    }
    if (full && !unit.is_empty() && unitarrange.is_right()) html += unit_html;
    return html;
  });
}

// The size attribute is not read back, because render works it out from the bounds each time.
int FormNumberPart::tag_handler(const char* tag) {
  if (!tag || type.is_6()) return 0;
  const char* attrs = after_word(tag, "INPUT ");
  if (!attrs) return kUnknownKey;
  return take_input_tag(attrs, tag, true);
}

}  // namespace tlv
