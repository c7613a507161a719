/*
 * Writes the top of a page as nested HTML tables: the names with an optional search box, the rows
 * of portal tabs, and an optional strip with the date, menu and user links.
 * chrome_print_header_band drives it from switches in the AppConfig and hands colours, widths and
 * the image switch to the local helpers, while the tab rows fetch their own. One table stays open
 * across function boundaries, so the order of calls, the number of tabs and show_today together
 * decide who closes it. The search and menu selectors both walk the configured module list, each
 * with its own rule for what a visitor is offered.
 */
#include "header/header_band.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cgi/escape.h"
#include "cgi/response.h"
#include "header/chrome_common.h"
#include "header/new_items.h"
#include "page/module_table.h"
#include "page/startup.h"
#include "page/widgets.h"
#include "records/added_module.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/group_record.h"
#include "records/links.h"
#include "records/module_ids.h"
#include "records/module_list.h"
#include "records/office_record.h"
#include "records/search_engine.h"
#include "records/user_record.h"
#include "store/dates.h"

namespace tlv {

namespace {

// Counts cells, including the fixed portal cell that opens row 0, so row 0 holds four tabs and
// later rows up to five. The literals 1 and 3 in the index arithmetic of chrome_print_tab_rows
// depend on this being 5 and must change with it.
constexpr int kTabsPerRow = 5;
// Limit for the formatted date before escaping; the escaped text that is printed may be longer.
constexpr int kDateTextMax = 128;
// Limit handed to html_truncate_escaped. The tab cells are nowrap, so a longer name would stretch
// its cell beyond the stated width.
constexpr std::size_t kTabNameMax = 22;

// HTML width attributes, held as text because they mix percentages and pixels. The pointers refer
// to string literals, so copies stay valid without any ownership.
struct Widths {
  const char* side;
  const char* inner;
  const char* today;
};

// In the fixed layout both side cells ask for 50%, which centres the 778-pixel middle. In the
// full-width layout the sides ask for 3% each and the inner table fills its cell.
Widths band_widths() {
  return app_full_width_layout() ? Widths{"3%", "100%", "90%"} : Widths{"50%", "778", "778"};
}

// Margin cell, written once on each side of the names so that the row has three columns. The 1 by
// 1 image gives the cell content, since older browsers leave the background of an empty cell
// unpainted.
void side_cell(const ChromeColours& c, const Widths& w) {
  cgi_printf("      <TD bgcolor=\"%s\" width=\"%s\"><IMG src=\"/%s/%s/%s\" width=\"1\" height=\"1\" "
             "border=\"0\"></TD>\n",
             c.main.c_str(), w.side, chrome_image_dir(), "common", "sp_s1.gif");
}

// lead is a TD tag left open, with its indentation, so that bgcolor and the closing bracket can be
// appended here. The image height sets the least height of the cell and thus of its row.
void spacer_cell(const char* lead, const std::string& colour, const char* height) {
  cgi_printf("%s bgcolor=\"%s\"><IMG src=\"/%s/%s/%s\" width=\"1\" height=\"%s\" border=\"0\"></TD>\n", lead,
             colour.c_str(), chrome_image_dir(), "common", "sp_s1.gif", height);
}

// A switched-off entry survives for an administrator alone, and then just for the two ids named
// here; a guest has a null user and is refused. The mail and toppage tests still apply after that
// exception, so an administrator gets no entry without a toppage either.
bool user_menu_entry_offered(const ModuleEntry& entry, int id) {
  if (entry.is_off()) {
    const UserRecord* user = app_current_user();
    if (user == nullptr || !user->is_administrator() || (id != kSettingsModule && id != kUserListModule)) return false;
  }
  if (id == kMailModule && !app_mail_enabled()) return false;
  return !entry.toppage().is_empty();
}

// Here the administrator's exception for switched-off entries goes by a toppage that starts with
// uset, not by id as in the menu. A switched-off entry with toppage usetother is therefore offered
// to an administrator in the search but not in the menu, unless its id is one the menu rule names.
bool search_entry_offered(const ModuleEntry& entry, int id) {
  if (entry.is_off()) {
    const UserRecord* user = app_current_user();
    if (user == nullptr || !user->is_administrator() || entry.toppage().compare_prefix("uset", 4) != 0) return false;
  }
  if (id == kMailModule && !app_mail_enabled()) return false;
  // Refused whether switched on or off: an administrator who passes the uset test above still does
  // not get kSettingsModule.
  if (id == kMemoModule || id == kTimecardModule || id == kHelpModule || id == kSettingsModule ||
      id == kEnqueteModule)
    return false;
  return !entry.toppage().is_empty();
}

// Without an office record or a user the texts stay empty, but the cell is still written, so the
// search box keeps its place in the row. The names are escaped here because cgi_printf receives
// them as plain %s arguments inside markup.
void print_names(const ChromeColours& c) {
  const OfficeRecord* office = app_office_record();
  const std::string office_name = office != nullptr ? html_escaped(const_cast<OfficeRecord*>(office)->name().c_str())
                                                    : std::string();
  std::string group, user_name;
  if (const UserRecord* user = app_current_user(); user != nullptr) {
    group = html_escaped(user->own_group().name().c_str());
    user_name = html_escaped(user->display_text());
  }
  cgi_printf("            <TD><B><FONT size=\"-1\" color=\"%s\">%s %s</FONT><FONT color=\"%s\"> %s</FONT></B></TD>\n",
             c.text.c_str(), office_name.c_str(), group.c_str(), c.text.c_str(), user_name.c_str());
}

// Adds one cell to the row that print_names began; the caller closes that row. The inputs have no
// form of their own and rely on the page's form around the band.
void print_search_box(const ChromeColours& c, bool images) {
  const char* dir = chrome_image_dir();
  cgi_write("            <TD align=\"right\" valign=\"middle\">\n"
            "            <TABLE border=\"0\" cellpadding=\"2\" cellspacing=\"0\">\n"
            "                <TR>\n");
  if (images) {
    cgi_printf("                  <TD valign=\"middle\"><IMG src=\"/%s/%s/%s/%s\" width=\"21\" height=\"19\" "
               "border=\"0\"></TD>\n",
               dir, "common", c.folder.c_str(), "ic_glass.gif");
  }
  cgi_printf("                  <TD nowrap><INPUT size=\"20\" type=\"text\" name=\"%s\" maxlength=\"127\">", "hsearch");
  chrome_print_search_module_select();
  cgi_write("</TD>\n");
  // A browser sends an image button as s_hsearch.x and s_hsearch.y, but a plain submit button as
  // s_hsearch with its label. Code that reads the form has to recognise both.
  if (images) {
    cgi_printf("                  <TD nowrap><INPUT type=\"image\" name=\"%s\" src=\"/%s/%s/%s\" alt=\"%s\" "
               "border=\"0\">",
               "s_hsearch", dir, "common", "s_search.gif", chrome_text("comxsearch"));
  } else {
    cgi_printf("                  <TD nowrap><INPUT type=\"submit\" name=\"%s\" value=\"%s\">", "s_hsearch",
               chrome_text("comxsearch"));
  }
  cgi_write("</TD>\n                </TR>\n            </TABLE>\n          </TD>\n");
}

// Puts the selector and its change button side by side, with an inner table to align them in image
// mode. The button is printed even when the selector submits itself on change, because without
// script it is what sends the choice.
void print_menu_cell(const ChromeColours& c, bool images) {
  const std::string button = c.folder + "/s_nmnchg.gif";
  cgi_write("<TD valign=\"top\" nowrap>\n");
  if (!images) {
    cgi_printf("<FONT color=\"#FFFFFF\"><B>%s</B></FONT> ", chrome_text("comxmenu"));
    chrome_print_menu_select();
    html_print_button("s_hmenuchg", "comxnmngo", button, "", "", false, "");
  } else {
    cgi_write("<TABLE cellspacing=\"0\" cellpadding=\"2\" border=\"0\">\n<TR>\n<TD nowrap valign=\"middle\" "
              "align=\"center\">");
    cgi_printf("<IMG src=\"/%s/%s/%s/%s\" width=\"46\" height=\"12\" border=\"0\" alt=\"%s\">\n", chrome_image_dir(),
               "common", c.folder.c_str(), "p_nmnchg.gif", chrome_text("comxmenu"));
    cgi_write("</TD>\n<TD nowrap align=\"center\">");
    chrome_print_menu_select();
    cgi_write("</TD>\n<TD nowrap align=\"center\">");
    html_print_button("s_hmenuchg", "comxnmngo", button, "", "", false, "");
    cgi_write("</TD>\n</TR>\n</TABLE>\n");
  }
  cgi_write("</TD>\n");
}

// Unlike the other captions, these two come from msg_text and are tested for null: a null text
// removes its link, and if both are null not even the cell is written.
void print_user_links(bool images) {
  const char* logout = msg_text("comxlogout");
  const char* settings = msg_text("comxsetprivate");
  if (logout == nullptr && settings == nullptr) return;
  const char* dir = chrome_image_dir();
  cgi_write("                  <TD align=\"right\" nowrap>");
  if (logout != nullptr) {
    const std::string label = html_escaped(logout);
    // Logout is a form input with images but a plain link carrying cmd=xlogout without them, so
    // the request arrives in two shapes. The settings link below is a link in both modes.
    if (images) {
      cgi_printf("<INPUT type=\"image\" src=\"/%s/%s/%s\" width=\"83\" height=\"19\" border=\"0\" alt=\"%s\" "
                 "name=\"%s\"> ",
                 dir, "common", "b_logout.gif", label.c_str(), "xlogout");
    } else {
      cgi_printf("<A href=\"%s?%s=%s\"><FONT color=\"FFFFFF\">[%s]</FONT></A> ", kPortalProgram, "cmd", "xlogout",
                 label.c_str());
    }
  }
  if (settings != nullptr) {
    const std::string label = html_escaped(settings);
    if (images) {
      cgi_printf("<A href=\"%s?%s=%s\"><IMG src=\"/%s/%s/%s\" width=\"74\" height=\"19\" border=\"0\" "
                 "alt=\"%s\"></A> ",
                 kPortalProgram, "page", "psetindex", dir, "common", "b_personalgen.gif", label.c_str());
    } else {
      cgi_printf("<A href=\"%s?%s=%s\"><FONT color=\"FFFFFF\">[%s]</FONT></A> ", kPortalProgram, "page", "psetindex",
                 label.c_str());
    }
  }
  cgi_write("</TD>\n");
}

// Continues a table that the caller or chrome_print_tab_rows has left open, and closes it at the
// end. Both modes build three columns, edge, content and edge, and both leave an inner row open at
// the point where the menu and links are added. date must already be escaped.
void print_today_strip(const ChromeColours& c, const Widths& w, bool images, const std::string& date) {
  const char* dir = chrome_image_dir();
  const AppConfig* cfg = app_config();
  cgi_write("    <TR>\n");
  if (!images) {
    spacer_cell("      <TD", c.light, "1");
    cgi_printf("      <TD width=\"%s\" valign=\"top\" bgcolor=\"%s\">\n", w.today, c.light.c_str());
    cgi_write("      <TABLE border=\"0\" width=\"100%\" cellpadding=\"8\" cellspacing=\"0\">\n          <TR>\n");
    cgi_printf("            <TD nowrap><FONT size=\"2\" color=\"#FFFFFF\"><B>%s%s</B></FONT></TD>\n",
               chrome_text("comxdmntoday"), date.c_str());
  } else {
    // The image mode first writes a thin full-width row, then starts a second row for the three
    // columns. Its content cell holds a table within a table, which is why this mode has more to
    // close further down than the plain one.
    cgi_printf("      <TD colspan=\"3\" bgcolor=\"%s\"><IMG src=\"/%s/%s/%s\" width=\"1\" height=\"5\" "
               "border=\"0\"></TD>\n    </TR>\n    <TR>\n",
               c.light.c_str(), dir, "common", "sp_s1.gif");
    cgi_write("      <TD valign=\"top\" bgcolor=\"#E1E1E1\">\n"
              "      <TABLE border=\"0\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">\n          <TR>\n");
    spacer_cell("            <TD", c.light, "18");
    cgi_write("          </TR>\n          <TR>\n");
    spacer_cell("            <TD", "#053248", "1");
    cgi_write("          </TR>\n      </TABLE>\n      </TD>\n");
    cgi_printf("      <TD width=\"%s\" valign=\"top\">\n", w.today);
    cgi_write("      <TABLE border=\"0\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">\n          <TR>\n");
    cgi_printf("            <TD rowspan=\"2\" valign=\"top\" bgcolor=\"#E1E1E1\"><IMG src=\"/%s/%s/%s/%s\" "
               "width=\"113\" height=\"19\" border=\"0\"></TD>\n",
               dir, "common", c.folder.c_str(), "p_today.gif");
    cgi_printf("            <TD bgcolor=\"#053248\" width=\"100%%\"><IMG src=\"/%s/%s/%s\" width=\"100%%\" "
               "height=\"1\" border=\"0\"></TD>\n          </TR>\n          <TR>\n",
               dir, "common", "sp_s1.gif");
    cgi_write("            <TD bgcolor=\"#E1E1E1\">\n"
              "            <TABLE border=\"0\" width=\"100%\" cellpadding=\"3\" cellspacing=\"0\">\n"
              "                <TR>\n");
    cgi_printf("                  <TD valign=\"middle\" nowrap><B><FONT size=\"2\" color=\"%s\">%s</FONT></B></TD>\n",
               c.main.c_str(), date.c_str());
  }
  // The content row is still open here, so both calls add cells to it. The menu selector appears
  // only in the full-width layout; the user links appear in either.
  if (cfg != nullptr && cfg->show_user_menu) {
    if (app_full_width_layout()) print_menu_cell(c, images);
    print_user_links(images);
  }
  cgi_write("                </TR>\n            </TABLE>\n            </TD>\n");
  // The shared closing above ended the innermost table. The plain mode needs just its right edge
  // now, while the image mode must first close the outer content table and then build an edge cell
  // that mirrors the left one.
  if (!images) {
    spacer_cell("      <TD", c.light, "1");
  } else {
    cgi_write("          </TR>\n      </TABLE>\n      </TD>\n      <TD valign=\"top\" bgcolor=\"#E1E1E1\">\n"
              "      <TABLE border=\"0\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">\n          <TR>\n");
    spacer_cell("            <TD", "#053248", "1");
    cgi_write("          </TR>\n      </TABLE>\n      </TD>\n");
  }
  cgi_write("    </TR>\n</TABLE>\n");
}

}  // namespace

// Without a configuration it writes nothing and reports success. A failure to get the colours is
// returned before the first write, so the caller never gets half a band.
int chrome_print_header_band() {
  const AppConfig* cfg = app_config();
  if (cfg == nullptr) return 0;
  ChromeColours c;
  if (int rc = chrome_current_colours(c); rc != 0) return rc;
  std::string now, date;
  date_now_stamp(now);
  msg_format_datetime("comxtimeymdwhm2", now.c_str(), date, kDateTextMax);
  // Escaped once here, since print_today_strip inserts the date as it stands in both of its modes.
  date = html_escaped(date);
  const Widths w = band_widths();
  const bool images = app_image_use();

  cgi_write("<TABLE border=\"0\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">\n    <TR>\n");
  side_cell(c, w);
  cgi_printf("      <TD bgcolor=\"%s\">\n", c.main.c_str());
  cgi_printf("      <TABLE border=\"0\" cellpadding=\"3\" cellspacing=\"0\" width=\"%s\">\n          <TR>\n", w.inner);
  print_names(c);
  if (cfg->show_search) print_search_box(c, images);
  cgi_write("          </TR>\n      </TABLE>\n      </TD>\n");
  side_cell(c, w);
  cgi_write("    </TR>\n");
  // The return value is not needed: without a tab list nothing is written and the table opened
  // above stays open, exactly as with an empty list. The test below treats the two cases alike.
  chrome_print_tab_rows();
  // Settles who closes the table. With show_today the strip does it; with tabs and no strip
  // chrome_print_tab_rows has already done it; with neither, it is done here. A second closing tag
  // or a missing one would upset the layout of the page below.
  const TabWindowList* tabs = app_tab_list();
  if (cfg->show_today) {
    print_today_strip(c, w, images, date);
  } else if (tabs == nullptr || tabs->count() == 0) {
    cgi_write("</TABLE>\n");
  }
  return 0;
}

// Expects an open table and, if there are tabs, replaces it with one of its own. Rows go out from
// the highest to row 0, so the row with the portal cell ends up next to the page body.
int chrome_print_tab_rows() {
  const TabWindowList* tabs = app_tab_list();
  if (tabs == nullptr) return kNoMemory;
  const int n = tabs->count();
  if (n == 0) return 0;
  cgi_write("</TABLE>\n<TABLE cellspacing=\"0\" cellpadding=\"0\" width=\"100%\" border=\"0\">\n");
  // Rounds up after adding one for the portal cell. Four tabs give (4+1+4)/5 = 1 row; five give
  // 10/5 = 2.
  const int rows = (n + 1 + kTabsPerRow - 1) / kTabsPerRow;
  // Row k starts at tab 5k-1 because row 0 takes only tabs 0 to 3. With ten tabs there are three
  // rows: k=2 prints index 9 alone, k=1 prints 4 to 8, and row 0 follows after the loop.
  for (int k = rows - 1; k >= 1; --k) {
    if (int rc = chrome_print_tab_row(kTabsPerRow * k - 1, std::min(kTabsPerRow * k + 3, n - 1), 0); rc != 0) {
      return rc;
    }
  }
  if (int rc = chrome_print_tab_row(0, std::min(3, n - 1), 0); rc != 0) return rc;
  cgi_write("</TABLE>\n");
  // The strip expects an open table to put its rows in, so one is opened for it just when it will
  // be printed.
  if (app_config() != nullptr && app_config()->show_today) {
    cgi_write("<TABLE cellspacing=\"0\" cellpadding=\"0\" width=\"100%\" border=\"0\">\n");
  }
  return 0;
}

// first and last are inclusive indexes into the tab list, not tab ids. A first of 0 also brings
// the portal cell. current_id has no effect on the output.
int chrome_print_tab_row(int first, int last, int /*current_id*/) {
  const TabWindowList* tabs = app_tab_list();
  if (tabs == nullptr) return kNoMemory;
  ChromeColours c;
  chrome_module_colours(&c.main, &c.light, &c.text, &c.folder);
  const char* dir = chrome_image_dir();
  const bool images = app_image_use();
  if (!images) {
    cgi_printf("    <TR>\n     <TD align=\"left\">\n      <TABLE cellspacing=\"0\" cellpadding=\"0\" bgcolor=\"%s\" "
               "border=\"0\">\n        <TR>\n          <TD>\n          <TABLE cellspacing=\"1\" cellpadding=\"5\" "
               "border=\"0\">\n            <TR>\n",
               c.light.c_str());
    // The portal cell is text without a link, in the light module colour with white letters; the
    // tabs after it are grey links.
    if (first == 0) {
      cgi_printf("           <TD align=\"center\" bgcolor=\"%s\" width=\"165\" nowrap><B><FONT "
                 "color=\"%s\">%s</FONT></B></TD>\n",
                 c.light.c_str(), "#FFFFFF", chrome_text("comxpeltoshort"));
    }
  } else {
    cgi_printf("    <TR>\n      <TD><IMG height=\"1\" src=\"/%s/%s/%s\" width=\"1\" border=\"0\"></TD>\n    </TR>\n"
               "    <TR>\n      <TD>\n      <TABLE cellspacing=\"0\" cellpadding=\"0\" border=\"0\">\n        <TR>\n"
               "          <TD><IMG height=\"1\" src=\"/%s/%s/%s\" width=\"1\" border=\"0\"></TD>\n",
               dir, "common", "sp_s1.gif", dir, "common", "sp_s1.gif");
    if (first == 0) {
      cgi_printf("           <TD><IMG src=\"/%s/%s/%s/%s\" width=\"6\" height=\"17\" border=\"0\"></TD>\n"
                 "           <TD bgcolor=\"%s\" width=\"155\" align=\"center\" nowrap><B><FONT size=\"2\" "
                 "color=\"%s\">%s</FONT></B></TD>\n"
                 "           <TD><IMG src=\"/%s/%s/%s/%s\" width=\"9\" height=\"17\" border=\"0\"></TD>\n",
                 dir, "common", c.folder.c_str(), "tab_f_1.gif", c.light.c_str(), "#FFFFFF",
                 chrome_text("comxpeltoshort"), dir, "common", c.folder.c_str(), "tab_f_2.gif");
    }
  }
  // The second bound protects against a last beyond the end of the list, as this function can also
  // be called directly.
  for (int i = first; i <= last && i < tabs->count(); ++i) {
    const auto* tab = dynamic_cast<const LinkItem*>(tabs->item(i));
    // An item of another type is skipped but keeps its index, so its row simply comes out shorter.
    if (tab == nullptr) continue;
    std::string name;
    html_truncate_escaped(name, tab->name().c_str(), "", static_cast<int>(kTabNameMax));
    if (!images) {
      cgi_printf("           <TD align=\"center\" bgcolor=\"%s\" width=\"165\" nowrap><A href=\"%s?%s=%s&%s=%d\" "
                 "target=\"_top\"><B><FONT color=\"%s\">%s</FONT></B></A></TD>\n",
                 "#e1e1e1", kPortalProgram, "page", "linkframe", "id", tab->id(), c.main.c_str(), name.c_str());
    } else {
      cgi_printf("           <TD><IMG src=\"/%s/%s/%s\" width=\"6\" height=\"17\" border=\"0\"></TD>\n"
                 "           <TD bgcolor=\"%s\" width=\"155\" align=\"center\" nowrap><A href=\"%s?%s=%s&%s=%d\" "
                 "target=\"_top\"><B><FONT size=\"2\" color=\"%s\">%s</FONT></B></A></TD>\n"
                 "           <TD><IMG src=\"/%s/%s/%s\" width=\"9\" height=\"17\" border=\"0\"></TD>\n",
                 dir, "common", "tab_d_1.gif", "#e1e1e1", kPortalProgram, "page", "linkframe", "id", tab->id(),
                 c.main.c_str(), name.c_str(), dir, "common", "tab_d_2.gif");
    }
  }
  if (!images) {
    cgi_write("            </TR>\n          </TABLE>\n          </TD>\n        </TR>\n      </TABLE>\n     </TD>\n"
              "    </TR>\n");
  } else {
    cgi_write("        </TR>\n      </TABLE>\n      </TD>\n    </TR>\n");
  }
  return 0;
}

// Order of the options: the preselected prompt, the search engines if there are any, a separator,
// the value 0 for all, then the modules. The prompt and the separator both carry an empty value,
// so choosing the separator submits the same as choosing nothing.
void chrome_print_search_module_select() {
  cgi_printf("<SELECT size=\"1\" name=\"%s\">\n", "hmodule");
  cgi_printf("                    <OPTION value=\"\" selected>%s</OPTION>\n", chrome_text("comxselect"));
  SearchEngineList engines;
  // If loading fails or finds no engines, the separator is dropped along with them and the list
  // goes on with the modules.
  if (engines.load() == 0 && engines.count() > 0) {
    for (int i = 0; i < engines.count(); ++i) {
      const SearchEngineEntry* e = engines.entry(i);
      if (e == nullptr) continue;
      cgi_printf("                    <OPTION value=\"%d\">%s</OPTION>\n", e->id(),
                 html_escaped(e->display_text()).c_str());
    }
    cgi_printf("                    <OPTION value=\"\">%s</OPTION>\n", chrome_text("comxsrchseparet"));
  }
  cgi_printf("                    <OPTION value=\"0\">%s</OPTION>\n", chrome_text("comxsearchall"));
  const AppConfig* cfg = app_config();
  if (cfg != nullptr && cfg->module_list) {
    for (int i = 0; i < cfg->module_list->count(); ++i) {
      const auto* entry = dynamic_cast<const ModuleEntry*>(cfg->module_list->item(i));
      if (entry == nullptr || !search_entry_offered(*entry, entry->id())) continue;
      cgi_printf("<OPTION value=\"%d\">%s\n", entry->id(), html_escaped(entry->name().c_str()).c_str());
    }
  }
  cgi_write("                  </SELECT>");
}

// Writes TOP, the modules the visitor may open, then the added modules. Option values are of two
// kinds, numbers for TOP and ordinary modules and URLs for help and added modules, so the receiver
// of hmenusel must tell them apart.
void chrome_print_menu_select() {
  const AppConfig* cfg = app_config();
  // Opera gets its special order only when script is on, that is, when the selector submits itself
  // on change.
  const bool opera = app_javascript_enabled() && http_is_opera();
  if (app_javascript_enabled()) {
    // A scripted submit() does not send the name of any button, so this hidden field, set to
    // change just before, is what tells the receiver that the menu was used.
    cgi_printf("<INPUT type=\"hidden\" name=\"%s\">", "h_hmenuchg");
    cgi_printf("<SELECT size=\"1\" name=\"%s\" onChange=\"this.form.%s.value='change';%s\">\n", "hmenusel",
               "h_hmenuchg", "this.form.submit()");
  } else {
    cgi_printf("<SELECT size=\"1\" name=\"%s\">\n", "hmenusel");
  }
  const int current = chrome_current_module_number();
  // True while TOP still has to be written in the Opera order. The first pass of the loop clears
  // it, or the line after the loop does when no entry is offered.
  bool top_held = false;
  if (current == kSettingsModule) {
    cgi_write("<OPTION value=\"0\" selected>TOP\n");
  } else if (!opera) {
    cgi_write("<OPTION value=\"0\">TOP\n");
  } else {
    top_held = true;
  }
  // Collected before anything is written, because the Opera order has to look ahead for the
  // current module. The pointers belong to cfg->module_list, which must not change while they are
  // in use.
  std::vector<const ModuleEntry*> offered;
  if (cfg != nullptr && cfg->module_list) {
    for (int i = 0; i < cfg->module_list->count(); ++i) {
      const auto* entry = dynamic_cast<const ModuleEntry*>(cfg->module_list->item(i));
      if (entry != nullptr && user_menu_entry_offered(*entry, entry->id())) offered.push_back(entry);
    }
  }
  auto write_entry = [&](const ModuleEntry& e, bool selected) {
    const std::string text = html_escaped(e.name().c_str());
    // A configured help_url replaces the module id as the value; the selected flag is then not
    // used.
    if (e.id() == kHelpModule && cfg != nullptr && !cfg->help_url.is_empty()) {
      cgi_printf("<OPTION value=\"%s\">%s\n", html_escaped(cfg->help_url.c_str()).c_str(), text.c_str());
    } else {
      cgi_printf(selected ? "<OPTION value=\"%d\" selected>%s\n" : "<OPTION value=\"%d\">%s\n", e.id(), text.c_str());
    }
  };
  bool current_written = false;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (top_held) {
      // Opera shows the first option: the current module goes first, then TOP.
      const auto found = std::find_if(offered.begin() + static_cast<long>(i), offered.end(),
                                      [&](const ModuleEntry* e) { return e->id() == current; });
      if (found != offered.end()) {
        write_entry(**found, true);
        current_written = true;
      } else {
        write_entry(*offered[i], false);
      }
      cgi_write("<OPTION value=\"0\">TOP\n");
      top_held = false;
      // With a match, offered[0] has not been written yet, so the pass goes on: for entries 10 and
      // 6 with 6 current, the values are 6, 0, 10, 6. Without a match, offered[0] went out before
      // TOP, giving 10, 0, 6, and writing it again would repeat it.
      if (found == offered.end()) continue;
    }
    const bool is_current = offered[i]->id() == current;
    // Under Opera no entry is marked here, because the selected copy, if there is one, already
    // stands at the front.
    write_entry(*offered[i], is_current && !opera && !current_written);
  }
  if (top_held) cgi_write("<OPTION value=\"0\">TOP\n");
  AddedModuleList added;
  added.set_load_details(true);
  const int loaded = added.load();
  // kMissing is accepted like success. Any other code leaves out the added modules, but the
  // selector is still closed properly.
  if (loaded == 0 || loaded == kMissing) {
    for (int i = 0; i < added.count(); ++i) {
      const auto* item = dynamic_cast<const AddedModule*>(added.item(i));
      if (item == nullptr || item->is_off()) continue;
      cgi_printf("<OPTION value=\"%s\">%s\n", html_escaped(item->url().c_str()).c_str(),
                 html_escaped(item->name().c_str()).c_str());
    }
  }
  cgi_write("                  </SELECT>");
}

}  // namespace tlv
