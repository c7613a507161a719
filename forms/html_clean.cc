/*
 * Rebuilds user-written HTML without the elements and attributes it refuses, and separately
 * reports the first refused thing it meets. Both jobs pull tokens one at a time from HtmlTokenizer
 * and judge them by the same element lists and the same attribute check, so a change to a list
 * moves both. A tag is not copied through but written anew from its name and the attributes that
 * pass. Addresses are decoded for the scheme check alone; the value written out keeps its own
 * references. No state outlives a call.
 */
#include "forms/html_clean.h"

#include <vector>

#include "forms/html_edit_line.h"
#include "forms/html_tokenizer.h"

namespace tlv {

namespace {

// Stands for a decoded character outside ASCII, and for NUL. It equals no letter and no colon, so
// it cannot complete a scheme name, yet it still holds a place in the text.
constexpr char kOtherCharacter = static_cast<char>(0x80);

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (html_name_is(name, n)) return true;
  }
  return false;
}

// Elements that go with everything in them: scripts, styles, the elements
// whose content a browser reads as raw text, embedded documents and
// foreign content.
bool dropped_with_content(std::string_view name) {
  // Shares no name with the list in dropped_alone, so the order in which callers ask does not
  // matter. A name added here takes the text inside the element with it; one added there leaves
  // that text on the page.
  return one_of(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript",
                       "plaintext", "object", "embed", "applet", "svg", "math", "template", "frameset", "portal",
                       "fencedframe"});
}

// Tags that go alone: they change how the rest of the page is read, or
// send it somewhere.
bool dropped_alone(std::string_view name) {
  return one_of(name, {"base", "meta", "link", "frame", "form", "input", "button", "html", "head", "body",
                       "param", "isindex"});
}

// A name a browser gives an element: letters, digits, "-" and ":".
bool plain_tag_name(std::string_view name) {
  // "o:p" passes, "x$y" does not. Since the name is written out unescaped, this test is what keeps
  // "$", quotes and "<" out of a rebuilt tag.
  if (name.empty() || !html_is_letter(name[0])) return false;
  for (char c : name) {
    if (!html_is_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != ':') return false;
  }
  return true;
}

// Unlike a tag name it may begin with a digit and hold "_" or ".", but no ":", so a namespaced
// attribute already fails here when a tag is rebuilt.
bool plain_attribute_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!html_is_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// Goes by the prefix, not by a list of events, so an event name unknown here is refused too, at
// the price of any harmless name that begins with "on".
bool starts_on(std::string_view name) {
  return name.size() >= 2 && (name[0] == 'o' || name[0] == 'O') && (name[1] == 'n' || name[1] == 'N');
}

bool address_attribute(std::string_view name) {
  return one_of(name, {"href", "src", "action", "formaction", "background", "lowsrc", "dynsrc", "data", "poster",
                       "codebase", "cite", "longdesc", "usemap", "profile", "manifest", "icon", "archive",
                       "classid"});
}

// Why a browser could run script through the attribute; null when it
// cannot.
const char* attribute_danger(const HtmlAttribute& a) {
  // The order of the tests decides only which reason is given, not whether there is one.
  // formaction, for example, is refused by name before its address is looked at.
  if (starts_on(a.name)) return "event attribute";
  if (one_of(a.name, {"style", "srcdoc", "srcset", "formaction", "xmlns"})) return "active attribute";
  if (a.name.find(':') != std::string_view::npos) return "namespaced attribute";
  if (address_attribute(a.name) && !htmledit_link_allowed(html_decoded_address(a.value).c_str())) {
    return "address of a refused scheme";
  }
  return nullptr;
}

