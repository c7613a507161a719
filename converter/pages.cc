/*
 * Turns a request to one of the converter's pages into a rendered template, a query for the
 * redirect or an error page. To show a page, write_page fills the template variables; the convert
 * and result pages read the status file first and then hand on to the base. A submit goes to
 * process, whose 0 leads on to "lc" and 1 to "lcs", while a negative code leaves the message to
 * the caller. When process shows a message itself, the return fields are blanked and the result is
 * 0. message_code must be set before display, because message_text reads it.
 */
#include "converter/codes.h"
#include "converter/pages.h"

#include "cgi/escape.h"
#include "cgi/form_input.h"
#include "cgi/response.h"
#include "cgi/template.h"
#include "converter/conv_messages.h"
#include "converter/conversion_status.h"
#include "page/module_table.h"
#include "records/app_config.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

constexpr char kFooter[] = "Tolvane's データコンバートツール Version 4.2";

int write_template(const std::string& name, TemplateVars& vars) {
  http_print_content_type();
  return tpl_render(app_page_path(name), vars, kWholeTemplate, kWholeTemplate) == 0 ? 0 : kTemplateRenderFailed;
}

// A page that shows the status file cannot do so while a run holds it.
int load_status_list(ConversionStatusList& list) {
  // Asked before load, so that a held file is reported at once instead of being waited for.
  if (ConversionStatus().is_locked()) return kConvRunInProgress;
  int rc = list.load();
  // No status file means that nothing has been recorded yet, which the pages can show; other
  // failures pass through.
  return rc == kMissing ? 0 : rc;
}

// Every return field goes, so that no redirect can follow the page.
void blank_return_fields(FormInput& form) {
  // Cleared in place, not erased: names and values are parallel lists, and erasing a name would
  // shift the pairs after it.
  for (std::string& name : form.names) {
    if (name == "lc" || name == "lcs") name.clear();
  }
}

}  // namespace

ConverterPage::ConverterPage() {
  program = kConverterProgram;
  app_disable_page_chrome();
}

ConverterPage::~ConverterPage() = default;

int ConverterPage::write_page(FormInput&, TemplateVars& vars) {
  // What the pages say of the run's steps comes from the steps themselves.
  vars.add("kindlist", conv_step_list(), true);
  vars.add("kindnames", conv_step_names(), false);
  vars.add("rerunnote", conv_rerun_note(), false);
  return write_template(template_file, vars);
}

// An empty text means the converter has none of its own for this code, and the base then supplies
// it.
int ConverterPage::message_text(std::string& out, bool& warning) {
  warning = false;
  conv_error_message(message_code, &out, &warning);
  if (!out.empty()) return 0;
  return Page::message_text(out, warning);
}

int ConverterPage::write_message_page(FormInput& form, TemplateVars& vars, const std::string& text,
                                      const std::string&, bool warning) {
  // Message texts come from the catalog: shown as text, never as markup.
  vars.add("msg", html_escaped(text), true);
  vars.add("msgadd", message_add, true);
  vars.add("msgtitle", std::string(warning ? "警告" : "エラー"), false);
  header_search = false;
  app_set_header_flags(header_search, header_user_menu, header_memo, header_new_items, header_full_width_off,
                       header_today);
  vars.add("copyright", "<FONT SIZE=\"-1\" color=\"#666666\">" + std::string(kFooter) + "</FONT>", true);
  // The callback runs inside tpl_render and reads menu_button then, so the flag must be set before
  // the page is displayed.
  vars.add_callback("funcmenubtn", [this] { return conv_print_menu_button(this); });
  http_print_content_type();
  if (tpl_render(app_page_path(kErrorTemplate), vars, kWholeTemplate, kWholeTemplate) != 0) {
    // A template that failed midway has already begun the document, so the message alone is
    // appended to it.
    if (!tpl_output_started()) {
      cgi_printf("<HTML><HEAD>\n");
      html_print_meta_charset();
      cgi_printf("</HEAD><BODY>\n");
    }
    cgi_printf("<FONT color=\"red\"><B>%s</B></FONT></BODY></HTML>\n", html_escaped(text).c_str());
  }
  blank_return_fields(form);
  return 0;
}

