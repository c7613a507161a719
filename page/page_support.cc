#include "page/page_support.h"

#include <cstdio>

#include "cgi/escape.h"
#include "cgi/response.h"
#include "records/catalog.h"
#include "records/module_list.h"
#include "records/setting_values.h"
#include "records/user_preferences.h"
#include "store/sjis.h"
#include "store/url_coding.h"

namespace tlv {

namespace {

std::string catalog_text(const char* key) {
  const char* t = msg_text(key);
  return t != nullptr ? t : "";
}

const char* image_dir_text() {
  const char* dir = app_image_dir();
  return dir != nullptr ? dir : "";
}

}  // namespace

void page_load_guest_preferences() {
  UserPreferences* prefs = app_personal_setting();
  if (prefs == nullptr) return;
  std::string user;
  if (cgi_cookie_value("xcolor", user) != 1) return;
  if (prefs->setting_set_user_id(user.c_str()) != 0) return;
  prefs->load();
}

bool page_image_use() {
  UserPreferences* prefs = app_personal_setting();
  return prefs == nullptr || prefs->imageuse().as_int() == 1;
}

bool page_full_width_layout() {
  AppConfig* cfg = app_config();
  UserPreferences* prefs = app_personal_setting();
  return cfg != nullptr && prefs != nullptr && prefs->menusts().as_int() == 2 && !cfg->full_width_off;
}

void page_module_colours(PageModuleLook& look) {
  UserPreferences* prefs = app_personal_setting();
  if (prefs != nullptr) {
    prefs->menucolor().theme_colours(&look.main_colour, &look.light_colour, &look.text_colour, &look.colour_folder);
    return;
  }
  ColourThemeValue theme;
  theme.reset();
  theme.theme_colours(&look.main_colour, &look.light_colour, &look.text_colour, &look.colour_folder);
}

int page_module_look(const std::string&, PageModuleLook& look) {
  page_module_colours(look);
  return 0;
}

std::string page_module_name(int module) {
  ModuleEntry* entry = app_module_entry(module);
  return entry != nullptr ? entry->name().c_str() : "";
}

TemplateCallback page_module_menu_callback(ModuleMenu&, Page*) { return {}; }

int page_create_module_menu(Owned<ModuleMenu>&) { return 0; }

int page_print_admin_select(Page*) {
  cgi_printf("<SELECT name=\"%s\" size=\"1\">\n</SELECT>\n", "hadminmenu");
  return 0;
}

void page_print_meta_charset() {
  const char* charset = msg_text("comxmetacharset");
  const char* language = app_language();
  std::string chosen = charset != nullptr ? charset
                       : (language == nullptr || *language == '\0') ? "Shift_JIS"
                                                                    : "iso-8859-1";
  cgi_printf("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=%s\">\n", chosen.c_str());
}

void page_window_buttons(std::string& first, std::string* second, bool close, bool pad) {
  const char* link = close ? "javascript:window.close();" : "javascript:history.back();";
  if (!app_javascript_enabled()) {
    first.clear();
    if (second != nullptr) {
      second->clear();
      if (!close) {
        char buf[1024];
        std::snprintf(buf, sizeof buf, "<FONT size=\"2\" color=\"#4477cc\">%s</FONT>",
                      catalog_text("comxbacknojava").c_str());
        *second = buf;
      }
    }
    return;
  }
  std::string text = catalog_text(close ? "comwindowclose" : "comxback");
  char buf[2048];
  if (page_image_use()) {
    std::snprintf(buf, sizeof buf,
                  "<A href=\"%s\"><IMG src=\"/%s/%s/%s\" width=\"%d\" height=\"%d\" border=\"0\" alt=\"%s\"></A>",
                  link, image_dir_text(), "common", close ? "b_windowclose.gif" : "b_back.gif", close ? 60 : 78,
                  close ? 20 : 17, text.c_str());
  } else {
    std::snprintf(buf, sizeof buf, "[<A href=\"%s\">%s</A>]", link, text.c_str());
  }
  first = buf;
  if (second == nullptr) return;
  std::string label = catalog_text(close ? "comwindowclose" : "comxbtnok");
  if (pad) label = " " + label + " ";
  if (page_image_use()) {
    std::snprintf(buf, sizeof buf, "<A href=\"%s\"><IMG src=\"/%s/%s/%s\" border=\"0\" alt=\"%s\"></A>", link,
                  image_dir_text(), "common", "s_ok.gif", label.c_str());
  } else {
    std::snprintf(buf, sizeof buf, "<INPUT type=\"button\" value=\"%s\" onClick=\"javascript:location.href='%s'\">",
                  label.c_str(), link);
  }
  *second = buf;
}

void page_submit_link(const char* name, const char* image, const char* label_key, std::string& out) {
  std::string label = catalog_text(label_key);
  char buf[2048];
  if (page_image_use()) {
    std::snprintf(buf, sizeof buf, "<INPUT type=\"image\" name=\"%s\" src=\"/%s/%s/%s\" border=\"0\" alt=\"%s\">", name,
                  image_dir_text(), "common", image, label.c_str());
  } else {
    std::snprintf(buf, sizeof buf,
                  "<INPUT type=\"hidden\" name=\"%s\">[<A "
                  "href=\"javascript:document.forms[0].%s.value='1';%sdocument.forms[0].submit();\">%s</A>]",
                  name, name, app_submit_script() != nullptr ? app_submit_script() : "", label.c_str());
  }
  out += buf;
}

void page_truncate_escaped(std::string& out, std::string_view head, int limit) {
  std::string text(head);
  if (limit > 0 && static_cast<std::size_t>(limit) < text.size()) {
    sjis_truncate(text, static_cast<std::size_t>(limit - 1));
    text += "..";
  }
  html_escape(&out, text, false);
}

int page_print_subwindow_links(UserRecord&) { return 0; }

TemplateLineFilter page_filter_help_body() { return {}; }
TemplateLineFilter page_filter_form_only() { return {}; }

std::string page_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (sjis_is_lead(c) && i + 1 < text.size()) {
      // The trail byte may be 0x5C; the character travels whole.
      out += text[i];
      out += text[++i];
    } else if (c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' || c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int page_new_form_store(Owned<TempFormStore>&) { return 0; }
int page_remove_pending_form(TempFormStore&, const char*) { return 0; }
int page_save_pending_form(TempFormStore&, const FormInput&, const char*) { return 0; }
int page_load_pending_form(TempFormStore&, TemplateVars&, const std::vector<std::string>&, const char*) {
  return 0;
}

}  // namespace tlv
