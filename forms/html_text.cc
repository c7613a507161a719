/*
 * Converts Shift_JIS text to and from escaped lines, attribute values and plain text, finds where
 * tags and comments end, and merges lines into a template. Functions that can report an error turn
 * short memory into kNoMemory or an empty optional. htmledit_escape_line writes the format that
 * htmledit_read_line reads, and both must pair lead bytes in the same way. htmledit_fill_template
 * calls that reader once per line while it walks the marks that HtmlTokenizer helped to find. Tag,
 * comment and attribute scanning is left to the tokenizer's functions, and their results are
 * adapted here to the position of the closing ">".
 */
#include "forms/html_text.h"

#include <cstring>
#include <new>
#include <vector>

#include "forms/codes.h"
#include "forms/html_tokenizer.h"

#include "cgi/escape.h"
#include "cgi/response.h"
#include "store/ascii_case.h"
#include "store/codes.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr std::string_view kMark = "$text$";

// The length of the character at i: 2 for a lead byte with a byte after it.
std::size_t char_len(std::string_view text, std::size_t i) {
  // Whatever follows a lead byte counts as its partner, valid or not. The bytes 0x95 0x5C give 2,
  // so the second is not taken for a backslash; a lead byte at the very end gives 1.
  return sjis_is_lead(text[i]) && i + 1 < text.size() ? 2 : 1;
}


