// The page's sub-windows, text area, buttons, return links, pending forms
// and small list operations.
#include <cstdio>
#include <string>

#include "cgi/escape.h"
#include "cgi/response.h"
#include "cgi/template.h"
#include "page/help_filter.h"
#include "page/module_menu.h"
#include "page/module_table.h"
#include "page/page.h"
#include "page/page_support.h"
#include "page/startup.h"
#include "page/widgets.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/links.h"
#include "records/user_preferences.h"
#include "records/user_record.h"
#include "store/ascii_case.h"
#include "store/install_paths.h"
#include "store/url_coding.h"

namespace tlv {

namespace {

// The subwindow choice of the preferences; none without preferences.
int subwindow_choice() {
  UserPreferences* prefs = app_personal_setting();
  // Without preferences the result is -1, which equals none of the choices 2, 3 and 4 tested
  // below, so such a page gets the default sub-window unless help_only_subwindow is set.
  return prefs != nullptr ? prefs->subwindow().as_int() : -1;
}

void add_hide_button(std::string& out) { page_submit_link("s_subwinhide", "b_subwindow_off.gif", "comxsubwinhide", out); }
void add_help_button(std::string& out) { page_submit_link("s_helpdisp", "b_subwindow_help.gif", "comxhelp", out); }

// Renders a sub-window template into the page; a failure is kTemplateRenderFailed.
int render_subwindow_template(const char* name, TemplateVars& vars) {
  // From the first line (-1), as the sub-window filters expect.
  return tpl_render(app_page_path(name), vars, kWholeTemplate, kWholeTemplate) != 0 ? kTemplateRenderFailed : 0;
}

}  // namespace

// --- User and names ---------------------------------------------------------------

int Page::current_user(UserRecord** out) const {
  if (out == nullptr) return kMissingArgument;
  *out = nullptr;
  // The out pointer is cleared before this test, so a caller never keeps an old user after a
  // failure. An id of 0 and a missing record give the same code, so a result of 0 guarantees a
  // non-null user.
  if (app_current_user_id() == 0) return kNotLoggedIn;
  *out = app_current_user();
  return *out != nullptr ? 0 : kNotLoggedIn;
}

const char* Page::current_page_name() const {
  AppConfig* cfg = app_config();
  // The pointer refers to the configuration's own command text. It is valid only while the
  // configuration is loaded and the command unchanged, and it is null without a configuration, so
  // callers must test it.
  return cfg != nullptr ? cfg->command.c_str() : nullptr;
}

bool Page::is_admin_menu_command(std::string_view name) {
  static constexpr std::string_view kNames[] = {"s_setmenu", "hadminmenu", "h_changeadmin", "hmenusel", "h_hmenuchg"};
  for (std::string_view n : kNames) {
    // The whole name must match, in either case: "HAdminMenu" is accepted, "hadminmenu2" is not.
    if (ascii_equals_nocase(name, n)) return true;
  }
  return false;
}

// --- Module menu and form stores ------------------------------------------------------

int Page::create_module_menu() {
  // Either menu is enough, so repeated calls keep the existing one.
  if (module_menu || admin_menu) return 0;
  module_menu = make_owned<ModuleMenu>();
  return module_menu ? 0 : kNoMemory;
}

// Releases form_store only. The store made by create_temp_form() is keyed_form_store, which
// free_keyed_form() releases.
void Page::free_temp_form() { form_store.reset(); }

int Page::create_temp_form() {
  if (keyed_form_store) return 0;
  return page_new_form_store(keyed_form_store);
}

void Page::free_keyed_form() { keyed_form_store.reset(); }

// Saves the form for the logged-in user. With a key, the keyed store and that key are used;
// without one, form_store and pending_form_key. Once a store is open, both stores are released on
// the way out, so a later call has to open its store again.
int Page::keep_pending_form(FormInput& form, const char* key) {
  int rc = key != nullptr ? create_temp_form() : open_form_store();
  if (rc != 0) return rc;
  TempFormStore* store = key != nullptr ? keyed_form_store.get() : form_store.get();
  std::string sub = key != nullptr ? key : pending_form_key;
  // A store that opened without error but is absent means there is nowhere to keep the form, which
  // counts as success.
  if (store == nullptr) return 0;
  UserRecord* user = nullptr;
  if (current_user(&user) != 0) {
    free_temp_form();
    free_keyed_form();
    return kNotLoggedIn;
  }
  // The removal must come before the save, because both use the same key and the reverse order
  // would delete the form just stored.
  if (replace_pending_form) page_remove_pending_form(*store, sub.c_str());
  rc = page_save_pending_form(*store, form, sub.c_str());
  free_temp_form();
  free_keyed_form();
  return rc;
}

int Page::restore_pending_form(TemplateVars& vars, const std::vector<std::string>& excluded) {
  // This method does not open the store itself: unless form_store is already open, nothing is
  // restored and the result is 0.
  if (!form_store) return 0;
  UserRecord* user = nullptr;
  if (current_user(&user) != 0) return kNotLoggedIn;
  std::vector<std::string> names = excluded;
  // The caller's exclusions are copied and s_del added, so that field is excluded on every
  // restore. A pending form that does not exist is no error, hence kMissing becomes 0 below.
  names.push_back("s_del");
  int rc = page_load_pending_form(*form_store, vars, names, pending_form_key.c_str());
  return rc == kMissing ? 0 : rc;
}

// --- Links and buttons -------------------------------------------------------------

int Page::page_link(FormInput&, std::string& out) {
  // The result can end in a bare question mark. With program "x.cgi" and settings_page "abc", an
  // admin page gives "x.cgi?page=abc" and any other page "x.cgi?".
  out = program + "?";
  if (admin_menu && !settings_page.empty()) out += "page=" + settings_page;
  return 0;
}

int Page::current_page_link(FormInput&, std::string& out) {
  const char* name = current_page_name();
  // The command came with the request: it is encoded for the link.
  std::optional<std::string> encoded = cgi_url_encode(name != nullptr ? name : "");
  out = program + "?page=" + (encoded ? *encoded : std::string());
  return 0;
}

int Page::search_query(FormInput&, std::string& out) {
  // Appends, where page_link() and current_page_link() assign, so text already in out is kept.
  out += "page=" + search_page + "&s_search=1";
  return 0;
}

int Page::back_button(std::string& out) {
  const char* label = msg_text("comxback");
  std::string text = label != nullptr ? label : "";
  // The same label serves as the image's alternative text or, without images, as the whole button.
  if (app_image_use()) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "<IMG src=\"/%s/%s/%s\" width=\"78\" height=\"17\" border=\"0\" alt=\"%s\">",
                  widget_image_dir().c_str(), "common", "b_back.gif", text.c_str());
    out = buf;
  } else {
    out = text;
  }
  return 0;
}

