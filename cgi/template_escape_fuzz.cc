// Fuzzes what the escaping lets through. Input: a mode byte, then a
// template text that is also the text given to the escape functions.
// - The escape functions' output holds no '<', '>' or '"', and every '&' in
//   it starts a character reference (autolink's own tags aside); unescaping
//   gives the text back but where a lead byte stood before a special.
// - A rendered template never shows a '<', '>', '"' or '&' that a variable
//   which is not raw brought. Those values carry their specials between the
//   bytes 01 and 02 (taken out of the template), so what lies between them in
//   the output is the value's own text, escaped or not.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/escape.h"
#include "cgi/response.h"
#include "cgi/template.h"
#include "platform/platform.h"

namespace {

constexpr char kOpen = '\x01';
constexpr char kClose = '\x02';

std::string template_path() {
  static const std::string path = [] {
    std::string pattern = "/tmp/tlvtplescfuzzXXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern + "/t.html";
  }();
  return path;
}

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether the '&' at `at` starts a reference: "&#" digits ";" or "&" name ";".
bool starts_reference(std::string_view s, std::size_t at) {
  std::size_t p = at + 1;
  if (p < s.size() && s[p] == '#') ++p;
  const std::size_t first = p;
  while (p < s.size() && is_lower_or_digit(s[p])) ++p;
  return p > first && p < s.size() && s[p] == ';';
}

// No '<', '>' or '"', and each '&' a reference.
bool is_escaped(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<' || c == '>' || c == '"') return false;
    if (c == '&' && !starts_reference(s, i)) return false;
  }
  return true;
}

// The text with the tags autolink writes taken out: <br>, </a> and
// <a href="..."> (target="new" after it) whose address holds no special.
std::string without_link_tags(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("<br>")) {
      i += 4;
    } else if (rest.starts_with("</a>")) {
      i += 4;
    } else if (rest.starts_with("<a href=\"")) {
      const std::size_t close = rest.find('"', 9);
      if (close == std::string_view::npos) return std::string(s);
      std::string_view tail = rest.substr(close + 1);
      std::size_t n = close + 1;
      if (tail.starts_with(" target=\"new\"")) n += 13, tail.remove_prefix(13);
      if (!tail.starts_with(">")) return std::string(s);
      out += rest.substr(9, close - 9);  // the address, checked with the text
      i += n + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string without_cr(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r') out += c;
  }
  return out;
}

// Unescaping copies a lead byte with the byte after it, whatever that is:
// a lead byte the text had before a special keeps that special's reference.
bool lead_takes_reference(std::string_view escaped) {
  for (std::size_t i = 0; i + 1 < escaped.size(); ++i) {
    if (static_cast<unsigned char>(escaped[i]) >= 0x80 && escaped[i + 1] == '&') return true;
  }
  return false;
}

void check_escape_functions(std::string_view text, bool line_breaks) {
  const std::string escaped = tlv::html_escaped(text);
  if (!is_escaped(escaped)) std::abort();
  std::string unescaped;
  if (tlv::html_unescape(&unescaped, escaped) != 0) std::abort();
  if (!lead_takes_reference(escaped) && unescaped != without_cr(text)) std::abort();
  std::string out;
  if (tlv::html_escape(&out, text, line_breaks) != 0) std::abort();
  if (!is_escaped(without_link_tags(out))) std::abort();
  if (tlv::html_escape_autolink(&out, text, line_breaks) != 0) std::abort();
  if (!is_escaped(without_link_tags(out))) std::abort();
}

// A value whose specials each stand between kOpen and kClose, some after a
// Shift_JIS lead byte.
std::string tainted(std::string_view plain) {
  return std::string(plain) + "\x01<\x02\x01>\x02\x01\"\x02\x01&\x02\x01\x81\"\x02\x01\x83<\x02 \x01'\"\x02";
}

// Every short stretch from kOpen to kClose in the output is escaped (a long
// one joins the ends of two values cut short).
void check_no_raw_specials(std::string_view out) {
  for (std::size_t q = 0; (q = out.find(kClose, q)) != std::string_view::npos; ++q) {
    const std::size_t p = out.rfind(kOpen, q);
    if (p == std::string_view::npos || q - p > 16) continue;
    if (!is_escaped(out.substr(p + 1, q - p - 1))) std::abort();
  }
}

void add_vars(tlv::TemplateVars& vars) {
  // The names of the template target's seeds, every text value tainted.
  for (const char* name : {"title", "act", "frm", "subject", "quoted", "pic", "kind", "other", "chk", "memo",
                           "sel", "officename", "url", "name", "n", "funcreq"}) {
    vars.add(name, tainted(std::string(name) == "url" ? "see http://x.jp/a?b=1 mailto:a@b " : "v"), false);
  }
  vars.add("rawv", "<raw>", true);
  vars.add("rawhtml", "<b>bold</b>", true);
  vars.add("sjis", "\x95\x5C\x83\x5C", false);
  vars.add("none", std::nullopt, false);
  vars.add_callback("funcmenu", [] { return tlv::cgi_printf("[menu]"); });
  vars.add_fallback("restored", tainted("r"));
}

void check_render(std::uint8_t mode, const std::string& text) {
  if (platform::write_file(template_path(), text) != platform::Err::None) std::abort();
  std::string sink;
  platform::testing::capture_stdout(&sink);
  tlv::tpl_reset_state();
  tlv::tpl_set_use_images(mode & 1);
  if (mode & 2) {
    tlv::tpl_set_line_filter([](int, int, int n, tlv::TemplateVars& vars, std::string&) {
      if (n % 3 == 0 && vars.count() < tlv::kTemplateVarsMax) vars.add("added", tainted("a"), false);
      return 0;
    });
  }
  if (mode & 4) {
    platform::testing::set_env({{{"HTTP_USER_AGENT", "Mozilla/4.7 [en]"}}});
  } else {
    platform::testing::set_env(std::nullopt);
  }
  tlv::TemplateVars vars;
  add_vars(vars);
  std::vector<int> mask(vars.entries.size(), 0);
  tlv::tpl_render(template_path(), vars, 1, -1, (mode & 8) ? &mask : nullptr);
  platform::testing::capture_stdout(nullptr);
  tlv::tpl_set_line_filter(nullptr);
  platform::testing::set_env(std::nullopt);
  check_no_raw_specials(sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Mail addresses as links to a page, or as plain text; then as reset.
  if (data[0] & 0x20) {
    tlv::html_set_mail_link(true, "mail.exe?to=");
  } else {
    tlv::html_set_mail_link(false, "");
  }
  check_escape_functions(text, data[0] & 0x10);
  // The markers belong to the values alone.
  std::erase(text, kOpen);
  std::erase(text, kClose);
  check_render(data[0], text);
  tlv::html_set_mail_link(true, "");
  return 0;
}
