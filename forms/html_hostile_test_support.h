// Markup written to run script in a browser however it is read: form feeds
// where blanks are looked for, broken tags, raw text and comment ends,
// character references in addresses, Shift_JIS lead bytes before quotes and
// blanks, template marks in attributes. Whatever the editor, a mail layout
// or a stored mail body makes of them must hold nothing a browser runs.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "forms/html_tokenizer.h"
#include "store/sjis_test_support.h"

namespace tlv::forms_test {

inline const std::vector<std::string>& hostile_html() {
  static const std::vector<std::string> inputs = {
      // Form feeds: white space to a browser.
      "<img src=x\fonerror=\"window.ran=1\">",
      "<a\fhref=\"javascript:window.ran=1\">x</a>",
      "<img\fsrc=x\fonerror=window.ran=1>",
      "<div title=\f\"a\"><script>window.ran=1</script>\">t</div>",
      "<b x=\f'y'<script>window.ran=1</script>'>b</b>",
      "<p\f/onclick=window.ran=1>p</p>",
      "<svg\fonload=window.ran=1>",
      // Broken tags.
      "<img src=x onerror=window.ran=1//",
      "<<script>window.ran=1//<</script>",
      "<scr<script>ipt>window.ran=1</script>",
      "</script><script>window.ran=1</script>",
      "<img src=\"x\" onerror=window.ran=1 \"",
      "<img/src=x/onerror=window.ran=1>",
      "<img src=x onerror=window.ran=1 =\"",
      "<a href=javascript:window.ran=1>x",
      "<a \"=\" href=\"javascript:window.ran=1\">x</a>",
      "<img =x onerror=window.ran=1>",
      "<image src=x onerror=window.ran=1>",
      "<details open ontoggle=window.ran=1>",
      "<body onload=window.ran=1>",
      // Raw text and foreign content.
      "<svg><script>window.ran=1</script></svg>",
      "<svg onload=window.ran=1>",
      "<math><mtext><table><mglyph><style><img src=x onerror=window.ran=1>",
      "<noscript><p title=\"</noscript><img src=x onerror=window.ran=1>\">",
      "<textarea></textarea><img src=x onerror=window.ran=1>",
      "<title><img src=x onerror=window.ran=1></title>",
      "<xmp><img src=x onerror=window.ran=1></xmp>",
      "<script>/*</script><img src=x onerror=window.ran=1>*/</script>",
      "<script><!--<script></script><img src=x onerror=window.ran=1>--></script>",
      "<style></style ><img src=x onerror=window.ran=1>",
      "<plaintext><img src=x onerror=window.ran=1>",
      "<template><img src=x onerror=window.ran=1></template>",
      // Comments and bogus markup.
      "<!--><img src=x onerror=window.ran=1>-->",
      "<!---><img src=x onerror=window.ran=1>-->",
      "<!-- --!><img src=x onerror=window.ran=1>",
      "<!-- a>--><img src=x onerror=window.ran=1>",
      "<?x><img src=x onerror=window.ran=1>",
      "</x <img src=x onerror=window.ran=1>>",
      "<!DOCTYPE x \"><img src=x onerror=window.ran=1>\">",
      "<![CDATA[><img src=x onerror=window.ran=1>]]>",
      // Embedded documents and page-wide tags.
      "<iframe srcdoc=\"<script>window.ran=1</script>\"></iframe>",
      "<object data=\"javascript:window.ran=1\"></object>",
      "<embed src=javascript:window.ran=1>",
      "<form action=javascript:window.ran=1><button>x</button></form>",
      "<button formaction=javascript:window.ran=1>x</button>",
      "<base href=javascript:window.ran=1//>",
      "<meta http-equiv=refresh content=\"0;url=javascript:window.ran=1\">",
      "<link rel=stylesheet href=javascript:window.ran=1>",
      "<style>@import 'javascript:window.ran=1'</style>",
      "<div style=\"background:url(javascript:window.ran=1)\">x</div>",
      "<div style=\"width:expression(window.ran=1)\">x</div>",
      "<a href=\"x\" srcset=\"javascript:window.ran=1\">x</a>",
      // Character references and blanks in addresses.
      "<a href=\"&#106;avascript:window.ran=1\">x</a>",
      "<a href=\"jav&#x09;ascript:window.ran=1\">x</a>",
      "<a href=\"javascript&colon;window.ran=1\">x</a>",
      "<a href=\"&#0000106&#0000097vascript:window.ran=1\">x</a>",
      "<a href=\"java&Tab;script:window.ran=1\">x</a>",
      "<a href=\"java&NewLine;script:window.ran=1\">x</a>",
      "<a href=\" &#14; javascript:window.ran=1\">x</a>",
      "<a href=\"\tjava\nscript:window.ran=1\">x</a>",
      "<a href=\"vbscript:msgbox(1)\">x</a>",
      "<a href=\"data:text/html,<script>window.ran=1</script>\">x</a>",
      "<a href=\"JaVaScRiPt:window.ran=1\">x</a>",
      "<a href=javascript&#58;window.ran=1>x</a>",
      "<img src=\"x\" onerror=\"&#119;indow.ran=1\">",
      "<a href=\"&#x6A&#x61vascript:window.ran=1\">x</a>",
      // Shift_JIS lead bytes before quotes, blanks and tags.
      "<img src=\"\x81\" onerror=window.ran=1//\">",
      "<a title=\"\x82\"onmouseover=window.ran=1//\">x</a>",
      "\x81<script>window.ran=1</script>",
      "<b class='\x9f'onclick=window.ran=1>b</b>",
      "<img src=x\x81 onerror=window.ran=1>",
      "<a href=\"\xe0\" onclick=\"window.ran=1\">x</a>",
      "<img src=x alt=\x81>\x81<img src=x onerror=window.ran=1>",
      "<font color=\"\x81\" onmouseover=\"window.ran=1\">c</font>",
      // Template marks in attributes and tags.
      "<a href=\"$text$\">$text$</a>",
      "<font color=\"$text$\">$text$</font>",
      "<img src=$text$ alt=\"$text$\">$text$",
      "<div title=\"$te<b>xt$\">$text$</div>",
      "<a $text$=x href=\"$text$\">$text$</a>",
  };
  return inputs;
}

// The rich-text fuzz targets' seed corpus, file by file in name order.
inline std::vector<std::string> fuzz_corpus() {
  std::vector<std::string> out;
  for (const char* target : {"html_edit_fuzz", "html_scan_fuzz"}) {
    const std::filesystem::path dir = std::filesystem::path(TLV_SOURCE_DIR) / "forms" / "fuzz_seeds" / target;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

// The lines a mail body or an editor fills into those marks.
inline const char* hostile_lines() {
  return "javascript:window.ran=1\n\" onmouseover=\"window.ran=1\n<script>window.ran=1</script>\n"
         "\x81\"<img src=x onerror=window.ran=1>\n$text$";
}

// The tokens of the text as lines for html_browser_view.py's tokens mode.
inline std::string token_lines(std::string_view text) {
  auto hex = [](std::string_view bytes) { return testsupport::to_hex(bytes); };
  std::string out;
  HtmlTokenizer tokens(text);
  HtmlToken t;
  while (tokens.next(t)) {
    const std::string_view raw = text.substr(t.begin, t.end - t.begin);
    switch (t.kind) {
      case HtmlTokenKind::kStartTag:
        out += "S " + hex(t.name) + "\n";
        for (const HtmlAttribute& a : t.attributes) {
          const bool reference = a.value.find('&') != std::string_view::npos;
          out += "A " + hex(a.name) + " " + (a.has_value ? hex(a.value) : std::string("-")) + " " +
                 (reference ? "1" : "0") + "\n";
        }
        break;
      case HtmlTokenKind::kEndTag:
        out += "E " + hex(t.name) + "\n";
        break;
      case HtmlTokenKind::kComment:
        out += "C\n";
        break;
      case HtmlTokenKind::kDropped:
        // Doctypes and bogus comments are comments to html5lib; "</>" and
        // a tag cut off by the end are nothing.
        if (raw != "</>" && (raw.substr(0, 2) == "<!" || raw.substr(0, 2) == "<?" ||
                             (raw.size() > 2 && raw[1] == '/' && !html_is_letter(raw[2])))) {
          out += "C\n";
        }
        break;
      case HtmlTokenKind::kText:
      case HtmlTokenKind::kRawText:
        break;
    }
  }
  return out;
}

}  // namespace tlv::forms_test
