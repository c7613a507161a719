// Form part types 7, 8 and 9: a single check box, a group of radio buttons
// and a selection list (which shares the radio part's choices). The chosen
// value is the part's preval; the choice texts travel in selval.
#pragma once

#include <string>
#include <vector>

#include "forms/form_part.h"
#include "records/step_menu.h"

namespace tlv {

// Type 7. selval is the box's label and the value it posts ("#" when empty);
// the box is ticked when preval is not empty.
class FormCheckboxPart : public FormPart {
 public:
  FormCheckboxPart();

  void clear() override;
  int render(FieldValue* out, bool full) override;
  int tag_handler(const char* tag) override;
};

// Type 8. In the file the choices are selval, joined by TAB characters.
class FormRadioPart : public FormPart {
 public:
  FormRadioPart();

  // "selval" appends a choice (an equal one is skipped).
  int set_field(const char* key, const char* text) override;
  void clear() override;
  int build_definition() override;
  int parse_definition() override;
  int render(FieldValue* out, bool full) override;
  int tag_handler(const char* tag) override;

  // Appends a choice unless an equal one is there: 0 either way, kNoMemory.
  int add_choice(const char* text);

  // The choice texts in order, no two equal; in memory only.
  TextLineList choices;
  std::vector<std::string> choice_texts() const;

 protected:
  // Each choice's text, with the on/off image when display-only.
  std::string choice_buttons_html();
};

// Type 9: a drop-down list (seltype "0") or a list box of `rows` rows.
class FormSelectPart : public FormRadioPart {
 public:
  FormSelectPart();

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int write_fields(DataFile& file) override;
  // A list box of one row reads back as a drop-down.
  int read_fields(DataFile& file) override;
  int render(FieldValue* out, bool full) override;
  int tag_handler(const char* tag) override;

  IntegerValue rows;
  ZeroOneField seltype;
};

}  // namespace tlv