std::string escape_attr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A browser reads a quote after a stray lead byte as a quote.
    const std::size_t n = sjis_char_length(text, i);
    if (n == 1 && text[i] == '"') {
      out += "&#34;";
    } else if (n == 1 && text[i] == '&') {
      out += "&#38;";
    } else if (n == 1 && text[i] == '$') {
      out += "&#36;";  // no template mark in a value
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

// Replaces in one pass and never reads its own output again: "&#38;#34;" gives "&#34;", not a
// quote, when both references are listed. The entries are tried in order and the first match wins.
// They are tried only at an "&", so each must begin with one.
std::string replace_refs(std::string_view text, std::span<const HtmlRef> refs) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // As escape_attr reads it: a reference after a stray lead byte is one.
    const std::size_t n = sjis_char_length(text, i);
    bool replaced = false;
    if (n == 1 && text[i] == '&') {
      for (const HtmlRef& r : refs) {
        // compare cuts the piece at the end of the text, so a reference that is cut short there
        // just does not match.
        if (text.compare(i, r.ref.size(), r.ref) == 0) {
          out += r.c;
          i += r.ref.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

std::string unescape_attr(std::string_view text) {
  static constexpr HtmlRef kRefs[] = {
      {"&#38;", '&'}, {"&amp;", '&'}, {"&#34;", '"'}, {"&quot;", '"'}, {"&#36;", '$'}};
  return replace_refs(text, kRefs);
}

int to_page_or(std::string* out, std::string&& text) {
  if (out) {
    *out = std::move(text);
    return 0;
  }
  return cgi_write(text);
}

// Where the result of a template fill goes: a buffer, or the page at once.
class Sink {
 public:
  explicit Sink(bool to_buffer) : to_buffer_(to_buffer) {}
  void add(std::string_view piece) {
    if (to_buffer_) {
      text_.append(piece);
    } else if (!piece.empty()) {
      cgi_write(piece);
    }
  }
  std::string& text() { return text_; }
  void reserve(std::size_t n) {
    if (to_buffer_) text_.reserve(n);
  }

 private:
  bool to_buffer_;
  std::string text_;
};

// The template's marks that lie in its text, in order: a "$text$" inside a
// tag, a comment or raw text is no mark.
std::vector<std::size_t> text_marks(std::string_view t) {
  std::vector<std::size_t> marks;
  // Templates without the mark's bytes skip the tokenizer altogether.
  if (t.find(kMark) == std::string_view::npos) return marks;
  HtmlTokenizer tokens(t);
  HtmlToken token;
  while (tokens.next(token)) {
    if (token.kind != HtmlTokenKind::kText) continue;
    const std::string_view run = t.substr(token.begin, token.end - token.begin);
    // A search by bytes is enough, because "$" (0x24) lies below the range of Shift_JIS trail
    // bytes. The offsets are within the run, so token.begin is added to make them positions in the
    // whole template.
    for (std::size_t at = run.find(kMark); at != std::string_view::npos; at = run.find(kMark, at + kMark.size())) {
      marks.push_back(token.begin + at);
    }
  }
  return marks;
}

}  // namespace

// The text must not point into out, which is cleared before the text is read. A length that is not
// negative must not exceed the bytes available, since it is used without looking for the zero
// byte.
void htmledit_escape_line(const char* text, std::string& out, std::ptrdiff_t length) {
  out.clear();
  if (!text) return;
  const std::string_view t(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
  out.reserve(t.size() * 2 + 1);
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t n = char_len(t, i);
    if (n == 1 && t[i] == '\r') {
      ++i;
      continue;
    }
    // The backslash goes in front and the character itself is still copied below: LF becomes
    // backslash and LF, one backslash becomes two. At worst each byte doubles, which is what the
    // reserve above allows for.
    if (n == 1 && (t[i] == '\n' || t[i] == '\\')) out += '\\';
    out.append(t, i, n);
    i += n;
  }
}

// For "a", backslash, LF, "b", LF, "c" the line is "a", LF, "b" and the result is 4, the index of
// the bare LF; a caller that wants the next line must step over it. *out is set only on success.
int htmledit_read_line(const char* text, std::string* out, bool escape) {
  if (!text || !out) return kMissingArgument;
  // Only this line is looked at: a document's lines are read one after
  // another from the same text.
  auto len_at = [text](std::size_t i) -> std::size_t { return sjis_is_lead(text[i]) && text[i + 1] != '\0' ? 2 : 1; };
  try {
    std::string line;
    std::size_t i = 0;
    while (text[i] != '\0' && text[i] != '\n') {
      std::size_t n = len_at(i);
      if (n == 1 && text[i] == '\\') {
        ++i;
        if (text[i] == '\0') break;  // a backslash as the last byte ends the line
        n = len_at(i);
      }
      line.append(text + i, n);
      i += n;
    }
    // Escaping comes after the backslashes are gone, so an LF that was escaped is now a plain LF
    // and can become a line break.
    if (escape) {
      std::optional<std::string> escaped = html_escape_alloc(line, false, true, false);
      if (!escaped) return kNoMemory;
      line = std::move(*escaped);
    }
    *out = std::move(line);
    return static_cast<int>(i);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int htmledit_escape_attr(std::string* out, const char* text) {
  try {
    return to_page_or(out, escape_attr(text ? text : ""));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// An empty optional can mean a null text, a result written to the page, or short memory; the
// caller cannot tell these apart.
std::optional<std::string> htmledit_escape_attr_alloc(const char* text, bool to_page) {
  if (!text) return std::nullopt;
  try {
    std::string escaped = escape_attr(text);
    if (to_page) {
      cgi_write(escaped);
      return std::nullopt;
    }
    return escaped;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

int htmledit_unescape_attr(std::string* out, const char* text) {
  try {
    return to_page_or(out, unescape_attr(text ? text : ""));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

std::optional<std::string> htmledit_unescape_attr_alloc(const char* text) {
  if (!text || !*text) return std::nullopt;
  try {
    return unescape_attr(text);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> html_replace_refs_alloc(std::string_view text, std::span<const HtmlRef> refs) {
  try {
    return replace_refs(text, refs);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool has_visible_text(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p)
    if (!html_is_space(*p)) return true;
  return false;
}

// A text from inside a tag should start at the tag name: the first word is read as a name, and a
// quote in it hides no ">".
std::size_t html_tag_end(std::string_view text) {
  std::size_t name_at = 0;
  if (!text.empty() && text[0] == '<') {
    if (text.compare(0, 4, "<!--") == 0) return html_comment_end(text);
    // Doctypes and bogus comments end at their first ">".
    if (text.size() > 1 && (text[1] == '!' || text[1] == '?' ||
                            (text[1] == '/' && text.size() > 2 && !html_is_letter(text[2]) && text[2] != '>'))) {
      return text.find('>');
    }
    // The scan begins in the name, after "<" or "</". For "</>" it begins at 2 and ends there at
    // once.
    name_at = text.size() > 1 && text[1] == '/' ? 2 : 1;
  }
  std::size_t last_quoted_gt = std::string_view::npos;
  const std::size_t end = html_scan_tag(text, name_at, nullptr, &last_quoted_gt);
  return end != std::string_view::npos ? end : last_quoted_gt;
}

std::size_t html_comment_end(std::string_view text) {
  const std::size_t from = text.compare(0, 4, "<!--") == 0 ? 0 : std::string_view::npos;
  std::size_t end = std::string_view::npos;
  if (from == 0) {
    end = html_scan_comment(text, 0);
  } else {
    // Inside a comment already: its first "-->" or "--!>".
    for (std::size_t i = 0; i + 2 < text.size() && end == std::string_view::npos; ++i) {
      if (text[i] != '-' || text[i + 1] != '-') continue;
      if (text[i + 2] == '>') end = i + 3;
      if (text[i + 2] == '!' && i + 3 < text.size() && text[i + 3] == '>') end = i + 4;
    }
  }
  // Both ways above set end to the position after the ">", at least 3, so taking one off gives the
  // ">" itself and cannot wrap.
  if (end != std::string_view::npos) return end - 1;
  return !text.empty() && text.back() == '>' ? text.size() - 1 : std::string_view::npos;
}

int html_tag_attr(std::string_view text, std::string_view name, std::optional<std::string>* out) {
  if (text.empty() || name.empty() || !out) return 0;
  try {
    std::vector<HtmlAttribute> attrs;
    html_scan_attributes(text, attrs);
    // The first match in the order of the text wins, and attributes without "=" are passed over:
    // "value value=x" gives "x" for "value".
    for (const HtmlAttribute& a : attrs) {
      if (a.has_value && ascii_starts_with_nocase(a.name, name)) {
        *out = std::string(a.value);
        return 0;
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int html_text_run(const char* text, std::optional<std::string>* out) {
  if (!out) return kMissingArgument;
  // Cleared first, so an old value never survives an empty result or an error.
  out->reset();
  if (!text || !*text) return 0;
  try {
    std::string_view t(text);
    while (!t.empty() && html_is_space(t.front())) t.remove_prefix(1);
    std::string plain;
    plain.reserve(t.size());
    for (std::size_t i = 0; i < t.size();) {
      const std::size_t n = char_len(t, i);
      if (n == 1 && t[i] == '\n') {
        plain += ' ';
      } else if (n == 1 && t[i] == '\r') {
      } else {
        plain.append(t, i, n);
      }
      i += n;
    }
    // A trail byte is never white space (those lie below 0x40), so the end
    // can be cut byte by byte.
    while (!plain.empty() && html_is_space(plain.back())) plain.pop_back();
    // The ends are cut before the references are undone. A blank that comes from "&nbsp;" at the
    // end therefore stays, and a run of nothing but "&nbsp;" is not empty.
    if (plain.empty()) return 0;
    *out = html_unescape_alloc(plain);
    if (!*out) return kNoMemory;
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// Each round of the loop sends the template up to the next mark, then one line. On an error *out
// keeps its old value, but without out the pieces sent before it are already on the page.
int htmledit_fill_template(const char* lines, const char* tmpl, bool escaped, std::optional<std::string>* out) {
  std::string_view t = tmpl ? tmpl : "";
  while (t.substr(0, 4) == "<BR>") t.remove_prefix(4);
  const char* all = lines ? lines : "";
  if (t.empty() && !*all) {
    if (out) out->reset();
    return 0;
  }
  try {
    Sink sink(out != nullptr);
    // The marks are found after the leading "<BR>"s are cut, so that their positions fit t as it
    // is used below.
    const std::vector<std::size_t> marks = text_marks(t);
    std::size_t next_mark = 0;
    // All of the template before tpos has been sent or was a filled mark.
    std::size_t tpos = 0;
    bool used_up = false;
    std::size_t lpos = 0;
    const std::size_t lines_len = std::strlen(all);
    // Escaping seldom more than doubles a line: one allocation for most
    // documents, however long.
    sink.reserve(t.size() + 2 * lines_len);
    for (;;) {
      bool marked = false;
      if (!used_up) {
        const std::size_t at = next_mark < marks.size() ? marks[next_mark++] : std::string_view::npos;
        if (at != std::string_view::npos) {
          sink.add(t.substr(tpos, at - tpos));
          tpos = at + kMark.size();
          marked = true;
        } else {
          // With no mark left, the rest of the template goes out once, and the remaining lines
          // follow it directly.
          sink.add(t.substr(tpos));
          used_up = true;
        }
      }
      std::string line;
      std::size_t read;
      if (escaped) {
        const int rc = htmledit_read_line(all + lpos, &line, true);
        if (rc < 0) return rc;
        read = static_cast<std::size_t>(rc);
      } else {
        std::optional<std::string> e = html_escape_alloc(std::string_view(all), false, true, false);
        if (!e) return kNoMemory;
        line = std::move(*e);
        read = lines_len;
      }
      // The test runs on the escaped line, so a line holding only an escaped LF has become a
      // "<br>" and counts as visible.
      sink.add(marked && !has_visible_text(line.c_str()) ? std::string_view("&nbsp;") : std::string_view(line));
      lpos += read;
      // For "a", LF, "b", LF (length 4) the second read leaves lpos at 3; the LF there is the last
      // byte, so the loop ends instead of reading an empty third line.
      if (!escaped || lpos >= lines_len || (all[lpos] == '\n' && lpos + 1 == lines_len)) break;
      ++lpos;  // the LF
    }
    // The lines ran out first: the rest of the template is sent with its unfilled marks as they
    // are.
    if (!used_up) sink.add(t.substr(tpos));
    if (out) *out = std::move(sink.text());
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// A lead byte without a valid second byte becomes "?": a browser would show
// the byte after it on its own, so a "<" there must not hide in a pair.
std::string html_repair_sjis(std::string_view s) {
  std::string out(s);
  html_repair_sjis_in_place(out);
  return out;
}

// Changes one byte for one byte, so the length and all positions stay the same.
void html_repair_sjis_in_place(std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!sjis_is_lead(out[i])) continue;
    const unsigned char next = i + 1 < out.size() ? static_cast<unsigned char>(out[i + 1]) : 0;
    if (next >= 0x40 && next <= 0xfc && next != 0x7f) {
      ++i;
    } else {
      // Only the lead byte is replaced; the next round looks at the byte after it on its own. Thus
      // 0x82 and "<" become "?<", and a lead byte at the end becomes "?".
      out[i] = '?';
    }
  }
}

}  // namespace tlv
