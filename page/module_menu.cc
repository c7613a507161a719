/*
 * Writes the portal's left menu and the administrator's settings selector as HTML. Both find the
 * current module by matching the start of the request's command against one table of keys, then
 * match that key against the modules in the configuration's list. The menu comes in an image form
 * and a text form, and its opening, entries and closing must use the same form, because tables and
 * cells opened by one step are closed by another. Each block is put together in a string and
 * written at its end, so a block that fails while being built writes nothing. The added modules
 * follow as a block of their own.
 */
#include "page/module_menu.h"

#include <array>
#include <string>

#include "cgi/escape.h"
#include "cgi/response.h"
#include "page/module_table.h"
#include "page/startup.h"
#include "page/widgets.h"
#include "records/added_module.h"
#include "records/app_config.h"
#include "records/module_ids.h"
#include "records/module_list.h"
#include "records/user_record.h"
#include "store/ascii_case.h"
#include "store/data_file.h"
#include "store/sjis.h"

namespace tlv {

namespace {

struct MenuKey {
  // The text that a command or top page of the module begins with. Each settings page in the table
  // begins with its own key too, so an open settings page marks the module it belongs to.
  const char* key;
  const char* settings_page;  // none: module menu only
};

// No key here begins another key, so at most one can match and the order does not matter. A new
// key that breaks this would make the order count. The size must equal the number of rows: with
// fewer rows, the rest would hold null keys that find_key hands to the comparison.
constexpr std::array<MenuKey, 24> kMenuKeys{{
    {"sch", "schsetadmin"},     {"memo", "memosetadmin"},     {"set", "setadmin"},
    {"plant", "plantsetadmin"}, {"addr", "addrsetadmin"},     {"info", "infosetadmin"},
    {"todo", "todosetadmin"},   {"tcard", "tcardsetadmin"},   {"flow", "flowsetadmin"},
    {"mail", "mailsetadmin"},   {"circle", "circlesetadmin"}, {"help", nullptr},
    {"forum", "forumsetadmin"}, {"doc", "docsetadmin"},       {"koubai", "koubaisetadmin"},
    {"prj", "prjsetadmin"},     {"pay", "paysetadmin"},       {"stock", "stocksetadmin"},
    {"report", "reportsetadmin"}, {"agent", "agentsetadmin"}, {"memp", "mempsetadmin"},
    {"cab", "cabsetadmin"},     {"uset", "usetsetadmin"},     {"enq", "enqsetadmin"},
}};


// Returns the first row whose key begins the text, so "schedule" gives the row of "sch". The
// result points into the constant table and stays valid; null means that no key fits.
const MenuKey* find_key(std::string_view text, bool settings_only) {
  for (const MenuKey& k : kMenuKeys) {
    if (settings_only && k.settings_page == nullptr) continue;
    if (ascii_starts_with_nocase(text, k.key)) return &k;
  }
  return nullptr;
}

// "/<image dir>/common/<file>"
std::string common_image(std::string_view file) { return "/" + widget_image_dir() + "/common/" + std::string(file); }

// A user id of zero means nobody is logged in, so a record alone is not enough.
bool is_administrator() {
  const UserRecord* user = app_current_user();
  return app_current_user_id() != 0 && user != nullptr && user->is_administrator();
}

// The look shared by a whole block: whether pictures are used, the two colours of the text form,
// and the folder that holds the coloured pictures. The helpers below build the rows of the text
// form, which is 110 pixels wide: a 5 pixel bar and a 105 pixel cell.
struct MenuLook {
  bool images = true;
  std::string main, light, folder;
  std::string spacer_row() const {
    return "<TR>\n<TD colspan=\"2\" width=\"110\"><IMG src=\"" + common_image("sp_s1.gif") +
           "\" width=\"110\" height=\"5\" border=\"0\"></TD>\n</TR>\n";
  }
  // The bar spans two rows, the thin line and the entry's text. The second of these rows must
  // therefore bring only one cell.
  std::string bar_cell() const {
    return "<TD rowspan=\"2\" width=\"5\" bgcolor=\"" + main + "\"><IMG src=\"" + common_image("sp_s1.gif") +
           "\" width=\"5\" height=\"1\" border=\"0\"></TD>\n";
  }
  std::string line_cell() const {
    return "<TD valign=\"top\" width=\"105\" height=\"2\" bgcolor=\"" + main + "\"><IMG src=\"" +
           common_image("line.gif") + "\" width=\"105\" height=\"2\" border=\"0\"></TD>\n";
  }
  std::string title_table(const char* label_key) const {
    return "<TABLE border=\"0\" width=\"100%\" cellpadding=\"5\" cellspacing=\"0\" bgcolor=\"" + main +
           "\">\n<TR>\n<TD align=\"center\"><B><FONT color=\"#ffffff\">" + msg_text_or_empty(label_key) +
           "</FONT></B></TD>\n</TR>\n</TABLE>\n";
  }
};

MenuLook menu_look() {
  MenuLook look;
  look.images = app_image_use();
  // The third colour is not needed by either block, so no place is given for it.
  chrome_module_colours(&look.main, &look.light, nullptr, &look.folder);
  return look;
}

// Opens the menu and writes the TOP entry. The image form leaves a table, a row and a cell open,
// and the entries go into that single cell. The text form leaves only the table open, since each
// entry there brings its own rows. tpl_print_module_menu closes whichever was opened.
std::string menu_head(const MenuLook& look, bool top_current) {
  const char* open_bold = top_current ? "<B>" : "";
  const char* close_bold = top_current ? "</B>" : "";
  if (look.images) {
    // The marked picture lies in the colour folder, the plain one directly under common.
    const std::string top = top_current ? look.folder + "/menu_top_on.gif" : std::string("menu_top.gif");
    return "<IMG src=\"/" + widget_image_dir() + "/common/" + look.folder + "/p_menu.gif\" width=\"110\" height=\"18\" "
           "border=\"0\" alt=\"" + msg_text_or_empty("comxmenu") + "\"><BR>\n"
           "<TABLE border=\"0\" width=\"110\" cellpadding=\"0\" cellspacing=\"0\">\n  <TR>\n"
           "    <TD width=\"109\" valign=\"top\">\n    <A href=\"" + std::string(kPortalProgram) +
           "?\"><IMG src=\"" + common_image(top) + "\" width=\"110\" height=\"27\" border=\"0\" alt=\"TOP\"></A><BR>\n";
  }
  // The text form shows the current entry by its light background together with bold type.
  const std::string mark = top_current ? " bgcolor=\"" + look.light + "\"" : std::string();
  return look.title_table("comxmenu") + "<TABLE border=\"0\" width=\"110\" cellpadding=\"0\" cellspacing=\"0\">\n<TR>\n" +
         look.bar_cell() + "<TD valign=\"top\" width=\"105\" height=\"2\" bgcolor=\"" + look.main + "\"><IMG src=\"" +
         common_image("sp_s1.gif") + "\" width=\"5\" height=\"1\" border=\"0\"></TD>\n</TR>\n<TR>\n<TD" + mark +
         ">\n<TABLE border=\"0\" width=\"100%\" cellpadding=\"3\" cellspacing=\"0\">\n<TR>\n<TD><A href=\"" +
         kPortalProgram + "?\">" + open_bold + "TOP" + close_bold + "</A></TD>\n</TR>\n</TABLE>\n</TD>\n</TR>\n";
}

// An entry without a top page has nothing to link to and is left out. One that is off is still
// shown to an administrator when its top page begins with "set" or "uset", so the settings stay
// within reach. Mail also needs the mail function to be enabled.
bool offered(const ModuleEntry& entry, bool admin) {
  const std::string_view top = entry.toppage().c_str();
  if (top.empty()) return false;
  if (entry.is_off() && !(admin && (top.rfind("set", 0) == 0 || top.rfind("uset", 0) == 0))) return false;
  return entry.id() != kMailModule || app_mail_enabled();
}

std::string menu_entry(const ModuleEntry& entry, const MenuLook& look, bool current, const std::string& log) {
  const std::string top = entry.toppage().c_str();
  // The window is named after the top page, so clicking the same entry again reuses its window.
  const std::string target = field_text_is_1(entry.target()) ? " target=\"" + html_escaped(top) + "\"" : std::string();
  const std::string name = html_escaped(entry.name().c_str());
  std::string html;
  if (!look.images) {
    html += look.spacer_row() + "<TR>\n" + look.bar_cell() + look.line_cell() + "</TR>\n<TR>\n<TD" +
            (current ? " bgcolor=\"" + look.light + "\"" : std::string()) +
            ">\n<TABLE border=\"0\" width=\"100%\" cellpadding=\"3\" cellspacing=\"0\">\n<TR>\n<TD>";
  }
  if (top.rfind("help", 0) == 0) {
    AppConfig* cfg = app_config();
    // The configured help address comes first and the entry's own program name is the fallback.
    // Neither gets a page parameter or the log suffix.
    const std::string help = cfg != nullptr && !cfg->help_url.is_empty() ? cfg->help_url.c_str() : entry.cginame().c_str();
    html += "<A href=\"" + html_escaped(help) + "\"" + target + ">";
  } else {
    html += "<A href=\"" + html_escaped(module_program_name(entry)) + ".exe?page=" + html_escaped(top) + log + "\"" + target + ">";
  }
  if (!look.images) {
    html += (current ? "<B>" + name + "</B>" : name) + "</A></TD>\n</TR>\n</TABLE>\n</TD>\n</TR>\n";
  } else {
    // The current entry uses a second picture named after the first: "a.gif" becomes "a_on.gif" in
    // the colour folder.
    const std::string image = current ? "/" + widget_image_dir() + "/common/" + look.folder + "/" +
                                            path_strip_extension(entry.image().c_str()) + "_on.gif"
                                      : common_image(entry.image().c_str());
    html += "<IMG src=\"" + html_escaped(image) + "\" width=\"110\" height=\"27\" border=\"0\" alt=\"" + name + "\"></A><BR>\n";
  }
  return html;
}

}  // namespace

// The view refers to a literal in the key table, so it may outlive the command it was found from.
// "schedule" gives "sch", while "convv42convert" gives an empty view.
std::string_view module_menu_current_key(std::string_view command, bool settings_only) {
  const MenuKey* key = find_key(command, settings_only);
  return key != nullptr ? std::string_view(key->key) : std::string_view();
}

TemplateCallback ModuleMenu::menu_callback(int* pending_error) {
  // The callback holds only the addresses of this menu and of the error place, so both must live
  // until the template has been rendered.
  return [this, pending_error] { return tpl_print_module_menu(*this, pending_error); };
}

int tpl_print_module_menu(ModuleMenu& menu, int* pending_error) {
  if (pending_error == nullptr) return kMissingArgument;
  // The full-width layout has no left menu, which is a success and not an error.
  if (app_full_width_layout()) return 0;
  const int rc = no_throw([&] {
    AppConfig* cfg = app_config();
    const bool admin = is_administrator();
    const std::string log = cfg != nullptr && cfg->log_on ? "&log=on" : "";
    const MenuLook look = menu_look();
    const ModuleGroupList* list = cfg != nullptr ? cfg->module_list.get() : nullptr;
    const std::string_view key = cfg != nullptr ? module_menu_current_key(cfg->command.c_str(), false) : "";
    // TOP is marked when the command fits no key or when there is no module list. If a key fits
    // but no entry shown belongs to it, nothing is marked.
    std::string html = menu_head(look, key.empty() || list == nullptr);
    for (int i = 0; list != nullptr && i < list->count(); ++i) {
      const auto* entry = dynamic_cast<const ModuleEntry*>(list->item(i));
      if (entry == nullptr || !offered(*entry, admin)) continue;
      // The entry is compared with the key, not with the command: for the command "schsetadmin"
      // the key is "sch", and an entry with the top page "schedule" is marked.
      const bool current = !key.empty() && ascii_starts_with_nocase(entry->toppage().c_str(), key);
      html += menu_entry(*entry, look, current, log);
    }
    // The image form still has its one cell open. The text form has finished its rows, so it
    // starts a last spacer row, and the row end written below serves both.
    html += look.images ? "    </TD>\n"
                        : "<TR>\n<TD colspan=\"2\" width=\"110\"><IMG src=\"" + common_image("sp_s1.gif") +
                              "\" width=\"110\" height=\"5\" border=\"0\"></TD>\n";
    html += "  </TR>\n</TABLE>\n";
    cgi_write(html);
    return 0;
  });
  if (rc != 0) return rc;
  bool open = true;
  if (int added = menu.print_added_menu(&open, true); added != 0) {
    *pending_error = added;
    return added;
  }
  // The flag is false only if the block wrote its head and so left a table open. With no added
  // module shown, a closing tag here would have no partner.
  if (!open) cgi_write("</TABLE>\n");
  return 0;
}

int ModuleMenu::print_added_menu(bool* open, bool line_break) {
  // The caller's value is overwritten, so each call begins with the head still to be written.
  if (open != nullptr) *open = true;
  return no_throw([&] {
    // Stands in for *open when the caller passes null; otherwise the head would be repeated for
    // each item.
    bool first_flag = true;
    const MenuLook look = menu_look();
    AddedModuleList list;
    // This has to be set before load, which is when the details are read.
    list.set_load_details(true);
    const int loaded = list.load();
    // kMissing means that no modules were added, and the empty list then simply writes no items.
    if (loaded != 0 && loaded != kMissing) return loaded;
    bool written = false;
    std::string html;
    for (int i = 0; i < list.count(); ++i) {
      const auto* item = dynamic_cast<const AddedModule*>(list.item(i));
      if (item == nullptr || item->is_off()) continue;
      // The head waits for the first item that is really shown, so a list whose items are all off
      // produces no empty box.
      const bool first = open != nullptr ? *open : first_flag;
      if (first) {
        if (line_break) html += "<BR>\n";
        if (!look.images) {
          html += look.title_table("comxdmnorgmenu") +
                  "<TABLE border=\"0\" width=\"110\" cellpadding=\"0\" cellspacing=\"0\">\n";
        } else {
          // The title picture has a table of its own that is closed at once; the second table is
          // the one that stays open for the items.
          html += "<TABLE border=\"0\" width=\"110\" cellpadding=\"0\" cellspacing=\"0\">\n<TR>\n<TD><IMG src=\"/" +
                  widget_image_dir() + "/common/" + look.folder +
                  "/p_original_menu.gif\" width=\"110\" height=\"18\" border=\"0\"></TD>\n</TR>\n</TABLE>\n"
                  "<TABLE border=\"0\" width=\"110\" cellpadding=\"3\" cellspacing=\"0\">\n";
        }
        if (open != nullptr) *open = false;
        first_flag = false;
      } else if (!look.images) {
        html += look.spacer_row();
      }
      // The number is the position in the list, counting items that are off: if the second of
      // three is off, the windows are newwin0 and newwin2. Each item gets its own window.
      const std::string target =
          field_text_is_1(item->target()) ? " target=\"newwin" + std::to_string(i) + "\"" : std::string();
      const std::string url = html_escaped(item->url().c_str());
      const std::string name = html_escaped(item->name().c_str());
      html += "<TR>\n";
      if (!look.images) {
        html += look.bar_cell() + look.line_cell() +
                "</TR>\n<TR>\n<TD>\n<TABLE border=\"0\" width=\"100%\" cellpadding=\"3\" cellspacing=\"0\">\n<TR>\n"
                "<TD><A href=\"" + url + "\"" + target + ">" + name + "</A></TD>\n</TR>\n</TABLE>\n</TD>\n";
      } else {
        html += "<TD width=\"18\" valign=\"top\" align=\"center\"><IMG src=\"";
        // An item with its own file shows it through a download link, and the others show the
        // default picture of the colour folder. The cells of 18 and 92 pixels make up the 110 of
        // the menu.
        if (!item->filename().is_empty()) {
          std::string id, icon, mime, link;
          item->icon_info(id, icon, mime);
          if (int rc = html_download_link("moduleadd", "", id, "", icon, item->filename().c_str(), mime, &link);
              rc != 0) {
            // Leaving here drops the whole block, since nothing has been written yet. *open may
            // already be false, so a caller must look at the result before it closes the table.
            return rc;
          }
          html += html_escaped(link);
        } else {
          html += "/" + widget_image_dir() + "/common/" + look.folder + "/ic_defmenu.gif";
        }
        html += "\" width=\"14\" height=\"14\" border=\"0\"></TD>\n<TD width=\"92\" valign=\"top\"><A href=\"" + url +
                "\"" + target + "><FONT size=\"2\">" + name + "</FONT></A></TD>\n";
      }
      html += "</TR>\n";
      written = true;
    }
    // Spacers are otherwise written only between items, so the last item gets its own here, and an
    // empty list gets none.
    if (!look.images && written) html += look.spacer_row();
    cgi_write(html);
    return 0;
  });
}

int tpl_print_admin_select() {
  return no_throw([&] {
    std::string html;
    bool opera = false;
    // With scripts, choosing an option fills the hidden field with "change" and submits the form
    // at once. Without them the plain list waits for the form's own button. Opera is asked about
    // only in the first case.
    if (app_javascript_enabled()) {
      html += "<INPUT type=\"hidden\" name=\"h_changeadmin\"><SELECT name=\"hadminmenu\" "
              "onChange=\"this.form.h_changeadmin.value='change';this.form.submit()\" size=\"1\">\n";
      opera = http_is_opera();
    } else {
      html += "<SELECT name=\"hadminmenu\" size=\"1\">\n";
    }
    AppConfig* cfg = app_config();
    const ModuleGroupList* list = cfg != nullptr ? cfg->module_list.get() : nullptr;
    if (list != nullptr) {
      const std::string_view current = module_menu_current_key(cfg->command.c_str(), true);
      // A command that belongs to no module with a settings page selects the general settings.
      const std::string_view chosen = current.empty() ? std::string_view("set") : current;
      // Null covers an item of another type, an empty top page and a module without a settings
      // page such as help, so the loops below need only this one test.
      auto key_of = [](const ModuleEntry* e) -> const MenuKey* {
        if (e == nullptr || e->toppage().is_empty()) return nullptr;
        return find_key(e->toppage().c_str(), true);
      };
      // The value is a ready address, the program name followed by ".exe?cmd=schsetadmin" for the
      // key "sch". OPTION needs no end tag in HTML.
      auto option = [](const ModuleEntry& e, const MenuKey& k, bool selected) {
        return "<OPTION value=\"" + html_escaped(module_program_name(e)) + ".exe?cmd=" + k.settings_page + "\"" +
               (selected ? " selected" : "") + ">" + html_escaped(e.name().c_str()) + "\n";
      };
      bool written = false;
      for (int i = 0; i < list->count(); ++i) {
        const auto* entry = dynamic_cast<const ModuleEntry*>(list->item(i));
        const MenuKey* key = key_of(entry);
        if (key == nullptr) continue;
        const bool selected = chosen == key->key;
        if (opera) {
          // Opera shows the first option: the list opens with the chosen
          // module, then every entry in order without a mark.
          if (!written && !selected) {
            // Runs only for the first entry listed. With sch, memo, set and memo chosen, the list
            // becomes memo (marked), sch, memo, set. If the chosen module is already first,
            // nothing is repeated, and if it is not in the list, no option is marked.
            for (int j = i + 1; j < list->count(); ++j) {
              const auto* later = dynamic_cast<const ModuleEntry*>(list->item(j));
              const MenuKey* later_key = key_of(later);
              if (later_key != nullptr && ascii_starts_with_nocase(later->toppage().c_str(), chosen)) {
                html += option(*later, *later_key, true);
                written = true;
                break;
              }
            }
          }
          // Once an option has been written none may be marked again, or the repeated entry would
          // carry a second mark.
          html += option(*entry, *key, selected && !written);
          written = true;
        } else {
          html += option(*entry, *key, selected);
        }
      }
    }
    // Without a configuration or module list the SELECT is still written, only empty, so the form
    // keeps its field.
    html += "</SELECT>\n";
    cgi_write(html);
    return 0;
  });
}

}  // namespace tlv