int Page::print_subwindow_area(std::string& out) {
  out.clear();
  // The output is already cleared here, so admin pages get an empty area rather than the caller's
  // old text.
  if (admin_menu) return 0;
  // A web-link list that cannot be read only leaves its button out.
  print_subwindow_link_button(out);
  print_subwindow_button(out);
  add_help_button(out);
  return 0;
}

int Page::print_subwindow_button(std::string& out) {
  if (help_only_subwindow) return 0;
  page_submit_link("s_subwindisp", "b_subwindow_menu.gif", "comxsubwindow", out);
  return 0;
}

int Page::print_subwindow_link_button(std::string& out) {
  WebLinkOrder order;
  int n = order.load_ids();
  // kMissing means no link list exists and is treated like an empty one: no button, result 0.
  // Other negative values are passed on as errors.
  if (n < 0 && n != kMissing) return n;
  if (n > 0) page_submit_link("s_subwinlinkdisp", "b_subwindow_wlink.gif", "comxsubwinlink", out);
  return 0;
}

// --- Text area -------------------------------------------------------------------------

bool Page::textarea_is_narrow() {
  if (admin_menu) return true;
  // Without preferences subwindow_choice() gives -1, which passes the first test; the separate
  // null test is what makes the area wide in that case.
  return subwindow_choice() != 2 && app_personal_setting() != nullptr && static_cast<bool>(subwindow_callback()) &&
         !app_full_width_layout();
}

int Page::textarea_wrap(std::string& out) {
  // Uses the same test as the column count in tpl_print_textarea(), so width and wrapping change
  // together.
  out = textarea_is_narrow() ? "VIRTUAL" : "HARD";
  return 0;
}

TemplateCallback Page::textarea_callback() {
  // The callback holds the bare page pointer, so the page must outlive any template variables that
  // carry it.
  return [this] { return tpl_print_textarea(this); };
}

int tpl_print_textarea(Page* page) {
  if (page == nullptr) return kMissingArgument;
  int cols = page->textarea_is_narrow() ? page->textarea_narrow_cols : page->textarea_cols;
  std::optional<std::string> value = page->textarea_value();
  std::optional<std::string> escaped = html_escape_alloc(value ? *value : std::string(), false, false, false);
  // Tested before the first output, so a failed escape leaves no half-written element in the page.
  // A missing value is not a failure and gives an empty text area.
  if (!escaped) return kNoMemory;
  std::string name;
  html_escape(&name, page->textarea_name, false);
  std::string wrap;
  page->textarea_wrap(wrap);
  cgi_printf("<TEXTAREA rows=\"%d\" cols=\"%d\" name=\"%s\" wrap=\"%s\">\n", page->textarea_rows, cols, name.c_str(),
             wrap.c_str());
  cgi_write(*escaped);
  cgi_printf("</TEXTAREA>\n");
  return 0;
}

// --- Sub-windows -------------------------------------------------------------------------

TemplateCallback Page::subwindow_callback() {
  if (admin_menu) return {};
  return [this] { return tpl_print_subwindow(this); };
}

