// The indicator bar under the header band: the office logo (a mail link to
// the office on the portal top page), the whereabouts selector, the row of
// new-item indicators and the tag-window links, closed by a decorative line.
#pragma once

#include <string>

namespace tlv {

// One indicator as the bar draws it.
struct IndicatorData {
  bool shown = false;
  std::string program;
  std::string command;
  std::string name;  // HTML-escaped
  int count = 0;
  int second_count = 0;
};

// The whereabouts option texts ("in", "out", "leave") and their markers
// (empty or " selected").
struct WhereaboutsOptions {
  std::string text[3];
  std::string marker[3];
};

// 0, or the code of chrome_module_info.
int chrome_print_indicator_bar();
// The memo indicator and the whereabouts options; shown_selector may be null.
void chrome_memo_and_whereabouts(IndicatorData& memo, bool* shown_selector, WhereaboutsOptions& options);
void chrome_print_indicator_cell(const std::string& program, const std::string& command, const std::string& folder,
                                 const char* icon, const std::string& name, int count, int second_count,
                                 const std::string& light);
// The logo's address: an uploaded office logo, else the colour folder's.
void chrome_top_logo_url(const std::string* folder, std::string& out);

}  // namespace tlv
