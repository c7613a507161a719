// Plain functions on Shift_JIS HTML text shared by the rich-text editor, the
// form parts and the mail message body: the escaped line text in which the
// editor keeps its lines, attribute escaping, the scanning of tags, comments
// and attributes, HTML runs to plain text, and "$text$" templates. None keeps
// state. A lead byte and the byte after it are always taken together, so a
// trail byte is never a backslash, "<", "&" or white space; no scanner reads
// past the end of its text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tlv {

// The escaped form of the text (its first `length` bytes; negative: all):
// a backslash before every LF and every backslash, CR left out. A null text
// gives an empty result.
void htmledit_escape_line(const char* text, std::string& out, std::ptrdiff_t length = -1);

// Reads one line of escaped line text into *out: up to the end or an LF that
// is not escaped; a backslash takes the next character literally. With
// escape the line is HTML-escaped with line breaks. The bytes read (the
// position of the ending LF, not stepped over, or the text's length); kMissingArgument
// for a null text or out, kNoMemory.
int htmledit_read_line(const char* text, std::string* out, bool escape);

// The double quote as "&#34;", the ampersand as "&#38;", "$" as "&#36;" (a
// template mark never forms in a value); a lead byte takes the byte after it
// along only when that is a trail byte. No out: to the page (0, or -1 when
// the page could not be written).
int htmledit_escape_attr(std::string* out, const char* text);
// None for a null text, and when written to the page.
std::optional<std::string> htmledit_escape_attr_alloc(const char* text, bool to_page);
// "&#38;" and "&amp;" back to "&", "&#34;" and "&quot;" to the double quote,
// "&#36;" to "$" (exact case). No out: to the page.
int htmledit_unescape_attr(std::string* out, const char* text);
// None for a null or empty text.
std::optional<std::string> htmledit_unescape_attr_alloc(const char* text);
// A character reference and the character it stands for.
struct HtmlRef {
  std::string_view ref;
  char c;
};
// The text with each of `refs` (exact case) replaced by its character. None
// when memory is short.
std::optional<std::string> html_replace_refs_alloc(std::string_view text, std::span<const HtmlRef> refs);

// TAB, LF, FF, CR and blank: white space to a browser.
constexpr bool html_is_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
// A character that is not white space; false for null and empty.
bool has_visible_text(const char* text);

// The position of the ">" that ends the tag the text starts with (from its
// "<" or from inside it), read as a browser reads tags: a ">" inside a
// quoted attribute value does not end it, except that the last ">" of a text
// whose quote stays open does; a comment ends at its "-->", a doctype or
// bogus comment at its first ">". npos when there is none.
std::size_t html_tag_end(std::string_view text);
// The position of the ">" that ends a comment (the text from "<!--") for a
// browser: "<!-->", "<!--->", else the first "-->" or "--!>"; else the
// text's last byte when it is ">"; else npos.
std::size_t html_comment_end(std::string_view text);
// The value of the first attribute with a value whose name begins with
// `name` (ASCII case ignored) in a tag text after the tag name, the
// attributes read as a browser reads them (a quote left open runs to the
// next blank, quote kept). *out is set only when one is found; nothing
// happens for an empty text or name or a null out. 0, or kNoMemory.
int html_tag_attr(std::string_view text, std::string_view name, std::optional<std::string>* out);

// The plain text of an HTML run without tags: white space at both ends cut,
// LF as a blank, CR left out, character references undone. *out is none for
// an empty result. 0, kMissingArgument without out, kNoMemory.
int html_text_run(const char* text, std::optional<std::string>* out);

// Fills the template's "$text$" marks with one line each, in order, a mark
// being one in the template's text, never inside a tag (escaped
// lines read with htmledit_read_line, else the whole text HTML-escaped as one
// line); a blank line filling a mark becomes "&nbsp;", surplus lines follow
// the template, surplus marks stay. "<BR>" at the template's start is
// skipped. No out: to the page. *out is none when template and lines are
// both empty. 0, kNoMemory, or the error of htmledit_read_line.
int htmledit_fill_template(const char* lines, const char* tmpl, bool escaped, std::optional<std::string>* out);

// The text with every lead byte that lacks a valid second byte as "?": a
// browser shows the byte after such a lead on its own, so an escape that
// copies the pair whole would let a "<" or a quote through.
std::string html_repair_sjis(std::string_view text);
// The same in place.
void html_repair_sjis_in_place(std::string& text);

}  // namespace tlv
