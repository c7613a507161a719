/*
 * Turns a label's settings into HTML and reads them back from that HTML's opening tags. With full
 * false, render writes just those opening tags, and tag_handler takes tags one at a time and sets
 * the matching fields, so the two must agree on tag names, attributes and escaping. The field
 * table serves set_field and clear, while write_fields adjusts inskind before the base class
 * writes.
 */
#include "forms/label_part.h"

#include <optional>

#include "cgi/escape.h"
#include "forms/html_text.h"
#include "store/ascii_case.h"
#include "store/codes.h"
#include "store/field_table.h"

namespace tlv {

namespace {


bool tag_is(const char* tag, const char* name) { return ascii_equals_nocase(tag, name); }

// Sets the attribute's value into the field when the tag has the attribute.
int set_from_attr(const char* attrs, const char* name, FieldValue& field) {
  // An absent attribute leaves the field as it was and counts as success, so a FONT tag with a
  // color alone keeps the size already set.
  std::optional<std::string> value;
  if (int rc = html_tag_attr(attrs, name, &value); rc != 0) return rc;
  return value ? field.set(value->c_str()) : 0;
}

// The color attribute into the field, its references decoded.
int set_colour_from_attr(const char* attrs, FieldValue& field) {
  // render escapes the colour, so the references are decoded before storing; kept raw, they would
  // be escaped a second time at the next render.
  std::optional<std::string> value;
  if (int rc = html_tag_attr(attrs, "color", &value); rc != 0) return rc;
  if (!value) return 0;
  std::string colour;
  if (int rc = form_colour_from_attr(*value, colour); rc != 0) return rc;
  return field.set(colour.c_str());
}

}  // namespace

namespace {

using LabelT = FormLabelPart;

// The look of a label lives in the definition, no keys of the file.
constexpr FieldSpec<LabelT> kLabelPartFields[] = {
    base_part<LabelT, FormPart>(),
    field<&LabelT::fsize>("fsize", Put::None),
    field<&LabelT::fcolor>("fcolor", Put::None),
    field<&LabelT::bold>("bold", Put::None, "0"),
    field<&LabelT::italic>("italic", Put::None, "0"),
    field<&LabelT::underline>("underline", Put::None, "0"),
    field<&LabelT::arrange>("arrange", Put::None),
};
using LabelPartFields = FieldTable<kLabelPartFields>;

}  // namespace

// Any number but 2 gives type 1. type_text_ has to be set before clear() runs, since clear()
// copies it into type.
FormLabelPart::FormLabelPart(int type_number) : type_text_(type_number == 2 ? "2" : "1") {
  FormLabelPart::clear();
}

int FormLabelPart::set_field(const char* key, const char* text) { return LabelPartFields::set(*this, key, text); }

const char* FormLabelPart::display_text() const { return Name.c_str(); }

void FormLabelPart::clear() {
  LabelPartFields::clear(*this);
  type.set(type_text_);
  namehide.set("0");
}

// Changes the part itself, not just the file: an aligned label with inskind 2 holds 1 afterwards.
// If that set fails, the base class writes nothing.
int FormLabelPart::write_fields(DataFile& file) {
  if (inskind.is_2() && (arrange.is_center() || arrange.is_right())) {
    if (int rc = inskind.set("1"); rc != 0) return rc;
  }
  return FormPart::write_fields(file);
}

int FormLabelPart::is_block() { return arrange.is_center() || arrange.is_right() ? 1 : 0; }

int FormLabelPart::render(FieldValue* out, bool full) {
  return render_into(out, [&] {
    // An empty Name gives no tags at all, so the look of such a label is not carried by the
    // definition.
    if (Name.is_empty()) return std::string();
    const bool aligned = arrange.is_center() || arrange.is_right();
    std::string html;
    if (aligned) html += arrange.is_center() ? "<DIV align=\"center\">" : "<DIV align=\"right\">";
    html += "<FONT size=\"" + std::to_string(fsize.as_int()) + "\"";
    if (!fcolor.is_empty()) html += " color=\"" + form_colour_attr(fcolor.c_str()) + "\"";
    html += ">";
    if (field_text_is_1(bold)) html += "<B>";
    if (field_text_is_1(italic)) html += "<I>";
    if (field_text_is_1(underline)) html += "<U>";
    if (full) {
      html += html_escape_alloc(std::string_view(Name.c_str()), true, true, false).value_or(std::string());
      if (field_text_is_1(underline)) html += "</U>";
      if (field_text_is_1(italic)) html += "</I>";
      if (field_text_is_1(bold)) html += "</B>";
      html += "</FONT>";
      if (aligned) html += "</DIV>";
    }
    return html;
  });
}

// B, I, U and their synonyms must match the whole tag text, so "B" followed by a blank is unknown.
// FONT and DIV are known only with a blank after the name. In FONT the size is set first, and a
// refused size leaves the colour untouched.
int FormLabelPart::tag_handler(const char* tag) {
  if (!tag) return 0;
  if (const char* attrs = after_word(tag, "FONT ")) {
    if (int rc = set_from_attr(attrs, "size", fsize); rc != 0) return rc;
    return set_colour_from_attr(attrs, fcolor);
  }
  if (tag_is(tag, "B") || tag_is(tag, "STRONG")) return bold.set("1");
  if (tag_is(tag, "I") || tag_is(tag, "EM")) return italic.set("1");
  if (tag_is(tag, "U")) return underline.set("1");
  if (const char* attrs = after_word(tag, "DIV ")) return set_from_attr(attrs, "align", arrange);
  return kUnknownKey;
}

}  // namespace tlv
