// The standard commands of the page chrome that Page::process recognises in
// a posted form before the page's own: sub-window buttons, tag window,
// whereabouts selector, list and sub-window searches, admin and module menus
// and the header search.
#pragma once

#include <string>

#include "page/codes.h"

namespace tlv {

struct FormInput;

// What one scan of the request found. A value is that of the field the scan
// took (empty when none was found).
struct StandardFields {
  int subwindow_state = 0;  // 1 menu, 2 hidden, 3 help, 4 link pane; 0 none
  int subwindow_field = -1;  // the index of that button's field
  bool list_search = false;
  bool memo_change = false;
  bool sw_search = false;
  bool sw_alldisp = false;
  bool tag_popup = false;
  bool tag_popdown = false;
  bool place_found = false;
  std::string place;
  bool hsearch_x_found = false;
  std::string hsearch_x;
  bool hsearch_y_found = false;
  std::string hsearch_y;
  bool hsearch_found = false;
  bool keywords_found = false;
  std::string keywords;
  bool module_found = false;
  std::string module;
  bool search_other = false;
  bool confirm = false;
  bool menu_change = false;
  bool menu_choice_found = false;
  std::string menu_choice;
  std::string menu_change_script;
  bool admin_menu_button = false;
  bool admin_choice_found = false;
  std::string admin_choice;
  std::string admin_change_script;
};

enum class StandardCommand {
  kConfirmed,  // the form confirms an earlier page: straight to the page's commands
  kSubwindow,
  kTagWindowOpen,
  kTagWindowClose,
  kWhereabouts,
  kListSearch,
  kAdminMenu,
  kModuleMenu,
  kHeaderSearch,
  kOutsideSearch,
  kPageCommands,
};

// One pass over the fields, first to last, up to the first field that ends
// the scan. The admin menu's fields count only on admin_menu pages.
StandardFields scan_standard_fields(const FormInput& request, bool admin_menu);
// The command the scan selects.
StandardCommand choose_standard_command(const StandardFields& found);

}  // namespace tlv
