/*
 * Finds the module a command or page name belongs to by the key at its start, and builds from that
 * module's row the title icon path, the administrator link and the module number.
 * chrome_module_info joins the smaller lookups into one call for the page, and
 * chrome_current_module_number feeds it the configured command. Colours, help address and charset
 * come from the loaded preferences, configuration and catalog, read anew at each call, with a
 * default when they are absent. Null outputs are refused where a function needs them and skipped
 * where they are optional.
 */
#include "page/module_table.h"

#include <array>
#include <cstring>

#include "cgi/escape.h"
#include "cgi/response.h"
#include "page/startup.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/module_list.h"
#include "records/setting_values.h"
#include "records/user_preferences.h"
#include "store/data_file.h"
#include "page/widgets.h"

namespace tlv {

namespace {

// The search takes the first row whose key begins the name, so a new key must neither begin
// another key nor be begun by one. The size must match the rows: with fewer rows than 22 the last
// entries would have null keys, which starts_with cannot read.
constexpr std::array<ModuleTableEntry, 22> kModules{{
    {"sch", 1, "t_schedule.gif", "tlvn.exe", "schsetadmin"},
    {"plant", 3, "t_plant.gif", "tlvn.exe", "plantsetadmin"},
    {"addr", 4, "t_address.gif", "tlvmail.exe", "addrsetadmin"},
    {"memo", 5, "t_memo.gif", "tlvn.exe", "memosetadmin"},
    {"info", 6, "t_bord.gif", "tlvinfo.exe", "infosetadmin"},
    {"todo", 7, "t_working.gif", "tlvn.exe", "todosetadmin"},
    {"tcard", 8, "t_timecard.gif", "tlvinfo.exe", "tcardsetadmin"},
    {"flow", 9, "t_workflow.gif", "tlvinfo.exe", "flowsetadmin"},
    {"mail", 10, "t_mail.gif", "tlvmail.exe", "mailsetadmin"},
    {"circle", 11, "t_circle.gif", "tlvinfo.exe", "circlesetadmin"},
    {"forum", -1, "t_forum.gif", "tlvforum.exe", "forumsetadmin"},
    {"doc", -2, "t_doc.gif", "tlvdoc.exe", "docsetadmin"},
    {"koubai", -4, "t_koubai.gif", "tlvkoubai.exe", "koubaisetadmin"},
    {"prj", -5, "t_project.gif", "tlvproject.exe", "prjsetadmin"},
    {"pay", -6, "t_travel.gif", "tlvpay.exe", "paysetadmin"},
    {"stock", -7, "t_stock.gif", "tlvstock.exe", "stocksetadmin"},
    {"report", -8, "t_report.gif", "tlvreport.exe", "reportsetadmin"},
    {"agent", -9, "t_reminder.gif", "tlvagent.exe", "agentsetadmin"},
    {"memp", -10, "t_memopad.gif", "tlvmemp.exe", "mempsetadmin"},
    {"cab", -11, "t_cabinet.gif", "tlvcabinet.exe", "cabsetadmin"},
    {"uset", -12, "t_userlist.gif", "tlvn.exe", "usetsetadmin"},
    {"enq", -13, "t_enquete.gif", "tlvenquete.exe", "enqsetadmin"},
}};

// The whole name is compared, so "psetwlnkx" does not count and falls to the settings module.
bool is_web_link_setting_page(std::string_view name) { return name == "psetwlnk" || name == "psetcmdwlnk"; }


std::string catalog_text_or_empty(const char* key) {
  // A std::string must not be built from a null pointer, so a key missing from the catalog becomes
  // empty text.
  const char* text = msg_text(key);
  return text != nullptr ? text : "";
}

// The Name of the module list's entry, HTML-escaped; empty without one.
int escaped_module_name(int number, std::string& out) {
  // Cleared before the lookup, so a module without an entry gives an empty name and not the
  // caller's old text.
  out.clear();
  ModuleEntry* entry = app_module_entry(number);
  if (entry == nullptr) return 0;
  return html_escape(&out, entry->name().c_str(), false) == 0 ? 0 : kNoMemory;
}

}  // namespace

const ModuleTableEntry* chrome_find_module(std::string_view name) {
  // The comparison minds case and needs the whole key: "schedule" finds "sch", while "Schedule",
  // "sc" and the empty name find nothing. The result points into the constant table, so it stays
  // valid and is not to be freed.
  for (const ModuleTableEntry& m : kModules) {
    if (name.starts_with(m.key)) return &m;
  }
  return nullptr;
}

int chrome_module_number(std::string_view name) {
  // The pointer decides, not the number, because many modules have negative numbers. For example
  // "mailsend" gives 10 and "forum" gives -1, while "helpindex" matches no key and becomes the
  // settings module.
  if (const ModuleTableEntry* m = chrome_find_module(name)) return m->number;
  return is_web_link_setting_page(name) ? kWebLinkSettingModule : kSettingsModule;
}

int chrome_module_info(const char* name, std::string* title_icon, std::string* main, std::string* light,
                       std::string* text, std::string* folder, std::string* help, std::string* escaped_name,
                       int* number) {
  // The name is checked before the lookups turn it into a string_view, which must not be made from
  // a null pointer.
  if (name == nullptr || title_icon == nullptr || help == nullptr) return kMissingArgument;
  return no_throw([&] {
    // The icon path needs the folder even when the caller does not ask for it, so it is fetched
    // into a local string and copied out if wanted.
    std::string colour_folder;
    chrome_module_colours(main, light, text, &colour_folder);
    if (folder != nullptr) *folder = colour_folder;
    const ModuleTableEntry* m = chrome_find_module(name);
    title_icon->clear();
    // With a colour folder F, "schedule" gives "sch/F/t_schedule.gif".
    if (m != nullptr) *title_icon = std::string(m->key) + "/" + colour_folder + "/" + m->title_icon;
    const int module = chrome_module_number(name);
    // From here a failure returns with the colours and the icon already written and the number not
    // yet set, so callers must not use the outputs after an error.
    if (int rc = chrome_help_url(nullptr, name, help); rc != 0) return rc;
    if (escaped_name != nullptr) {
      if (int rc = escaped_module_name(module, *escaped_name); rc != 0) return rc;
    }
    if (number != nullptr) *number = module;
    return 0;
  });
}

int chrome_current_module_number() {
  AppConfig* cfg = app_config();
  std::string icon, help;
  int number = 0;
  // Without a configuration the command is null, which chrome_module_info refuses, and the result
  // is 0. An empty command is a valid name that matches no key and gives the settings module
  // instead.
  const char* command = cfg != nullptr ? cfg->command.c_str() : nullptr;
  if (chrome_module_info(command, &icon, nullptr, nullptr, nullptr, nullptr, &help, nullptr, &number) != 0) return 0;
  return number;
}

void chrome_module_colours(std::string* main, std::string* light, std::string* text, std::string* folder,
                           std::string* extra_main, std::string* extra_light, std::string* extra_link,
                           std::string* extra_alert) {
  if (UserPreferences* prefs = app_personal_setting()) {
    prefs->menucolor().theme_colours(main, light, text, folder, extra_main, extra_light, extra_link, extra_alert);
    return;
  }
  // Without preferences a local theme in its reset state fills the outputs, so callers get usable
  // colours before any user is known.
  ColourThemeValue theme;
  theme.reset();
  theme.theme_colours(main, light, text, folder, extra_main, extra_light, extra_link, extra_alert);
}

int chrome_help_url(const char* /*module_name*/, const char* name, std::string* out) {
  // The name does not change the address, but a null one is still refused.
  if (name == nullptr || out == nullptr) return kMissingArgument;
  return no_throw([&] {
    AppConfig* cfg = app_config();
    *out = cfg != nullptr && !cfg->help_url.is_empty() ? cfg->help_url.c_str() : kDefaultManualUrl;
    return 0;
  });
}

int chrome_admin_link(const char* name, std::string* out) {
  if (name == nullptr || out == nullptr) return kMissingArgument;
  return no_throw([&] {
    // Cleared first, so a name outside the table returns 0 with an empty link.
    out->clear();
    const ModuleTableEntry* m = chrome_find_module(name);
    if (m == nullptr) return 0;
    std::string folder;
    chrome_module_colours(nullptr, nullptr, nullptr, &folder);
    const std::string label = catalog_text_or_empty("comfootadmin");
    // For "mailsend" this gives "tlvmail.exe?page=mailsetadmin". The label becomes the alt text of
    // the icon, or the bracketed link text when images are off.
    const std::string href = std::string(m->settings_program) + "?page=" + m->settings_page;
    *out = "<TABLE border=\"0\" width=\"100%\" cellpadding=\"3\" cellspacing=\"0\">\n<TR>\n<TD align=\"right\">";
    if (app_image_use()) {
      *out += "<A HREF=\"" + href + "\"><IMG src=\"/" + widget_image_dir() + "/common/" + folder +
              "/go_config.gif\" alt=\"" + label + "\" border=\"0\"></A>";
    } else {
      *out += "[<A HREF=\"" + href + "\">" + label + "</A>]";
    }
    *out += "</TD>\n</TR>\n</TABLE>\n";
    return 0;
  });
}

void html_print_meta_charset() {
  const char* charset = msg_text("comxmetacharset");
  // Null means that the key is absent. A key with empty text is used as it stands and prints an
  // empty charset.
  if (charset == nullptr) {
    const char* language = app_language();
    charset = language == nullptr || *language == '\0' ? "Shift_JIS" : "iso-8859-1";
  }
  cgi_printf("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=%s\">\n", charset);
}

}  // namespace tlv
