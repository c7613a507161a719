// The page chrome's template line filter: start-up installs it into the
// template engine, which hands it every line of a page's template. It adds
// the head lines (page font, style block, META charset), the tag window's
// onLoad, the header band and the indicator bar while the chrome is on, the
// template variables "adminmenu" and "copyright", the wide layout's widths,
// and removes the template's sub-window block when the user wants none.
#pragma once

#include <string>

#include "cgi/template.h"

namespace tlv {

// One template line; 0 goes on, any other result ends the render.
int chrome_filter_template_line(int first_line, int last_line, int line_number, TemplateVars& vars,
                                std::string& line);

// The filter's process-wide states as at process start (tests).
void chrome_filter_reset();

}  // namespace tlv
