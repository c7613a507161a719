// One element of a user-designed form: the base of every form part type.
// A part is one record of a part file, keyed by its id. It holds the keys
// every type shares, writes and reads them, validates, renders itself as
// HTML (the designer's sample, a form being filled in, read-only display)
// and parses its stored definition fragment ("htmlparts") back into its
// settings. Types override the virtual operations their behaviour needs.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "forms/codes.h"
#include "forms/form_values.h"
#include "records/setting_values.h"
#include "store/data_object.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

class FormPart : public DataObject {
 public:
  FormPart();
  ~FormPart() override = default;

  // By key, ASCII case ignored: the field's validating set; kUnknownKey for a key
  // the part does not know.
  int set_field(const char* key, const char* text) override;
  // The caption: Name, unless namehide is "1" and show_hidden_name is off.
  const char* display_text() const override;
  // Every field to its reset value, both caches emptied; the mode flags stay.
  void clear() override;
  // [user/<owner>/]tmp/formparts (formpartshide for the hidden list),
  // followed by "." and the file suffix when there is one. Always 0.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  // A posted field: the part's own input name sets preval; kUnknownKey otherwise.
  virtual int set_value_from_form(const char* name, const char* value);
  // Removes record `id` of the part file; its line break passes to the part
  // that follows it when that has none.
  virtual int remove(int id);
  // kRequiredEmpty for a required value left empty on a display-only part.
  virtual int check();
  // The full rendering, made on first use.
  virtual const char* cached_html();
  // The value as text, made on first use.
  virtual const char* value_text();
  // Makes write_fields store the br key alone, with "1" or "0".
  virtual int set_br(bool on);
  virtual bool has_br() const;
  // Whether the part needs a line of its own.
  virtual int is_block();
  virtual std::size_t summary_length();
  // The caption and the value, each followed by a blank when not empty.
  virtual int append_summary(std::string& buf);
  virtual int set_value(const char* text);
  virtual int clear_value();
  // check (when check_on_build), then the definition fragment into htmlparts.
  virtual int build_definition();
  // parse_html, then display-only while the form is viewed.
  virtual int parse_definition();
  // The part's HTML into out: with full the displayable HTML, else the
  // definition fragment. A null out does nothing. 0 or kNoMemory.
  virtual int render(FieldValue* out, bool full);
  // Hands each opening tag of htmlparts to tag_handler.
  virtual int parse_html();
  // One opening tag (its text between "<" and ">"); kUnknownKey for a tag the type
  // does not know, which the parse steps over.
  virtual int tag_handler(const char* tag);
  virtual int make_value_text();
  // A plain part of this base class, whatever the caller's type; null when
  // memory is short.
  virtual std::unique_ptr<FormPart> new_base_part();

  PartTypeField type;
  FieldValue htmlparts;
  FieldValue Name;
  FlagValue namehide;
  FieldValue preval;
  FormZeroOneValue hissuchk;
  CheckboxValue br;
  FlagValue partshide;
  FieldValue selval;
  ChoiceField inskind;

  bool hidden_list = false;
  bool live = false;
  bool display_only = false;
  bool check_on_build = true;
  bool show_hidden_name = false;
  bool br_only = false;
  bool view_mode = false;
  IdValue owner_user;
  // At most 127 bytes; kNotAllowed for a separator or "..": it becomes part of paths.
  int set_file_suffix(const char* suffix);
  const std::string& file_suffix() const { return file_suffix_; }

  FieldValue html_cache;
  FieldValue value_cache;

 protected:
  // "fp" and the id on a live form ("fp" alone for id 0); else empty.
  std::string input_name() const;
  // The caption escaped with links and line breaks in a size-2 FONT; empty
  // when there is none.
  std::string caption_html() const;
  // The red "*" of a required part, unless the form is viewed.
  std::string required_mark_html() const;
  // A render step: out emptied, then set to what build gives; 0, kNoMemory. A
  // null out does nothing.
  template <class Build>
  static int render_into(FieldValue* out, Build build) {
    if (!out) return 0;
    out->reset();
    try {
      const std::string html = build();
      return out->set(html.c_str());
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
  }
  // A value shown as text while the form is viewed: after "&nbsp;" when
  // there is a caption, in a size-2 FONT.
  std::string shown_value_html(const std::string& escaped_value) const;
  // The on/off image of a display-only choice.
  static std::string state_image(const char* file);
  // A tag text that begins with word (ASCII case ignored): what follows it.
  static const char* after_word(const char* tag, const char* word);
  // An input element of the part's fragment: live when it has a name; no
  // longer display-only, unless readonly_counts and the tag says readonly.
  int take_input_tag(const char* attrs, const char* tag, bool readonly_counts);

 private:
  std::string file_suffix_;
};

// A value or choice text escaped for element text or an attribute (no links,
// no line breaks).
std::string form_escaped(const char* text);
// A colour fit to stand raw in an attribute: a word of letters or "#" and six
// hexadecimal digits; anything else is written escaped, "$" as "&#36;".
std::string form_colour_attr(const char* colour);
// The colour a color attribute holds, with the references form_colour_attr
// writes decoded: read back, a colour writes the same bytes again rather
// than escaping its own escapes on every save. kNoMemory when short.
int form_colour_from_attr(std::string_view attr, std::string& colour);
// "fp" and the id, "fp" alone for id 0.
std::string form_live_name(int id);
// The catalog text of key; empty when the catalog has none.
const char* form_catalog_text(const char* key);

}  // namespace tlv
