// Fuzzes the rich-text document: cutting blocks ends, parse and build never
// fail but for memory, the built HTML holds only the editor's own tags
// without event attributes, and normalised HTML holds no script or style
// element; the built HTML parses again.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "forms/html_edit_document.h"
#include "forms/html_text.h"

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

// The element name as a browser reads it: up to white space, "/" or ">".
std::string browser_name(std::string_view tag) {
  std::string name;
  for (std::size_t i = 1; i < tag.size(); ++i) {
    const char c = tag[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>') break;
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

void check_normalized(std::string_view html) {
  each_tag(html, [](std::string_view tag) {
    const std::string name = browser_name(tag);
    if (name == "script" || name == "style" || name == "iframe" || name == "textarea") std::abort();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string input(text.c_str());  // up to the first zero byte

  tlv::HtmlEditDocument blocks;
  blocks.set_html(input.c_str());
  std::size_t n = 0;
  while (blocks.next_block()) {
    if (++n > input.size() + 1) std::abort();  // every block moves the scan on
  }

  tlv::HtmlEditDocument doc;
  if (doc.parse(input.c_str()) != 0) std::abort();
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

  std::optional<std::string> normal;
  if (tlv::htmledit_normalize(input.c_str(), &normal) != 0) std::abort();
  if (normal) check_normalized(*normal);

  std::optional<std::string> plain;
  if (tlv::html_to_text(input.c_str(), &plain) != 0) std::abort();
  return 0;
}
