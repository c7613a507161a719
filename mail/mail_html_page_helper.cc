// A test CGI: hostile markup as a page shows it after the rich-text editor or
// the mail HTML body has had it. The inputs are the lines of "hostile.txt"
// beside the program, each the hex of the bytes; the query names what is
// made of every one of them, each in a DIV of class "case":
//   k=editor   the editor's parse (what it keeps) and its build
//   k=layout   a mail body derived from the input as its layout, filled
//              with hostile body lines
//   k=stored   the input as a mail's stored HTML body
//   k=raw      the input as it came, which shows that the payloads run
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cgi/response.h"
#include "forms/html_edit_document.h"
#include "mail/mail_folder.h"
#include "platform/platform.h"
#include "store/sjis.h"

namespace {

using namespace tlv;

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<std::string> inputs(const std::string& dir) {
  std::vector<std::string> out;
  std::ifstream in(dir + "/hostile.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(unhex(line));
  }
  return out;
}

// Lines that carry markup, an address and a mark into a layout's marks.
const char* kLines = "javascript:window.ran=1\n\" onmouseover=\"window.ran=1\n<script>window.ran=1</script>\n$text$";

std::string made(const std::string& kind, const std::string& input) {
  if (kind == "raw") return input;
  if (kind == "editor") {
    HtmlEditDocument doc;
    if (doc.parse(input.c_str()) != 0) return "parse failed";
    std::string out = doc.html();
    if (doc.build_html() != 0) return "build failed";
    return out + "<HR>" + doc.source();
  }
  MailMessage m;
  (kind == "stored" ? m.edithtml : m.format).set(input.c_str());
  m.body.set(kLines);
  const char* html = m.body_text();
  return html ? html : "no body";
}

}  // namespace

int main() {
  const std::optional<std::string> script = platform::get_env("SCRIPT_FILENAME");
  const std::string dir = script ? path_dir_part(*script) : std::string(".");
  const std::optional<std::string> query = platform::get_env("QUERY_STRING");
  const std::string kind = query && query->rfind("k=", 0) == 0 ? query->substr(2) : "editor";
  http_print_content_type();
  cgi_write("<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"
            "<TITLE>rich text</TITLE></HEAD><BODY>\n");
  int n = 0;
  for (const std::string& input : inputs(dir)) {
    cgi_write("<DIV class=\"case\" id=\"case" + std::to_string(n++) + "\">");
    cgi_write(made(kind, input));
    cgi_write("</DIV>\n");
  }
  cgi_write("<DIV id=\"end\"></DIV></BODY></HTML>\n");
  return 0;
}
