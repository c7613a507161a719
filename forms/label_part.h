// Form part types 1 and 2: a fixed text (the part's Name) with a font size,
// a colour, bold, italic, underline and an alignment; no input, no value.
// The font settings are not stored as keys: they travel in the definition
// fragment as the opening tags the part writes.
#pragma once

#include "forms/form_part.h"

namespace tlv {

class FormLabelPart : public FormPart {
 public:
  // type_number 1 or 2: the only difference between the two label types.
  explicit FormLabelPart(int type_number = 1);

  int set_field(const char* key, const char* text) override;
  // The label text, also when namehide is "1".
  const char* display_text() const override;
  void clear() override;
  // An aligned label always ends its line.
  int write_fields(DataFile& file) override;
  int is_block() override;
  int render(FieldValue* out, bool full) override;
  // FONT (size, color), B/STRONG, I/EM, U and DIV (align) switch settings on.
  int tag_handler(const char* tag) override;

  FontSizeField fsize;
  ColourField fcolor;
  CheckboxValue bold;
  CheckboxValue italic;
  CheckboxValue underline;
  AlignField arrange;

 private:
  const char* type_text_;
};

}  // namespace tlv
