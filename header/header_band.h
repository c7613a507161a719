// The page header band: office, group and user names with the search box,
// the rows of portal tabs, and the "today" strip with the menu selector and
// the logout and personal-settings links. It sits inside the page's form.
#pragma once

namespace tlv {

// 0, or the code of chrome_module_info.
int chrome_print_header_band();
// 0; kNoMemory without a tab list.
int chrome_print_tab_rows();
int chrome_print_tab_row(int first, int last, int current_id);
void chrome_print_search_module_select();
void chrome_print_menu_select();

}  // namespace tlv
