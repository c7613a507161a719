// Two line filters for the nested templates of a page's sub-window: one
// keeps only what lies inside a template's form, the other keeps the body of
// the help sub-window and puts the help list of the current command where
// the body ends.
#pragma once

#include <string>

#include "page/codes.h"

namespace tlv {

struct TemplateVars;

// Lines strictly between the first form line and the form end line pass;
// every other line is emptied. Always 0.
int chrome_filter_form_only(int first_line, int last_line, int line_number, TemplateVars& vars,
                            std::string& line);
// The body's lines pass; the body end line becomes a 180-pixel box holding
// the help file of the command (help[.<language>]/<command> beside the data
// directory), or "<BR>" when there is none. 0, or kTemplateRenderFailed when rendering the
// help file fails.
int chrome_filter_help_body(int first_line, int last_line, int line_number, TemplateVars& vars,
                            std::string& line);

// The help file of the current command, or empty when the command or the
// language could lead anywhere else than a file of the help folder.
std::string chrome_help_file_path();

// Both filters back to their first state (a process renders each once).
void chrome_reset_sub_window_filters();

}  // namespace tlv
