// One line of the rich-text editor: a run of text with one set of
// formatting (the type-2 label's font, colour, bold, italic, underline and
// alignment) and an optional link. Its template is the formatting tags around
// the mark "$text$"; inskind "1" starts a new line, "2" continues the line
// before. All lines of one editor are records of its "htmledit" file.
#pragma once

#include <string>

#include "forms/codes.h"
#include "forms/label_part.h"

namespace tlv {

class HtmlEditLine : public FormLabelPart {
 public:
  HtmlEditLine();

  // Url and urlflg, ASCII case ignored; the label's keys otherwise.
  int set_field(const char* key, const char* text) override;
  void clear() override;
  // [user/<owner>/]tmp/htmledit, then "." and the file suffix when set.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;
  const char* cached_html() override;
  int set_br(bool on) override;
  bool has_br() const override;
  // The template, whatever full says.
  int render(FieldValue* out, bool full) override;
  // The label's tags, and A with its href (a link of a refused scheme is
  // dropped).
  int tag_handler(const char* tag) override;
  std::unique_ptr<FormPart> new_base_part() override;

  // Each line of the escaped text with its line of tags as a new record of
  // the editor file, all in one change of the file: 0, kMissingArgument without both
  // texts, kTooManyLines beyond htmledit_max_lines() lines, or the first error (the file
  // then stays as it was).
  virtual int load_lines(const char* text, const char* tags);
  virtual int copy_values(const HtmlEditLine& other);
  // Every closing tag of htmlparts through close_tag, in order.
  virtual int apply_closing_tags();
  // A closing tag's name switches its formatting off. Always 0.
  virtual int close_tag(const char* name);

  FieldValue Url;
  CheckboxValue urlflg;

 private:
  bool linked() const;
};

// At most this many lines come from one parse or load of the editor; more
// give kTooManyLines, the text being too long for the editor. Tests may set a lower
// limit (0: this one again).
inline constexpr int kHtmlEditMaxLines = 100000;
int htmledit_max_lines();
void htmledit_set_max_lines(int lines);

// Whether an address may stand in a link the editor writes: http, https,
// mailto and ftp, or an address without a scheme.
bool htmledit_link_allowed(const char* url);

}  // namespace tlv