int ConverterPage::display_message(FormInput& form, int code) {
  message_code = code;
  display(form);
  // The headers, not display's result, tell whether the browser got anything.
  if (!http_headers_sent()) {
    std::string text;
    bool warning = false;
    message_text(text, warning);
    conv_print_plain_message(text);
    blank_return_fields(form);
  }
  return 0;
}

int ConverterPage::show_message(FormInput& form, int code) {
  menu_button = false;
  return display_message(form, code);
}

int conv_print_menu_button(ConverterPage* page) {
  if (!page) return kMissingArgument;
  if (page->menu_button) {
    cgi_printf("<TR align=\"center\">\n<TD><BR><INPUT type=\"submit\" name=\"%s\" value=\"%s\"></TD>\n</TR>\n",
               "s_cancel", "メニュー");
  }
  return 0;
}

void conv_print_plain_message(const std::string& text) {
  http_print_content_type();
  cgi_printf("<HTML><HEAD>\n");
  html_print_meta_charset();
  cgi_printf("</HEAD><BODY>\n<FONT color=\"red\"><B>%s</B></FONT></BODY></HTML>\n", html_escaped(text).c_str());
}

ConvertIndexPage::ConvertIndexPage() {
  page_name = "convv42cmdindex";
  template_file = "cv42xindex.html";
  own_commands_change_data = false;  // the base's, which change nothing
}

ConvertPage::ConvertPage() {
  page_name = "convv42cmdconvert";
  template_file = "cv42xconvert.html";
}

int ConvertPage::write_page(FormInput& form, TemplateVars& vars) {
  ConversionStatusList list;
  // Read before the base writes, so that a failure can still become an error page.
  if (int rc = load_status_list(list); rc != 0) return rc;
  vars.add("sts", conv_convert_state(list), false);
  return ConverterPage::write_page(form, vars);
}

int ConvertPage::process(FormInput& form, std::string& extra_query) {
  // A run rewrites the whole data directory (and a second run puts the
  // settings it converts back to their converted values): only this site's
  // form, posted, starts it, never a link, an image tag or a script.
  if (!http_request_is_post()) return 1;
  // The refusals are returned with nothing written; conv_main then shows them.
  switch (http_request_source()) {
    case RequestSource::SameSite: break;
    case RequestSource::OtherSite: return kConvCrossSiteRefused;
    case RequestSource::Unknown: return kConvSourceUnknown;
  }
  if (form.count() == 0) return 1;
  ConvSubmit submit = conv_read_submit(form);
  // Cancel is tested first and wins when both buttons arrive.
  if (submit.cancel) return 0;
  if (!submit.ok) return 1;
  if (!submit.id || *submit.id <= 0) return show_message(form, kConvNothingChosen);
  if (ConversionStatus().is_locked()) return show_message(form, kConvRunInProgress);
  // Harmless if the run fails: show_message blanks the return fields, so no redirect uses it.
  extra_query = "page=convv42finish";
  int rc = run_conversions();
  if (rc < 0) return show_message(form, rc);
  return rc;
}

ConvertFinishPage::ConvertFinishPage() {
  page_name = "convv42cmdfinish";
  template_file = "cv42xfinish.html";
}

int ConvertFinishPage::process(FormInput& form, std::string& extra_query) {
  if (form.count() == 0) return 1;
  ConvSubmit submit = conv_read_submit(form);
  if (submit.cancel) return 0;
  if (!submit.ok) return 1;
  extra_query = "page=convv42result";
  return 0;
}

ConvertResultPage::ConvertResultPage() {
  page_name = "convv42cmdresult";
  template_file = "cv42xresult.html";
}

int ConvertResultPage::process(FormInput&, std::string&) { return 0; }

int ConvertResultPage::write_page(FormInput& form, TemplateVars& vars) {
  ConversionStatusList list;
  if (int rc = load_status_list(list); rc != 0) return rc;
  std::string text = conv_result_text(
      list,
      [this](int code) {
        // message_text takes its code from the member, which afterwards keeps the last code looked
        // up.
        message_code = code;
        std::string out;
        bool warning = false;
        message_text(out, warning);
        return out;
      },
      message_code);
  vars.add("sts", text, true);
  return ConverterPage::write_page(form, vars);
}

}  // namespace tlv
