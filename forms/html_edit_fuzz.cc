// Fuzzes the rich-text document: cutting blocks ends, parse and build never
// fail but for memory, the built HTML holds only the editor's own tags
// without event attributes, and what parse keeps, what build makes, a
// normalised layout and one filled with hostile lines hold nothing that a
// browser's tokenizer (the port the tests check against html5lib) finds
// able to run script. The tokens of any bytes cover them in order, and
// cleaning is done in one pass.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "forms/html_clean.h"
#include "forms/html_edit_document.h"
#include "forms/html_text.h"
#include "forms/html_tokenizer.h"

namespace {

std::string lower_name(std::string_view tag) {
  std::string name;
  for (std::size_t i = 1; i < tag.size(); ++i) {
    const char c = tag[i];
    if (c == ' ' || c == '>') break;
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// Every tag of the text: the visitor sees it from "<" to ">".
template <class Visit>
void each_tag(std::string_view s, Visit visit) {
  for (std::size_t p = 0; (p = s.find('<', p)) != std::string_view::npos;) {
    const std::size_t e = tlv::html_tag_end(s.substr(p));
    if (e == std::string_view::npos) {
      visit(s.substr(p));
      return;
    }
    visit(s.substr(p, e + 1));
    p += e + 1;
  }
}

void check_built(std::string_view html) {
  static const char* const kOwn[] = {"div", "/div", "font", "/font", "b", "/b", "i", "/i", "u", "/u", "a", "/a", "br"};
  static const char* const kAttrs[] = {"align", "size", "color", "href", "target"};
  each_tag(html, [](std::string_view tag) {
    const std::string name = lower_name(tag);
    bool own = false;
    for (const char* k : kOwn) own = own || name == k;
    if (!own || tag.back() != '>') std::abort();
    // Only name="value" pairs of the editor's own attributes follow.
    for (std::size_t p = 1 + name.size(); p < tag.size() - 1;) {
      if (tag[p] != ' ') std::abort();
      const std::size_t eq = tag.find("=\"", p);
      if (eq == std::string_view::npos) std::abort();
      const std::string_view attr = tag.substr(p + 1, eq - p - 1);
      bool known = false;
      for (const char* k : kAttrs) known = known || attr == k;
      if (!known) std::abort();
      const std::size_t close = tag.find('"', eq + 2);
      if (close == std::string_view::npos) std::abort();
      p = close + 1;
    }
  });
}

// What a browser finds in the text that runs script: nothing, or abort.
void check_inert(std::string_view html) {
  if (!tlv::html_find_active(html).empty()) std::abort();
}

// The tokens cover the text from its start to its end, one after another,
// and cleaning what is clean changes nothing.
void check_tokens_and_cleaning(std::string_view text) {
  tlv::HtmlTokenizer tokens(text);
  tlv::HtmlToken t;
  std::size_t at = 0;
  while (tokens.next(t)) {
    if (t.begin != at || t.end <= t.begin || t.end > text.size()) std::abort();
    at = t.end;
  }
  if (at != text.size()) std::abort();
  for (bool comments : {false, true}) {
    const std::string clean = tlv::html_strip_active(text, comments);
    check_inert(clean);
    if (tlv::html_strip_active(clean, comments) != clean) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string input(text.c_str());  // up to the first zero byte
  check_tokens_and_cleaning(text);

  tlv::HtmlEditDocument blocks;
  blocks.set_html(input.c_str());
  std::size_t n = 0;
  while (blocks.next_block()) {
    if (++n > input.size() + 1) std::abort();  // every block moves the scan on
  }

  tlv::HtmlEditDocument doc;
  if (doc.parse(input.c_str()) != 0) std::abort();
  // What a parse keeps reaches pages as it stands.
  check_inert(doc.html());
  for (int i = 0; i < doc.count(); ++i) check_inert(doc.line(i)->cached_html());
  if (doc.build_html() != 0) std::abort();
  const std::string built = doc.source();
  check_built(built);

  tlv::HtmlEditDocument again;
  if (again.parse(built.c_str()) != 0) std::abort();

  // Stored lines may hold any bytes: they are escaped all the same.
  tlv::HtmlEditDocument lines;
  lines.add_part("2");
  tlv::HtmlEditLine& line = *lines.line(0);
  line.Name.set(input.c_str());
  line.fcolor.set(input.c_str());
  line.Url.set(("http://" + input).c_str());
  line.urlflg.set("1");
  if (lines.build_html() != 0) std::abort();
  check_built(lines.source());

  // A mail layout filled with lines that carry markup and marks.
  std::optional<std::string> normal;
  if (tlv::htmledit_normalize(input.c_str(), &normal) != 0) std::abort();
  if (normal) {
    check_inert(*normal);
    std::optional<std::string> filled;
    if (tlv::htmledit_fill_template("javascript:x\n\"<script>\n$text$", normal->c_str(), true, &filled) != 0) {
      std::abort();
    }
    if (filled) check_inert(*filled);
  }

  std::optional<std::string> plain;
  if (tlv::html_to_text(input.c_str(), &plain) != 0) std::abort();
  return 0;
}
