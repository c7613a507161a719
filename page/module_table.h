// Which module a command or page name belongs to, and what the page chrome
// shares about it: the title icon, the user's theme colours, the help
// address, the administrator settings link and the page's charset line.
#pragma once

#include <string>
#include <string_view>

#include "page/codes.h"
#include "records/module_ids.h"

namespace tlv {

// One module of the table. A name belongs to the module whose key begins it
// (byte for byte); no key begins another.
struct ModuleTableEntry {
  const char* key;
  int number;
  const char* title_icon;
  const char* settings_program;
  const char* settings_page;
};


// The manual on the maker's site, used while no help address is configured.
inline constexpr const char* kDefaultManualUrl = "https://www.tolvane.example/manual/";

// The table's entry of a name, or none (the settings and web-link pages).
const ModuleTableEntry* chrome_find_module(std::string_view name);
// The module number of a name: the table's, 999 for the two web-link setting
// pages, else 2.
int chrome_module_number(std::string_view name);

// The title icon ("<key>/<colour folder>/<icon>", empty outside the table),
// the theme colours, the help address, optionally the module list's name of
// the module HTML-escaped and the module number. Colour outputs may be null.
// 0, or kMissingArgument without a name, a title-icon or a help-address output.
int chrome_module_info(const char* name, std::string* title_icon, std::string* main, std::string* light,
                       std::string* text, std::string* folder, std::string* help,
                       std::string* escaped_name = nullptr, int* number = nullptr);
// The module number of AppConfig's command; 0 when it cannot be told.
int chrome_current_module_number();
// The colours of the user's menu theme (the reset theme without
// preferences); any output may be null.
void chrome_module_colours(std::string* main, std::string* light, std::string* text, std::string* folder,
                           std::string* extra_main = nullptr, std::string* extra_light = nullptr,
                           std::string* extra_link = nullptr, std::string* extra_alert = nullptr);
// The configured help address, else the maker's manual. The module name is
// not consulted. 0, or kMissingArgument without a name or an output.
int chrome_help_url(const char* module_name, const char* name, std::string* out);
// The right-aligned link to the module's administrator settings, empty for
// names outside the table. 0, or kMissingArgument without a name or an output.
int chrome_admin_link(const char* name, std::string* out);
// The META line declaring the page's charset: the catalog's
// "comxmetacharset" when the key exists (even empty), else Shift_JIS for the
// default language and iso-8859-1 for any other.
void html_print_meta_charset();

}  // namespace tlv
