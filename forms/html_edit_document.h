// The rich-text editor's document: an HTML text cut into blocks (DIV, P and
// TABLE elements, runs of text between line breaks), the blocks into
// formatted lines, and the lines built back into HTML that holds only the
// editor's own tags with all text escaped. Also HTML to plain text lines and
// HTML to one DIV element per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "forms/form_parts.h"
#include "forms/html_edit_line.h"

namespace tlv {

// The last block of a text: whether it runs to the text's end, and what it
// is: 't' text, 'p' a P element, 'T' a TABLE element (with the depth of the
// tables open in it), 'd' a DIV element.
struct HtmlLastBlock {
  bool open = false;
  char kind = 't';
  int table_depth = 0;
};

class HtmlEditDocument : public FormParts {
 public:
  HtmlEditDocument() = default;
  ~HtmlEditDocument() override;

  // A line, whatever the part type.
  std::unique_ptr<FormPart> new_part() override;

  // A copy of the text becomes the source (a lead byte without its second
  // byte as "?"); the next block starts a new scan. The text is taken as it
  // is: parse cleans what it is given.
  virtual int set_html(const char* text);
  // The same for a text the caller gives up, without copying it.
  int take_html(std::string text);
  // The source; built from the lines first when it is empty.
  virtual const char* html();
  // The next block of the source, or null at its end.
  virtual const char* next_block();
  // parse, then the lines written to the document's file as shown values.
  virtual int parse_and_store(const char* text);
  // The lines made from the HTML once cleaned (html_strip_active, comments
  // kept), which becomes the source; kTooManyLines beyond htmledit_max_lines() lines.
  virtual int parse(const char* text);
  // The source made from the lines.
  virtual int build_html();

  HtmlEditLine* line(int index) const { return dynamic_cast<HtmlEditLine*>(part(index)); }
  const std::string& source() const { return source_; }
  const std::string& block() const { return block_; }

  bool after_block = false;
  int open_divs = 0;

 private:
  // What a block leaves for the next call: after_block (element), and
  // whether and by which rule it ran to the source's end.
  struct BlockEnd {
    bool element = false;
    bool open = false;
    char kind = 't';
    int table_depth = 0;
  };
  const char* give_block(std::size_t from, std::size_t to, std::size_t scan, BlockEnd end);
  const char* element_block(std::size_t start);
  const char* div_block(std::size_t start, std::size_t open_end);
  // Where the source's last "</DIV>" starts (0 when there is none).
  std::size_t last_div_close();
  int parse_block(HtmlEditLine& scratch, const std::string& block);
  int add_line(HtmlEditLine& scratch, std::string_view segment, const std::optional<std::string>& plain,
               bool starts);

  std::string source_;
  std::string block_;
  std::optional<std::size_t> scan_;
  // The block returned last ran to the end of the source (more source after
  // it would have joined it), and by which rule.
  bool block_open_ = false;
  char block_kind_ = 't';
  int block_table_depth_ = 0;
  std::optional<std::size_t> last_div_close_;

  friend int html_text_of_clean(std::string_view html, std::optional<std::string>* out, HtmlLastBlock* last);
};

// The escaped line text of the lines' names and their templates, one line
// each, joined with the line breaks between them. kMissingArgument without both outs.
int htmledit_join_lines(HtmlEditLine* const* lines, int count, std::string* text, std::string* html);
// One DIV element per block (DIV and P blocks as they stand), each ended by
// LF, the HTML cleaned first (html_strip_active, comments dropped). *out none
// for a null or empty HTML.
int htmledit_normalize(const char* html, std::optional<std::string>* out);
// The plain text of the HTML, blocks and line breaks as LF; what a browser
// never shows (script, style and the like) is no text.
int html_to_text(const char* html, std::optional<std::string>* out);
// The same for HTML that html_strip_active has cleaned already; *last tells
// whether its last block ran to its end (more HTML after it would have
// joined that block) and what it is.
int html_text_of_clean(std::string_view html, std::optional<std::string>* out, HtmlLastBlock* last);

// The bytes that parsing and the text readers have stepped over or copied
// since the reset: the measure of their work that tests compare across sizes
// (a time would measure the machine).
std::uint64_t htmledit_bytes_scanned();
void htmledit_reset_bytes_scanned();

}  // namespace tlv
