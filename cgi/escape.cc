/*
 * Converts text to HTML and back, edits the fields of a parsed request, and builds number, month
 * and day inputs for forms. Escaping has two stages: an internal function makes the whole result
 * as a new string, then deliver() moves it to the caller's string or, when there is none, writes
 * it to the page. The autolink variant also turns URLs into anchors and follows process-wide mail
 * settings, which must be made before the text is escaped. The month and day selects share one
 * number routine, which asks a registered check before it emits an onChange handler.
 */
#include "cgi/escape.h"

#include <cstdio>
#include <new>

#include "cgi/form_input.h"
#include "cgi/response.h"
#include "records/catalog.h"
#include "store/field_value.h"
#include "store/sjis.h"
#include "store/url_coding.h"

namespace tlv {
namespace {

// Until the setters below are called, mail addresses link to their own mailto: URL and no select
// gets an onChange handler.
bool g_mail_link_on = true;
std::string g_mail_link_prefix;
bool (*g_javascript_check)() = nullptr;

// Null means the byte needs no reference. The four escaped bytes lie below 0x40, where no
// Shift_JIS trail byte falls, so text can be escaped byte by byte without damaging a two-byte
// character. An apostrophe passes unchanged, so attribute values made from escaped text need
// double quotes.
const char* reference_for(char c) {
  switch (c) {
    case '<': return "&#60;";
    case '>': return "&#62;";
    case '&': return "&#38;";
    case '"': return "&#34;";
    default: return nullptr;
  }
}

// How one call escapes its text; set once and passed to every byte.
struct EscapeStyle {
  bool line_breaks = false;  // "\n" becomes "<br>\n"
  bool to_page = false;      // runs of blanks become &nbsp;
};

// The autolink path keeps a CR, the plain one drops it.
enum class CarriageReturn { kDrop, kKeep };

// One byte of text outside a link, escaped for a buffer or the page.
void escape_byte(std::string& out, std::string_view text, std::size_t i, EscapeStyle style,
                 CarriageReturn cr) {
  char c = text[i];
  if (const char* ref = reference_for(c)) {
    out += ref;
  } else if (c == '\r') {
    if (cr == CarriageReturn::kKeep) out += '\r';
  } else if (c == '\n') {
    out += style.line_breaks ? "<br>\n" : "\n";
  } else if (c == ' ' && style.to_page && i + 1 < text.size() && text[i + 1] == ' ') {
    // The last blank of a run stays an ordinary one, so a line can still wrap there: of three
    // blanks, the first two are replaced.
    out += "&nbsp;";  // runs of blanks keep their width on the page
  } else {
    out += c;
  }
}

// A null out selects the page, and the result is then that of cgi_write. Because the text is
// complete before *out is assigned, the input of an escape or unescape call may be a view of *out
// itself.
int deliver(std::string* out, std::string&& text) {
  if (out) {
    *out = std::move(text);
    return 0;
  }
  return cgi_write(text);
}

constexpr std::string_view kUrlPrefixes[] = {"http://", "https://", "mailto:", "ftp://"};

std::size_t url_prefix_at(std::string_view text, std::size_t i) {
  for (std::string_view p : kUrlPrefixes)
    if (text.compare(i, p.size(), p) == 0) return p.size();
  return 0;
}

// Bytes from 0x80 up end a URL, so Japanese text written straight after one is not drawn into the
// link. The double quote ends it too, which keeps it out of the href attribute.
bool ends_url(unsigned char c) {
  switch (c) {
    case ' ': case '\t': case '"': case '(': case ')': case '[': case '\\': case ']':
    case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return c >= 0x80;
  }
}

// Collects the URL that starts at i; returns the position after it. A line
// break inside continues the URL when the next line goes on with URL bytes.
std::size_t collect_url(std::string_view text, std::size_t i, std::string& escaped) {
  std::size_t j = i;
  while (j < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[j]);
    if (ends_url(c)) break;
    if (c == '\r' || c == '\n') {
      std::size_t k = j + ((c == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ? 2 : 1);
      if (k >= text.size()) break;
      unsigned char next = static_cast<unsigned char>(text[k]);
      if (ends_url(next) || next == '\r' || next == '\n' || url_prefix_at(text, k) != 0) break;
      escaped.append(text.substr(j, k - j));
      j = k;
      continue;
    }
    if (c == '&' || c == '<' || c == '>') {
      escaped += reference_for(static_cast<char>(c));
    } else {
      escaped += static_cast<char>(c);
    }
    ++j;
    // Tested after a whole byte or reference has been added, so a reference is never cut in two.
    // The length counted is the escaped one, and whatever follows the cut is handled by the caller
    // as ordinary text.
    if (escaped.size() > kAutolinkUrlMax) break;
  }
  return j;
}

// Takes the URL in both forms: raw to recognise and encode a mail address, escaped for the markup.
// Only links other than mail open in the window named "new". With mail links off, the address is
// still shown, as plain text.
void write_link(std::string& out, std::string_view raw, const std::string& escaped) {
  if (raw.compare(0, 7, "mailto:") != 0) {
    out += "<a href=\"" + escaped + "\" target=\"new\">" + escaped + "</a>";
    return;
  }
  if (!g_mail_link_on) {
    out += escaped;
    return;
  }
  std::string link = escaped;
  if (!g_mail_link_prefix.empty()) {
    // The address is encoded from the raw text, since the escaped form would carry HTML references
    // into the query. If encoding gives nothing, the link is the prefix alone.
    std::string address(raw.substr(raw.find(':') + 1));
    std::optional<std::string> encoded = cgi_url_encode(address);
    link = g_mail_link_prefix + (encoded ? *encoded : std::string());
  }
  out += "<a href=\"" + link + "\">" + escaped + "</a>";
}

std::string escape_text(std::string_view text, EscapeStyle style) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) escape_byte(out, text, i, style, CarriageReturn::kDrop);
  return out;
}

