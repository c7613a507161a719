// The left module menu ("funcmenu": TOP, one entry per module of the
// request's module list, then the modules the administrator added as links)
// and the administrator's settings selector ("funcselectmenu"). Both mark
// the module the current command belongs to.
#pragma once

#include <string_view>

#include "cgi/template.h"
#include "page/codes.h"

namespace tlv {

// The menu a page hands to the template engine. The page owns it.
class ModuleMenu {
 public:
  ModuleMenu() = default;
  virtual ~ModuleMenu() = default;
  ModuleMenu(const ModuleMenu&) = delete;
  ModuleMenu& operator=(const ModuleMenu&) = delete;

  // The callback that writes the menu; its failure is also kept in
  // *pending_error (the page's pending error; none: the callback answers kMissingArgument).
  virtual TemplateCallback menu_callback(int* pending_error);
  // The block of added modules. With open, the block's head is written for
  // the first item shown while *open is true, which then becomes false.
  // The block's last table is left for the caller to close. 0, or the code
  // of loading the added-module list.
  virtual int print_added_menu(bool* open, bool line_break);
};

// The module menu, with menu's added-module block. 0; kMissingArgument without a pending
// error place; the added-module block's code (also stored there).
int tpl_print_module_menu(ModuleMenu& menu, int* pending_error);
// The SELECT "hadminmenu" of the modules' settings pages. 0.
int tpl_print_admin_select();

// The key of the module menu that begins the command (ASCII case ignored),
// or empty; with settings_only the key "help" is left out.
std::string_view module_menu_current_key(std::string_view command, bool settings_only);

}  // namespace tlv
