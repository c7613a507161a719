// The page chrome's template line filter: start-up installs it into the
// template engine, which hands it every line of a page's template. It adds
// the head lines (tag window script, page font, style block, META charset),
// the tag window's onLoad, the header band and the indicator bar while the
// chrome is on, the template variables "adminmenu" and "copyright", the wide
// layout's widths, and removes the template's sub-window blocks when the
// user keeps sub-windows apart.
#pragma once

#include <string>
#include <string_view>

#include "cgi/template.h"
#include "page/codes.h"

namespace tlv {

// The parts of the chrome drawn by other code. An absent hook draws nothing
// and answers 0; a non-zero answer ends the render. The tag hooks start as
// the widgets' own; the header band and the indicator bar start absent.
struct ChromeFilterHooks {
  // The header band, after the first form line.
  int (*header_band)() = nullptr;
  // The indicator bar, after the first centre line.
  int (*indicator_bar)() = nullptr;
  // The tag window's script in the HEAD: the user's id, whether tags open in
  // their own window, and the tag count (-1: look it up). Negative fails.
  int (*tag_window_script)(std::string_view user_id, bool tag_target, int tag_count) = nullptr;
  // 1 when the user has tags waiting to be shown.
  int (*pending_tags)(std::string_view user_id) = nullptr;
};

// Where the filter stands in the process's first whole-template render.
enum class ChromeFilterStage { BeforeForm = 0, FormPassed = 2, AwaitCentre = 3, CentrePassed = 4, ChromeDone = 5, Finished = -1 };

// One template line; 0 goes on, any other result ends the render.
int chrome_filter_template_line(int first_line, int last_line, int line_number, TemplateVars& vars,
                                std::string& line);

void chrome_filter_set_hooks(const ChromeFilterHooks& hooks);
ChromeFilterStage chrome_filter_stage();

// The filter's process-wide states and hooks as at process start (tests).
void chrome_filter_reset();

}  // namespace tlv
