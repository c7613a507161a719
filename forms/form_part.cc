/*
 * Gives the form parts their common fields, storage and HTML helpers. On a write the part is
 * rendered in its short form into htmlparts before the fields go out; on a read the tags of
 * htmlparts are handed to tag_handler, which recovers flags that have no key of their own. Derived
 * parts change this course by overriding render, tag_handler, make_value_text and the definition
 * methods, which the code here calls as virtuals. The full HTML and the value text are made on
 * first request and kept in caches.
 */
#include "forms/form_part.h"

#include <cstring>
#include <new>
#include <utility>

#include "cgi/escape.h"
#include "forms/html_text.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr std::size_t kSuffixMax = 127;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Null text and a failed escape both give an empty string, so the result can be joined without a
// test.
std::string form_escaped(const char* text) {
  return html_escape_alloc(std::string_view(text ? text : ""), false, false, false).value_or(std::string());
}

// A word of ASCII letters, or "#" with six hex digits such as "#FF0000", goes out unchanged.
// Everything else is escaped, including "#FF00", which has the wrong length; an empty colour stays
// empty.
std::string form_colour_attr(const char* colour) {
  const std::string_view c = colour ? colour : "";
  bool word = !c.empty();
  for (char ch : c) word = word && is_letter(ch);
  bool hex = c.size() == 7 && c[0] == '#';
  for (std::size_t i = 1; hex && i < c.size(); ++i) hex = is_hex(c[i]);
  if (word || hex) return std::string(c);
  // No template mark may form in the value either.
  std::string escaped;
  // The "$" is replaced after the escape, not before, or the "&" of "&#36;" would be escaped
  // itself.
  for (char ch : form_escaped(colour)) {
    if (ch == '$') {
      escaped += "&#36;";
    } else {
      escaped += ch;
    }
  }
  return escaped;
}

// Undoes the references of form_colour_attr, "&#36;" among them. When memory runs out, colour
// keeps its old text.
int form_colour_from_attr(std::string_view attr, std::string& colour) {
  static constexpr HtmlRef kRefs[] = {
      {"&#60;", '<'}, {"&#62;", '>'}, {"&#38;", '&'}, {"&#34;", '"'}, {"&#36;", '$'}};
  std::optional<std::string> decoded = html_replace_refs_alloc(attr, kRefs);
  if (!decoded) return kNoMemory;
  colour = std::move(*decoded);
  return 0;
}

// Rendering and the matching of posted names both take the name from here, so they agree: id 6
// gives "fp6".
std::string form_live_name(int id) { return id == 0 ? std::string("fp") : "fp" + std::to_string(id); }

namespace {

using FormPartT = FormPart;

bool of_whole_part(const FormPartT& p) { return !p.br_only; }

// The line break follows the insert kind; the definition is built from the
// settings before they are written.
int prepare_part_write(FormPartT& p, DataFile&) {
  // Must stay the reverse of after_part_read: kind 2 is written as "0" and read back as 2, and any
  // other kind is written as "1" and read back as 1.
  if (int rc = p.br.set(p.inskind.is_2() ? "0" : "1"); rc != 0) return rc;
  return p.build_definition();
}

int read_part_htmlparts(FormPartT& p, DataFile& file) { return file.get("htmlparts", p.htmlparts); }

int after_part_read(FormPartT& p, DataFile&) {
  p.inskind.set(field_text_is_1(p.br) ? "1" : "2");
  // A virtual call, made before a derived table reads the entries behind the base part. A setting
  // the derived parse needs must therefore be read ahead of the base, as the date part does with
  // yeartype. The code returned is not passed on, so a definition that does not parse does not
  // fail the read.
  p.parse_definition();
  return 0;
}

void clear_part_caches(FormPartT& p) {
  p.html_cache.reset();
  p.value_cache.reset();
}

// A part written for its line break alone (br_only) writes "br" only; the
// insert kind is no key of the file, but the line break's reading.
constexpr FieldSpec<FormPartT> kFormPartFields[] = {
    part<FormPartT>({.write = prepare_part_write, .read = read_part_htmlparts}).written_if(of_whole_part),
    field<&FormPartT::htmlparts>("htmlparts").written_if(of_whole_part).read_if(never<FormPartT>),
    field<&FormPartT::type>("type").written_if(of_whole_part),
    field<&FormPartT::Name>("Name").written_if(of_whole_part),
    field<&FormPartT::namehide>("namehide", Put::Value, "1").written_if(of_whole_part),
    field<&FormPartT::preval>("preval").written_if(of_whole_part),
    field<&FormPartT::hissuchk>("hissuchk").written_if(of_whole_part),
    field<&FormPartT::br>("br"),
    field<&FormPartT::selval>("selval").written_if(of_whole_part),
    field<&FormPartT::partshide>("partshide").written_if(of_whole_part),
    field<&FormPartT::inskind>("inskind", Put::None),
    part<FormPartT>({.clear = clear_part_caches, .read = after_part_read}),
};
using FormPartFields = FieldTable<kFormPartFields>;

}  // namespace

