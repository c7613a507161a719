/*
 * Turns a request's form into one HTML page. Page::display collects the template's variables and
 * callbacks, brings back a pending form when the request asks for it, and then writes the page
 * itself, a confirmation or a message. The sign of message_code makes that choice: zero for the
 * page, positive for a confirmation, negative for a message. When writing fails, the code is
 * stored there and the page is built once more as a message. Special pages replace the small
 * operations at the end, whose base versions do nothing or report that the page has none.
 */
#include "page/page.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "cgi/escape.h"
#include "cgi/response.h"
#include "cgi/template.h"
#include "page/module_menu.h"
#include "page/module_table.h"
#include "page/page_support.h"
#include "page/startup.h"
#include "page/widgets.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/module_list.h"
#include "records/office_record.h"
#include "records/user_preferences.h"
#include "records/user_record.h"
#include "store/install_paths.h"
#include "store/url_coding.h"
#include "store/text_format.h"

namespace tlv {

namespace {

// Fields of the request that never come back from the pending form: they
// describe the request that restores it.
const std::vector<std::string>& restore_excluded_names() {
  // Built at the first call, so it does not depend on the order in which globals of other files
  // are set up.
  static const std::vector<std::string> names = {"cmd", "lcs", "lc", "tmpm", "hplace"};
  return names;
}

// The product's footer line.
constexpr char kCopyrightText[] = "Copyright (C) Tolvane Software. All rights reserved.";

// Longest back link a message page builds from the request.
constexpr std::size_t kBackLinkMax = 2047;

// The value of the first request field of that name (any case), or none.
const std::string* field_value(const FormInput& form, std::string_view name) {
  // The pointer leads into the form's own values, so it must be looked up again after the form has
  // changed.
  int i = cgi_find_field(name, form);
  return i >= 0 ? &form.values[static_cast<std::size_t>(i)] : nullptr;
}

// A link that came with the request is followed only when it stays on this
// site; anything else falls back to the portal.
std::string safe_request_link(const std::string& link) {
  if (http_is_safe_redirect_target(link)) return link;
  // The question mark is part of the fallback because callers append parameters to the link.
  return std::string(kPortalProgram) + "?";
}

std::string url_encoded(std::string_view text) {
  // Text that cannot be encoded becomes empty, so a link loses that part but can still be built.
  std::optional<std::string> encoded = cgi_url_encode(text);
  return encoded ? *encoded : std::string();
}

// Not owned: the form must outlive every use through page_current_form.
FormInput* g_current_form = nullptr;

}  // namespace

int page_set_current_form(FormInput* form) {
  g_current_form = form;
  return 0;
}

FormInput* page_current_form() { return g_current_form; }

int page_change_refusal() {
  switch (http_request_source()) {
    case RequestSource::SameSite: return 0;
    case RequestSource::OtherSite: return kRequestFromOtherSite;
    case RequestSource::Unknown: return kRequestSourceUnknown;
  }
  // Reached only for a value outside the enumeration, which is refused like an unknown source.
  return kRequestSourceUnknown;
}

int page_print_late_message(const std::string& text) {
  // The text is printed as HTML without escaping, so the caller passes it ready to show. The
  // closing tags end the document, so this must be the last output.
  return cgi_printf("<FONT color=\"red\"><B>%s</B></FONT></BODY></HTML>\n", text.c_str());
}

Page::Page() {
  // Other browsers keep the width the member already has.
  if (http_is_netscape6_or_7()) textarea_cols = 75;
}

Page::~Page() = default;

// --- display ------------------------------------------------------------------

int Page::display(FormInput& form) {
  // A failed write is shown once as the message page; the message writer of
  // this system never fails, and a second failure is not shown again.
  for (int run = 0; run < 2; ++run) {
    int written = 0;
    // Two results are kept apart: rc is a failure while preparing, which ends the display at once,
    // and written is the outcome of writing the page, which can still be shown as a message.
    int rc = display_once(form, written);
    if (rc != 0) return rc;
    if (written == 0) return 0;
    // If the page writer returns -5, message_code becomes -5 and the second run writes the message
    // page. An error left by the menu callback during the first run is shown in preference to the
    // writer's own code, and it is cleared so that the second run starts without it.
    message_code = pending_error != 0 ? pending_error : written;
    pending_error = 0;
  }
  return 0;
}

int Page::display_once(FormInput& form, int& written) {
  written = 0;
  UserRecord* user = nullptr;
  // Must come before the common values are collected, because those read the preferences for the
  // sub-window, images and colours.
  if (current_user(&user) != 0) app_load_guest_preferences();

  TemplateVars vars;
  std::string line_image = wide_line_image;
  std::string submenu;
  // "tlvn" becomes "tlvn.exe", and a name that has a dot stays as it is, so the second run of
  // display does not add the ending twice.
  if (program.find('.') == std::string::npos) program += ".exe";
  // A name set by the page itself wins, then the field "page", then "cmd". With none of them the
  // name stays empty and counts as a settings page.
  if (page_name.empty()) {
    if (const std::string* v = field_value(form, "page")) {
      page_name = *v;
    } else if (const std::string* c = field_value(form, "cmd")) {
      page_name = *c;
    }
  }

  // The menu must exist before the common values are added, since these take its callback.
  int rc = create_module_menu();
  if (rc != 0) return rc;
  rc = add_common_values(form, vars, submenu, line_image);
  if (rc != 0) return rc;

  // The store has to be open before the pending form is restored or removed below.
  rc = open_form_store();
  if (rc != 0) return rc;
  // The mere presence of the field asks for the saved form, whatever its value, which is why links
  // end in "tmpm=" without one.
  if (cgi_find_field("tmpm", form) >= 0) {
    rc = restore_pending_form(vars, restore_excluded_names());
    if (rc != 0) {
      // The early return skips the release at the end of this method, so it is done here.
      free_temp_form();
      return rc;
    }
    form_restored = true;
  } else if (form_store && message_code == 0 && user != nullptr) {
    // An ordinary page shown to a known user drops the form saved by an earlier confirmation. On a
    // message or confirmation page it is left alone, so that the user can still return to it.
    page_remove_pending_form(*form_store, pending_form_key.c_str());
  }

  if (admin_menu) {
    // The base class gives an empty callback, and then no "funcmenu" is registered.
    if (TemplateCallback cb = admin_menu_callback()) vars.add_callback("funcmenu", std::move(cb));
    vars.add_callback("funcselectmenu", [] { return tpl_print_admin_select(); });
    ModuleEntry* entry = app_module_entry(module_number);
    vars.add("modulename", entry != nullptr ? entry->name().c_str() : "", false);
  }

  if (message_code != 0) {
    header_memo = false;
    header_new_items = false;
  }
  // Set after the message case above has switched off two parts, since the header takes its flags
  // from here.
  app_set_header_flags(header_search, header_user_menu, header_memo, header_new_items, header_full_width_off,
                       header_today);

  written = write_chosen_page(form, vars);
  // Reset so that the second run of display does not take over the mark from the first.
  form_restored = false;
  free_temp_form();
  return 0;
}

int Page::add_common_values(FormInput& form, TemplateVars& vars, std::string& submenu, std::string& line_image) {
  UserPreferences* prefs = app_personal_setting();
  OfficeRecord* office = app_office_record();
  tpl_set_use_images(app_image_use());

  const char* constname = msg_text("comxconstname");
  // The last argument says whether the value is ready-made HTML. It is false for text from
  // records, catalogs or the request, and true for markup built here.
  vars.add("officename", office != nullptr ? office->name().c_str() : "", false);
  vars.add("constname", constname != nullptr ? constname : "", false);
  vars.add("images", widget_image_dir(), false);
  vars.add("cginame", program, true);
  vars.add("_form", program, true);
  // The page name may come from the request.
  vars.add("cmd", page_name, false);
  vars.add("mainmodule", kPortalProgram, true);
  std::string link;
  page_link(form, link);
  vars.add("lc", link, true);
  link.clear();
  current_page_link(form, link);
  vars.add("lcs", link, false);

  if (prefs != nullptr) {
    if (admin_menu) header_full_width_off = true;
    // The value 2 puts the links into the submenu variable. Other values use a callback for a
    // separate sub-window, which takes up room and so needs the narrow line image.
    if (prefs->subwindow().as_int() != 2) {
      if (TemplateCallback cb = subwindow_callback()) {
        line_image = narrow_line_image;
        vars.add_callback("funcsubwindow", std::move(cb));
        // The callback is called without the form, so the form is made reachable through
        // page_current_form before the template runs.
        int rc = page_set_current_form(&form);
        if (rc != 0) return rc;
      }
    } else {
      print_subwindow_area(submenu);
    }
  }

  if (module_menu) {
    // The menu runs while the template is being written, too late to return an error from here. It
    // stores its code in pending_error, which display reads after a failed write.
    TemplateCallback cb = module_menu->menu_callback(&pending_error);
    if (!cb) return kMissingArgument;
    vars.add_callback("funcmenu", std::move(cb));
  }

  if (TemplateCallback cb = textarea_callback()) vars.add_callback("functextarea", std::move(cb));
  vars.add("submenulink", submenu, true);
  vars.add("imgline", line_image, true);

  std::string icon, main, light, text, folder, help, name;
  int rc = chrome_module_info(page_name.c_str(), &icon, &main, &light, &text, &folder, &help, &name);
  if (rc != 0) return rc;
  std::string title;
  // Names outside the module table have no icon, and their title stays empty with or without
  // images.
  if (!icon.empty()) {
    if (app_image_use()) {
      title = str_format("<IMG src=\"/%s/%s\" alt=\"%s\" border=\"0\">", widget_image_dir().c_str(), icon.c_str(), name.c_str());
    } else {
      title = str_format("<B><FONT color=\"%s\">%s%s</FONT></B>", main.c_str(), msg_text_or_empty("comxtitle"),
                          name.c_str());
    }
  }
  vars.add("imgtitle", title, true);
  // The name was already escaped by chrome_module_info. Escaping it again would turn "&#38;" into
  // "&#38;#38;".
  vars.add("alttitle", name, true);
  vars.add("imgcolordir", folder, true);
  vars.add("dcolor", main, true);
  vars.add("lcolor", light, true);
  vars.add("fontcolor", text, true);

  bool images = app_image_use();
  // Without images the back link is text, and these two values put it in brackets.
  vars.add("back1", images ? "" : "[", true);
  vars.add("back3", images ? "" : "]", true);
  std::string back;
  back_button(back);
  vars.add("back2", back, true);
  return 0;
}

int Page::write_chosen_page(FormInput& form, TemplateVars& vars) {
  // The page's own template comes first, and otherwise the choice depends on whether the
  // administrator menu is shown.
  if (message_code > 0) {
    std::string tpl = confirm_template ? *confirm_template
                                       : std::string(admin_menu ? "xcomsetconfirm.html" : "xcomconfirm.html");
    std::string text;
    confirm_text(form, text);
    return write_message_page(form, vars, text, tpl, true);
  }
  if (message_code < 0) {
    UserRecord* user = nullptr;
    std::string tpl;
    // A missing user is tested before the page's own template, so a visitor who is not logged in
    // gets the page without a menu and with most header parts off.
    if (current_user(&user) != 0) {
      header_search = header_user_menu = header_memo = header_new_items = false;
      tpl = "xcommsgnomenu.html";
    } else if (message_template) {
      tpl = *message_template;
    } else if (admin_menu) {
      tpl = "xcomsetmsg.html";
    } else if (module_menu) {
      tpl = "xcommsg.html";
    } else {
      tpl = "xcommsgnomenu.html";
      header_user_menu = false;
    }
    std::string text;
    bool warning = false;
    message_text(text, warning);
    // A page that failed halfway has already sent its beginning, so no new page can start. The
    // message is added to the end, and 0 stops display from trying again.
    if (tpl_output_started()) {
      page_print_late_message(text);
      // display_once releases the form again after this return, so the release must bear being
      // called twice.
      free_temp_form();
      return 0;
    }
    return write_message_page(form, vars, text, tpl, warning);
  }
  return write_page(form, vars);
}

// --- Message and confirmation pages ---------------------------------------------

int Page::write_message_page(FormInput& form, TemplateVars& vars, const std::string& text,
                             const std::string& template_name, bool warning) {
  bool confirmation = message_code > 0;
  int saved_index = -1;
  std::optional<std::string> saved_lcs;
  if (confirmation) {
    // This may replace the "lcs" variable for the Cancel link. The index and the old value are
    // kept so that it can be put back at the end.
    saved_index = write_confirm_links(form, vars, saved_lcs);
  } else {
    write_message_links(form, vars, warning);
  }

  // The callback runs inside tpl_render and reads the form through this pointer, so the form must
  // stay alive until then. By now the link step may have added "lc" to it.
  hidden_form = &form;
  vars.add_callback("funclist", [this] { return tpl_print_hidden_inputs(this); });
  // A message is inserted as HTML, while a confirmation text is treated as plain text and escaped.
  vars.add("msg", text, !confirmation);
  vars.add("msgadd", message_add, true);
  header_search = false;
  // The flags were already set in display_once, so they are set again now that the search part is
  // off.
  app_set_header_flags(header_search, header_user_menu, header_memo, header_new_items, header_full_width_off,
                       header_today);
  vars.add("copyright", str_format("<FONT SIZE=\"-1\" color=\"#666666\">%s</FONT>", kCopyrightText), true);

  http_print_content_type();
  // A failure here is handled below and never returned, which is what lets display count on the
  // message page to succeed.
  int rc = tpl_render(app_page_path(template_name), vars, kWholeTemplate, kWholeTemplate);
  if (rc != 0) {
    std::string shown = text;
    // A question without its buttons is of no use, so a confirmation is replaced by the text of
    // the template error. A message keeps its own text.
    if (confirmation) msg_text_by_number(rc, shown, nullptr);
    // When the template failed before any output, a minimal head is printed so that the closing
    // tags of the late message have their opening ones.
    if (!tpl_output_started()) {
      cgi_printf("<HTML><HEAD>\n");
      html_print_meta_charset();
      cgi_printf("</HEAD><BODY>\n");
    }
    page_print_late_message(shown);
  }

  // A redirect that would follow the page finds no target.
  int lc = cgi_find_field("lc", form);
  // Only the name is blanked. Removing the entry would shift the names against the values, which
  // belong together by index.
  if (lc >= 0) form.names[static_cast<std::size_t>(lc)].clear();
  if (confirmation) {
    int lcs = cgi_find_field("lcs", form);
    if (lcs >= 0) form.names[static_cast<std::size_t>(lcs)].clear();
  }
  // The changed link was meant for this page only. An index of -1 means that nothing was replaced.
  if (saved_index >= 0) vars.entries[static_cast<std::size_t>(saved_index)].value = saved_lcs;
  return 0;
}

int Page::write_confirm_links(FormInput& form, TemplateVars& vars, std::optional<std::string>& saved_lcs) {
  int var_index = tpl_find_variable("lcs", vars);
  const std::string* request_lcs = field_value(form, "lcs");
  std::string link;
  int saved_index = -1;
  if (request_lcs != nullptr) {
    std::string request_link = safe_request_link(*request_lcs);
    // The form is saved so that Cancel can return to the earlier page with its input, which the
    // "tmpm" added below asks for.
    keep_pending_form(form, nullptr);
    if (var_index >= 0) {
      std::string extra;
      add_page_state(form, extra);
      link = request_link;
      // "tlvn.exe?" becomes "tlvn.exe?tmpm=", and "tlvn.exe?page=x" becomes
      // "tlvn.exe?page=x&tmpm=". A link that already has the field is not given a second one.
      if (link.find("tmpm") == std::string::npos) link += (!link.empty() && link.back() == '?') ? "tmpm=" : "&tmpm=";
      if (!extra.empty()) link += "&" + extra;
      TemplateVar& var = vars.entries[static_cast<std::size_t>(var_index)];
      saved_lcs = var.value;
      saved_index = var_index;
      // The old value is saved above before it is overwritten here, and the new one is marked as
      // plain text because it stems from the request.
      var.value = link;
      var.raw = false;
    }
  }
  if (var_index < 0) {
    link = request_lcs != nullptr ? safe_request_link(*request_lcs) : std::string(kPortalProgram) + "?";
    vars.add("lcs", link, false);
  } else if (request_lcs == nullptr) {
    // The request named no return link, so Cancel uses the one the page already has, without
    // "tmpm" since no form was saved.
    const std::optional<std::string>& v = vars.entries[static_cast<std::size_t>(var_index)].value;
    link = v ? *v : std::string();
  }

  const char* label = msg_text("comxs_cancel");
  std::string label_html;
  html_escape(&label_html, label != nullptr ? label : "", false);
  std::string href;
  html_escape(&href, link, false);
  std::string cancel;
  if (app_image_use()) {
    cancel = str_format("<A href=\"%s\"><IMG src=\"/%s/%s/%s\" border=\"0\" alt=\"%s\"></A>", href.c_str(),
                         widget_image_dir().c_str(), "common", "s_cancel.gif", label_html.c_str());
  } else {
    std::string script;
    // The link is quoted for the script first and for the attribute second, because the browser
    // undoes them in the reverse order.
    html_escape(&script, page_js_string(link), false);
    cancel = str_format("<INPUT type=\"button\" value=\"%s\" onClick=\"javascript:location.href='%s'\">",
                         label_html.c_str(), script.c_str());
  }
  vars.add("s_cancel", cancel, true);
  return saved_index;
}

void Page::write_message_links(FormInput& form, TemplateVars& vars, bool warning) {
  std::string back;
  std::string ok;
  if (back_link_mode) {
    std::string query = message_query != nullptr ? *message_query : std::string();
    // The separator is added only with a query: "tlvn.exe?page=x" and the query "a=1" give
    // "tlvn.exe?page=x&a=1".
    std::string separator = query.empty() ? "" : "&";
    // Without a return link, one is built that repeats the present request: the current page
    // first, then the other fields.
    if (cgi_find_field("lc", form) < 0) {
      const char* current = current_page_name();
      std::string lc = str_format("%s?%s=%s", program.c_str(), "page", url_encoded(current ? current : "").c_str());
      for (int i = 0; i < form.count(); ++i) {
        const std::string& name = form.names[static_cast<std::size_t>(i)];
        // The page is already at the front of the link, so neither field that can name it is
        // repeated.
        if (name == "page" || name == "cmd") continue;
        std::string n = url_encoded(name);
        std::string v = url_encoded(form.values[static_cast<std::size_t>(i)]);
        // The 8 leaves room for the separators. With 2000 characters so far, a name of 10 and a
        // value of 30 make 2048, which is over 2047, so the link ends before this field. Later
        // fields are left out too, even short ones.
        if (lc.size() + n.size() + v.size() + 8 > kBackLinkMax) break;
        lc += "&" + n + "=" + v;
      }
      // Stored in the form because the lookup below reads it from there, so a built link passes
      // the same check as one from the request.
      params_set("lc", lc, &form, true);
    }
    const std::string* lc_value = field_value(form, "lc");
    std::string target = (lc_value != nullptr ? safe_request_link(*lc_value) : std::string()) + separator + query;
    std::string href;
    html_escape(&href, target, false);
    std::string script;
    html_escape(&script, page_js_string(target), false);
    const char* back_label = msg_text("comxback");
    const char* ok_label = msg_text("comxbtnok");
    std::string back_html;
    html_escape(&back_html, back_label != nullptr ? back_label : "", false);
    std::string ok_html;
    html_escape(&ok_html, ok_label != nullptr ? ok_label : "", false);
    if (app_image_use()) {
      back = str_format("<A href=\"%s\"><IMG src=\"/%s/%s/%s\" width=\"78\" height=\"17\" border=\"0\" alt=\"%s\"></A>",
                         href.c_str(), widget_image_dir().c_str(), "common", "b_back.gif", back_html.c_str());
      ok = str_format("<A href=\"%s\"><IMG src=\"/%s/%s/%s\" width=\"40\" height=\"22\" border=\"0\" alt=\" %s \"></A>",
                       href.c_str(), widget_image_dir().c_str(), "common", "s_ok.gif", ok_html.c_str());
    } else {
      back = str_format("[<A href=\"%s\">%s</A>]", href.c_str(), back_html.c_str());
      ok = str_format("<INPUT type=\"button\" value=\" %s \" onClick=\"javascript:location.href='%s'\">",
                       ok_html.c_str(), script.c_str());
    }
  } else {
    // Without the back link mode the buttons act on the browser window, and no link from the
    // request is used.
    html_window_buttons(back, &ok, false, true);
  }
  vars.add("back", back, true);
  vars.add("s_ok", ok, true);
  const char* title = msg_text(warning ? "comxtitlewarning" : "comxtitleerror");
  vars.add("msgtitle", title != nullptr ? title : "", false);
}

namespace {

// The refusals of a request from outside the site: the product's catalogs
// have no number for them.
const char* refusal_text(int code) {
  // Other codes give null, which tells message_text to look in the catalog.
  switch (code) {
    case kRequestFromOtherSite: return "他のサイトのページから送られた要求のため、変更を行いませんでした。";
    case kRequestSourceUnknown:
      return "送信元のページを確かめられない要求のため、変更を行いませんでした。"
             "ブラウザーがOriginまたはRefererを送る設定で、もう一度操作してください。";
  }
  return nullptr;
}

}  // namespace

int Page::message_text(std::string& out, bool& warning) {
  if (const char* text = refusal_text(message_code)) {
    out = text;
    warning = false;
    return 0;
  }
  std::string kind;
  msg_text_by_number(message_code, out, &kind);
  // The catalog entry's kind is a warning only when it is the single letter W in either case.
  // Anything else gets the title of an error.
  warning = kind.size() == 1 && (kind[0] == 'W' || kind[0] == 'w');
  return 0;
}

int Page::confirm_text(FormInput&, std::string& out) {
  out.clear();
  return 0;
}

int tpl_print_hidden_inputs(Page* page) {
  if (page == nullptr) return kMissingArgument;
  const FormInput* form = page->hidden_form;
  // A page without a form to repeat is no error and prints nothing.
  if (form == nullptr) return 0;
  for (int i = 0; i < form->count(); ++i) {
    const std::string& name = form->names[static_cast<std::size_t>(i)];
    // Commands of the administrator menu are left out, so sending the page again does not carry
    // out the menu choice a second time.
    if (page->is_admin_menu_command(name)) continue;
    std::string n;
    std::string v;
    // Escaping allocates memory. A failure becomes a result code for the template, though inputs
    // printed before it have already gone out.
    try {
      html_escape(&n, name, false);
      html_escape(&v, form->values[static_cast<std::size_t>(i)], false);
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    cgi_printf("<INPUT type=\"hidden\" name=\"%s\" value=\"%s\">\n", n.c_str(), v.c_str());
  }
  return 0;
}

// --- Base behaviour of the simple operations -------------------------------------

int Page::process_own_commands(FormInput&, std::string&) { return 1; }
int Page::write_menu_subwindow(TemplateVars&) { return kPageHasNone; }
int Page::reserved_hook_1() { return 0; }
int Page::reserved_hook_2() { return 0; }
bool Page::reserved_hook_3() { return false; }
bool Page::reserved_hook_4() { return false; }
int Page::reserved_hook_5() { return 0; }
bool Page::skip_item(const DataObject&) { return false; }
// The text is cleared so that nothing from an earlier item is taken for this one.
int Page::item_option_extra(const DataObject*, int, std::string& out) {
  out.clear();
  return 0;
}
CommandHandler* Page::command_handler() { return nullptr; }
// Nothing to release, since the base class hands out no handler.
void Page::release_command_handler(CommandHandler*) {}
// The added text stays empty, and write_confirm_links then leaves out the extra "&".
int Page::add_page_state(FormInput&, std::string&) { return 0; }
// Succeeds without opening a store, so display_once has no pending form to remove for such a page.
int Page::open_form_store() { return 0; }
TemplateCallback Page::admin_menu_callback() { return {}; }
std::optional<std::string> Page::textarea_value() { return std::nullopt; }
// display takes this result as the outcome of writing, so a page with content of its own must
// replace this operation.
int Page::write_page(FormInput&, TemplateVars&) { return kPageHasNone; }
int Page::before_search(FormInput&) { return 0; }
int Page::prepare_subwindow() { return kPageHasNone; }
void Page::finish_subwindow() {}

}  // namespace tlv
