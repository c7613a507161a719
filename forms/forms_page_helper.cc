// A test CGI: one part of each type on a live form. A GET shows the form; a
// POST hands every posted field to every part and shows what the parts read
// back, one line per part: its id and the hex of its value (the date part
// also its components and its packed value).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cgi/form_input.h"
#include "cgi/response.h"
#include "forms/choice_parts.h"
#include "forms/date_part.h"
#include "forms/label_part.h"
#include "forms/text_parts.h"
#include "platform/platform.h"
#include "records/catalog.h"
#include "store/install_paths.h"
#include "store/sjis.h"

namespace {

using namespace tlv;

// Two lowercase digits per byte, high half first, so the byte 0x8E gives "8e" and an empty string
// gives nothing. The loop variable is unsigned because a signed char of 0x80 or more would be
// negative and index kDigits before its start.
std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Hands the parts to the caller, who owns them, in the order the page shows them.
std::vector<std::unique_ptr<FormPart>> make_parts() {
  std::vector<std::unique_ptr<FormPart>> parts;
  auto label = std::make_unique<FormLabelPart>(1);
  label->set_field("Name", "申込書 <入力>");
  label->set_field("fsize", "+2");
  label->set_field("bold", "1");
  label->set_field("fcolor", "#336699");
  parts.push_back(std::move(label));
  auto note = std::make_unique<FormLabelPart>(2);
  note->set_field("Name", "すべての欄に記入してください");
  note->set_field("italic", "1");
  parts.push_back(std::move(note));
  auto text = std::make_unique<FormTextPart>();
  text->set_field("Name", "氏名");
  text->set_field("maxlen", "30");
  parts.push_back(std::move(text));
  auto area = std::make_unique<FormTextAreaPart>();
  area->set_field("Name", "備考");
  parts.push_back(std::move(area));
  auto number = std::make_unique<FormNumberPart>();
  number->set_field("Name", "数量");
  number->set_field("unit", "個");
  number->set_field("unitarrange", "right");
  number->set_field("minval", "0");
  number->set_field("maxval", "99999");
  parts.push_back(std::move(number));
  auto date = std::make_unique<FormDatePart>();
  date->set_field("Name", "希望日");
  parts.push_back(std::move(date));
  auto box = std::make_unique<FormCheckboxPart>();
  box->set_field("Name", "確認");
  box->set_field("selval", "同意する");
  parts.push_back(std::move(box));
  auto radio = std::make_unique<FormRadioPart>();
  radio->set_field("Name", "区分");
  // In Shift_JIS, the charset the page declares, 表 and ソ end in the byte 0x5C and ポ in 0x7C, the
  // codes of the backslash and the bar, so code that takes bytes for characters shows itself on
  // these choices. The third choice holds characters that HTML has to escape.
  for (const char* c : {"表示", "ソフト|ポ", "a<b&\"c"}) radio->set_field("selval", c);
  parts.push_back(std::move(radio));
  auto select = std::make_unique<FormSelectPart>();
  select->set_field("Name", "部署");
  for (const char* c : {"営業", "能力\\開発", "x&y"}) select->set_field("selval", c);
  parts.push_back(std::move(select));
  // Ids follow the position, counted from 1: the text part gets 3, the date part 6, the select
  // part 9. A part put in the middle renumbers those after it, and with them the ids on the result
  // page.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i]->set_id(static_cast<int>(i) + 1);
    parts[i]->set_field("namehide", "0");
    parts[i]->live = true;
  }
  return parts;
}

void page_head() {
  http_print_content_type();
  cgi_write("<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"
            "<TITLE>form</TITLE></HEAD><BODY>\n");
}

void show_form(std::vector<std::unique_ptr<FormPart>>& parts) {
  page_head();
  cgi_write("<FORM method=\"POST\" action=\"\">\n");
  for (auto& p : parts) {
    cgi_write(p->cached_html());
    cgi_write(p->has_br() ? "<BR>\n" : "\n");
  }
  cgi_write("<INPUT type=\"submit\" name=\"s_ok\" value=\"OK\"></FORM></BODY></HTML>\n");
}

void show_values(std::vector<std::unique_ptr<FormPart>>& parts, const FormInput& form) {
  // There is no lookup by name here: each part gets every field, in request order, and has to tell
  // its own from the others by the name. A field sent twice reaches the parts twice.
  for (int i = 0; i < form.count(); ++i)
    for (auto& p : parts) p->set_value_from_form(form.names[i].c_str(), form.values[i].c_str());
  page_head();
  cgi_write("<PRE id=\"values\">\n");
  for (auto& p : parts) {
    std::string line = std::string(p->id_text()) + " " + hex(p->preval.c_str());
    if (auto* date = dynamic_cast<FormDatePart*>(p.get())) {
      // Built before preval is read for the date's line, which replaces the plain one above. The
      // year is text and goes out as hex, month and day as decimal numbers, then the return code.
      const int rc = date->build_definition();
      line = std::string(p->id_text()) + " " + hex(date->year().c_str()) + " " + std::to_string(date->month()) +
             " " + std::to_string(date->day()) + " " + std::to_string(rc) + " " + hex(date->preval.c_str());
    }
    cgi_write(line + "\n");
  }
  cgi_write("</PRE></BODY></HTML>\n");
}

}  // namespace

int main() {
  // The catalog of the date lists' labels lies beside the program.
  const std::optional<std::string> script = platform::get_env("SCRIPT_FILENAME");
  const std::string dir = script ? path_dir_part(*script) : std::string();
  // The directories are set before the catalog is loaded, and both before the parts are made. With
  // no SCRIPT_FILENAME, or an empty directory part, the current directory serves.
  app_set_directories(dir.empty() ? "." : dir);
  msg_load_catalog("com");
  std::vector<std::unique_ptr<FormPart>> parts = make_parts();
  const std::optional<std::string> method = platform::get_env("REQUEST_METHOD");
  if (method && *method == "POST") {
    FormInput form;
    if (cgi_parse_request(form, "/tmp/") < 0) return 1;
    show_values(parts, form);
    // Released only now, since show_values reads the names and values out of the form.
    cgi_free_request(form);
  } else {
    show_form(parts);
  }
  return 0;
}
