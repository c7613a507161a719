// Fuzzes the template engine with a fuzzed template over a fixed table.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cgi/response.h"
#include "cgi/template.h"
#include "platform/platform.h"
#include "store/fuzz_scratch.h"

namespace {

std::string template_path() {
  // The static asks for the scratch directory once per process; later runs reuse the path and
  // write over the same file.
  static std::string path = tlv::fuzz::scratch_dir("tlvtplfuzz") + "/t.html";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (platform::write_file(template_path(), text) != platform::Err::None) std::abort();

  std::string sink;
  platform::testing::capture_stdout(&sink);
  tlv::tpl_reset_state();
  tlv::tpl_set_use_images(mode & 1);
  if (mode & 2) {
    tlv::tpl_set_line_filter([](int, int, int n, tlv::TemplateVars& vars, std::string& line) {
      if (n % 7 == 0) line.clear();
      if (n % 5 == 0 && vars.count() < tlv::kTemplateVarsMax) vars.add("added", "a<b>", false);
      return 0;
    });
  }
  // The names the seeds use: those of the engine's golden template, then
  // a few with awkward values. Keep this table and the seeds together.
  tlv::TemplateVars vars;
  vars.add("title", "T<1>", false);
  vars.add("act", "tlvn.exe?cmd=a&b=1", false);
  vars.add("frm", "top.html?x=1\"><script>", false);
  vars.add("subject", "1", false);
  vars.add("quoted", "say \"hi\" & <go>", false);
  vars.add("rawv", "<raw>", true);
  vars.add("pic", "img/go.gif", false);
  vars.add("kind", "2", false);
  vars.add("other", "1", false);
  vars.add("chk", "1", false);
  vars.add("chkoff", "0", false);
  vars.add("memo", "line1\r\nline2 <b>", false);
  vars.add("rawmemo", "<i>raw</i>", true);
  vars.add("sel", "2", false);
  vars.add("sel2", "3", false);
  vars.add("officename", "A&B", false);
  vars.add("rawhtml", "<b>bold</b>", true);
  vars.add("url", "see http://x.jp/a?b=1\nnext mailto:a@b", false);
  vars.add_callback("funcmenu", [] { return tlv::cgi_printf("[menu]"); });
  vars.add("funcreq", "text", false);
  vars.add("name", "A&B \"q\" <t>", false);
  vars.add("raw", "<b>raw</b>", true);
  vars.add("n", "2", false);
  vars.add("none", std::nullopt, false);
  vars.add("sjis", "\x95\x5C\x83\x5C", false);
  vars.add_callback("funcok", [] { return tlv::cgi_printf("[ok]"); });
  vars.add_callback("funcbad", [] { return -5; });
  vars.add_fallback("title", "restored title");
  vars.add_fallback("restored", "r<\"x\">");
  // Sized once the table is filled, so each entry present here has an element; entries the filter
  // adds during the render have none.
  std::vector<int> mask(vars.entries.size(), (mode >> 2) & 1);
  int first = (mode >> 3) & 3;
  int last = (mode & 0x20) ? -1 : 40;
  if (mode & 0x40) {
    platform::testing::set_env({{{"HTTP_USER_AGENT", "Mozilla/4.7 [en]"}}});
  } else {
    platform::testing::set_env(std::nullopt);
  }
  int rc = tlv::tpl_render(template_path(), vars, first, last, (mode & 0x80) ? &mask : nullptr);
  // Failures of the file, the output or memory end the process. Other codes are ordinary results
  // here, such as a malformed template's or the -5 of funcbad.
  if (rc == tlv::kTemplateOpenFailed || rc == tlv::kTemplateWriteFailed || rc == tlv::kTemplateNoMemory) std::abort();
  // The sink is a local string, so capturing has to end before this function returns.
  platform::testing::capture_stdout(nullptr);
  tlv::tpl_set_line_filter(nullptr);
  return 0;
}
