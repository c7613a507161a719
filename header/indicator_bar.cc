/*
 * Writes the bar with the office logo, the whereabouts selector, the indicators for new items and
 * the links for the tag window, followed by a decorative line. chrome_print_indicator_bar first
 * gathers everything into a local array of slots, through pointers handed to the counting
 * functions, and only then prints, because the markup depends on how many indicators are shown.
 * Image mode and text mode nest their tables differently, and in text mode print_tag_links and the
 * bar share the job of closing cells.
 */
#include "header/indicator_bar.h"

#include "cgi/escape.h"
#include "cgi/response.h"
#include "header/chrome_common.h"
#include "header/new_items.h"
#include "memo/phone_memo.h"
#include "memo/whereabouts.h"
#include "page/startup.h"
#include "page/widgets.h"
#include "records/app_config.h"
#include "records/office_record.h"
#include "records/user_preferences.h"
#include "records/user_record.h"
#include "store/data_store.h"
#include "store/sjis.h"
#include "store/url_coding.h"

namespace tlv {

namespace {

constexpr const char* kOpenTagWindow = "javascript:XOpenTagWindow();";

// One indicator: the data filled in by its counting function and the file name of its unlit icon,
// which also serves as the base for the lit one.
struct Slot {
  IndicatorData data;
  const char* icon;
};

// Gives a counting function the addresses of the fields to fill. The result points into d, so d
// must stay in place until that call has returned.
IndicatorPlaces places_of(IndicatorData& d) {
  return {&d.shown, &d.program, &d.command, &d.name, &d.count, &d.second_count};
}

// A missing preferences record counts as off.
bool tag_target_on() {
  UserPreferences* prefs = app_personal_setting();
  return prefs != nullptr && field_text_is_1(prefs->tagtarget());
}

// The office logo, a mail link to the office on the portal top page.
void print_logo(const std::string& logo, bool top_page) {
  cgi_write("      <TD width=\"110\" align=\"left\" nowrap>");
  bool linked = false;
  OfficeRecord* office = app_office_record();
  UserPreferences* prefs = app_personal_setting();
  // The link needs the portal top page, a mail address and the preferences; failing any of these,
  // the logo is printed without one. The same happens in mode 2 when mail is disabled.
  if (top_page && office != nullptr && prefs != nullptr && !office->mail().is_empty()) {
    const int mode = prefs->maillink().as_int();
    if (mode == 1) {
      cgi_printf("<A href=\"mailto:%s\">", html_escaped(office->mail().c_str()).c_str());
      linked = true;
    } else if (mode == 2 && app_mail_enabled()) {
      // The address is outside text in a URL: encoded.
      const std::string address = cgi_url_encode(office->mail().c_str()).value_or("");
      cgi_printf("<A href=\"%s?%s=%s&%s=%s&%s=%s\">", "tlvmail.exe", "page", "mailsend", "smode", "to", "to",
                 address.c_str());
      linked = true;
    }
  }
  cgi_printf("<IMG src=\"%s\" border=\"0\" alt=\"%s\">", html_escaped(logo).c_str(), chrome_text("comxpeltoshort"));
  if (linked) cgi_write("</A>");
  // Closes the logo cell and opens the next one for the selector, which the bar closes. Text mode
  // has no logo, so there the bar opens that cell itself.
  cgi_write("</TD>\n      <TD width=\"50%\" align=\"left\" valign=\"bottom\">\n");
}

void print_selector(const WhereaboutsOptions& o) {
  cgi_printf("        <FONT size=\"-1\">%s</FONT> <SELECT name=\"%s\" size=\"1\">\n", chrome_text("comxmemoplace"),
             "hplace");
  // The visible text is also the submitted value. marker is either empty or the complete selected
  // attribute with its leading space, so it can follow the quote directly.
  for (int i = 0; i < 3; ++i) {
    const std::string text = html_escaped(o.text[i]);
    cgi_printf("        <OPTION value=\"%s\"%s>%s</OPTION>\n", text.c_str(), o.marker[i].c_str(), text.c_str());
  }
  cgi_write("      </SELECT> ");
  html_print_button("hmemomod", "comxmemoplacemod", "s_syozai.gif", "", "", false, "");
}

// With the tag target on, there are two choices, opening the tag window or s_htagpopdown; with it
// off there is only s_htagpopup. With a single indicator in text mode this function closes its
// last table cell itself; in the other cases that is left to the bar.
void print_tag_links(bool images, const std::string& folder, int shown) {
  const char* dir = chrome_image_dir();
  const char* script = app_submit_script();
  const char* tag = chrome_text("comxdmntag");
  const char* other = chrome_text("comxdmntagother");
  const char* same = chrome_text("comxdmntagsame");
  const char* up = chrome_text("comxsettagpopup");
  const char* down = chrome_text("comxsettagpopdown");
  if (tag_target_on()) {
    if (images) {
      cgi_printf("<IMG src=\"/%s/%s/%s/%s\" alt=\"%s\" onMouseUp=\"%s\"><INPUT type=\"image\" name=\"%s\" "
                 "src=\"/%s/%s/%s/%s\" alt=\"%s\" border=\"0\">\n",
                 dir, "common", folder.c_str(), "b_popup.gif", up, kOpenTagWindow, "s_htagpopdown", dir, "common",
                 folder.c_str(), "b_popdown.gif", down);
    } else if (shown == 1) {
      // The link sets the hidden field to 1 before submitting, since a scripted submit() sends no
      // button name. It addresses forms[0], so the bar must stand in the first form of the page.
      // The text splits into three cells to line up with the two empty cells and one indicator in
      // the row above.
      cgi_printf("<INPUT type=\"hidden\" name=\"%s\">%s</TD><TD nowrap>[<A href=\"%s\">%s</A>]</TD><TD nowrap>[<A "
                 "href=\"javascript:document.forms[0].%s.value='1';%sdocument.forms[0].submit();\">%s</A>]</TD>\n",
                 "s_htagpopdown", tag, kOpenTagWindow, other, "s_htagpopdown", script, same);
    } else {
      cgi_printf("<INPUT type=\"hidden\" name=\"%s\">%s[<A href=\"%s\">%s</A>][<A "
                 "href=\"javascript:document.forms[0].%s.value='1';%sdocument.forms[0].submit();\">%s</A>]\n",
                 "s_htagpopdown", tag, kOpenTagWindow, other, "s_htagpopdown", script, same);
    }
  } else if (images) {
    cgi_printf("<INPUT type=\"image\" name=\"%s\" src=\"/%s/%s/%s/%s\" alt=\"%s\" border=\"0\">\n", "s_htagpopup",
               dir, "common", folder.c_str(), "b_popup.gif", up);
  } else if (shown == 1) {
    // Two cells here, matching the one empty cell and one indicator that the bar writes when the
    // tag target is off.
    cgi_printf("<INPUT type=\"hidden\" name=\"%s\">%s</TD><TD nowrap>[<A "
               "href=\"javascript:document.forms[0].%s.value='1';%sdocument.forms[0].submit();\">%s</A>]</TD>\n",
               "s_htagpopup", tag, "s_htagpopup", script, other);
  } else {
    cgi_printf("<INPUT type=\"hidden\" name=\"%s\">%s[<A "
               "href=\"javascript:document.forms[0].%s.value='1';%sdocument.forms[0].submit();\">%s</A>]\n",
               "s_htagpopup", tag, "s_htagpopup", script, other);
  }
}

void print_decorative_line(const char* width, const char* line_width, const std::string& folder) {
  const char* dir = chrome_image_dir();
  cgi_printf("<TABLE border=\"0\" width=\"%s\" cellpadding=\"0\" cellspacing=\"0\">\n    <TR>\n", width);
  cgi_printf("      <TD colspan=\"2\" align=\"center\"><IMG src=\"/%s/%s/%s/%s\" width=\"%s\" height=\"8\" "
             "border=\"0\"></TD>\n",
             dir, "common", folder.c_str(), "line_head.gif", line_width);
  cgi_printf("    </TR>\n    <TR>\n      <TD colspan=\"2\"><IMG src=\"/%s/%s/%s\" width=\"1\" height=\"5\" "
             "border=\"0\"></TD>\n    </TR>\n</TABLE>\n",
             dir, "common", "sp_s1.gif");
}

}  // namespace

// Fills the memo indicator and the whereabouts selector together, as both depend on the memo
// module and the user. shown_selector may be null. The two can differ: hiding the memo icon by
// preference leaves the selector visible, and wmode hides the selector but not the icon.
void chrome_memo_and_whereabouts(IndicatorData& memo, bool* shown_selector, WhereaboutsOptions& options) {
  chrome_module_entry(kMemoModule, &memo.shown, &memo.program, &memo.command, &memo.name);
  if (shown_selector) *shown_selector = memo.shown;
  options = WhereaboutsOptions{};
  if (!memo.shown) {
    memo.count = memo.second_count = 0;
    return;
  }
  const UserRecord* user = app_current_user();
  const std::string user_id = user != nullptr ? std::to_string(app_current_user_id()) : std::string();
  // A guest has neither memos nor a place, so both are switched off. The test of memo.shown
  // further down then returns before list.load, which therefore always gets a real user.
  if (user == nullptr) {
    memo.shown = false;
    if (shown_selector) *shown_selector = false;
  } else {
    WhereaboutsRecord where;
    where.set_user_id(user_id.c_str());
    {
      DataStore store;
      store.load_first(where);  // a missing note keeps its defaults
    }
    // A wmode of 1 leaves the option texts empty, so the selector flag must be cleared with it.
    if (field_text_is_1(where.wmode)) {
      if (shown_selector) *shown_selector = false;
    } else {
      const char* keys[3] = {"comxmemoplacein", "comxmemoplaceout", "comxmemoplaceleave"};
      for (int i = 0; i < 3; ++i) options.text[i] = chrome_text(keys[i]);
      const std::string at = where.where.c_str();
      // The stored place is compared with the current message texts. One that is empty, or saved
      // in other wording, matches neither and falls back to option 0.
      const int chosen = at == options.text[1] ? 1 : at == options.text[2] ? 2 : 0;
      options.marker[chosen] = " selected";
    }
  }
  UserPreferences* prefs = app_personal_setting();
  // not_contains is negated, so this reads: the user's list of hidden icons contains the memo
  // module.
  if (prefs != nullptr && !prefs->hideicon().not_contains(kMemoModule)) memo.shown = false;
  if (!memo.shown) {
    memo.count = memo.second_count = 0;
    return;
  }
  PhoneMemoList list;
  PhoneMemo prototype;
  const int rc = list.load(user_id.c_str(), prototype, "5", nullptr, nullptr, user);
  // A missing list is treated as success. On any other code count keeps the value it had on entry.
  if (rc == 0 || rc == kMissing) memo.count = list.count();
}

// The counts are not printed; any that is not zero lights the indicator. Lit and unlit differ by
// icon in image mode, and by background, colour and bold type in text mode.
void chrome_print_indicator_cell(const std::string& program, const std::string& command, const std::string& folder,
                                 const char* icon, const std::string& name, int count, int second_count,
                                 const std::string& light) {
  const AppConfig* cfg = app_config();
  const std::string log = cfg != nullptr && cfg->log_on ? "&log=on" : "";
  const std::string page = html_escaped(command);
  const bool lit = count != 0 || second_count != 0;
  if (app_image_use()) {
    // Lit icons are kept per colour folder, unlit ones directly under common: ind_mail.gif becomes
    // ind_mail_on.gif inside folder.
    const std::string image = lit ? folder + "/" + path_strip_extension(icon) + "_on.gif" : std::string(icon);
    cgi_printf("            <TD valign=\"middle\"><A href=\"%s?%s=%s%s\"><IMG src=\"/%s/%s/%s\" width=\"18\" "
               "height=\"18\" border=\"0\" alt=\"%s\"></A></TD>\n",
               program.c_str(), "page", page.c_str(), log.c_str(), chrome_image_dir(), "common", image.c_str(),
               name.c_str());
    return;
  }
  if (!lit) {
    cgi_write("            <TD valign=\"middle\" nowrap>[");
    cgi_printf("<A href=\"%s?%s=%s%s\">", program.c_str(), "page", page.c_str(), log.c_str());
    cgi_printf("<FONT color=\"%s\">%s</FONT>", "#666666", name.c_str());
    cgi_write("</A>]</TD>\n");
    return;
  }
  cgi_printf("            <TD bgcolor=\"%s\" valign=\"middle\" nowrap><FONT color=\"%s\">[</FONT>", light.c_str(),
             "#FFFFFF");
  cgi_printf("<A href=\"%s?%s=%s%s\">", program.c_str(), "page", page.c_str(), log.c_str());
  cgi_printf("<FONT color=\"%s\"><B>%s</B></FONT>", "#FFFFFF", name.c_str());
  cgi_printf("</A><FONT color=\"%s\">]</FONT></TD>\n", "#FFFFFF");
}

// out is always overwritten and may end up empty. A null folder means that the caller wants only
// the office's own picture and no default logo.
void chrome_top_logo_url(const std::string* folder, std::string& out) {
  out.clear();
  OfficeRecord* office = app_config() != nullptr ? app_office_record() : nullptr;
  if (office != nullptr && office->top_image().file_name.as_int() == 2) {
    const std::string shown = office->top_image().display_name.c_str();
    // The linked name is fixed apart from the extension, taken from the display name: a picture
    // shown as sign.png is linked as toplogo.png. If the link cannot be made, out stays empty and
    // the default logo is not used instead.
    const std::string file = "toplogo" + path_extension(shown);
    if (html_download_link("office", "", "", "", file, shown, office->top_image().mime_type.c_str(), &out) != 0) {
      out.clear();
    }
    return;
  }
  if (folder != nullptr) out = std::string("/") + chrome_image_dir() + "/common/" + *folder + "/logo_xpelto.gif";
}

int chrome_print_indicator_bar() {
  AppConfig* cfg = app_config();
  if (cfg == nullptr) return 0;
  // An empty command marks the portal top page, which affects the logo link and is also passed to
  // the mail count.
  const bool top_page = cfg->command.is_empty();
  ChromeColours colours;
  if (int rc = chrome_current_colours(colours); rc != 0) return rc;
  std::string logo;
  chrome_top_logo_url(&colours.folder, logo);

  // Drawing order, with the icons; gathered in another order below.
  Slot slots[8] = {{{}, "ind_memo.gif"},  {{}, "ind_forum.gif"}, {{}, "ind_circle.gif"}, {{}, "ind_mail.gif"},
                   {{}, "ind_repo.gif"},  {{}, "ind_todo.gif"},  {{}, "ind_work.gif"},   {{}, "ind_enquete.gif"}};
  bool selector = false;
  WhereaboutsOptions options;
  // show_memo alone is enough to load this slot, because the selector needs it. The indicator
  // itself is drawn only with show_new_items, as shown stays 0 otherwise.
  if (cfg->show_memo || cfg->show_new_items) chrome_memo_and_whereabouts(slots[0].data, &selector, options);
  int shown = 0;
  if (cfg->show_new_items) {
    // Each call names its slot by number, so reordering the array above means changing these
    // indexes too.
    chrome_count_new_reports(places_of(slots[4].data));
    chrome_count_new_circulations(places_of(slots[2].data));
    chrome_count_new_workflows(places_of(slots[6].data));
    chrome_count_new_forum(places_of(slots[1].data));
    chrome_count_new_mail(places_of(slots[3].data), false, top_page);
    chrome_count_new_todos(places_of(slots[5].data));
    chrome_count_new_enquetes(places_of(slots[7].data));
    for (const Slot& s : slots) shown += s.data.shown ? 1 : 0;
  }
  const bool wide = app_full_width_layout();
  const char* width = wide ? "95%" : "780";
  const bool images = app_image_use();

  cgi_printf("<TABLE border=\"0\" width=\"%s\" cellpadding=\"3\" cellspacing=\"0\">\n    <TR>\n", width);
  if (images) {
    print_logo(logo, top_page);
  } else {
    cgi_write("      <TD align=\"right\" width=\"30%\" valign=\"bottom\">\n");
  }
  if (selector) print_selector(options);
  cgi_write("       </TD>\n");
  cgi_write(images ? "      <TD align=\"right\" width=\"50%\" valign=\"bottom\">\n"
                   : "      <TD align=\"right\" width=\"70%\" valign=\"bottom\">\n");
  if (shown > 0) {
    cgi_printf("      <TABLE border=\"0\" cellpadding=\"2\" cellspacing=\"0\">\n          <TR align=\"right\" "
               "bgcolor=\"%s\">\n",
               "#FFFFFF");
    // Empty cells in front of a lone indicator pad the row to the width of the links below it:
    // three cells with the tag target on, two with it off.
    if (!images && shown == 1) {
      if (tag_target_on()) cgi_write("<TD></TD>\n");
      cgi_write("<TD></TD>\n");
    }
    for (const Slot& s : slots) {
      if (!s.data.shown) continue;
      chrome_print_indicator_cell(s.data.program, s.data.command, colours.folder, s.icon, s.data.name, s.data.count,
                                  s.data.second_count, colours.light);
    }
    cgi_write("          </TR>\n");
    // Image mode ends the indicator table here and puts the links in a new cell beside it. Text
    // mode keeps the table open and gives the links a second row, which is closed after
    // print_tag_links.
    if (images) cgi_write("      </TABLE>\n");
    if (images) {
      cgi_write("      </TD>\n      <TD valign=\"bottom\" nowrap>\n");
    } else {
      cgi_write("      <TR>\n");
      // With several indicators the links share one cell that spans them all; a single indicator
      // needs no span, because its links bring their own cells.
      if (shown >= 2) {
        cgi_printf("      <TD colspan=\"%d\" align=\"right\" nowrap>\n", shown);
      } else {
        cgi_write("      <TD align=\"right\" nowrap>\n");
      }
    }
  }
  // Without these links the cell opened for them is still closed below, so the tables stay
  // balanced.
  const bool links = cfg->show_new_items && cfg->show_user_menu;
  if (links) print_tag_links(images, colours.folder, shown);
  if (!images && shown > 0) {
    // The links cell is closed, unless the single-indicator links did it.
    if (!(links && shown == 1)) cgi_write("      </TD>\n");
    cgi_write("    </TR>\n</TABLE>\n");
  }
  cgi_write("      </TD>\n    </TR>\n</TABLE>\n");
  print_decorative_line(width, wide ? "100%" : "780", colours.folder);
  return 0;
}

}  // namespace tlv
