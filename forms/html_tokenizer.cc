/*
 * Splits HTML text into text, raw text, tags, comments and dropped markup in the way a browser
 * reads it. HtmlTokenizer::next moves pos_ over one token per call, and after a start tag content_
 * tells the following call whether to read markup or raw content. Tags go through one state
 * machine, scan_tag_states, which also serves html_scan_tag and html_scan_attributes for callers
 * without a tokenizer. Names, values and comment data are views into the scanned text, which must
 * outlive them. Bytes are compared singly, without pairing Shift_JIS lead bytes.
 */
#include "forms/html_tokenizer.h"

#include "store/ascii_case.h"

namespace tlv {

namespace {


// White space to the tokenizer: TAB, LF, FF, CR (which the browser turns
// into LF before it reads) and blank.
constexpr bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// "</name" followed by white space, "/" or ">": the end tag that closes raw
// text of that name.
bool end_tag_at(std::string_view s, std::size_t at, std::string_view name) {
  // The byte after the name is required: "</titlex>" does not close a title, and neither does
  // "</title" at the end of the text.
  if (!html_starts_nocase(s, at, "</") || !html_starts_nocase(s, at + 2, name)) return false;
  const std::size_t after = at + 2 + name.size();
  return after < s.size() && (is_space(s[after]) || s[after] == '/' || s[after] == '>');
}

// The letters of a name at `at`, lowered, compared with want; the byte after
// them must end a name.
bool name_then_delimiter(std::string_view s, std::size_t at, std::string_view want, std::size_t* after) {
  std::size_t i = at;
  while (i < s.size() && html_is_letter(s[i])) ++i;
  *after = i;
  // A name that the end of the text cuts off does not count. *after is set even then, but it is of
  // use only when the result is true.
  if (i == s.size() || !(is_space(s[i]) || s[i] == '/' || s[i] == '>')) return false;
  return html_name_is(s.substr(at, i - at), want);
}

// Where the content of a script element ends: the "<" of its end tag, as
// the script data states read it, "<!--" and a nested "<script" included.
std::size_t script_end(std::string_view s, std::size_t from) {
  // The escaped states follow "<!--", the double ones a "<script" inside it; the Dash endings
  // count the "-" just read, so that "-->" is noticed. In "<!-- <script>x</script> </script>" the
  // first end tag only leads from kDouble back to kEscaped, and the second ends the script.
  enum State { kData, kEscaped, kEscapedDash, kEscapedDashDash, kDouble, kDoubleDash, kDoubleDashDash };
  State st = kData;
  for (std::size_t i = from; i < s.size();) {
    const char c = s[i];
    switch (st) {
      case kData:
        if (c == '<') {
          if (end_tag_at(s, i, "script")) return i;
          if (s.compare(i, 4, "<!--") == 0) {
            // The opening dashes count as the two before a ">", so "<!-->" leads straight back to
            // kData.
            st = kEscapedDashDash;
            i += 4;
            continue;
          }
        }
        break;
      case kEscaped:
      case kEscapedDash:
      case kEscapedDashDash:
        if (c == '-') {
          // More than two dashes stay in the last dash state, so "--->" closes as well.
          st = st == kEscaped ? kEscapedDash : kEscapedDashDash;
        } else if (c == '<') {
          // Inside "<!--" without a nested "<script", an end tag still ends the element.
          if (end_tag_at(s, i, "script")) return i;
          st = kEscaped;
          std::size_t after = 0;
          if (i + 1 < s.size() && html_is_letter(s[i + 1]) && name_then_delimiter(s, i + 1, "script", &after)) {
            st = kDouble;
            // after is the position of the byte that ended the name, which is skipped together
            // with it.
            i = after + 1;
            continue;
          }
        } else if (c == '>' && st == kEscapedDashDash) {
          st = kData;
        } else {
          st = kEscaped;
        }
        break;
      case kDouble:
      case kDoubleDash:
      case kDoubleDashDash:
        if (c == '-') {
          st = st == kDouble ? kDoubleDash : kDoubleDashDash;
        } else if (c == '<') {
          st = kDouble;
          std::size_t after = 0;
          if (i + 1 < s.size() && s[i + 1] == '/' && name_then_delimiter(s, i + 2, "script", &after)) {
            st = kEscaped;
            i = after + 1;
            continue;
          }
        } else if (c == '>' && st == kDoubleDashDash) {
          st = kData;
        } else {
          st = kDouble;
        }
        break;
    }
    ++i;
  }
  // Without an end tag the rest of the text is script.
  return s.size();
}

// The end of a doctype or bogus comment that starts at `at`: after its
// first ">", or the end of the text.
std::size_t first_gt_end(std::string_view s, std::size_t at) {
  const std::size_t gt = s.find('>', at);
  return gt == std::string_view::npos ? s.size() : gt + 1;
}

// States as in the HTML standard's tokenizer. "A b=c>" runs through kName, kBeforeAttr, kAttrName
// at "b", kBeforeValue after "=" and kUnquoted at "c", and the ">" at 5 ends the tag.
enum class TagState {
  kName,
  kBeforeAttr,
  kAttrName,
  kAfterAttrName,
  kBeforeValue,
  kQuoted,
  kUnquoted,
  kAfterQuoted,
  kSelfClosing
};

// The tag states from `at` in `st` up to the ">" that ends the tag (its
// position) or the end of the text (std::string_view::npos). With quote_to_blank, a quoted
// value left open at the end runs to the next blank and the reading goes on.
std::size_t scan_tag_states(std::string_view s, std::size_t at, TagState st, HtmlToken* token,
                            std::vector<HtmlAttribute>* attrs, std::size_t* last_quoted_gt, bool quote_to_blank) {
  HtmlAttribute cur;
  // True while cur holds an attribute not yet handed over. push clears it, so calling push again
  // adds nothing twice.
  bool open = false;
  std::size_t name_from = 0;
  std::size_t value_from = 0;
  std::size_t gt_in_value = std::string_view::npos;
  auto push = [&] {
    if (open && attrs) attrs->push_back(cur);
    open = false;
  };
  auto start_attr = [&](std::size_t i) {
    // An attribute without a value is handed over only here when another name follows it, as with
    // "readonly" in "readonly value=v".
    push();
    cur = HtmlAttribute{};
    name_from = i;
    open = true;
  };
  auto end_name = [&](std::size_t i) { cur.name = s.substr(name_from, i - name_from); };
  if (last_quoted_gt) *last_quoted_gt = std::string_view::npos;
  std::size_t i = at;
  for (;;) {
    if (i >= s.size()) {
      // value_from - 1 is the quote itself, which stays in the value. For an a, "=", a double
      // quote and then "x y=1", the value is the quote with "x", and reading goes on at the blank,
      // so y=1 is found too. Each restart lies beyond the quote that caused it, so the loop ends.
      if (st == TagState::kQuoted && quote_to_blank) {
        // Unclosed: the value runs from its quote to the next blank.
        std::size_t j = value_from - 1;
        while (j < s.size() && !is_space(s[j])) ++j;
        cur.value = s.substr(value_from - 1, j - (value_from - 1));
        cur.quote = 0;
        cur.has_value = true;
        push();
        st = TagState::kBeforeAttr;
        i = j;
        if (i < s.size()) continue;
      }
      if (st == TagState::kQuoted && last_quoted_gt) *last_quoted_gt = gt_in_value;
      // An attribute list needs no ">", so the attribute still being read at the end is completed
      // and kept. When a whole tag is scanned, it is left out instead.
      if (quote_to_blank) {
        if (st == TagState::kAttrName) end_name(s.size());
        if (st == TagState::kUnquoted) cur.value = s.substr(value_from);
        push();
      }
      return std::string_view::npos;
    }
    const char c = s[i];
    bool again = false;  // the byte is read once more in the new state
    switch (st) {
      case TagState::kName:
        if (is_space(c) || c == '/' || c == '>') {
          if (token) token->name = s.substr(at, i - at);
          st = TagState::kBeforeAttr;
          again = c != ' ' && !is_space(c);
          // The "/" is used up here, while a ">" is read again so that the states below end the
          // tag.
          if (c == '/') {
            st = TagState::kSelfClosing;
            again = false;
          }
        }
        break;
      case TagState::kBeforeAttr:
        if (is_space(c)) break;
        // Passed on to kAfterAttrName, which ends the tag; no attribute is open, so its push adds
        // nothing.
        if (c == '/' || c == '>') {
          st = TagState::kAfterAttrName;
          again = true;
          break;
        }
        start_attr(i);  // "=" here begins a name
        st = TagState::kAttrName;
        break;
      case TagState::kAttrName:
        if (is_space(c) || c == '/' || c == '>') {
          end_name(i);
          st = TagState::kAfterAttrName;
          again = true;
        } else if (c == '=') {
          end_name(i);
          cur.has_value = true;
          st = TagState::kBeforeValue;
        }
        break;
      case TagState::kAfterAttrName:
        if (is_space(c)) break;
        if (c == '/') {
          push();
          st = TagState::kSelfClosing;
        } else if (c == '=') {
          cur.has_value = true;
          st = TagState::kBeforeValue;
        } else if (c == '>') {
          push();
          return i;
        } else {
          start_attr(i);
          st = TagState::kAttrName;
        }
        break;
      case TagState::kBeforeValue:
        if (is_space(c)) break;
        if (c == '"' || c == '\'') {
          cur.quote = c;
          value_from = i + 1;
          // Forgets a ">" from an earlier, closed value, so that only the quote left open at the
          // end can report one.
          gt_in_value = std::string_view::npos;
          st = TagState::kQuoted;
        } else if (c == '>') {
          push();  // an empty value
          return i;
        } else {
          value_from = i;
          st = TagState::kUnquoted;
        }
        break;
      case TagState::kQuoted:
        if (c == cur.quote) {
          cur.value = s.substr(value_from, i - value_from);
          st = TagState::kAfterQuoted;
        } else if (c == '>') {
          gt_in_value = i;
        }
        break;
      case TagState::kUnquoted:
        // Only white space and ">" end an unquoted value. In "a=b/>" the slash belongs to the
        // value "b/", and the tag is not marked self-closing.
        if (is_space(c) || c == '>') {
          cur.value = s.substr(value_from, i - value_from);
          push();
          if (c == '>') return i;
          st = TagState::kBeforeAttr;
        }
        break;
      case TagState::kAfterQuoted:
        push();
        if (c == '/') {
          st = TagState::kSelfClosing;
        } else if (c == '>') {
          return i;
        } else {
          st = TagState::kBeforeAttr;
          // No blank is needed after the closing quote: in a="x"b=y the "b" is read again and
          // starts the next attribute.
          again = !is_space(c);
        }
        break;
      case TagState::kSelfClosing:
        // The flag needs ">" right after the "/". In "<br/ >" the blank leads back to kBeforeAttr
        // and the flag stays false.
        if (c == '>') {
          if (token) token->self_closing = true;
          return i;
        }
        st = TagState::kBeforeAttr;
        again = true;
        break;
    }
    if (!again) ++i;
  }
}

}  // namespace

bool html_name_is(std::string_view name, std::string_view want) { return ascii_equals_nocase(name, want); }

// Gives the position of the ">", not the one after it; npos when the text ends inside the tag. at
// is where the name starts and, with a token, must not lie beyond the end of the text, or substr
// throws.
std::size_t html_scan_tag(std::string_view text, std::size_t at, HtmlToken* token, std::size_t* last_quoted_gt) {
  if (token) {
    token->attributes.clear();
    token->self_closing = false;
    // Holds if the text ends within the name; otherwise the scan replaces it with the exact name.
    token->name = text.substr(at);
  }
  return scan_tag_states(text, at, TagState::kName, token, token ? &token->attributes : nullptr, last_quoted_gt,
                         false);
}

// Starts where attributes are expected, so a tag name left in the text would come out as an
// attribute. Reading stops at a ">" outside quotes.
void html_scan_attributes(std::string_view text, std::vector<HtmlAttribute>& out) {
  out.clear();
  scan_tag_states(text, 0, TagState::kBeforeAttr, nullptr, &out, nullptr, true);
}

// The text at `at` must be "<!--". The result is the position after the closing ">". The search
// starts behind the opening dashes, so those are not counted towards a "-->"; the two short forms
// are therefore tested first.
std::size_t html_scan_comment(std::string_view s, std::size_t at) {
  const std::size_t p = at + 4;
  if (p < s.size() && s[p] == '>') return p + 1;  // "<!-->"
  if (p + 1 < s.size() && s[p] == '-' && s[p + 1] == '>') return p + 2;  // "<!--->"
  for (std::size_t i = p; i + 2 < s.size(); ++i) {
    if (s[i] != '-' || s[i + 1] != '-') continue;
    if (s[i + 2] == '>') return i + 3;
    if (s[i + 2] == '!' && i + 3 < s.size() && s[i + 3] == '>') return i + 4;
  }
  return std::string_view::npos;
}

// Gives the position after the markup that starts with the "<" at `at`, or at + 1 when that "<"
// begins none. An unclosed comment or doctype runs to the end of the text; only an unclosed tag
// gives npos.
std::size_t html_markup_end(std::string_view s, std::size_t at) {
  const std::size_t n = s.size();
  if (at + 1 >= n) return at + 1;
  const char c = s[at + 1];
  if (c == '!') {
    if (s.compare(at, 4, "<!--") == 0) {
      const std::size_t e = html_scan_comment(s, at);
      return e == std::string_view::npos ? n : e;
    }
    return first_gt_end(s, at + 2);
  }
  if (c == '?') return first_gt_end(s, at + 1);
  if (c == '/') {
    if (at + 2 >= n) return at + 1;
    if (s[at + 2] == '>') return at + 3;
    if (!html_is_letter(s[at + 2])) return first_gt_end(s, at + 2);
    const std::size_t e = html_scan_tag(s, at + 2, nullptr);
    return e == std::string_view::npos ? std::string_view::npos : e + 1;
  }
  if (!html_is_letter(c)) return at + 1;
  const std::size_t e = html_scan_tag(s, at + 1, nullptr);
  return e == std::string_view::npos ? std::string_view::npos : e + 1;
}

// Other end tags are plain content: in a title, "a</b></title>" ends at the second "</". Without a
// matching end tag the content takes the rest of the text.
std::size_t HtmlTokenizer::raw_text_end(std::size_t from) const {
  if (content_ == Content::kPlainText) return text_.size();
  if (content_ == Content::kScript) return script_end(text_, from);
  for (std::size_t i = text_.find("</", from); i != std::string_view::npos; i = text_.find("</", i + 1)) {
    if (end_tag_at(text_, i, raw_name_)) return i;
  }
  return text_.size();
}

// next has already set content_ back to kData, so names not listed here leave it at that.
// raw_name_ is kept for the end tag search in raw_text_end.
void HtmlTokenizer::after_start_tag(const HtmlToken& token) {
  static constexpr std::string_view kRaw[] = {"style",    "xmp",      "iframe", "noembed", "noframes",
                                              "noscript", "textarea", "title"};
  raw_name_ = token.name;
  if (html_name_is(token.name, "script")) {
    content_ = Content::kScript;
  } else if (html_name_is(token.name, "plaintext")) {
    content_ = Content::kPlainText;
  } else {
    for (std::string_view r : kRaw) {
      if (html_name_is(token.name, r)) content_ = Content::kRawText;
    }
  }
}

bool HtmlTokenizer::next(HtmlToken& t) {
  const std::size_t n = text_.size();
  t.attributes.clear();
  t.self_closing = false;
  t.name = {};
  t.data = {};
  if (pos_ >= n) return false;
  if (content_ != Content::kData) {
    const std::size_t e = raw_text_end(pos_);
    // Raw content lasts for one token, so the state is reset before returning. An empty element
    // such as "<title></title>" gives no raw token and falls through to its end tag.
    content_ = Content::kData;
    if (e > pos_) {
      t.kind = HtmlTokenKind::kRawText;
      t.begin = pos_;
      t.end = pos_ = e;
      return true;
    }
  }
  // Text up to a "<" that begins markup.
  const std::size_t start = pos_;
  std::size_t i = start;
  for (;;) {
    i = text_.find('<', i);
    if (i == std::string_view::npos) {
      i = n;
      break;
    }
    if (i + 1 < n) {
      const char c = text_[i + 1];
      // Any other "<" is text: "a < b" stays a single run, and so does a "</" with nothing after
      // it.
      if (c == '!' || c == '?' || html_is_letter(c) || (c == '/' && i + 2 < n)) break;
    }
    ++i;
  }
  t.begin = start;
  if (i > start) {
    t.kind = HtmlTokenKind::kText;
    // pos_ stops at the "<", so the next call finds no text before it and reads the markup.
    t.end = pos_ = i;
    return true;
  }
  // i + 1 is inside the text here, because the loop breaks at a "<" only after checking that; with
  // no such "<" the text was returned above.
  const char c = text_[i + 1];
  if (c == '!' && text_.compare(i, 4, "<!--") == 0) {
    const std::size_t e = html_scan_comment(text_, i);
    t.kind = HtmlTokenKind::kComment;
    t.end = e == std::string_view::npos ? n : e;
    std::size_t data_end = t.end;
    if (e != std::string_view::npos) {
      if (e <= i + 6) {
        data_end = i + 4;  // "<!-->" and "<!--->"
      } else {
        // e lies after the ">", so 3 bytes are taken off for "-->" and 4 for "--!>". In "<!--x-->"
        // e is 8 and the data is the one byte at 4.
        data_end = text_[e - 2] == '!' ? e - 4 : e - 3;
      }
    }
    t.data = text_.substr(i + 4, data_end > i + 4 ? data_end - i - 4 : 0);
    pos_ = t.end;
    return true;
  }
  const bool end_tag = c == '/';
  if (!html_is_letter(end_tag ? text_[i + 2] : c)) {
    t.kind = HtmlTokenKind::kDropped;
    t.end = pos_ = html_markup_end(text_, i);
    return true;
  }
  const std::size_t e = html_scan_tag(text_, i + (end_tag ? 2 : 1), &t);
  if (e == std::string_view::npos) {
    t.kind = HtmlTokenKind::kDropped;  // the text ends inside the tag
    t.end = pos_ = n;
    return true;
  }
  t.kind = end_tag ? HtmlTokenKind::kEndTag : HtmlTokenKind::kStartTag;
  t.end = pos_ = e + 1;
  // Done only once the name is known, since it decides how the next call reads.
  if (!end_tag) after_start_tag(t);
  return true;
}

bool html_starts_nocase(std::string_view text, std::size_t at, std::string_view word) {
  // The check on at comes first because substr throws for a position beyond the end.
  return at <= text.size() && ascii_starts_with_nocase(text.substr(at), word);
}

}  // namespace tlv
