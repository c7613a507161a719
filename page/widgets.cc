/*
 * Builds small pieces of HTML and URLs that pages share: buttons, back and close controls,
 * download links, the web link panel and the script that opens the tag window. Calls either fill a
 * string of the caller or write straight to the page through cgi_write. Image buttons or plain
 * text ones are chosen by app_image_use(), and labels come from the message catalog by key. The
 * link panel loads the links and the user's setting, saves the current module into that setting,
 * and only then prints one pane per link. The tag window token is scrambled here, with the
 * matching reverse function next to it; both walk the same tables and must change together.
 */
#include "page/widgets.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <random>
#include <string>

#include "cgi/escape.h"
#include "cgi/form_input.h"
#include "cgi/response.h"
#include "page/attachment_html.h"
#include "page/module_table.h"
#include "page/startup.h"
#include "platform/platform.h"
#include "records/added_module.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/links.h"
#include "records/module_list.h"
#include "records/user_record.h"
#include "store/data_store.h"
#include "records/tag.h"
#include "store/dates.h"
#include "store/data_file.h"
#include "store/field_value.h"
#include "store/sjis.h"
#include "store/url_coding.h"

namespace tlv {

namespace {

constexpr std::size_t kLabelMax = 1023;  // prefix and label of a printed button

// "/<image dir>/<sub-directory>/<file>"
std::string image_src(std::string_view subdir, std::string_view file) {
  // With an image directory "img", an empty subdir and "b_back.gif" this gives
  // "/img/common/b_back.gif".
  std::string src = "/" + widget_image_dir() + "/";
  src += subdir.empty() ? std::string_view("common") : subdir;
  src += "/";
  src += file;
  return src;
}

std::string portal_url() { return std::string(kPortalProgram) + "?"; }

// The URL of module n's top page; the portal for a module the list lacks.
std::string module_url(int module) {
  const ModuleEntry* entry = app_module_entry(module);
  if (entry == nullptr) return portal_url();
  std::string url = module_program_name(*entry);
  url += ".exe?cmd=";
  url += entry->toppage().c_str();
  AppConfig* cfg = app_config();
  // The setting is optional here: without a configuration the URL simply goes out without the log
  // parameter.
  if (cfg != nullptr && cfg->log_on) url += "&log=on";
  return url;
}

// The whole URL must match byte for byte. A list that fails to load yields 0 and so counts as no
// match, which makes the caller fall back to the portal.
bool is_added_module_url(std::string_view url) {
  return no_throw([&] {
           AddedModuleList list;
           list.set_load_details(true);
           if (list.load() != 0) return 0;
           for (int i = 0; i < list.count(); ++i) {
             // Entries of another type give null in the cast and are passed over, as are modules
             // that are switched off.
             const auto* item = dynamic_cast<const AddedModule*>(list.item(i));
             if (item != nullptr && !item->is_off() && url == item->url().c_str()) return 1;
           }
           return 0;
         }) == 1;
}

// Overwrites the first byte of the name with NUL but leaves the entry in place, because names and
// values are parallel and share their indexes. Erasing only the name would shift every later pair.
void blank_field_name(FormInput* form, std::string_view name) {
  if (form == nullptr) return;
  const int i = cgi_find_field(name, *form);
  if (i >= 0 && !form->names[static_cast<std::size_t>(i)].empty()) form->names[static_cast<std::size_t>(i)][0] = '\0';
}

// What both button calls pass on; only where the label comes from differs.
struct Button {
  // The views only borrow their text, so the strings behind them must outlive the call to
  // button_html.
  std::string_view name;
  std::string_view label;
  std::string_view image;
  std::string_view subdir;
  bool pad = false;  // a blank each side of the label
  std::string_view extra;
};

// The label serves as the alt text of an image button or as the value of a submit button. The
// extra text goes in unchanged just before the closing bracket, so it has to bring its own leading
// blank.
std::string button_html(const Button& b) {
  const std::string shown = b.pad ? " " + std::string(b.label) + " " : std::string(b.label);
  std::string out = "<INPUT name=\"" + std::string(b.name) + "\" ";
  if (app_image_use()) {
    out += "type=\"image\" alt=\"" + shown + "\" src=\"" + image_src(b.subdir, b.image) + "\" border=\"0\"";
  } else {
    out += "type=\"submit\" value=\"" + shown + "\"";
  }
  out += b.extra;
  out += ">";
  return out;
}

}  // namespace

// Never returns null, so callers can build a std::string from the result directly; doing that from
// a null pointer is undefined.
const char* msg_text_or_empty(const char* key) {
  const char* text = key != nullptr ? msg_text(key) : nullptr;
  return text != nullptr ? text : "";
}

std::string widget_image_dir() {
  const char* dir = app_image_dir();
  return dir != nullptr ? dir : "";
}

// Gives the name without extension or parameters; module_url appends ".exe?cmd=" to it.
std::string module_program_name(const ModuleEntry& entry) {
  return entry.cginame().is_empty() ? std::string(kPortalProgramName) : std::string(entry.cginame().c_str());
}

// Handles two kinds of choice. A module number other than help only adds that module's URL to the
// form as "lc" and returns what params_append reports, without a redirect. The help module and any
// text that is not a number write a redirect at once and return 0.
int html_return_link(FormInput* form, std::string_view value) {
  std::string number(value);
  if (str_is_integer(number)) {
    const int module = int_reading(number.c_str());
    if (module != kHelpModule) {
      const std::string url = module == 0 ? portal_url() : module_url(module);
      // Module 0 stands for the portal. Without a form there is nowhere to put the URL, and the
      // call does nothing and returns 0.
      return form != nullptr ? params_append("lc", url, form, false) : 0;
    }
    const ModuleEntry* help = app_module_entry(kHelpModule);
    http_print_redirect(help != nullptr ? std::string_view(help->cginame().c_str()) : portal_url());
  } else {
    // The choice arrives with the request: another site is followed only
    // when the administrator added it as a module.
    const bool safe = http_is_safe_redirect_target(value) || is_added_module_url(value);
    // The temporary portal string lives until the end of this full expression, so the view stays
    // valid during the call but must not be kept in a variable.
    http_print_redirect(safe ? value : std::string_view(portal_url()));
  }
  // Reached only after a redirect. The numeric branch has already returned, so the "lc" it
  // appended keeps its name.
  blank_field_name(form, "lc");
  blank_field_name(form, "lcs");
  return 0;
}

// Cuts one parameter out of a field's value and returns how many bytes follow the cut. Removing b
// from "a=1&b=2&c=3" leaves "a=1&c=3" and returns 4, the length of "&c=3". A result of 0 means
// that the parameter was absent or stood last.
int str_remove_query_param(FormInput& form, std::string_view field, std::string_view param) {
  const int i = cgi_find_field(field, form);
  if (i < 0) return kNoSuchField;
  std::string& value = form.values[static_cast<std::size_t>(i)];
  const std::string needle = std::string(param) + "=";
  std::size_t start = value.find(needle);
  if (start == std::string::npos) return 0;
  std::size_t end = value.find('&', start);
  if (end == std::string::npos) end = value.size();
  // Takes the separator in front along with the parameter; otherwise the example would end up as
  // "a=1&&c=3".
  if (start > 0 && value[start - 1] == '&') --start;
  const int rest = static_cast<int>(value.size() - end);
  value.erase(start, end - start);
  return rest;
}

// Joins head and tail, shortens only the head when the two exceed the limit, and escapes the
// result. The limit counts bytes before escaping, and zero or less means no limit. Neither head
// nor tail may point into out, which is cleared first.
void html_truncate_escaped(std::string& out, std::string_view head, std::string_view tail, int limit) {
  out.clear();
  try {
    std::string text(head);
    const std::size_t whole = head.size() + tail.size();
    if (limit > 0 && static_cast<std::size_t>(limit) < whole) {
      // Calculated in signed numbers because a tail as long as the limit would push an unsigned
      // result below zero. With limit 16 and an empty tail the head is cut to 15 before ".." is
      // added; a negative result becomes 0.
      const long keep = static_cast<long>(limit) - static_cast<long>(tail.size()) - 1;
      sjis_truncate(text, keep > 0 ? static_cast<std::size_t>(keep) : 0);
      text += "..";
    }
    text += tail;
    // Escaping comes after the cut, so that an entity such as &lt; cannot be split in the middle.
    html_escape(&out, text, false);
  } catch (const std::bad_alloc&) {
    // When memory runs out the caller gets an empty string, not a half-built one.
    out.clear();
  }
}

void html_format_button(std::string& out, std::string_view name, const char* label_key,
                        std::string_view image, std::string_view subdir, bool pad,
                        std::string_view extra) {
  // Unlike html_print_button this takes no prefix and does not shorten the label.
  out = button_html({.name = name, .label = msg_text_or_empty(label_key), .image = image, .subdir = subdir,
                     .pad = pad, .extra = extra});
}

void html_print_button(std::string_view name, const char* label_key, std::string_view image,
                       std::string_view subdir, std::string_view prefix, bool pad,
                       std::string_view extra) {
  std::string label(prefix);
  label += msg_text_or_empty(label_key);
  // The cut comes before button_html adds the padding, so a padded label can reach 1025 bytes.
  sjis_truncate(label, kLabelMax);
  cgi_write(button_html({.name = name, .label = label, .image = image, .subdir = subdir, .pad = pad,
                         .extra = extra}));
}

// Makes a control that submits the form under the given name, and returns the length of the markup
// in bytes.
int html_submit_link(std::string_view name, std::string_view image, const char* label_key, std::string& out) {
  const std::string label = msg_text_or_empty(label_key);
  const std::string n(name);
  if (app_image_use()) {
    out = "<INPUT type=\"image\" name=\"" + n + "\" src=\"" + image_src("", image) + "\" border=\"0\" alt=\"" +
          label + "\">";
  } else {
    const char* script = app_submit_script();
    // The hidden field has no value until the link is clicked; the script then sets it to 1 and
    // submits. It addresses the first form of the document, so the field must be printed inside
    // that one, and the name must be usable as a JavaScript property. The configured script runs
    // between the two steps and has to end its own last statement.
    out = "<INPUT type=\"hidden\" name=\"" + n + "\">[<A href=\"javascript:document.forms[0]." + n +
          ".value='1';" + (script != nullptr ? script : "") + "document.forms[0].submit();\">" + label + "</A>]";
  }
  return static_cast<int>(out.size());
}

// Fills first with a compact link and, if the caller asks for it, second with an OK or close
// button for the same action. The pad flag affects only the label of second.
void html_window_buttons(std::string& first, std::string* second, bool close, bool pad) {
  struct ButtonSet {
    const char* link;
    const char* image;
    int width;
    int height;
    const char* text_key;
    const char* label_key;
  };
  static constexpr ButtonSet kBack{"javascript:history.back();", "b_back.gif", 78, 17, "comxback", "comxbtnok"};
  static constexpr ButtonSet kClose{"javascript:window.close();", "b_windowclose.gif", 60, 20, "comwindowclose",
                                    "comwindowclose"};
  const ButtonSet& set = close ? kClose : kBack;
  // Both actions are javascript: links, so without JavaScript first stays empty. For the back case
  // second carries a text notice instead; for the close case it is empty too.
  if (!app_javascript_enabled()) {
    first.clear();
    if (second != nullptr) {
      *second = close ? std::string()
                      : "<FONT size=\"2\" color=\"#4477cc\">" + std::string(msg_text_or_empty("comxbacknojava")) +
                            "</FONT>";
    }
    return;
  }
  const bool images = app_image_use();
  const std::string text = msg_text_or_empty(set.text_key);
  if (images) {
    first = "<A href=\"" + std::string(set.link) + "\"><IMG src=\"" + image_src("", set.image) + "\" width=\"" +
            std::to_string(set.width) + "\" height=\"" + std::to_string(set.height) + "\" border=\"0\" alt=\"" +
            text + "\"></A>";
  } else {
    first = "[<A href=\"" + std::string(set.link) + "\">" + text + "</A>]";
  }
  if (second == nullptr) return;
  std::string label = msg_text_or_empty(set.label_key);
  if (pad) label = " " + label + " ";
  if (images) {
    *second = "<A href=\"" + std::string(set.link) + "\"><IMG src=\"" + image_src("", "s_ok.gif") +
              "\" border=\"0\" alt=\"" + label + "\"></A>";
  } else {
    *second = "<INPUT type=\"button\" value=\"" + label + "\" onClick=\"javascript:location.href='" +
              std::string(set.link) + "'\">";
  }
}

// Puts together the file server URL, with the shown name in the path and again as realname. The
// text goes to out, or to the page when out is null.
int html_download_link(std::string_view item1, std::string_view item2, std::string_view id1,
                       std::string_view id2, std::string_view file_name, std::string_view shown_name,
                       std::string_view mime_type, std::string* out) {
  std::string url;
  int rc = no_throw([&] {
    std::string encoded;
    attach_encode_name(shown_name, encoded, kLinkNameSize);
    url = std::string(kFileServerProgram) + "/" + encoded + "?cmd=referdownload";
    const std::array<std::pair<const char*, std::string_view>, 4> pairs{
        {{"item1", item1}, {"item2", item2}, {"id1", id1}, {"id2", id2}}};
    for (const auto& [key, text] : pairs) {
      // Empty items are left out entirely: with only item1 "a" and id1 "7" the URL continues
      // "&item1=a&id1=7".
      if (!text.empty()) url += "&" + std::string(key) + "=" + std::string(text);
    }
    const auto name = cgi_url_encode(shown_name);
    const auto type = cgi_url_encode(mime_type);
    // The stored name is URL-encoded as well, so that no byte of it can end
    // the parameter or the attribute.
    const auto stored = cgi_url_encode(file_name);
    if (!name || !type || !stored) return kNoMemory;
    url += "&filename=" + *stored + "&mimetype=" + *type + "&realname=" + *name;
    return 0;
  });
  // The URL is handed over even after a failure, when it may hold only its front part, so the
  // caller has to look at the return code.
  if (out != nullptr) {
    *out = url;
  } else {
    cgi_write(url);
  }
  return rc;
}

// --- The web link panel ----------------------------------------------------------

namespace {

// Used both for the anchor names and for the fragments that jump to them; the two must stay equal.
constexpr char kAnchorPrefix[] = "wlnkjp";

struct PanelLook {
  std::string main, light, text, folder;
  std::string icon(std::string_view file) const { return "/" + widget_image_dir() + "/common/" + folder + "/" + std::string(file); }
  std::string spacer() const { return "/" + widget_image_dir() + "/common/sp_s1.gif"; }
};

std::string attribute(std::string_view text) { return html_escaped(text); }

// Escapes the href itself, so callers pass the plain URL. One escaped beforehand would be escaped
// twice.
std::string icon_cell(const PanelLook& look, const std::string& href, std::string_view icon, const char* alt_key) {
  return "<TD width=\"15\"><A href=\"" + attribute(href) + "\"><IMG src=\"" + look.icon(icon) +
         "\" width=\"15\" height=\"15\" border=\"0\" alt=\"" + msg_text_or_empty(alt_key) + "\"></A></TD>\n";
}

// Where a link's pane is shown: the page it returns to (none in the sub
// window), the panel's width, its place in the list and the module around it.
struct PanePlace {
  const char* page_url;
  bool wide;
  bool open;
  bool first;
  int module;
};

// One link's pane: its name bar with the icons, and its page when open.
std::string link_pane(const WebLinkItem& link, const PanelLook& look, const PanePlace& at) {
  // A null page URL is what marks the sub window; icons, name length, toggle and page source below
  // all depend on it.
  const bool sub_window = at.page_url == nullptr;
  const std::string id = std::to_string(link.id());
  const std::string anchor = "#" + std::string(kAnchorPrefix) + id;
  const std::string link_page = std::string(kPortalProgram) + "?page=psetwlnk&wlnkid=" + id;
  std::string name;
  if (sub_window) {
    // Names longer than 16 bytes are cut to 15 and get "..", while the main page shows them in
    // full.
    html_truncate_escaped(name, link.name().c_str(), "", 16);
  } else {
    name = html_escaped(link.name().c_str());
  }
  std::string html;
  if (!sub_window && !at.first) html += "<A name=\"" + std::string(kAnchorPrefix) + id + "\"></A>\n";
  html += "<TABLE border=\"0\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">\n<TR>\n";
  html += "<TD width=\"5\" bgcolor=\"" + look.main + "\"><IMG src=\"" + look.spacer() +
          "\" width=\"5\" height=\"1\" border=\"0\"></TD>\n";
  html += "<TD bgcolor=\"" + look.light + "\">\n<TABLE border=\"0\" width=\"100%\" cellpadding=\"2\" cellspacing=\"0\">\n<TR>\n";
  html += "<TD><B><FONT color=\"" + look.text + "\">" + name + "</FONT></B></TD>\n";
  // The narrow sub window offers a left arrow, except within the link setting module, and the wide
  // main page a right one. For link 7 the first ends in "&s_subwinlinkdisp=#wlnkjp7", the second
  // in "&s_subwinlinkdisp7=#wlnkjp7".
  if (sub_window && !at.wide && at.module != kWebLinkSettingModule) {
    html += icon_cell(look, link_page + "&s_subwinlinkdisp=" + anchor, "s_wlinkleft.gif", "comxwlinkleft");
  } else if (!sub_window && at.wide) {
    html += icon_cell(look, link_page + "&s_subwinlinkdisp" + id + "=" + anchor, "s_wlinkright.gif", "comxwlinkwright");
  }
  const char* toggle = at.open ? "s_wlinkup.gif" : "s_wlinkdown.gif";
  const char* toggle_key = at.open ? "comxwlinkup" : "comxwlinkdown";
  if (sub_window) {
    // In the sub window the toggle is an image input, so it works only inside a form. The choice
    // is in its name: link 7 sends s_subwinlinkdisp7 to open and s_subwinlinkdisp0 to close.
    html += "<TD width=\"15\"><INPUT type=\"image\" name=\"s_subwinlinkdisp" + (at.open ? std::string("0") : id) +
            "\" src=\"" + look.icon(toggle) + "\" border=\"0\" alt=\"" + msg_text_or_empty(toggle_key) + "\"></TD>\n";
  } else {
    // The page URL must already contain its "?", since parameters are added with "&". Opening
    // jumps to the pane's anchor, closing does not.
    const std::string back = std::string(at.page_url) + "&wlnkid=" + id + (at.open ? "&close=" : anchor);
    html += icon_cell(look, back, toggle, toggle_key);
  }
  if (sub_window) {
    html += icon_cell(look, link_page + "&s_subwinhide=" + anchor, "s_wlinkopen.gif", "comxwlinkopen");
  }
  html += "</TR>\n</TABLE>\n</TD>\n</TR>\n";
  html += "<TR>\n<TD colspan=\"2\" height=\"2\" bgcolor=\"" + look.main + "\"><IMG src=\"" + look.spacer() +
          "\" width=\"1\" height=\"2\" border=\"0\"></TD>\n</TR>\n";
  if (at.open) {
    // The main page prefers urlopen and falls back to url when that is empty; the sub window uses
    // url in every case. The pointer belongs to link and is used before link goes away.
    const char* source = !sub_window && !link.urlopen().is_empty() ? link.urlopen().c_str() : link.url().c_str();
    const int height = sub_window ? 500 : link.winh().as_int();
    html += "<TR>\n<TD colspan=\"2\"><IFRAME width=\"100%\" height=\"" + std::to_string(height) +
            "\" name=\"frame\" src=\"" + attribute(source) +
            "\" scrolling=\"YES\" frameborder=\"1\"></IFRAME></TD>\n</TR>\n";
  }
  html += "<TR>\n<TD colspan=\"2\" height=\"1\" bgcolor=\"#cccccc\"><IMG src=\"" + look.spacer() +
          "\" width=\"1\" height=\"1\" border=\"0\"></TD>\n</TR>\n";
  html += "<TR>\n<TD colspan=\"2\"><IMG src=\"" + look.spacer() + "\" width=\"1\" height=\"1\" border=\"0\"></TD>\n</TR>\n";
  html += "</TABLE>\n";
  return html;
}

}  // namespace

// Prints the panes of all links that are switched on. A missing user is an error, whereas a
// missing or empty link list prints nothing and returns 0.
int html_print_subwindow_links(const UserRecord* user, const char* page_url, bool wide) {
  if (user == nullptr) return kMissingArgument;
  return no_throw([&] {
    WebLinkList list;
    if (int rc = list.load(); rc != 0) return rc == kMissing ? 0 : rc;
    if (list.count() == 0) return 0;
    std::vector<int> ids;
    for (int i = 0; i < list.count(); ++i) {
      if (const DataObject* item = list.item(i)) ids.push_back(item->id());
    }
    if (ids.empty()) return 0;

    WebLinkSetting setting;
    if (int rc = setting.setting_set_user_id(std::to_string(user->id()).c_str()); rc != 0) return rc;
    const int loaded = setting.load();
    // A user without a saved setting is normal and continues with an empty one; other load errors
    // end the call.
    if (loaded != 0 && loaded != kMissing) return loaded;
    std::vector<int> open;
    if (page_url != nullptr) {
      for (int i = 0; i < setting.mopen().count(); ++i) {
        if (const DataObject* item = setting.mopen().item(i)) open.push_back(item->id());
      }
    } else {
      // The sub window has a single open link, the first in the list if none was stored, while a
      // main page may have several.
      open.push_back(setting.sopen().is_empty() ? ids.front() : setting.sopen().as_int());
    }
    // Without a saved setting the first link starts open. In the sub window its id may now be in
    // the list twice, which does not matter because the list is only searched.
    if (loaded == kMissing) open.push_back(ids.front());

    PanelLook look;
    chrome_module_colours(&look.main, &look.light, &look.text, &look.folder);
    const int module = chrome_current_module_number();
    // Records the module that shows the panel, but not when that is the setting page, so the
    // earlier value survives a visit there. Saving happens before any output, so a failed save
    // leaves nothing half printed.
    if (module != kWebLinkSettingModule) {
      if (int rc = setting.set_field("bpage", std::to_string(module).c_str()); rc != 0) return rc;
      const int saved = with_store(nullptr, [&](DataStore& store) { return store.save_single(setting); });
      if (saved != 0) return saved;
    }

    bool first = true;
    for (int id : ids) {
      WebLinkItem link;
      const int rc = link.load_by_id(id);
      // A link whose own record is missing is skipped; any other error stops here, with the
      // earlier panes already written.
      if (rc == kMissing) continue;
      if (rc != 0) return rc;
      if (link.is_off()) continue;
      const bool is_open = std::find(open.begin(), open.end(), id) != open.end();
      cgi_write(link_pane(link, look, {.page_url = page_url, .wide = wide, .open = is_open, .first = first,
                                       .module = module}));
      // Cleared only after a pane was printed, so links skipped above do not use up the first
      // position.
      first = false;
    }
    return 0;
  });
}

// --- The tag window token ------------------------------------------------------

namespace {

// Shift counts and offsets walked from a random place; the pairs that
// token_substitute exchanges. The tag window's program holds the same.
constexpr std::array<int, 8> kShifts{3, 7, 1, 5, 2, 6, 4, 8};
// Eight shifts against three offsets repeat only after 24 places. Their sums lie between 5 and 19,
// below the 36 characters of kPlainSet.
constexpr std::array<int, 3> kOffsets{11, 4, 9};
constexpr std::string_view kPlainSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // further characters
// The position of a character is its six-bit value, so the 64 characters must keep their order.
constexpr std::string_view kHeadSet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kFillerSet = "bcdfghjkmnpqrstvwxz";
// No character occurs in two pairs, which makes the exchange its own inverse: '0' becomes 'q', and
// 'q' becomes '0' again.
constexpr std::array<std::pair<char, char>, 7> kSubstitutions{
    {{'0', 'q'}, {'1', 'y'}, {'5', 'L'}, {'A', 'u'}, {'E', 'i'}, {'K', 'o'}, {'7', 'e'}}};

char token_substitute(char c) {
  for (const auto& [a, b] : kSubstitutions) {
    if (c == a) return b;
    if (c == b) return a;
  }
  return c;
}

// Place 3 gives 5 + 11 = 16.
int step_of(std::size_t place) {
  return kShifts[place % kShifts.size()] + kOffsets[place % kOffsets.size()];
}

}  // namespace

// Writes two head characters, an optional filler and then the shifted rest. Empty text and
// anything outside printable ASCII give nullopt. Small letters become capitals, so unscrambling
// returns the capital form.
std::optional<std::string> token_scramble(std::string_view plain) {
  if (plain.empty()) return std::nullopt;
  std::string text(plain);
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) return std::nullopt;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::minstd_rand random(static_cast<unsigned>(platform::now()));
  const std::size_t start = random() % kShifts.size();
  const bool filler = (random() & 1) != 0;
  const auto first = static_cast<unsigned char>(text[0]);
  // The first character's halves carry the starting place and the filler mark.
  std::string out;
  // The low three bits hold the upper half of the first character, which is enough because it is
  // below 0x7F; the next two hold the low bits of start. For '0' (0x30) and start 5 this is 3 + 8
  // = 11, or 'L', and the next line without filler gives 16, or 'Q'.
  out += kHeadSet[(first >> 4) | ((start & 3) << 3)];
  out += kHeadSet[(first & 0x0F) | (((start >> 2) & 1) << 4) | (filler ? 0x20 : 0)];
  if (filler) out += kFillerSet[random() % kFillerSet.size()];
  for (std::size_t i = 1; i < text.size(); ++i) {
    const std::size_t at = kPlainSet.find(text[i]);
    const std::size_t place = start + i;
    // Characters outside kPlainSet pass unshifted. With start 5, a '0' at index 1 has place 6 and
    // step 4 + 11 = 15, and becomes 'F'.
    out += at == std::string_view::npos
               ? text[i]
               : kPlainSet[(at + static_cast<std::size_t>(step_of(place))) % kPlainSet.size()];
  }
  // The exchange covers head and filler too and comes last, so "00" with start 5 and no filler
  // ends as "5QF". The reverse function has to undo it first.
  for (char& c : out) c = token_substitute(c);
  return out;
}