FormPart::FormPart() { FormPart::clear(); }

int FormPart::set_field(const char* key, const char* text) { return FormPartFields::set(*this, key, text); }

// Answers an empty string, not null, when there is no name or it is hidden; callers test the first
// character.
const char* FormPart::display_text() const {
  if (!Name.is_empty() && (show_hidden_name || !field_text_is_1(namehide))) return Name.c_str();
  return "";
}

void FormPart::clear() { FormPartFields::clear(*this); }

int FormPart::set_file_suffix(const char* suffix) {
  // Null takes the suffix away. A refused suffix leaves the present one as it was.
  std::string s = suffix ? suffix : "";
  if (s.size() > kSuffixMax) return kTooLong;
  // The suffix becomes part of file and directory names.
  if (s.find_first_of("/\\:") != std::string::npos || s.find("..") != std::string::npos) return kNotAllowed;
  file_suffix_ = std::move(s);
  return 0;
}

int FormPart::path(std::string& out) const {
  return no_throw([&] {
    const char* word = hidden_list ? "formpartshide" : "formparts";
    // Owner 5 with the suffix "a" gives "user/5/tmp/formparts.a"; owner 0 without a suffix gives
    // "tmp/formparts".
    out = owner_user.as_int() != 0 ? std::string("user/") + owner_user.c_str() + "/tmp/" + word
                                   : std::string("tmp/") + word;
    if (!file_suffix_.empty()) out += "." + file_suffix_;
    return 0;
  });
}

int FormPart::write_fields(DataFile& file) { return FormPartFields::write(*this, file); }

int FormPart::read_fields(DataFile& file) { return FormPartFields::read(*this, file); }

int FormPart::set_value_from_form(const char* name, const char* value) {
  // The name render gives the input ("fp" alone for id 0).
  if (!name || form_live_name(id()) != name) return kUnknownKey;
  return set_field("preval", value);
}

int FormPart::remove(int id) {
  DataStore store;
  if (int rc = store.open_update(*this, false); rc != 0) return rc;
  if (int rc = store.mark_deleted(*this, id); rc != 0) return rc;
  // Emptied first, so that has_br below answers from the record just read and not from what the
  // object held before.
  clear();
  if (int rc = store.read_current(*this); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = store.file_of(*this, file); rc < 0) return rc;
  // A removed part's line break passes to the part after it, unless that one has a break already
  // or there is none.
  if (has_br() && file->next_record() == 0 && !file->at_end()) {
    std::unique_ptr<FormPart> next = new_base_part();
    if (!next) {
      store.mark_failed();
      return kNoMemory;
    }
    if (int rc = store.read_current(*this, next.get()); rc != 0) return rc;
    if (!next->has_br()) {
      // set_br also sets br_only, so the next record gets its "br" alone. This matters because
      // next is a plain FormPart: written whole, its render would empty the htmlparts of a part of
      // another type.
      if (int rc = next->set_br(true); rc != 0) {
        store.mark_failed();
        return rc;
      }
      if (int rc = store.fill_current(*this, next.get()); rc != 0) return rc;
    }
  }
  if (int rc = store.rewrite_filtered(*this); rc != 0) return rc;
  return store.close(*this);
}

int FormPart::check() {
  // A missing required value is refused only on a part that is display_only; an input still open
  // for entry passes.
  if (display_only && field_text_is_1(hissuchk) && preval.is_empty()) return kRequiredEmpty;
  return 0;
}

const char* FormPart::cached_html() {
  // An empty cache counts as not made yet. A filled one is returned as it is, so after a change of
  // fields it must be reset for the change to show.
  if (html_cache.is_empty()) render(&html_cache, true);
  return html_cache.c_str();
}

const char* FormPart::value_text() {
  if (value_cache.is_empty()) make_value_text();
  return value_cache.c_str();
}

int FormPart::set_br(bool on) {
  br_only = true;
  return br.set(on ? "1" : "0");
}

bool FormPart::has_br() const { return field_text_is_1(br); }

int FormPart::is_block() { return 0; }

std::size_t FormPart::summary_length() {
  // The 4 covers the blanks append_summary adds, at most two: a caption of 4 bytes and a value of
  // 6 count as 14 and take 12.
  return std::strlen(value_text()) + std::strlen(display_text()) + 4;
}

int FormPart::append_summary(std::string& buf) {
  return no_throw([&] {
    if (const char* caption = display_text(); *caption) buf.append(caption).append(" ");
    if (const char* value = value_text(); *value) buf.append(value).append(" ");
    return 0;
  });
}

