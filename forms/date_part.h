// Form part type 6: a date entered as a year text box and month and day
// selection lists, each of which may be left out. The value travels in
// preval as month and day in two digits each followed by the year as
// entered ("%02d%02d%s"); loading splits it into the components.
#pragma once

#include "forms/form_part.h"

namespace tlv {

class FormDatePart : public FormPart {
 public:
  FormDatePart();

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;
  // "year", "month" or "day" followed by the live input name.
  int set_value_from_form(const char* name, const char* value) override;
  int check() override;
  int set_value(const char* text) override;
  // Packs the components into preval, once they pass the check.
  int build_definition() override;
  int parse_definition() override;
  int render(FieldValue* out, bool full) override;
  int tag_handler(const char* tag) override;
  // The date through the catalog's formats for the components present.
  int make_value_text() override;

  // The year text of the field yeartype chooses.
  FieldValue& year();
  int month() const { return selmonth.as_int(); }
  int day() const { return selday.as_int(); }

  YearDigitsField yeartype;
  TextValue64 year2;
  TextValue64 year4;
  IntegerValue selmonth;
  IntegerValue selday;

 private:
  void split_value();
  void empty_components();
  // The year's digits, then check_month_day.
  int check_components();
  // Month 1 to 12 and a day that fits it (February up to 29), each when given.
  int check_month_day() const;
};

}  // namespace tlv