std::optional<std::string> token_unscramble(std::string_view token) {
  std::string in(token);
  for (char& c : in) c = token_substitute(c);
  if (in.size() < 2) return std::nullopt;
  const std::size_t a = kHeadSet.find(in[0]);
  const std::size_t b = kHeadSet.find(in[1]);
  if (a == std::string_view::npos || b == std::string_view::npos) return std::nullopt;
  const std::size_t start = ((a >> 3) & 3) | (((b >> 4) & 1) << 2);
  const bool filler = (b & 0x20) != 0;
  std::string out(1, static_cast<char>(((a & 7) << 4) | (b & 0x0F)));
  std::size_t pos = filler ? 3 : 2;
  // A token that announces a filler but has only two characters is refused.
  if (pos > in.size()) return std::nullopt;
  for (std::size_t i = 1; pos < in.size(); ++i, ++pos) {
    const std::size_t at = kPlainSet.find(in[pos]);
    const std::size_t place = start + i;
    const std::size_t n = kPlainSet.size();
    // Adding n before subtracting keeps the unsigned value from wrapping: 'F' with step 15 gives
    // (15 + 36 - 15) % 36 = 0, which is '0' again.
    out += at == std::string_view::npos
               ? in[pos]
               : kPlainSet[(at + n - static_cast<std::size_t>(step_of(place)) % n) % n];
  }
  return out;
}

