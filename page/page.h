// The base of every page: a page object lives for one request, is shown with
// display or given the submitted form with process, and is destroyed.
// display fills the template table with the values every template may use
// and writes the page itself, its message page (negative message_code) or
// its confirmation page (positive); a failed write shows the message page.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/form_input.h"
#include "cgi/template.h"
#include "page/codes.h"
#include "page/widgets.h"
#include "records/app_config.h"

namespace tlv {

class DataObject;
class ModuleMenu;
class TempFormStore;
class UserRecord;

// Handed out by a page that processes commands through an object of its
// own; no page of this system has one.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Writes the menu sub-window in place of the page.
  virtual int write_subwindow(TemplateVars& vars) = 0;
  // Negative: a failure; 0: not handled; positive: handled.
  virtual int process(FormInput& form, std::string& extra_query) = 0;
};

// The list a page shows in its sub-window, reloaded for the user on demand.
class SubwindowObject {
 public:
  virtual ~SubwindowObject() = default;
  virtual int set_user_id(const char* user_id) = 0;
  virtual int load() = 0;
};

class Page {
 public:
  Page();
  virtual ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // 0 once writing started; a preparation failure before anything is
  // written is returned.
  virtual int display(FormInput& form);
  // The standard command processing; 0: continue at "lc", 1: at "lcs",
  // negative: a failure the caller shows.
  virtual int process(FormInput& form, std::string& extra_query);
  virtual int write_help_subwindow(TemplateVars& vars);
  virtual int write_menu_subwindow(TemplateVars& vars);
  virtual int reserved_hook_1();
  virtual int reserved_hook_2();
  virtual bool reserved_hook_3();
  virtual bool reserved_hook_4();
  // kMissingArgument without items or for an index out of range; 0 when item index has
  // the key's id (an absent key reads as 0), 1 when it differs.
  virtual int item_differs(const char* key, const DataObject* const* items, int count, int index);
  // Value and label of an option for item index: kMissingArgument for missing items or
  // outputs or an index out of range, 1 when skip_item drops it, else 0.
  virtual int item_option(const DataObject* const* items, int count, int index, std::string* value,
                          std::string* extra, std::string* label);
  virtual bool skip_item(const DataObject& item);
  virtual int item_option_extra(const DataObject* item, int index, std::string& out);
  virtual bool is_admin_menu_command(std::string_view field_name);
  virtual CommandHandler* command_handler();
  virtual void release_command_handler(CommandHandler* handler);
  virtual int add_page_state(FormInput& form, std::string& query);
  // Saves the form for the logged-in user under key (none: the page's own
  // store and pending_form_key).
  virtual int keep_pending_form(FormInput& form, const char* key);
  virtual int create_module_menu();
  // Page classes that keep pending forms create form_store here.
  virtual int open_form_store();
  virtual void free_temp_form();
  virtual int create_temp_form();
  virtual int print_subwindow_area(std::string& out);
  virtual int page_link(FormInput& form, std::string& out);
  virtual int current_page_link(FormInput& form, std::string& out);
  virtual TemplateCallback subwindow_callback();
  virtual TemplateCallback admin_menu_callback();
  virtual TemplateCallback textarea_callback();
  virtual std::optional<std::string> textarea_value();
  // Appends the pending form kept under pending_form_key to the table,
  // skipping the excluded names.
  virtual int restore_pending_form(TemplateVars& vars, const std::vector<std::string>& excluded);
  virtual int write_page(FormInput& form, TemplateVars& vars);
  virtual int write_message_page(FormInput& form, TemplateVars& vars, const std::string& text,
                                 const std::string& template_name, bool warning);
  virtual int confirm_text(FormInput& form, std::string& out);
  virtual int message_text(std::string& out, bool& warning);
  virtual int before_search(FormInput& form);
  virtual int search_query(FormInput& form, std::string& out);
  virtual int process_own_commands(FormInput& form, std::string& extra_query);
  virtual int reserved_hook_5();
  virtual int print_subwindow_link_button(std::string& out);
  virtual int back_button(std::string& out);
  virtual int textarea_wrap(std::string& out);
  virtual int refresh_subwindow();
  virtual int prepare_subwindow();
  virtual void finish_subwindow();

  // The logged-in user: 0, kNotLoggedIn for a guest, kMissingArgument without an output.
  int current_user(UserRecord** out) const;
  // AppConfig's command, or none.
  const char* current_page_name() const;
  int print_subwindow_button(std::string& out);
  void free_keyed_form();
  // The link page in the sub-window (preferences' subwindow 4).
  int write_subwindow_link_page(TemplateVars& vars);
  // Whether the text area stands narrow beside the sub-window.
  bool textarea_is_narrow();

  // --- Members ------------------------------------------------------------
  std::string program = kPortalProgram;  // ".exe" appended by display without a "."
  std::string page_name;
  int pending_error = 0;  // a callback's failure; wins on the re-display
  int message_code = 0;   // negative: message page; positive: confirmation page
  bool form_restored = false;
  std::string message_add;
  std::optional<std::string> confirm_template;
  std::optional<std::string> message_template;
  std::string template_file;
  std::string spare_text;
  bool admin_menu = false;
  bool header_full_width_off = false;
  Owned<ModuleMenu> module_menu;
  Owned<TempFormStore> form_store;
  bool replace_pending_form = true;
  Owned<TempFormStore> keyed_form_store;
  std::string pending_form_key = "sw";
  std::string search_key = "search";
  std::string search_flag_name = "s_search";
  std::string search_page;
  std::string paging_key = "row";
  bool confirmed = false;
  FormInput* hidden_form = nullptr;
  const std::string* message_query = nullptr;
  bool back_link_mode = false;
  std::string textarea_name = "memo";
  int textarea_rows = 10;
  int textarea_cols = 80;
  int textarea_narrow_cols = 50;
  bool header_search = true;
  bool header_user_menu = true;
  bool header_memo = true;
  bool header_new_items = true;
  bool help_only_subwindow = false;
  bool header_today = true;
  int module_number = 0;
  std::string settings_page;
  std::string narrow_line_image = "line_440.gif";
  std::string wide_line_image = "line_645.gif";
  bool refresh_subwindow_after = false;
  SubwindowObject* subwindow_object = nullptr;
  // The page's own commands (process_own_commands) may change stored data:
  // they then run only for a request from the site's own pages.
  bool own_commands_change_data = true;

 private:
  int display_once(FormInput& form, int& written);
  int add_common_values(FormInput& form, TemplateVars& vars, std::string& submenu, std::string& line_image);
  int write_chosen_page(FormInput& form, TemplateVars& vars);
  // The index of the table's "lcs" while it holds the confirmation link, else -1.
  int write_confirm_links(FormInput& form, TemplateVars& vars, std::optional<std::string>& saved_lcs);
  void write_message_links(FormInput& form, TemplateVars& vars, bool warning);
};

// The request whose fields the sub-window callback reads; always 0.
int page_set_current_form(FormInput* form);
// 0 when the request may change stored data: it came from a page of this
// site (http_request_source). Otherwise kRequestFromOtherSite or
// kRequestSourceUnknown, for the message page that says why nothing changed.
int page_change_refusal();
FormInput* page_current_form();

// Template callbacks; kMissingArgument without a page.
int tpl_print_hidden_inputs(Page* page);
int tpl_print_subwindow(Page* page);
int tpl_print_subwindow_links(Page* page);
int tpl_print_textarea(Page* page);

// The red line that closes a page whose output had already started.
int page_print_late_message(const std::string& text);

}  // namespace tlv