std::string escape_autolink(std::string_view text, EscapeStyle style) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    if (url_prefix_at(text, i) != 0) {
      std::string escaped;
      // The end is always past i, because no byte of a URL prefix ends a URL; the loop therefore
      // advances on every pass.
      std::size_t end = collect_url(text, i, escaped);
      write_link(out, text.substr(i, end - i), escaped);
      i = end;
      continue;
    }
    escape_byte(out, text, i, style, CarriageReturn::kKeep);
    ++i;
  }
  return out;
}

struct Reference {
  std::string_view text;
  char c;
};
constexpr Reference kReferences[] = {
    {"&#60;", '<'}, {"&lt;", '<'},   {"&#62;", '>'},    {"&gt;", '>'},    {"&#38;", '&'},
    {"&amp;", '&'}, {"&#34;", '"'}, {"&quot;", '"'}, {"&nbsp;", ' '},
};

std::string unescape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A lead byte takes the next byte with it unexamined, so the second half of a two-byte
    // character is never tested as the start of a reference. A lead byte at the very end is copied
    // alone.
    if (sjis_is_lead(static_cast<unsigned char>(c)) && i + 1 < text.size()) {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    std::size_t taken = 1;
    if (c == '&') {
      for (const Reference& r : kReferences)
        if (text.compare(i, r.text.size(), r.text) == 0) {
          c = r.c;
          taken = r.text.size();
          break;
        }
    }
    // Decoded text is not scanned again, so one call undoes one level of escaping: an escaped
    // ampersand followed by "lt;" yields the less-than reference, not the sign. An unknown
    // reference stays as it is.
    out += c;
    i += taken;
  }
  return out;
}

// The number through a "%d" or zero-padded "%0Nd" format.
std::string format_number(std::string_view format, int n) {
  // With "%02d", 5 becomes "05"; with "%04d", -5 becomes "-005", the sign counting towards the
  // width. Any other format, and plain "%d", gives the number unpadded.
  std::size_t width = 0;
  bool zero = false;
  if (format.size() >= 2 && format.front() == '%' && format.back() == 'd') {
    std::string_view spec = format.substr(1, format.size() - 2);
    if (!spec.empty() && spec[0] == '0') {
      zero = true;
      spec.remove_prefix(1);
    }
    for (char c : spec) {
      if (c < '0' || c > '9') {
        width = 0;
        zero = false;
        break;
      }
      width = width * 10 + static_cast<std::size_t>(c - '0');
    }
  }
  // Widened before the sign is changed, because the smallest int has no positive counterpart in
  // int.
  std::string digits = std::to_string(n < 0 ? -static_cast<long long>(n) : n);
  std::string sign = n < 0 ? "-" : "";
  std::size_t len = sign.size() + digits.size();
  if (len >= width) return sign + digits;
  return zero ? sign + std::string(width - len, '0') + digits : std::string(width - len, ' ') + sign + digits;
}