int html_tag_window_token(std::string_view user_id, std::string& out, std::size_t size) {
  std::string today;
  date_today(today);
  char plain[32];
  // Nine digits of user id, four of year and two of month make 15 characters for ids of up to nine
  // digits, so the token has 16, or 17 with a filler. User 12 starts with "000000012".
  std::snprintf(plain, sizeof plain, "%09d%04d%02d", int_reading(std::string(user_id).c_str()),
                int_reading(today.substr(0, 4).c_str()), int_reading(today.substr(4, 2).c_str()));
  const auto token = token_scramble(plain);
  // The size includes room for a terminator, and zero is tested first because size - 1 would wrap.
  // On failure out stays unchanged.
  if (!token || size == 0 || token->size() > size - 1) return kTokenDoesNotFit;
  out = *token;
  return 0;
}

int html_print_tag_window_script(std::string_view user_id, bool enabled, int count) {
  if (!enabled) return 0;
  // A negative count asks for the user's tags to be counted here; otherwise the caller's number is
  // used and returned.
  if (count < 0) {
    TagList* tags = app_tag_list(std::string(user_id).c_str());
    if (tags == nullptr) return kNoMemory;
    count = tags->count();
  }
  std::string features = msg_text_or_empty("comxtagwinstyle");
  if (features.empty()) features = "width=300,height=450,resizable=yes,scrollbars=yes,top=0,left=0";
  std::string token;
  if (html_tag_window_token(user_id, token, 128) != 0) token.clear();
  const std::string url = std::string(kTagProgram) + "?page=taglist&tssid=" + token + "&tagtarget=1";
  std::string script = "<SCRIPT language=\"JavaScript\">\nself.name=\"" + std::string(kMainWindowName) +
                       "\";\nfunction XOpenTagWindow()\n{\n";
  // The function is defined even with no tags, only with an empty body, so that page code calling
  // it still finds it.
  if (count > 0) script += "    window.open('" + url + "', 'XTagList', '" + features + "');\n";
  script += "}\n</SCRIPT>\n";
  cgi_write(script);
  return count;
}

// Returns 1 once: the flag is set along with that answer, and later calls return 0 while it
// remains set.
int app_has_pending_tags(std::string_view user_id) {
  return no_throw([&] {
    TempTagRecord flag;
    if (flag.is_set()) return 0;
    const std::string id(user_id);
    TagList* tags = app_tag_list(id.c_str());
    if (tags == nullptr) return kNoMemory;
    // Leaves the flag unset when there are no tags, so that ones arriving later can still be
    // reported.
    if (tags->count() < 1) return 0;
    if (int rc = flag.set_flag(id.c_str()); rc != 0) return rc;
    return 1;
  });
}

}  // namespace tlv
