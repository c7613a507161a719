/*
 * Passes one part of a nested template and empties the other lines as the template engine hands
 * them over. Each filter steps from before its block to inside and after it, and both keep their
 * place in one process-wide record, so a second template needs a reset first. Where the body ends,
 * the help filter renders a further template through the same engine.
 */
#include "page/help_filter.h"

#include <string_view>

#include "cgi/response.h"
#include "cgi/template.h"
#include "records/app_config.h"
#include "store/install_paths.h"
#include "store/sjis.h"

namespace tlv {

namespace {

enum HelpFilterState { kBefore = 0, kInside = 1, kAfter = 2, kRenderingHelp = -1 };

// Where each filter stands in its template: one per process, reset by
// chrome_reset_sub_window_filters.
struct SubWindowFilters {
  int form = kBefore;
  int help = kBefore;
};

SubWindowFilters& filters() {
  static SubWindowFilters state;
  return state;
}

// Knows just the two spellings it is given: a tag in mixed case is not taken as a marker.
bool has(const std::string& line, std::string_view upper, std::string_view lower) {
  return sjis_find(line, upper) != std::string::npos || sjis_find(line, lower) != std::string::npos;
}

// A command names a help file only when it is a plain word.
bool is_help_word(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // Dots, slashes and backslashes are refused, so "../data/app" or "a/b" cannot become part of a
    // path.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Renders the help file into the box; its lines pass this filter unchanged.
int render_help(TemplateVars& vars) {
  cgi_printf("<TABLE border=\"0\" cellspacing=\"0\" width=\"180\" cellpadding=\"3\">\n<TR>\n<TD>\n");
  const std::string path = chrome_help_file_path();
  // Must be set before the nested render, whose lines come back through chrome_filter_help_body.
  // In state kInside, a body end line in the help file would start this function again.
  filters().help = kRenderingHelp;
  int rc = kTemplateOpenFailed;  // no help file is one that cannot be opened
  if (!path.empty()) {
    // The nested render has its own line count, so the outer template's number is put back
    // afterwards.
    const int line_number = tpl_line_number();
    rc = tpl_render(path, vars, 1, -1);
    if (rc < kTemplateOpenFailed) return kTemplateRenderFailed;  // output, memory, syntax
    tpl_set_line_number(line_number);
  }
  if (rc != 0) cgi_printf("%s", "<BR>");
  cgi_printf("</TD>\n</TR>\n</TABLE>\n");
  filters().help = kAfter;
  return 0;
}

}  // namespace

std::string chrome_help_file_path() {
  AppConfig* cfg = app_config();
  if (cfg == nullptr || !is_help_word(cfg->command.c_str())) return {};
  const std::string_view language = cfg->language.c_str();
  if (language.empty()) return app_install_path(std::string("help/") + cfg->command.c_str());
  // The language becomes part of the folder name, "en" giving "help.en", so it is checked as the
  // command is.
  if (!app_language_is_safe(language)) return {};
  return app_install_path("help." + std::string(language) + "/" + cfg->command.c_str());
}

int chrome_filter_form_only(int first_line, int, int, TemplateVars&, std::string& line) {
  switch (filters().form) {
    case kBefore:
      // The form line itself is emptied and is not searched for a form end. A partial render does
      // not open the block.
      if (first_line == kWholeTemplate && has(line, "<FORM", "<form")) filters().form = kInside;
      line.clear();
      break;
    case kInside:
      if (has(line, "</FORM", "</form")) {
        // This state has no way back but the reset, so a second form in the template is dropped.
        filters().form = kAfter;
        line.clear();
      }
      break;
    default:
      line.clear();
      break;
  }
  return 0;
}

int chrome_filter_help_body(int first_line, int, int, TemplateVars& vars, std::string& line) {
  switch (filters().help) {
    case kBefore:
      if (first_line == kWholeTemplate && has(line, "<BODY", "<body")) filters().help = kInside;
      line.clear();
      return 0;
    case kInside:
      if (!has(line, "</BODY", "</body")) return 0;
      line.clear();
      return render_help(vars);
    case kRenderingHelp:
      return 0;
    default:
      line.clear();
      return 0;
  }
}

void chrome_reset_sub_window_filters() { filters() = SubWindowFilters{}; }

}  // namespace tlv