// A value's bytes for the page, between double quotes unless its quotes
// were single or it needs none: "$" and "<" as references, so that no
// template mark and no tag start lies in a value.
void append_value(std::string& out, const HtmlAttribute& a) {
  // An unquoted value stays unquoted only if it has none of these characters: a$b becomes
  // "a&#36;b" in double quotes. An empty value gets quotes too, as nothing would follow the "="
  // otherwise.
  bool plain = a.quote == 0 && !a.value.empty();
  for (char c : a.value) {
    if (a.quote == 0 && (c == '"' || c == '\'' || c == '`' || c == '=' || c == '<' || c == '$')) plain = false;
  }
  const char quote = a.quote == '\'' ? '\'' : plain ? 0 : '"';
  if (quote) out += quote;
  for (char c : a.value) {
    if (c == '$') {
      out += "&#36;";
    } else if (c == '<') {
      out += "&#60;";
    } else if (c == '"' && quote == '"') {
      out += "&#34;";
    } else {
      out += c;
    }
  }
  if (quote) out += quote;
}

void append_start_tag(std::string& out, const HtmlToken& t) {
  out += '<';
  out += t.name;
  std::vector<std::string_view> seen;
  for (const HtmlAttribute& a : t.attributes) {
    // A browser keeps the first of two attributes of one name.
    bool repeated = false;
    // The name counts as seen even when the attribute is then refused. With a javascript href
    // first and an http one second, both go: the browser would have ignored the second, so it must
    // not come alive.
    for (std::string_view s : seen) repeated = repeated || html_name_is(s, a.name);
    if (repeated) continue;
    seen.push_back(a.name);
    if (!plain_attribute_name(a.name) || attribute_danger(a)) continue;
    out += ' ';
    out += a.name;
    if (!a.has_value) continue;
    out += '=';
    append_value(out, a);
  }
  out += '>';
}

// A named reference that gives ASCII (browsers match them case-sensitively).
struct NamedReference {
  std::string_view name;
  std::string_view text;
};
// The first entry that is a prefix of the text wins, so the forms with ";" must stand before those
// without: were "amp" first, "&amp;" would decode to "&;".
constexpr NamedReference kAsciiReferences[] = {
    {"Tab;", "\t"},     {"NewLine;", "\n"}, {"excl;", "!"},     {"quot;", "\""},   {"QUOT;", "\""},
    {"num;", "#"},      {"dollar;", "$"},   {"percnt;", "%"},   {"amp;", "&"},     {"AMP;", "&"},
    {"apos;", "'"},     {"lpar;", "("},     {"rpar;", ")"},     {"ast;", "*"},     {"midast;", "*"},
    {"plus;", "+"},     {"comma;", ","},    {"period;", "."},   {"sol;", "/"},     {"colon;", ":"},
    {"semi;", ";"},     {"lt;", "<"},       {"LT;", "<"},       {"equals;", "="},  {"gt;", ">"},
    {"GT;", ">"},       {"quest;", "?"},    {"commat;", "@"},   {"lsqb;", "["},    {"lbrack;", "["},
    {"bsol;", "\\"},    {"rsqb;", "]"},     {"rbrack;", "]"},   {"Hat;", "^"},     {"lowbar;", "_"},
    {"UnderBar;", "_"}, {"grave;", "`"},    {"DiacriticalGrave;", "`"},            {"lcub;", "{"},
    {"lbrace;", "{"},   {"verbar;", "|"},   {"vert;", "|"},     {"VerticalLine;", "|"},
    {"rcub;", "}"},     {"rbrace;", "}"},   {"fjlig;", "fj"},   {"amp", "&"},      {"AMP", "&"},
    {"lt", "<"},        {"LT", "<"},        {"gt", ">"},        {"GT", ">"},       {"quot", "\""},
    {"QUOT", "\""},
};

bool is_digit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Expects a character that is_digit accepted. Small letters lie above capitals in ASCII, so one
// comparison tells them apart; "f" and "F" both give 15.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c >= 'a' ? c - 'a' : c - 'A') + 10;
}

}  // namespace

