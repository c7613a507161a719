/*
 * Holds one line of the rich-text editor: a label with its formatting, an optional link and
 * whether it starts a new line. Setting, clearing, writing and reading fields all run through one
 * field table. render turns the fields into an HTML template with the mark $text$ where the text
 * belongs, and tag_handler and close_tag go the other way, changing fields as tags open and close.
 * Link addresses are checked in both directions. load_lines uses a single object as a buffer,
 * filling it for each line of input and adding it to the store as a record.
 */
#include "forms/html_edit_line.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <optional>

#include "forms/codes.h"
#include "forms/html_text.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/sjis.h"

namespace tlv {

namespace {

// Left, or no arrangement, does not count as aligned. The functions that write, render and report
// line starts share this test, so that they agree on which lines get a DIV and with it a break.
bool aligned(const AlignField& arrange) { return arrange.is_center() || arrange.is_right(); }

// One value for the whole process, read and set without a lock.
int g_max_lines = kHtmlEditMaxLines;

}  // namespace

int htmledit_max_lines() { return g_max_lines; }

// Zero or less brings back the default, so the limit cannot be switched off.
void htmledit_set_max_lines(int lines) { g_max_lines = lines > 0 ? lines : kHtmlEditMaxLines; }

// Accepts relative addresses and the listed schemes, and refuses the rest. The address must have
// its character references decoded first: in java&#x73;cript:x the first stop character is the
// "#", so it would pass as relative.
bool htmledit_link_allowed(const char* url) {
  if (!url) return false;
  // A colon ends a scheme only when it comes before any "/", "?" or "#". So "page?t=1:2" is
  // relative, and so is an empty address.
  const char* stop = std::strpbrk(url, ":/?#");
  if (!stop || *stop != ':') return true;  // a relative address
  // Browsers ignore blanks and control characters inside a scheme.
  std::string scheme;
  for (const char* p = url; p < stop; ++p) {
    if (static_cast<unsigned char>(*p) > 0x20 && *p != 0x7f) scheme += *p;
  }
  // Compared without regard to case. An address that begins with ":" has an empty scheme, matches
  // nothing here and is refused.
  for (const char* ok : {"http", "https", "mailto", "ftp"}) {
    if (strcasecmp(scheme.c_str(), ok) == 0) return true;
  }
  return false;
}

namespace {

using HtmlT = HtmlEditLine;

// The label's clear, its font size first given the editor's default.
void clear_label(HtmlT& r) {
  r.fsize.set_default("3");
  r.FormLabelPart::clear();
}

// The label's write; an aligned line always starts a new line.
int write_label(HtmlT& r, DataFile& file) {
  if (int rc = r.FormLabelPart::write_fields(file); rc != 0) return rc;
  // Changes the line itself, not just the file: any value but "2" becomes "1", and so does the "2"
  // of an aligned line.
  return aligned(r.arrange) || !r.inskind.is_2() ? r.inskind.set("1") : 0;
}

bool has_link_keys(const HtmlT& r) { return !r.br_only; }

// The label's keys, then the line's; a line break alone carries no link.
constexpr FieldSpec<HtmlT> kHtmlEditFields[] = {
    part<HtmlT>({.set = [](HtmlT& r, const char* k, const char* t) { return r.FormLabelPart::set_field(k, t); },
                 .clear = clear_label,
                 .write = write_label,
                 .read = [](HtmlT& r, DataFile& f) { return r.FormPart::read_fields(f); }}),
    field_by<HtmlT>("inskind", [](HtmlT& r) -> FieldValue& { return r.inskind; }, Put::Value, Clear::Keep,
                    Settable::No),
    field<&HtmlT::Url>("Url", Put::Value, "http://").written_if(has_link_keys),
    field<&HtmlT::urlflg>("urlflg", Put::Value, "0").written_if(has_link_keys),
};
using HtmlEditFields = FieldTable<kHtmlEditFields>;

}  // namespace

// The base constructor cannot set the fields this class adds. The call names the class because a
// constructor does not reach an override further down.
HtmlEditLine::HtmlEditLine() : FormLabelPart(2) { HtmlEditLine::clear(); }

int HtmlEditLine::set_field(const char* key, const char* text) { return HtmlEditFields::set(*this, key, text); }

void HtmlEditLine::clear() { HtmlEditFields::clear(*this); }

int HtmlEditLine::path(std::string& out) const {
  return no_throw([&] {
    // Owner 7 with the suffix "x" gives user/7/tmp/htmledit.x. Owner 0 means no user, and the line
    // goes to the common tmp/htmledit.
    out = owner_user.as_int() != 0 ? std::string("user/") + owner_user.c_str() + "/tmp/htmledit"
                                   : std::string("tmp/htmledit");
    if (!file_suffix().empty()) out += "." + file_suffix();
    return 0;
  });
}

int HtmlEditLine::write_fields(DataFile& file) { return HtmlEditFields::write(*this, file); }

int HtmlEditLine::read_fields(DataFile& file) { return HtmlEditFields::read(*this, file); }

// Renders only while htmlparts is empty, so a field changed later does not show here until
// htmlparts is emptied or rendered again.
const char* HtmlEditLine::cached_html() {
  if (htmlparts.is_empty()) render(&htmlparts, true);
  return htmlparts.c_str();
}

// On an aligned line this changes nothing that has_br reports, and write_label stores "1" there
// anyway.
int HtmlEditLine::set_br(bool on) { return inskind.set(on ? "1" : "2"); }

// Any value but "2" starts a line, an empty one included. Aligned lines answer false because their
// DIV already breaks, and a break on top of it would add an empty line.
bool HtmlEditLine::has_br() const { return !aligned(arrange) && !inskind.is_2(); }

// The address is checked here again because it can be set without passing through tag_handler, by
// set_field for example.
bool HtmlEditLine::linked() const {
  return !Url.is_empty() && field_text_is_1(urlflg) && htmledit_link_allowed(Url.c_str());
}

// The nesting is fixed as DIV, FONT, B, I, U, A and closes in reverse order. The flag is not used.
int HtmlEditLine::render(FieldValue* out, bool) {
  return render_into(out, [&] {
    const bool link = linked();
    std::string html;
    if (aligned(arrange)) html += arrange.is_center() ? "<DIV align=\"center\">" : "<DIV align=\"right\">";
    html += "<FONT size=\"" + std::to_string(fsize.as_int()) + "\"";
    // Repaired first, then escaped: a lone lead byte left in front of the closing quote could be
    // read together with it as one character.
    if (!fcolor.is_empty()) html += " color=\"" + form_colour_attr(html_repair_sjis(fcolor.c_str()).c_str()) + "\"";
    html += ">";
    if (field_text_is_1(bold)) html += "<B>";
    if (field_text_is_1(italic)) html += "<I>";
    if (field_text_is_1(underline)) html += "<U>";
    if (link) {
      const std::string href =
          htmledit_escape_attr_alloc(html_repair_sjis(Url.c_str()).c_str(), false).value_or(std::string());
      html += "<A href=\"" + href + "\"";
      // Matches the exact lower-case prefix, so an https address gets no target.
      if (std::strncmp(Url.c_str(), "http://", 7) == 0) html += " target=\"new\"";
      html += ">";
    }
    html += "$text$";
    if (link) html += "</A>";
    if (field_text_is_1(underline)) html += "</U>";
    if (field_text_is_1(italic)) html += "</I>";
    if (field_text_is_1(bold)) html += "</B>";
    html += "</FONT>";
    if (aligned(arrange)) html += "</DIV>";
    return html;
  });
}

int HtmlEditLine::tag_handler(const char* tag) {
  // A value the line cannot take (pasted HTML) leaves its default.
  const int rc = FormLabelPart::tag_handler(tag);
  // The label has the first say, and only a tag it does not know goes on to the link code below.
  // Of its other failures just lack of memory is passed on.
  if (rc != kUnknownKey) return rc == kNoMemory ? rc : 0;
  const char* attrs = after_word(tag, "A ");
  if (!attrs) return kUnknownKey;
  std::optional<std::string> href;
  if (int r = html_tag_attr(attrs, "href", &href); r != 0) return r;
  std::optional<std::string> url;
  // Decoded before the check, so that a scheme spelled with references is judged as the browser
  // would read it.
  if (href && !href->empty()) url = htmledit_unescape_attr_alloc(href->c_str());
  if (url && !htmledit_link_allowed(url->c_str())) {
    // A script or data address goes, and the link with it.
    Url.set("");
    return urlflg.set("0");
  }
  if (int r = Url.set(url ? url->c_str() : ""); r != 0) return r;
  // An A without an address sets the flag too, but the empty Url keeps linked() false.
  return urlflg.set("1");
}

// Gives a null pointer when there is no memory for the object, so the caller has to test it.
std::unique_ptr<FormPart> HtmlEditLine::new_base_part() {
  return std::unique_ptr<FormPart>(new (std::nothrow) HtmlEditLine());
}

// Expects the bare name without "</" and ignores null and unknown names. Formatting is not
// stacked: closing an inner FONT resets size and colour and does not bring back those of an outer
// one.
int HtmlEditLine::close_tag(const char* name) {
  if (!name) return 0;
  auto is = [&](const char* n) { return strcasecmp(name, n) == 0; };
  if (is("FONT")) {
    fcolor.reset();
    fsize.reset();
  } else if (is("B") || is("STRONG")) {
    bold.set("0");
  } else if (is("I") || is("EM")) {
    italic.set("0");
  } else if (is("U")) {
    underline.set("0");
  } else if (is("DIV")) {
    arrange.reset();
  } else if (is("A")) {
    Url.set("");
    urlflg.set("0");
  }
  return 0;
}

int HtmlEditLine::apply_closing_tags() {
  try {
    const std::string text = htmlparts.c_str();
    for (std::size_t at = 0;;) {
      const std::size_t lt = sjis_find(std::string_view(text).substr(at), "</");
      if (lt == std::string::npos) return 0;
      at += lt;
      const std::size_t end = html_tag_end(std::string_view(text).substr(at));
      if (end == std::string::npos) return 0;
      // The end is the offset of ">" from "<". For "</B>" it is 3, which leaves a name of one
      // character, "B".
      const std::string name = text.substr(at + 2, end - 2);
      const int rc = close_tag(name.c_str());
      if (rc != 0 && rc != kUnknownKey) return rc;
      at += end + 1;
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// Copies text, formatting and link, but not the id or the owner. A failure part way leaves the
// earlier fields already changed.
int HtmlEditLine::copy_values(const HtmlEditLine& other) {
  const std::pair<FieldValue*, const FieldValue*> fields[] = {
      {&htmlparts, &other.htmlparts}, {&Name, &other.Name},         {&preval, &other.preval},
      {&selval, &other.selval},       {&inskind, &other.inskind},   {&fsize, &other.fsize},
      {&fcolor, &other.fcolor},       {&bold, &other.bold},         {&italic, &other.italic},
      {&underline, &other.underline}, {&arrange, &other.arrange},   {&Url, &other.Url},
      {&urlflg, &other.urlflg}};
  for (const auto& [to, from] : fields) {
    // When a line is copied to itself, set would be handed the very text it is replacing.
    if (to == from) continue;
    if (int rc = to->set(from->c_str()); rc != 0) return rc;
  }
  return 0;
}

int HtmlEditLine::load_lines(const char* text, const char* tags) {
  if (!text || !tags) return kMissingArgument;
  // One store for all lines: the file is read and written once, and a
  // failure leaves it as it was.
  DataStore store;
  if (int rc = store.open_update_or_create(*this); rc != 0) return rc;
  int lines = 0;
  // Line n of the text belongs to line n of the tags. The loop runs until both are used up, so the
  // shorter one counts as empty lines.
  while (*text != '\0' || *tags != '\0') {
    if (++lines > htmledit_max_lines()) {
      store.mark_failed();
      return kTooManyLines;
    }
    clear();
    std::string line;
    const int n = htmledit_read_line(text, &line, false);
    if (n < 0) {
      store.mark_failed();
      return n;
    }
    const char* lf = std::strchr(tags, '\n');
    const std::string tag_line = lf ? std::string(tags, lf) : std::string(tags);
    tags = lf ? lf + 1 : tags + tag_line.size();
    int rc = Name.set(line.c_str());
    // Only the exact spelling "<BR>" counts as a break. Without it the line continues the one
    // before.
    if (rc == 0 && tag_line.find("<BR>") == std::string::npos) rc = inskind.set("2");
    if (rc == 0) rc = htmlparts.set(tag_line.c_str());
    if (rc == 0) rc = parse_html();
    if (rc == 0) rc = store.add_record(*this, nullptr, nullptr);
    if (rc != 0) {
      store.mark_failed();
      return rc;
    }
    text += n;
    if (*text == '\n') ++text;
  }
  if (int rc = store.rewrite_filtered(*this); rc != 0) return rc;
  return store.close(*this);
}

}  // namespace tlv
