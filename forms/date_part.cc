/*
 * Keeps a date in two shapes, the packed text in preval and the separate year, month and day, and
 * moves it between them. Loading or set_value fills preval and split_value takes it apart; posted
 * inputs and set_field change the components, and build_definition checks them and packs them
 * back. Rendering and the value text read the components, so these must be split or set before
 * either is asked for. The field yeartype decides which year field is in use and how long its text
 * must be, so it has to be in place before a value is split.
 */
#include "forms/date_part.h"

#include <cstdio>
#include <cstring>

#include "cgi/escape.h"
#include "forms/codes.h"
#include "records/catalog.h"
#include "store/ascii_case.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/dates.h"
#include "store/field_table.h"

namespace tlv {

namespace {

constexpr int kValueTextSize = 255;

// Pads but does not cut: 3 gives "03" and 123 gives "123", so the packed layout holds only for
// numbers that passed check_month_day.
std::string two_digits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

using DateSelect = int (*)(std::string_view, std::string_view, std::string*, std::string_view, std::string_view,
                           bool, bool, std::string_view, std::string_view, bool);

// A month or day list with a first option of empty value. The designer's
// sample has no input names, and the list builder needs one: it gets a
// stand-in that is taken out again.
std::string date_list(DateSelect select, const std::string& date, const std::string& name, const char* label_key) {
  static constexpr std::string_view kStandIn = "x";
  std::string list;
  // A list that cannot be built comes back as empty text, and the rest of the part is still
  // rendered.
  if (select(date, name.empty() ? kStandIn : std::string_view(name), &list, {}, {}, false, true,
             form_catalog_text(label_key), "", false) != 0) {
    return {};
  }
  if (name.empty()) {
    const std::string named = "name=\"" + std::string(kStandIn) + "\"";
    if (const std::size_t at = list.find(named); at != std::string::npos) list.replace(at, named.size(), "name=\"\"");
  }
  return list;
}

}  // namespace

namespace {

using DateT = FormDatePart;

bool date_whole(const DateT& p) { return !p.br_only; }
// The year's kind is read first: the definition's parse needs it.
int read_yeartype(DateT& p, DataFile& file) { return file.get("yeartype", p.yeartype); }

// The order of the entries matters. The base part's read ends by parsing the definition, which
// splits preval by yeartype; with the default "4" still in place, "031524" would be refused and
// its components lost. The base's clear also has to come before type is set to 6. The components
// have no keys of their own in the file, since preval carries them.
constexpr FieldSpec<DateT> kDatePartFields[] = {
    part<DateT>({.read = read_yeartype}),
    base_part<DateT, FormPart>(),
    part<DateT>({.clear = [](DateT& p) { p.type.set("6"); }}),
    field<&DateT::yeartype>("yeartype").written_if(date_whole).read_if(never<DateT>),
    field<&DateT::year2>("year2", Put::None),
    field<&DateT::year4>("year4", Put::None),
    field<&DateT::selmonth>("selmonth", Put::None),
    field<&DateT::selday>("selday", Put::None),
};
using DatePartFields = FieldTable<kDatePartFields>;

}  // namespace

FormDatePart::FormDatePart() { FormDatePart::clear(); }

// A reference to the chosen field, so callers can set the year through it. Text set under the
// other yeartype stays in its own field and is not carried over.
FieldValue& FormDatePart::year() { return yeartype.compare("4") == 0 ? static_cast<FieldValue&>(year4) : year2; }

int FormDatePart::set_field(const char* key, const char* text) { return DatePartFields::set(*this, key, text); }

// Both year fields are emptied, so a later change of yeartype brings up no old year.
void FormDatePart::empty_components() {
  year2.reset();
  year4.reset();
  selmonth.reset();
  selday.reset();
}

void FormDatePart::clear() { DatePartFields::clear(*this); }

int FormDatePart::write_fields(DataFile& file) { return DatePartFields::write(*this, file); }

int FormDatePart::read_fields(DataFile& file) { return DatePartFields::read(*this, file); }

// Stores one component and leaves preval alone until build_definition packs it. The whole name
// must match apart from case: for id 6, "YEARfp6" is taken and "dayfp61" is not.
int FormDatePart::set_value_from_form(const char* name, const char* value) {
  if (!name) return kUnknownKey;
  const std::string live_name = form_live_name(id());
  const struct {
    const char* word;
    FieldValue& field;
  } inputs[] = {{"year", year()}, {"month", selmonth}, {"day", selday}};
  for (const auto& in : inputs) {
    if (ascii_equals_nocase(name, in.word + live_name)) return in.field.set(value);
  }
  return kUnknownKey;
}

// A 0 counts as not given. The day is measured in the leap year 2000, so February allows 29
// whatever the year; without a month the limit is 31. Month 4 with day 31 exceeds 30 and gives
// kNotDate.
int FormDatePart::check_month_day() const {
  const int m = month();
  const int d = day();
  if (m != 0 && (m < 1 || m > 12)) return kNotDate;
  if (d != 0 && (d < 1 || d > (m != 0 ? date_days_in_month(2000, m) : 31))) return kNotDate;
  return 0;
}

int FormDatePart::check() {
  if (int rc = check_components(); rc != 0) return rc;
  return FormPart::check();
}

int FormDatePart::check_components() {
  FieldValue& y = year();
  if (!y.is_empty()) {
    IntegerValue number;
    if (int rc = number.set(y.c_str()); rc != 0) return rc;
    // Tested before the length, so "-202" answers kNegativeYear although it has four characters.
    if (number.as_int() < 0) return kNegativeYear;
    // Digits only: "-000" or "202 " pass as integers but are no year.
    const std::string_view text = y.c_str();
    const bool digits = text.find_first_not_of("0123456789") == std::string_view::npos;
    if (yeartype.compare("4") == 0 && (text.size() != 4 || !digits)) return kNotFourDigits;
    if (yeartype.compare("2") == 0 && (text.size() != 2 || !digits)) return kNotTwoDigits;
  }
  // Each component alone too: "%02d" of a month of 123 would shift the packed value.
  return check_month_day();
}

void FormDatePart::split_value() {
  empty_components();
  // A value of another type is not in this layout, so the components stay empty.
  if (preval.is_empty() || !type.is_6()) return;
  const std::string v = preval.c_str();
  selmonth.set(v.substr(0, 2).c_str());
  if (month() == 0) selmonth.reset();
  if (v.size() > 2) {
    // The size tests keep substr from throwing on a value shorter than the position asked for.
    // "0010" gives no month, day 10 and no year.
    selday.set(v.substr(2, 2).c_str());
    if (day() == 0) selday.reset();
  }
  if (v.size() > 4) year().set(v.substr(4).c_str());
  // One bad component drops all three: "02302024" fails on February 30, and month and year go too.
  // The text in preval stays. It is not empty here, so the required test of FormPart::check cannot
  // be the cause.
  if (check() != 0) empty_components();
}

int FormDatePart::set_value(const char* text) {
  if (int rc = FormPart::set_value(text); rc != 0) return rc;
  split_value();
  return 0;
}

int FormDatePart::build_definition() {
  // The components are checked before they are packed: a refused one leaves
  // the stored value as it was.
  if (int rc = check_components(); rc != 0) return rc;
  // With nothing entered preval is emptied instead of holding "0000". Otherwise a missing month or
  // day is packed as "00": the year 2024 alone becomes "00002024", which split_value reads back as
  // a year only.
  if (!year().is_empty() || month() != 0 || day() != 0) {
    if (int rc = preval.set((two_digits(month()) + two_digits(day()) + year().c_str()).c_str()); rc != 0) return rc;
  } else {
    preval.reset();
  }
  return FormPart::build_definition();
}

int FormDatePart::parse_definition() {
  split_value();
  return FormPart::parse_definition();
}

int FormDatePart::render(FieldValue* out, bool full) {
  return render_into(out, [&] {
    const std::string id_name = display_only ? std::string() : live ? form_live_name(id()) : std::string();
    const auto named = [&](const char* word) { return id_name.empty() ? std::string() : word + id_name; };
    const bool four = yeartype.compare("4") == 0;
    const int width = four ? 4 : 2;
    const std::string year_value = form_escaped(year().c_str());
    std::string html;
    // The short form is what build_definition stores in htmlparts. One tag is enough, since
    // tag_handler reads back only whether it has a name and whether it is readonly.
    if (!full) {
      html += display_only ? "<INPUT type=\"text\" readonly>" : "<INPUT type=\"text\" name=\"" + named("year") + "\">";
      return html;
    }
    html += caption_html() + required_mark_html() + "<FONT size=\"2\">\n";
    const auto box = [&](const std::string& value, int w) {
      return "<INPUT type=\"text\" value=\"" + value + "\" maxlength=\"" + std::to_string(w) + "\" size=\"" +
             std::to_string(w + 1) + "\" readonly>";
    };
    if (display_only) {
      html += box(year_value, width) + form_catalog_text("comxyear");
      html += box(month() ? two_digits(month()) : "", 2) + form_catalog_text("comxmonth");
      html += box(day() ? two_digits(day()) : "", 2) + form_catalog_text("comxday");
    } else {
      html += "<INPUT type=\"text\" name=\"" + named("year") + "\" value=\"" + year_value + "\" maxlength=\"" +
              std::to_string(width) + "\" size=\"" + std::to_string(width + 1) + "\">" + form_catalog_text("comxyear");
      // The lists take a whole date to find the selected option; the fixed year serves only to
      // fill it up. Month 3 and day 15 give "20000315".
      const std::string date = "2000" + two_digits(month()) + two_digits(day());
      html += date_list(html_format_month_select, date, named("month"), "comxnoselectmonth") +
              form_catalog_text("comxmonth");
      html += date_list(html_format_day_select, date, named("day"), "comxnoselectday");
      html += form_catalog_text("comxday");
    }
    html += "</FONT>\n";
    return html;
  });
}

int FormDatePart::tag_handler(const char* tag) {
  if (!tag) return 0;
  const char* attrs = after_word(tag, "INPUT ");
  return attrs ? take_input_tag(attrs, tag, true) : kUnknownKey;
}

int FormDatePart::make_value_text() {
  value_cache.reset();
  if (preval.is_empty()) return 0;
  const bool four = yeartype.compare("4") == 0;
  const std::string year_number =
      four ? [&] { char b[16]; std::snprintf(b, sizeof b, "%04d", year().as_int()); return std::string(b); }()
           : "20" + two_digits(year().as_int());
  const std::string date = year_number + two_digits(month()) + two_digits(day());
  const bool y = !year().is_empty();
  const bool m = month() != 0;
  const bool d = day() != 0;
  // Each pair of components has its own format, so the last branch is reached with at most one
  // component and keys holds at most one entry. The value "00152024" has year and day, makes the
  // date "20240015" and uses "formtimeyd". After a refused split keys is empty and so is the text.
  std::vector<const char*> keys;
  if (y && m && d) {
    keys = {four ? "comtimeymd" : "comxtimesymd"};
  } else if (y && m) {
    keys = {four ? "comtimeym" : "formtimesym"};
  } else if (y && d) {
    keys = {four ? "formtimeyd" : "formtimesyd"};
  } else if (m && d) {
    keys = {"comtimemd"};
  } else {
    if (y) keys.push_back(four ? "comtimeyear" : "formtimesyear");
    if (m) keys.push_back("comtimemonth");
    if (d) keys.push_back("comtimeday");
  }
  std::string text;
  for (const char* key : keys) {
    const int room = kValueTextSize - static_cast<int>(text.size());
    if (room <= 1) break;
    std::string piece;
    msg_format_date(key, date.c_str(), piece, room);
    text += piece;
  }
  return value_cache.set(text.c_str());
}

}  // namespace tlv
