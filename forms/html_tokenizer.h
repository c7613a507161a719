// HTML read the way a browser's tokenizer reads it: text, start and end tags
// with their attributes, comments, the markup a browser drops unseen
// (doctypes, bogus comments, a tag the text ends inside), and the raw text of
// script, style, textarea and the like, which runs to its own end tag.
//
// Bytes are taken one at a time. A browser decodes Shift_JIS first, but a
// lead byte whose second byte is not a trail byte leaves that byte to stand
// alone, and every trail byte lies at 0x40 or above, where no byte means
// anything to the tokenizer: so a byte-wise reading sees every tag, quote
// and blank where the browser sees them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tlv {

enum class HtmlTokenKind {
  kText,
  kStartTag,
  kEndTag,
  kComment,
  // Markup a browser reads and drops: a doctype, a bogus comment ("<!x>",
  // "<?x>", "</ x>"), "</>", or a tag that the end of the text cuts off.
  kDropped,
  // The content of script, style, textarea, title, xmp, iframe, noembed,
  // noframes, noscript and plaintext, up to its end tag.
  kRawText,
};

struct HtmlAttribute {
  std::string_view name;   // as written
  std::string_view value;  // as written, without its quotes
  char quote = 0;          // '"', '\'', or 0 for an unquoted value
  bool has_value = false;
};

struct HtmlToken {
  HtmlTokenKind kind = HtmlTokenKind::kText;
  std::size_t begin = 0;  // the token's bytes are [begin, end)
  std::size_t end = 0;
  std::string_view name;  // a tag's name as written
  std::vector<HtmlAttribute> attributes;
  bool self_closing = false;
  std::string_view data;  // a comment's text
};

class HtmlTokenizer {
 public:
  explicit HtmlTokenizer(std::string_view text) : text_(text) {}
  // The next token; false at the end of the text. Adjacent text is one token.
  bool next(HtmlToken& token);

 private:
  enum class Content { kData, kRawText, kScript, kPlainText };
  void after_start_tag(const HtmlToken& token);
  std::size_t raw_text_end(std::size_t from) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  Content content_ = Content::kData;
  std::string_view raw_name_;  // whose end tag ends the raw text
};

// Where the markup that starts at `at` (a "<") ends, as a browser reads it:
// the position after it, or npos when the text ends inside a tag (a browser
// drops such a tag). A "<" that starts nothing gives at + 1.
std::size_t html_markup_end(std::string_view text, std::size_t at);

// The tag whose name starts at `at` (after "<" or "</") read up to its ">"
// into token (name, attributes, self-closing): the position of that ">", or
// npos when the text ends first. *last_quoted_gt, when given, becomes the
// last ">" passed inside a quoted value (npos when none).
std::size_t html_scan_tag(std::string_view text, std::size_t at, HtmlToken* token,
                          std::size_t* last_quoted_gt = nullptr);

// The attributes of a tag text that follows the tag name (no ">" needed).
// A quoted value that the text ends inside runs to the next blank instead,
// its quote kept, and the reading goes on after it.
void html_scan_attributes(std::string_view text, std::vector<HtmlAttribute>& out);

// The position after the comment that starts at `at` ("<!--"), or npos when
// the text ends inside it.
std::size_t html_scan_comment(std::string_view text, std::size_t at);

// ASCII letters.
constexpr bool html_is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The text at `at` begins with word, ASCII case ignored (false past the end).
bool html_starts_nocase(std::string_view text, std::size_t at, std::string_view word);
// The name equals want (lower case), ASCII case ignored.
bool html_name_is(std::string_view name, std::string_view want);

}  // namespace tlv