int FormPart::set_value(const char* text) { return preval.set(text); }

int FormPart::clear_value() {
  // Virtual, so a date part empties its components too. The cache is reset afterwards, or
  // value_text would go on answering the old value.
  const int rc = set_value("");
  value_cache.reset();
  return rc;
}

int FormPart::build_definition() {
  // The check is optional here; without check_on_build a part that lacks a required value can
  // still be stored.
  if (check_on_build) {
    if (int rc = check(); rc != 0) return rc;
  }
  return render(&htmlparts, false);
}

int FormPart::parse_definition() {
  if (int rc = parse_html(); rc != 0) return rc;
  // Set after the parse, because the tags decide display_only and would overwrite an earlier
  // setting.
  if (view_mode) display_only = true;
  return 0;
}

int FormPart::render(FieldValue* out, bool) {
  if (out) out->reset();
  return 0;
}

int FormPart::parse_html() {
  // Holds until a tag says otherwise, so an empty definition or one without a known tag is for
  // display.
  display_only = true;
  if (htmlparts.is_empty()) return 0;
  try {
    const std::string text = htmlparts.c_str();
    const std::string_view view(text);
    for (std::size_t at = 0;;) {
      const std::size_t next = sjis_find(view.substr(at), '<');
      if (next == std::string_view::npos) break;
      at += next;
      if (at + 1 < view.size() && view[at + 1] == '/') {
        ++at;  // a closing tag
        continue;
      }
      // The end counts from the "<". In "<INPUT>" it is 6: the tag text is the 5 characters after
      // the "<", and the search goes on 7 further. A tag that is not closed ends the parse without
      // an error.
      const std::size_t end = html_tag_end(view.substr(at));
      if (end == std::string_view::npos) break;
      const std::string tag(view.substr(at + 1, end - 1));
      const int rc = tag_handler(tag.c_str());
      // Tags the part does not know are passed over; any other code stops the parse.
      if (rc != 0 && rc != kUnknownKey) return rc;
      at += end + 1;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int FormPart::tag_handler(const char*) { return kUnknownKey; }

int FormPart::make_value_text() { return value_cache.set(preval.c_str()); }

// Null instead of an exception lets remove mark the store as failed before it returns.
std::unique_ptr<FormPart> FormPart::new_base_part() {
  try {
    return std::make_unique<FormPart>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string FormPart::input_name() const { return live ? form_live_name(id()) : std::string(); }

std::string FormPart::caption_html() const {
  const char* caption = display_text();
  if (!*caption) return {};
  std::optional<std::string> escaped = html_escape_alloc(std::string_view(caption), true, true, false);
  return "<FONT size=\"2\">" + escaped.value_or(std::string()) + "</FONT>";
}

std::string FormPart::required_mark_html() const {
  if (!field_text_is_1(hissuchk) || view_mode) return {};
  return "<FONT size=\"2\" color=\"#FF0000\">*</FONT>";
}

// The value must come escaped already. The blank is added only when a caption stands before it.
std::string FormPart::shown_value_html(const std::string& escaped_value) const {
  return (*display_text() ? "&nbsp;" : "") + std::string("<FONT size=\"2\">") + escaped_value + "</FONT>";
}

std::string FormPart::state_image(const char* file) {
  const char* dir = app_image_dir();
  return std::string("<IMG src=\"/") + form_escaped(dir ? dir : "") + "/form/" + file +
         "\" width=\"12\" height=\"12\" border=\"0\">";
}

// Matches the start of the tag without regard to ASCII case and returns what follows: "input type"
// after "INPUT " gives "type". Null means no match.
const char* FormPart::after_word(const char* tag, const char* word) {
  if (!tag) return nullptr;
  const std::size_t n = std::strlen(word);
  for (std::size_t i = 0; i < n; ++i) {
    char a = tag[i], b = word[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return nullptr;  // also at the tag's end
  }
  return tag + n;
}

// Reads back what the short rendering wrote: a name that is not empty makes the part live, and
// "readonly" makes it display_only where the caller counts it. A tag with name="" sets neither. If
// the name cannot be read, both flags stay as they were.
int FormPart::take_input_tag(const char* attrs, const char* tag, bool readonly_counts) {
  std::optional<std::string> name;
  if (int rc = html_tag_attr(attrs, "name", &name); rc != 0) return rc;
  live = name && !name->empty();
  display_only = readonly_counts && std::strstr(tag, "readonly") != nullptr;
  return 0;
}

// A key without a text gives an empty string, so callers can append the result directly.
const char* form_catalog_text(const char* key) {
  const char* text = msg_text(key);
  return text ? text : "";
}

}  // namespace tlv