// The integer reading of the two date characters at pos.
int date_part(std::string_view date, std::size_t pos) {
  // Positions count from the start of a YYYYMMDD date: in "20261215", position 4 gives 12 and
  // position 6 gives 15. A date too short gives 0, which lies outside both the month and the day
  // range.
  return pos < date.size() ? int_reading(std::string(date.substr(pos, 2)).c_str()) : 0;
}

}  // namespace

int html_escape(std::string* out, std::string_view text, bool line_breaks) {
  return deliver(out, escape_text(text, {.line_breaks = line_breaks, .to_page = out == nullptr}));
}

std::string html_escaped(std::string_view text) {
  std::string out;
  html_escape(&out, text, false);
  return out;
}

int html_escape_autolink(std::string* out, std::string_view text, bool line_breaks) {
  return deliver(out, escape_autolink(text, {.line_breaks = line_breaks, .to_page = out == nullptr}));
}

// No value is returned in three cases: no text was given, the text went to the page, or memory ran
// out. Empty text is not one of them and gives an empty string, unlike in html_unescape_alloc.
std::optional<std::string> html_escape_alloc(std::optional<std::string_view> text, bool autolink,
                                             bool line_breaks, bool to_page) {
  if (!text) return std::nullopt;
  try {
    const EscapeStyle style{.line_breaks = line_breaks, .to_page = to_page};
    std::string escaped = autolink ? escape_autolink(*text, style) : escape_text(*text, style);
    if (to_page) {
      cgi_write(escaped);
      return std::nullopt;
    }
    return escaped;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

int html_unescape(std::string* out, std::string_view text) { return deliver(out, unescape_text(text)); }

std::optional<std::string> html_unescape_alloc(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  try {
    return unescape_text(*text);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

void html_set_mail_link(bool on, std::string_view prefix) {
  g_mail_link_on = on;
  g_mail_link_prefix.assign(prefix);
}

void html_set_javascript_check(bool (*check)()) { g_javascript_check = check; }

int params_set(std::string_view name, std::string_view value, FormInput* form, bool append) {
  if (!form) return kMissingArgument;
  int i = cgi_find_field(name, *form);
  // Without append, a missing field is left missing and the call still succeeds. With it,
  // params_append is called with always_new set, which stops the two functions from calling each
  // other in a circle.
  if (i < 0) return append ? params_append(name, value, form, true) : 0;
  try {
    form->values[static_cast<std::size_t>(i)].assign(value);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

int params_append(std::string_view name, std::string_view value, FormInput* form, bool always_new) {
  if (!form) return kMissingArgument;
  if (!always_new) return params_set(name, value, form, true);
  // Room is made first, so that a failure leaves the request as it was.
  try {
    std::string n(name);
    std::string v(value);
    bool file_info = form->has_file_info();
    // With room reserved in every vector and both strings already copied, the additions below need
    // no more memory for the vectors, so names and values cannot end up with different lengths.
    form->names.reserve(form->names.size() + 1);
    form->values.reserve(form->values.size() + 1);
    if (file_info) {
      form->file_names.reserve(form->names.size() + 1);
      form->content_types.reserve(form->names.size() + 1);
    }
    form->names.push_back(std::move(n));
    form->values.push_back(std::move(v));
    if (file_info) {
      // The upload vectors run parallel to names, so a request that has them gets an empty file
      // name and content type for the new field.
      form->file_names.resize(form->names.size());
      form->content_types.resize(form->names.size());
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

// Builds a hidden input and, with append_text, the same value as visible text. Returns 1 when the
// text was added and 0 for the input alone. The views passed in must not point into *out, which is
// emptied before they are read.
int html_format_fixed_value(int selected, int first, int last, std::string_view name, std::string* out,
                            bool with_first_option, std::string_view first_label,
                            std::string_view first_value, std::string_view catalog_key,
                            std::string_view number_format, bool append_text) {
  if (!out || name.empty()) return kMissingArgument;
  out->clear();
  std::string hidden;
  std::string shown;
  // A number out of range shows the first option if that has a label; otherwise it falls back to
  // first. For 0 in 1 to 12 with "%02d" and no label, both the value and the text are "01".
  if ((selected < first || selected > last) && with_first_option && !first_label.empty()) {
    hidden.assign(first_value);
    shown.assign(first_label);
  } else {
    if (selected < first || selected > last) selected = first;
    hidden = format_number(number_format, selected);
    shown = hidden;
  }
  *out += "<INPUT type=\"hidden\" name=\"";
  *out += name;
  *out += "\" value=\"" + hidden + "\">";
  if (!append_text) return 0;
  *out += shown;
  if (!catalog_key.empty()) {
    if (const char* t = msg_text(std::string(catalog_key).c_str())) *out += t;
  }
  return 1;
}

// The number format serves only the fixed form; the options carry plain numbers. May is thus sent
// as "05" from a fixed month and as "5" from a select.
int html_format_number_select(int selected, int first, int last, std::string_view name, std::string* out,
                              std::string_view on_change, std::string_view change_name,
                              bool with_change_field, bool with_first_option,
                              std::string_view first_label, std::string_view first_value, bool fixed,
                              std::string_view number_format) {
  if (name.empty() || !out) return kMissingArgument;
  out->clear();
  if (fixed && html_format_fixed_value(selected, first, last, name, out, with_first_option, first_label,
                                       first_value, {}, number_format, true) == 1)
    return 0;
  std::string n(name);
  std::string s;
  bool opera_selected = false;
  // The handler is used only when a check is registered and agrees; otherwise on_change is
  // dropped. It first sets the change field to "change", so without with_change_field the caller's
  // form must hold a field of that name.
  if (!on_change.empty() && g_javascript_check && g_javascript_check()) {
    std::string change(change_name.empty() ? std::string_view("h_change") : change_name);
    if (with_change_field) s += "<INPUT type=\"hidden\" name=\"" + change + "\">";
    s += "<SELECT NAME=\"" + n + "\" onChange=\"this.form." + change + ".value='change';";
    s += on_change;
    s += "\" SIZE=\"1\">\n";
    // Opera shows the first option, not the selected one, unless it leads.
    if (http_is_opera() && selected > first && selected <= last) {
      // An extra option placed ahead of all others. The number appears again at its usual place in
      // the list, where opera_selected keeps it from being marked a second time.
      s += "<OPTION value=\"" + std::to_string(selected) + "\" selected>" + std::to_string(selected) + "\n";
      opera_selected = true;
    }
  } else if (fixed) {
    s += "<SELECT name=\"" + n + "\" disabled>\n";
  } else {
    s += "<SELECT name=\"" + n + "\">\n";
  }
  if (with_first_option && !first_label.empty()) {
    s += "<OPTION value=\"";
    s += first_value;
    s += "\">";
    s += first_label;
    s += "</OPTION>\n";
  }
  for (int i = first; i <= last; ++i) {
    std::string v = std::to_string(i);
    s += "<OPTION value=\"" + v + "\"" + (i == selected && !opera_selected ? " selected" : "") + ">" + v + "\n";
  }
  s += "</SELECT>";
  *out = std::move(s);
  return 0;
}

int html_format_month_select(std::string_view date, std::string_view name, std::string* out,
                             std::string_view on_change, std::string_view change_name,
                             bool with_change_field, bool with_first_option,
                             std::string_view first_label, std::string_view first_value, bool fixed) {
  return html_format_number_select(date_part(date, 4), 1, 12, name, out, on_change, change_name,
                                   with_change_field, with_first_option, first_label, first_value, fixed,
                                   "%02d");
}

int html_format_day_select(std::string_view date, std::string_view name, std::string* out,
                           std::string_view on_change, std::string_view change_name,
                           bool with_change_field, bool with_first_option,
                           std::string_view first_label, std::string_view first_value, bool fixed) {
  return html_format_number_select(date_part(date, 6), 1, 31, name, out, on_change, change_name,
                                   with_change_field, with_first_option, first_label, first_value, fixed,
                                   "%02d");
}

}  // namespace tlv