// Makes a single pass and does not read its own output again: "&amp;#106;" gives "&#106;", not
// "j".
std::string html_decoded_address(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size();) {
    if (v[i] != '&') {
      out += v[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (j < v.size() && v[j] == '#') {
      const bool hex = j + 1 < v.size() && (v[j + 1] == 'x' || v[j + 1] == 'X');
      j += hex ? 2 : 1;
      const std::size_t digits = j;
      unsigned long n = 0;
      while (j < v.size() && is_digit(v[j], hex)) {
        // Stops growing once past the last Unicode code point, so a long run of digits cannot wrap
        // round to an ASCII value. The digits are still consumed: 99999999999 stops at 9999999 and
        // gives the byte 0x80.
        if (n < 0x110000) n = n * (hex ? 16 : 10) + static_cast<unsigned long>(digit_value(v[j]));
        ++j;
      }
      if (j > digits) {
        if (j < v.size() && v[j] == ';') ++j;
        out += n > 0 && n < 0x80 ? static_cast<char>(n) : kOtherCharacter;
        i = j;
        continue;
      }
    } else {
      bool named = false;
      for (const NamedReference& r : kAsciiReferences) {
        // An "&" at the very end makes j equal to the size, a position compare still accepts;
        // nothing matches and the "&" is kept as it is.
        if (v.compare(j, r.name.size(), r.name) == 0) {
          out += r.text;
          i = j + r.name.size();
          named = true;
          break;
        }
      }
      if (named) continue;
    }
    out += v[i++];
  }
  return out;
}

std::string html_strip_active(std::string_view s, bool keep_comments) {
  std::string out;
  out.reserve(s.size());
  HtmlTokenizer tokens(s);
  HtmlToken t;
  while (tokens.next(t)) {
    switch (t.kind) {
      case HtmlTokenKind::kText:
        for (std::size_t i = t.begin; i < t.end; ++i) {
          // Only "<" changes. An "&" stays, so references already in the text are not escaped
          // twice.
          if (s[i] == '<') {
            out += "&lt;";
          } else {
            out += s[i];
          }
        }
        break;
      case HtmlTokenKind::kComment:
        if (keep_comments) {
          // Without "<" in it no scanner takes a tag from a comment.
          out += "<!--";
          for (char c : t.data) out += c == '<' ? ' ' : c;
          out += "-->";
        }
        break;
      case HtmlTokenKind::kDropped:
      case HtmlTokenKind::kRawText:
        break;
      case HtmlTokenKind::kEndTag:
        if (plain_tag_name(t.name) && !dropped_with_content(t.name) && !dropped_alone(t.name)) {
          out += "</";
          out += t.name;
          out += '>';
        }
        break;
      case HtmlTokenKind::kStartTag:
        if (!plain_tag_name(t.name) || dropped_alone(t.name)) break;
        if (dropped_with_content(t.name)) {
          // Up to its own end tag, nested ones of the same name counted
          // (raw text holds no tags), or the end.
          const std::string name(t.name);
          // The name was copied because next overwrites t. For an svg inside an svg the depth runs
          // 1, 2, 1, 0, and what follows the outer end tag is kept. With no matching end tag the
          // rest of the input is dropped.
          int depth = 1;
          while (depth > 0 && tokens.next(t)) {
            if (t.kind == HtmlTokenKind::kStartTag && html_name_is(t.name, name)) ++depth;
            if (t.kind == HtmlTokenKind::kEndTag && html_name_is(t.name, name)) --depth;
          }
          break;
        }
        append_start_tag(out, t);
        break;
    }
  }
  return out;
}

std::string html_find_active(std::string_view s) {
  HtmlTokenizer tokens(s);
  HtmlToken t;
  while (tokens.next(t)) {
    if (t.kind == HtmlTokenKind::kRawText) return "raw text content";
    if (t.kind != HtmlTokenKind::kStartTag) continue;
    if (dropped_with_content(t.name) || dropped_alone(t.name)) return std::string(t.name) + " element";
    // Looks at repeated attributes too, even those a browser would ignore, and gives the reason
    // after the name, as in "onerror: event attribute". Comments and plain text are passed over.
    for (const HtmlAttribute& a : t.attributes) {
      if (const char* why = attribute_danger(a)) return std::string(a.name) + ": " + why;
    }
  }
  return std::string();
}

}  // namespace tlv
