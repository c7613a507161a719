/*
 * Adds the page chrome to a template while the engine hands over its lines. A process-wide stage
 * moves from the head over the first form line and the first centre line to the end, so the parts
 * are drawn once and in that order. Head lines, header band and indicator bar are written straight
 * to the output, ahead of the line in hand, while the onLoad attribute is put into the line
 * itself. A failing step returns its code, which ends the render.
 */
#include "page/line_filter.h"

#include <string_view>

#include "cgi/response.h"
#include "cgi/template.h"
#include "page/module_table.h"
#include "page/startup.h"
#include "page/widgets.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/user_preferences.h"
#include "records/user_record.h"
#include "store/data_file.h"
#include "store/field_value.h"
#include "store/sjis.h"

namespace tlv {

namespace {

using Stage = ChromeFilterStage;

// Outside and After behave alike: a start marker opens a block from either, so a template may hold
// several blocks.
enum class Block { Outside = 0, Inside = 1, After = 2 };

// The defaults are also what chrome_filter_reset restores, so a reset drops the hooks that
// start-up has set.
struct FilterState {
  Stage stage = Stage::BeforeForm;
  Block block = Block::Outside;
  ChromeFilterHooks hooks{nullptr, nullptr, html_print_tag_window_script, app_has_pending_tags};
};

FilterState& state() {
  static FilterState s;
  return s;
}

// The onLoad attribute goes in only while the BODY line stays below this.
constexpr std::size_t kBodyLineLimit = 512;
constexpr const char* kTagWindowOnLoad = "onLoad=\"javascript:XOpenTagWindow();\"";

bool has(std::string_view line, std::string_view text) { return sjis_find(line, text) != std::string_view::npos; }
bool has_either(std::string_view line, std::string_view upper, std::string_view lower) {
  return has(line, upper) || has(line, lower);
}

// The logged-in user while the chrome draws its own parts, outside the tag pages.
bool tag_chrome_applies(const AppConfig& cfg) {
  // Callers read cfg.preferences without a test of their own once this is true, so the null check
  // has to stay in the condition.
  return app_current_user() != nullptr && cfg.page_chrome && cfg.command.compare_prefix("tag", 3) != 0 &&
         cfg.preferences != nullptr;
}

// The user keeps sub-windows apart, so the template's own block goes.
bool sub_windows_stripped(const AppConfig& cfg) {
  // Without loaded preferences the blocks are removed as well.
  return !cfg.preferences || field_text_is_2(cfg.preferences->subwindow());
}

int head_additions(const AppConfig& cfg) {
  FilterState& st = state();
  if (tag_chrome_applies(cfg) && st.hooks.tag_window_script != nullptr) {
    const int rc = st.hooks.tag_window_script(app_current_user_id_text(),
                                              field_text_is_1(cfg.preferences->tagtarget()), -1);
    // Unlike the band and bar hooks, a positive answer is no failure here.
    if (rc < 0) return rc;
  }
  if (const char* font = msg_text("comxpagefontface")) cgi_write(font);
  // Without images, the font size of table cells is set by a style block: relative for MSIE, a
  // fixed 9pt for other browsers.
  if (!app_image_use()) {
    cgi_write("<style TYPE=\"text/css\">\n<!--\n");
    cgi_write(http_is_msie_not_opera() ? "TD { font-size: smaller }\n" : "TD { font-size: 9pt }\n");
    cgi_write("-->\n</style>\n");
  }
  return 0;
}

void insert_on_load(const AppConfig& cfg, std::string& line) {
  FilterState& st = state();
  if (!tag_chrome_applies(cfg) || cfg.command.is_empty() || !field_text_is_1(cfg.preferences->tagtarget())) return;
  if (st.hooks.pending_tags == nullptr || st.hooks.pending_tags(app_current_user_id_text()) != 1) return;
  const std::string_view attribute = kTagWindowOnLoad;
  const std::size_t close = sjis_find(line, '>');
  // The attribute has 37 characters, so a line of 474 bytes still takes it and one of 475 stays as
  // it is. A tag that does not close on this line is left alone too.
  if (close == std::string::npos || line.size() + attribute.size() >= kBodyLineLimit) return;
  line.insert(close, " " + std::string(attribute));
}

int before_form(const AppConfig& cfg, int first_line, std::string& line) {
  if (first_line != kWholeTemplate) return 0;
  if (has_either(line, "</HEAD", "</head")) {
    // Runs on the line that ends the head, so that what it writes still lands inside the head.
    if (int rc = head_additions(cfg); rc != 0) return rc;
  } else if (has_either(line, "<TITLE", "<title")) {
    html_print_meta_charset();
  }
  // These tests are not tied to the ones above, since one line may hold the end of the head, the
  // body tag and the form tag.
  if (has_either(line, "<BODY", "<body")) insert_on_load(cfg, line);
  // The blank after the tag name is part of the match, so a form tag without attributes does not
  // count. The band follows with the next line, when this one has been written.
  if (has_either(line, "<FORM ", "<form ")) state().stage = Stage::FormPassed;
  return 0;
}

// A configured copyright of any valid length is wrapped into a text of its own.
int end_variables(AppConfig& cfg, int last_line, TemplateVars& vars) {
  if (last_line != kWholeTemplate) return 0;
  // The link is built for administrators; for other users the variable takes what admin_menu_link
  // already holds.
  if (const UserRecord* user = app_current_user(); user != nullptr && user->is_administrator()) {
    std::string link;
    if (int rc = chrome_admin_link(cfg.command.c_str(), &link); rc != 0) return rc;
    if (int rc = cfg.admin_menu_link.set(link.c_str()); rc != 0) return rc;
  }
  if (int rc = no_throw([&] {
        vars.add(cfg.admin_menu_var.c_str(), std::string(cfg.admin_menu_link.c_str()), true);
        vars.add(cfg.copyright_var.c_str(),
                 std::string("<FONT SIZE=\"-1\" color=\"#666666\">") + cfg.copyright.c_str() + "</FONT>", true);
        return 0;
      });
      rc != 0) {
    return rc;
  }
  // Reached only when both variables are in place. After a partial render the stage stays, and a
  // later line of a whole template adds them.
  state().stage = Stage::Finished;
  return 0;
}

int after_centre(AppConfig& cfg, int last_line, TemplateVars& vars) {
  FilterState& st = state();
  if (cfg.page_chrome) {
    // With the chrome on but the preferences or the office missing, the stage does not move, so
    // the next line tries again.
    if (!cfg.preferences || !cfg.office) return 0;
    if (st.hooks.indicator_bar != nullptr) {
      if (int rc = st.hooks.indicator_bar(); rc != 0) return rc;
    }
  }
  // Set before the variables are added, because end_variables does nothing in a partial render;
  // stage ChromeDone then calls it again.
  st.stage = Stage::ChromeDone;
  return end_variables(cfg, last_line, vars);
}

int after_form(const AppConfig& cfg) {
  FilterState& st = state();
  if (cfg.page_chrome && st.hooks.header_band != nullptr) {
    if (int rc = st.hooks.header_band(); rc != 0) return rc;
  }
  // The stage moves on even when the chrome is off or no band is set, so the search for the centre
  // line starts in either case.
  st.stage = Stage::AwaitCentre;
  return 0;
}

// Removes every line between a sub-window start and end marker.
void strip_sub_window(std::string& line) {
  Block& block = state().block;
  if (block == Block::Inside) {
    // The two marker lines themselves stay in the page; the lines between them are emptied.
    if (has(line, "<!--subwindow end")) {
      block = Block::After;
    } else {
      line.clear();
    }
  } else if (has(line, "<!--subwindow start")) {
    block = Block::Inside;
  }
}

// The wide layout widens the first fixed width of a table or cell line and
// drops the fixed-width rule images.
void rewrite_full_width(std::string& line) {
  std::size_t at = std::string::npos;
  const char* replacement = nullptr;
  auto find = [&](std::string_view number, const char* wide) {
    // The order of the calls decides, not the place in the line: a table line with both 665 and
    // 780 has its 780 replaced.
    if (at != std::string::npos) return;
    at = sjis_find(line, number);
    if (at != std::string::npos) replacement = wide;
  };
  if (has_either(line, "<TABLE ", "<table ")) {
    find("780", "95%");
    find("778", "100%");
    find("665", "100%");
  } else if (has_either(line, "<TD ", "<td ")) {
    find("665", "100%");
  } else if (has(line, "$imgline$") || has(line, "line_780.gif") || has(line, "line_645.gif")) {
    line.clear();
    return;
  }
  if (at == std::string::npos) return;
  // For a table line with width="780", the text up to the opening quote and then 95% are written
  // here. The line keeps the rest from the closing quote on, which the engine writes next.
  cgi_write(std::string_view(line).substr(0, at));
  cgi_write(replacement);
  // All the widths searched for have three digits, which is the 3 here; a width of another length
  // would need its own count.
  line.erase(0, at + 3);
}

}  // namespace

int chrome_filter_template_line(int first_line, int last_line, int /*line_number*/, TemplateVars& vars,
                                std::string& line) {
  FilterState& st = state();
  AppConfig* cfg = app_config();
  const bool late = st.stage == Stage::ChromeDone || st.stage == Stage::Finished;
  // Once the chrome is done, a partial render gets the wide layout's changes and nothing else: its
  // sub-window blocks stay and the stage does not move.
  const bool range_render = st.stage == Stage::ChromeDone && last_line != kWholeTemplate;
  // Stripping goes first, so that nothing of a removed line reaches the page.
  if (late && cfg != nullptr && !range_render && sub_windows_stripped(*cfg)) strip_sub_window(line);
  if (late && !line.empty() && app_full_width_layout()) rewrite_full_width(line);
  if (cfg == nullptr || range_render) return 0;
  switch (st.stage) {
    case Stage::BeforeForm:
      return before_form(*cfg, first_line, line);
    case Stage::FormPassed:
      return after_form(*cfg);
    case Stage::AwaitCentre:
      // The centre line only moves the stage, so the indicator bar comes out after it, with the
      // next line.
      if (has_either(line, "<CENTER", "<center")) st.stage = Stage::CentrePassed;
      return 0;
    case Stage::CentrePassed:
      return after_centre(*cfg, last_line, vars);
    case Stage::ChromeDone:
      return end_variables(*cfg, last_line, vars);
    case Stage::Finished:
      return 0;
  }
  return 0;
}

// Replaces the whole set: a member left null switches its part off, and that includes the tag
// hooks set by default.
void chrome_filter_set_hooks(const ChromeFilterHooks& hooks) { state().hooks = hooks; }

ChromeFilterStage chrome_filter_stage() { return state().stage; }

void chrome_filter_reset() { state() = FilterState{}; }

}  // namespace tlv
