// What the page base needs from the chrome, the widgets, the start-up
// context and the temporary form store, gathered in one place so that the
// page code reads as its steps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cgi/form_input.h"
#include "cgi/template.h"
#include "records/app_config.h"

namespace tlv {

class ModuleMenu;
class Page;
class TempFormStore;
class UserRecord;

// Guests see the colours and layout of the user the cookie "xcolor" names.
void page_load_guest_preferences();
// Buttons are images unless the preferences say otherwise.
bool page_image_use();
bool page_full_width_layout();

// How a page's module looks: title icon, escaped name and colour set.
struct PageModuleLook {
  std::string title_icon;
  std::string escaped_name;
  std::string main_colour;
  std::string light_colour;
  std::string text_colour;
  std::string colour_folder;
};
int page_module_look(const std::string& page_name, PageModuleLook& look);
// Only the colour set, for the user's theme.
void page_module_colours(PageModuleLook& look);
// The Name of the request's module entry, or empty.
std::string page_module_name(int module);

TemplateCallback page_module_menu_callback(ModuleMenu& menu, Page* page);
int page_create_module_menu(Owned<ModuleMenu>& out);
int page_print_admin_select(Page* page);
void page_print_meta_charset();

// The back set of a message page (history back and OK).
void page_window_buttons(std::string& first, std::string* second, bool close, bool pad);
// A text link or image button that submits the page's form with name set.
void page_submit_link(const char* name, const char* image, const char* label_key, std::string& out);
// The head (cut to limit bytes with "..") HTML-escaped.
void page_truncate_escaped(std::string& out, std::string_view head, int limit);
// The user's web-link panel of the sub-window.
int page_print_subwindow_links(UserRecord& user);
// The line filters of the nested sub-window templates.
TemplateLineFilter page_filter_help_body();
TemplateLineFilter page_filter_form_only();

// The text as the inside of a JavaScript string in single or double quotes.
std::string page_js_string(std::string_view text);

// The pending form operations of the temporary form store for the
// logged-in user.
int page_new_form_store(Owned<TempFormStore>& out);
int page_remove_pending_form(TempFormStore& store, const char* key);
int page_save_pending_form(TempFormStore& store, const FormInput& form, const char* key);
int page_load_pending_form(TempFormStore& store, TemplateVars& vars, const std::vector<std::string>& excluded,
                           const char* key);

}  // namespace tlv
