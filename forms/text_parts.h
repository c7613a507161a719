// Form part types 3, 4 and 5: a one-line text input, a multi-line text area
// and a number input with an optional unit and an allowed range (the number
// part is also the base of the calculation part).
#pragma once

#include <cstddef>

#include "forms/form_part.h"

namespace tlv {

// Type 3. maxlen is the input's width in characters; it travels in the
// fragment as the size attribute.
class FormTextPart : public FormPart {
 public:
  FormTextPart();

  int set_field(const char* key, const char* text) override;
  void clear() override;
  // A stored preset at or over the preset limit is cut below it.
  int parse_definition() override;
  int render(FieldValue* out, bool full) override;
  int tag_handler(const char* tag) override;

  IntegerValue maxlen;

 protected:
  std::size_t preset_limit_ = 256;
};

// Type 4. maxlen is the column count (the fragment's "cols").
class FormTextAreaPart : public FormTextPart {
 public:
  FormTextAreaPart();

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int render(FieldValue* out, bool full) override;
  int tag_handler(const char* tag) override;

  IntegerValue rows;
};

// Type 5.
class FormNumberPart : public FormPart {
 public:
  FormNumberPart();

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int write_fields(DataFile& file) override;
  // A bound absent from the file reads back as no bound.
  int read_fields(DataFile& file) override;
  // The caption, a valid range, and a preset that is an integer in it.
  int check() override;
  std::size_t summary_length() override;
  int append_summary(std::string& buf) override;
  int parse_definition() override;
  int render(FieldValue* out, bool full) override;
  int tag_handler(const char* tag) override;

  TextValue64 unit;
  LeftRightField unitarrange;
  LongIntegerValue minval;
  LongIntegerValue maxval;
};

}  // namespace tlv