// Runs as a callback while the page's template is being rendered, and renders a second template
// inside it. Failures are returned and, past the null test, also stored in pending_error.
int tpl_print_subwindow(Page* page) {
  if (page == nullptr) return kMissingArgument;
  std::string main, light, text, folder;
  chrome_module_colours(&main, &light, &text, &folder);
  const char* constname = msg_text("comxconstname");
  TemplateVars vars;
  vars.add("images", widget_image_dir(), false);
  vars.add("cginame", page->program, true);
  vars.add("imgcolordir", folder, true);
  vars.add("dcolor", main, true);
  vars.add("lcolor", light, true);
  vars.add("fontcolor", text, true);
  vars.add("constname", constname != nullptr ? constname : "", false);
  // The line number and line filter are shared with the outer template, so both are saved before
  // the inner rendering and put back after it.
  int line = tpl_line_number();

  int choice = subwindow_choice();
  TemplateLineFilter previous;
  int rc = 0;
  // A help-only page still honours choice 4: with choice 1 it shows help, with choice 4 the web
  // links.
  if (choice == 3 || (page->help_only_subwindow && choice != 4)) {
    previous = tpl_swap_line_filter(chrome_filter_help_body);
    rc = page->write_help_subwindow(vars);
  } else if (choice == 4) {
    previous = tpl_swap_line_filter(chrome_filter_form_only);
    rc = page->write_subwindow_link_page(vars);
  } else {
    std::string links;
    rc = page->print_subwindow_link_button(links);
    if (rc != 0) {
      page->pending_error = rc;
      // Leaving here needs no restoring, because the filter has not been swapped yet.
      return rc;
    }
    add_help_button(links);
    add_hide_button(links);
    vars.add("subwlink", links, true);
    previous = tpl_swap_line_filter(chrome_filter_form_only);
    if (CommandHandler* handler = page->command_handler()) {
      rc = handler->write_subwindow(vars);
      // The handler is released whatever write_subwindow() returned; rc keeps that result.
      page->release_command_handler(handler);
    } else {
      rc = page->write_menu_subwindow(vars);
    }
  }
  // Restored after a failed rendering too, since the outer template still depends on this state.
  tpl_set_line_number(line);
  tpl_swap_line_filter(std::move(previous));
  if (rc != 0) page->pending_error = rc;
  return rc;
}

int Page::write_help_subwindow(TemplateVars& vars) {
  std::string links;
  // An unreadable link list stops the help sub-window, whereas print_subwindow_area() merely goes
  // without the button.
  int rc = print_subwindow_link_button(links);
  if (rc != 0) return rc;
  print_subwindow_button(links);
  add_hide_button(links);
  vars.add("submenulink", links, true);
  return render_subwindow_template("xcomsubwindowhelp.html", vars);
}

int Page::write_subwindow_link_page(TemplateVars& vars) {
  std::string links;
  print_subwindow_button(links);
  add_help_button(links);
  add_hide_button(links);
  vars.add("submenulink", links, true);
  // The list is written by this callback during the rendering below, not collected beforehand.
  vars.add_callback("funcswlist", [this] { return tpl_print_subwindow_links(this); });
  return render_subwindow_template("xcomsubwinlink.html", vars);
}

int tpl_print_subwindow_links(Page* page) {
  if (page == nullptr) return kMissingArgument;
  UserRecord* user = nullptr;
  int rc = page->current_user(&user);
  if (rc == 0) rc = html_print_subwindow_links(user, nullptr, false);
  if (rc != 0) page->pending_error = rc;
  return rc;
}

int Page::refresh_subwindow() {
  UserRecord* user = nullptr;
  // Without a logged-in user there is nothing to refresh, so this is success, not an error.
  if (current_user(&user) != 0) return 0;
  int rc = prepare_subwindow();
  if (rc != 0) return rc;
  // Tested only after prepare_subwindow() has succeeded. The object may be absent, and
  // finish_subwindow() runs either way. The user id has to be set before load().
  if (subwindow_object != nullptr) {
    subwindow_object->set_user_id(app_current_user_id_text().c_str());
    subwindow_object->load();
  }
  finish_subwindow();
  return 0;
}

// --- List operations -------------------------------------------------------------------------

int Page::item_differs(const char* key, const DataObject* const* items, int count, int index) {
  if (items == nullptr || index < 0 || index >= count || items[index] == nullptr) return kMissingArgument;
  // Zero means equal, as in a comparison function: a key read as 12 gives 0 for the item with id
  // 12 and 1 for other ids. A null key is read as empty text.
  return items[index]->id() == int_reading(key != nullptr ? key : "") ? 0 : 1;
}

int Page::item_option(const DataObject* const* items, int count, int index, std::string* value, std::string* extra,
                      std::string* label) {
  if (items == nullptr || value == nullptr || label == nullptr || index < 0 || index >= count ||
      items[index] == nullptr) {
    return kMissingArgument;
  }
  const DataObject& item = *items[index];
  // A result of 1 tells the caller to pass over this item; value, extra and label are then left
  // untouched.
  if (skip_item(item)) return 1;
  *value = std::to_string(item.id());
  const char* text = item.display_text();
  html_truncate_escaped(*label, text != nullptr ? text : "", {}, 36);
  if (extra != nullptr) extra->clear();
  return 0;
}

}  // namespace tlv
