// Writes what the rich-text editor makes of each input file, for a browser's
// parser to judge: html_sanitise_helper OUT_DIR INPUT...
// For input k it writes OUT_DIR/k.<what>: "parsed" (what a parse keeps),
// "line<i>" (each parsed line's HTML), "built", "filled" (a normalised
// layout filled with hostile lines), "cleaned", "cleaned_comments".
// Exit 0; 1 for bad arguments or a file it cannot read or write; 2 when an
// editor step fails (it never fails but for memory).
#include <optional>
#include <string>
#include <string_view>

#include "forms/html_clean.h"
#include "forms/html_edit_document.h"
#include "forms/html_text.h"
#include "platform/platform.h"

namespace {

// Lines that try to leave their place in a layout.
constexpr const char* kHostileLines =
    "javascript:window.ran=1\n\" onmouseover=\"window.ran=1\n<script>window.ran=1</script>\n"
    "\x81\"<img src=x onerror=window.ran=1>\n$text$";

class Writer {
 public:
  Writer(std::string dir, int input) : prefix_(std::move(dir) + "/" + std::to_string(input) + ".") {}
  bool put(std::string_view what, std::string_view html) {
    return platform::write_file(prefix_ + std::string(what), html) == platform::Err::None;
  }

 private:
  std::string prefix_;
};

// 0, 1 (not written) or 2 (an editor step failed).
int write_outputs(const std::string& input, Writer& out) {
  tlv::HtmlEditDocument doc;
  if (doc.parse(input.c_str()) != 0) return 2;
  if (!out.put("parsed", doc.html())) return 1;
  for (int i = 0; i < doc.count(); ++i) {
    if (!out.put("line" + std::to_string(i), doc.line(i)->cached_html())) return 1;
  }
  if (doc.build_html() != 0) return 2;
  if (!out.put("built", doc.source())) return 1;
  std::optional<std::string> normal;
  if (tlv::htmledit_normalize(input.c_str(), &normal) != 0) return 2;
  if (normal) {
    std::optional<std::string> filled;
    if (tlv::htmledit_fill_template(kHostileLines, normal->c_str(), true, &filled) != 0) return 2;
    if (!out.put("filled", filled.value_or(""))) return 1;
  }
  // The cleaner sees every byte, NUL bytes too.
  if (!out.put("cleaned", tlv::html_strip_active(input, false))) return 1;
  if (!out.put("cleaned_comments", tlv::html_strip_active(input, true))) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  for (int k = 2; k < argc; ++k) {
    std::string input;
    if (platform::read_file(argv[k], input) != platform::Err::None) return 1;
    Writer out(argv[1], k - 2);
    if (int rc = write_outputs(input, out); rc != 0) return rc;
  }
  return 0;
}
