/*
 * Shows pages through Page::display, captures the output and compares the HTML, then calls single
 * operations of Page and page_js_string directly. PageDisplayTest writes templates, the message
 * file and user records below a base folder, and small subclasses of Page replace single steps.
 * display prepares the page and calls write_page; a failure there, or a negative message_code set
 * beforehand, leads to the message page, and a positive message_code to a confirmation page.
 * Headers, template state and sub-window filters outlast a display, so tests that show several
 * pages reset them in between as needed.
 */
#include "page/page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "page/widgets_test_support.h"
#include "records/app_config.h"
#include "records/office_record.h"
#include "cgi/temp_store.h"
#include "page/help_filter.h"
#include "page/page_support.h"
#include "store/codes.h"
#include "store/data_object.h"

namespace tlv {
namespace {

// The text with every LF as CR LF, as the page output leaves the program.
std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The text must come with LF alone: a CR LF in it would turn into CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

int occurrences(std::string_view text, std::string_view part) {
  int n = 0;
  // The search moves on by one byte, so overlapping matches count as well: "aa" is found twice in
  // "aaa".
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The request context as start-up leaves it, with templates, the message
// file and a logged-in user on demand.
class PageDisplayTest : public page_test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // An ofstream creates no folders, so these two must exist before the templates and the message
    // file are written. The preferences below belong to no user, as for a guest.
    store_test::fs::create_directories(base_ + "/page");
    store_test::fs::create_directories(base_ + "/local.jp");
    cfg_->preferences = std::make_unique<UserPreferences>();
  }
  void template_file(const std::string& name, std::string_view text) {
    // Binary mode keeps the line ends as given. The temporary stream closes at the end of the
    // statement, so the file is complete before a page reads it.
    std::ofstream(base_ + "/page/" + name, std::ios::binary) << text;
  }
  void message_file(std::string_view lines) { std::ofstream(base_ + "/local.jp/message", std::ios::binary) << lines; }
  // The user's record is written first, so that the load of the user context has one to find.
  void log_in(int id = 5) {
    put("user/" + std::to_string(id) + "/info", "object " + std::to_string(id) + "\r\nName=Sato\r\nend\r\n");
    ASSERT_EQ(app_load_user_context(std::to_string(id).c_str(), ""), 0);
  }
  static FormInput request(page_test::Fields fields) { return form(fields); }
  UserPreferences& prefs() { return *cfg_->preferences; }
  void office(const char* name) {
    cfg_->office = std::make_unique<OfficeRecord>();
    ASSERT_EQ(cfg_->office->set_field("Name", name), 0);
  }
};

// Writes its own template "own.html" the way the converter's pages do.
class TemplatePage : public Page {
 public:
  // The content type goes out before the template. Whatever code the renderer fails with, display
  // receives kTemplateRenderFailed.
  int write_page(FormInput&, TemplateVars& vars) override {
    http_print_content_type();
    writes++;
    return tpl_render(app_page_path("own.html"), vars, 1, -1) != 0 ? kTemplateRenderFailed : 0;
  }
  // Lets a test see whether display stopped before the page was written, or wrote it a second
  // time.
  int writes = 0;
};

// Each value stands beside its name, so a difference from the golden file shows which one has
// changed.
constexpr char kEveryCommonValue[] =
    "<HTML><BODY>\n"
    "officename=$officename$\n"
    "constname=$constname$\n"
    "images=$images$\n"
    "cginame=$cginame$ _form=$_form$ mainmodule=$mainmodule$\n"
    "cmd=$cmd$\n"
    "lc=$lc$\n"
    "lcs=$lcs$\n"
    "submenulink=$submenulink$\n"
    "imgline=$imgline$\n"
    "imgtitle=$imgtitle$ alttitle=$alttitle$\n"
    "colours=$imgcolordir$ $dcolor$ $lcolor$ $fontcolor$\n"
    "back=$back1$$back2$$back3$\n"
    "<FORM ACTION=\"x\" NAME=\"_form\">\n"
    "<INPUT type=\"hidden\" name=\"lcs\">\n"
    "<!--functextarea-->\n"
    "</FORM>\n"
    "</BODY></HTML>\n";

// Quotes, backslashes and markup bytes are escaped; a two-byte character
// travels whole, also with a backslash for its second byte; a quote after a
// stray lead byte ends a browser's string, so it is escaped too.
TEST(PageJsString, EscapesEveryByteThatCouldEndTheString) {
  // In 0x95 0x5C the backslash is the second byte of a character, so both bytes stay and the quote
  // after them becomes \x27. 0x82 before a quote forms no pair, since 0x27 cannot be a second
  // byte, but 0x82 0x5C does and stays whole. A lead byte at the end of the text has no partner
  // and passes as it is.
  struct Case {
    std::string text, escaped;
  } const cases[] = {
      {"a'b\"c", "a\\x27b\\x22c"},  {"<\\>", "\\x3C\\x5C\\x3E"}, {"\x95\x5C'", "\x95\x5C\\x27"},
      {"\x82'", "\x82\\x27"},        {"\x82\\", "\x82\\"},        {"x\x82", "x\x82"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_js_string(c.text), c.escaped) << c.text;
}

TEST_F(PageDisplayTest, EveryCommonValueMatchesTheGoldenPage) {
  catalog(
      "comxconstname Tolvane\n"
      "comxback Back\n"
      "comxhelp Help\n"
      "comxsubwindow Menu\n");
  office("ACME & Sons");
  log_in();
  // The sub-window state and the use of images change the buttons and the line image, so both are
  // set to known values: 2 is the hidden sub-window and 0 turns the images off.
  ASSERT_EQ(prefs().subwindow().set("2"), 0);
  ASSERT_EQ(prefs().imageuse().set("0"), 0);
  app_set_command("x<y\"z");
  TemplatePage page;
  page.program = "tlvtest";
  template_file("own.html", kEveryCommonValue);
  FormInput form = request({{"cmd", "x<y\"z"}});
  ASSERT_EQ(page.display(form), 0);
  std::ifstream golden(std::string(TLV_SOURCE_DIR) + "/page/testdata/common_values.golden", std::ios::binary);
  // The extra parentheses around the first iterator keep this line from being read as the
  // declaration of a function.
  std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  // The comparison is byte for byte, so the golden file needs the CR LF line ends of the output.
  // display has also added .exe to the program name, while page_name keeps the raw text: escaping
  // belongs to the output.
  EXPECT_EQ(take_output(), expected);
  EXPECT_EQ(page.program, "tlvtest.exe");
  EXPECT_EQ(page.page_name, "x<y\"z");
}

// The order in the form does not matter: page is taken although cmd stands before it. A form with
// neither gives an empty name and is still shown.
TEST_F(PageDisplayTest, PageNameComesFromPageBeforeCmd) {
  struct Case {
    FormInput form;
    const char* page_name;
  } cases[] = {
      {request({{"cmd", "b"}, {"page", "a"}}), "a"},
      {request({{"cmd", "b"}}), "b"},
      {request({{"other", "c"}}), ""},
  };
  template_file("own.html", "$cmd$\n");
  for (Case& c : cases) {
    TemplatePage page;
    ASSERT_EQ(page.display(c.form), 0);
    EXPECT_EQ(page.page_name, c.page_name);
    http_reset_headers();
    take_output();
  }
}

// module_number selects the record whose name is printed, with its markup bytes escaped. The
// comment funcmenu is filled by admin_menu_callback and funcselectmenu by the hadminmenu selector.
// display also switches flags on the way: the page loses its module menu, and full width is turned
// off in the page and in the shared configuration.
TEST_F(PageDisplayTest, AdminPageNamesItsModuleAndOffersTheSettingsSelector) {
  module(4, {{"Name", "Address <book>"}, {"toppage", "addrtop"}});
  template_file("own.html", "name=$modulename$\n<!--funcmenu-->\n<!--funcselectmenu-->\n");
  class AdminPage : public TemplatePage {
   public:
    TemplateCallback admin_menu_callback() override {
      return [] { return cgi_printf("ADMIN-MENU\n"); };
    }
  } page;
  page.admin_menu = true;
  page.module_number = 4;
  FormInput form;
  ASSERT_EQ(page.display(form), 0);
  std::string out = take_output();
  EXPECT_NE(out.find("name=Address &#60;book&#62;"), std::string::npos) << out;
  EXPECT_NE(out.find("ADMIN-MENU"), std::string::npos);
  EXPECT_NE(out.find("<SELECT name=\"hadminmenu\""), std::string::npos);
  EXPECT_FALSE(page.module_menu) << "admin pages have no module menu";
  EXPECT_TRUE(page.header_full_width_off);
  EXPECT_TRUE(cfg_->full_width_off);
}

// The guest's own preferences ask for images, and those of user 7, named by the cookie, turn them
// off. The back link then takes its bracketed text form, so the brackets show whose settings were
// used.
TEST_F(PageDisplayTest, GuestSeesTheColoursOfTheUserTheCookieNames) {
  put("user/7/setting", "object 1\r\nimageuse=0\r\nend\r\n");
  ASSERT_EQ(prefs().imageuse().set("1"), 0);
  template_file("own.html", "back=$back1$$back3$\n");
  platform::testing::set_env(page_test::Env{{"HTTP_COOKIE", "xcolor=7"}});
  TemplatePage page;
  FormInput form;
  ASSERT_EQ(page.display(form), 0);
  EXPECT_NE(take_output().find("back=[]"), std::string::npos);
}

// --- Message pages ------------------------------------------------------------------

constexpr char kMessageTemplate[] =
    "<HTML><BODY>\n"
    "title=$msgtitle$ msg=$msg$ add=$msgadd$\n"
    "<!--funclist-->\n"
    "back=$back$ ok=$s_ok$\n"
    "$copyright$\n"
    "</BODY></HTML>\n";

// The W after the code in the message file makes the title a warning. message_add is HTML and goes
// out as written, unlike the repeated field names and values. The second template holds a marker
// text that would show up if the wrong one were chosen.
TEST_F(PageDisplayTest, GuestMessagePageUsesTheNoMenuTemplateWithAllHeaderSwitchesOff) {
  message_file("-99 W No entry\n");
  catalog("comxtitlewarning Warning\ncomxtitleerror Error\n");
  template_file("xcommsgnomenu.html", kMessageTemplate);
  template_file("xcommsg.html", "wrong template\n");
  Page page;
  page.message_code = kMissingArgument;
  page.message_add = "<B>more</B>";
  FormInput form = request({{"a\"b", "<v>"}, {"hmenusel", "1"}, {"lc", "x"}});
  ASSERT_EQ(page.display(form), 0);
  std::string out = take_output();
  EXPECT_NE(out.find("title=Warning msg=No entry add=<B>more</B>"), std::string::npos) << out;
  // Field names and values are escaped, admin menu fields left out.
  EXPECT_NE(out.find("<INPUT type=\"hidden\" name=\"a&#34;b\" value=\"&#60;v&#62;\">"), std::string::npos) << out;
  EXPECT_EQ(out.find("hmenusel"), std::string::npos);
  EXPECT_EQ(out.find("wrong template"), std::string::npos);
  AppConfig& cfg = *app_config();
  EXPECT_FALSE(cfg.show_search);
  EXPECT_FALSE(cfg.show_user_menu);
  EXPECT_FALSE(cfg.show_memo);
  EXPECT_FALSE(cfg.show_new_items);
  // A redirect after the page finds no "lc".
  EXPECT_EQ(cgi_find_field("lc", form), -1);
}

// Each template contains just its own name, so the output tells which one was used. A template set
// in message_template comes before the choice by page kind.
TEST_F(PageDisplayTest, MessageTemplateFollowsThePageKind) {
  struct Case {
    bool admin;
    const char* own_template;
    const char* used;
  } cases[] = {
      {false, nullptr, "xcommsg.html"},  // the module menu beside the message
      {true, nullptr, "xcomsetmsg.html"},
      {false, "mine.html", "mine.html"},
  };
  for (const char* name : {"xcommsg.html", "xcomsetmsg.html", "mine.html"}) template_file(name, name);
  // Without a login the message page would use xcommsgnomenu.html in place of xcommsg.html.
  log_in();
  for (const Case& c : cases) {
    Page page;
    page.message_code = -5;
    page.admin_menu = c.admin;
    if (c.own_template != nullptr) page.message_template = std::string(c.own_template);
    FormInput form;
    ASSERT_EQ(page.display(form), 0);
    std::string out = take_output();
    EXPECT_NE(out.find(c.used), std::string::npos) << c.used << "\n" << out;
    http_reset_headers();
    tpl_reset_state();
  }
}

// When the callback fails, the head and the text "before" are already out, so no message template
// can begin. The message is added in red and the document closed there; the template's own end is
// not reached, which leaves one closing line. The callback's -3 is replaced by
// kTemplateRenderFailed, and the page is not written again.
TEST_F(PageDisplayTest, FailureAfterOutputStartedEndsThePageOnceInRed) {
  message_file("-10000 Page failed\n");
  template_file("own.html", "<HTML><BODY>\nbefore\n$funcfail$\n</BODY></HTML>\n");
  class FailingCallbackPage : public TemplatePage {
   public:
    int write_page(FormInput& form, TemplateVars& vars) override {
      vars.add_callback("funcfail", [] { return -3; });
      return TemplatePage::write_page(form, vars);
    }
  } page;
  FormInput form;
  ASSERT_EQ(page.display(form), 0);
  std::string out = take_output();
  EXPECT_EQ(occurrences(out, "</BODY></HTML>"), 1) << out;
  EXPECT_NE(out.find(crlf("before\n")), std::string::npos);
  EXPECT_NE(out.find(crlf("<FONT color=\"red\"><B>Page failed</B></FONT></BODY></HTML>\n")), std::string::npos) << out;
  EXPECT_EQ(page.writes, 1);
  EXPECT_EQ(page.message_code, kTemplateRenderFailed);
}

// The code in pending_error is taken as the cause and the writer's code as its consequence, so the
// message is that of -99 and not of -10000.
TEST_F(PageDisplayTest, PendingErrorWinsOverTheWritersCode) {
  message_file("-99 Earlier failure\n-10000 Render failure\n");
  template_file("xcommsgnomenu.html", "msg=$msg$\n");
  class PendingPage : public Page {
   public:
    int write_page(FormInput&, TemplateVars&) override {
      pending_error = kMissingArgument;
      return kTemplateRenderFailed;
    }
  } page;
  FormInput form;
  ASSERT_EQ(page.display(form), 0);
  std::string out = take_output();
  EXPECT_NE(out.find("msg=Earlier failure"), std::string::npos) << out;
  EXPECT_EQ(page.message_code, kMissingArgument);
}

// With no template file to read, display writes a minimal head with the Shift_JIS character set,
// then the message in the same red form that ends a broken page.
TEST_F(PageDisplayTest, MissingMessageTemplateWritesItsOwnHead) {
  message_file("-7 Broken\n");
  Page page;
  page.message_code = -7;
  FormInput form;
  ASSERT_EQ(page.display(form), 0);
  std::string out = take_output();
  EXPECT_NE(out.find(crlf("<HTML><HEAD>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n"
                          "</HEAD><BODY>\n<FONT color=\"red\"><B>Broken</B></FONT></BODY></HTML>\n")),
            std::string::npos)
      << out;
}

// The store is opened before any output. A failure there is handed to the caller as the result of
// display, with no message page, in contrast to a failure of write_page.
TEST_F(PageDisplayTest, PreparationFailureIsReturnedWithNothingWritten) {
  class NoStorePage : public TemplatePage {
   public:
    int open_form_store() override { return kNoMemory; }
  } page;
  template_file("own.html", "page\n");
  FormInput form;
  EXPECT_EQ(page.display(form), kNoMemory);
  EXPECT_EQ(take_output(), "");
  EXPECT_EQ(page.writes, 0);
}

// The base class has no content of its own: its write_page fails with the code the message file
// lists as -99, which then goes the usual way to the message page.
TEST_F(PageDisplayTest, BaseWriterFailsAndShowsItsCode) {
  message_file("-99 Not written\n");
  template_file("xcommsgnomenu.html", "msg=$msg$\n");
  Page page;
  FormInput form;
  ASSERT_EQ(page.display(form), 0);
  EXPECT_NE(take_output().find("msg=Not written"), std::string::npos);
}

// --- Confirmation pages -------------------------------------------------------------

TEST_F(PageDisplayTest, ConfirmationLinksBackWithTmpm) {
  // tmpm= follows directly after a "?" and otherwise after an "&", and a link that has it already
  // stays as it is. In the page the ampersands are escaped, both in the plain value and in the
  // cancel link.
  struct Case {
    const char* request_lcs;
    const char* link;
  } cases[] = {
      {"tlvn.exe?", "tlvn.exe?tmpm="},
      {"tlvn.exe?page=a&b=1", "tlvn.exe?page=a&#38;b=1&#38;tmpm="},
      {"tlvn.exe?tmpm=&page=a", "tlvn.exe?tmpm=&#38;page=a"},
      // A link that leaves the site is not followed.
      {"javascript:alert(1)", "tlvn.exe?tmpm="},
      {"//elsewhere.example/x?", "tlvn.exe?tmpm="},
  };
  ASSERT_EQ(prefs().imageuse().set("1"), 0);
  catalog("comxs_cancel Cancel\n");
  template_file("xcomconfirm.html", "lcs=$lcs$\ncancel=$s_cancel$\nmsg=$msg$\n");
  for (const Case& c : cases) {
    class ConfirmPage : public Page {
     public:
      // The text is returned unescaped; the confirmation page escapes it before it is printed.
      int confirm_text(FormInput&, std::string& out) override {
        out = "Sure <really>?";
        return 0;
      }
    } page;
    // A positive code asks for a confirmation, where a negative one would show a message.
    page.message_code = 3;
    FormInput form = request({{"lcs", c.request_lcs}, {"lc", "back"}});
    ASSERT_EQ(page.display(form), 0);
    std::string out = take_output();
    EXPECT_NE(out.find(std::string("lcs=") + c.link + "\r\n"), std::string::npos) << c.request_lcs << "\n" << out;
    EXPECT_NE(out.find(std::string("<A href=\"") + c.link + "\">"), std::string::npos) << out;
    EXPECT_NE(out.find("msg=Sure &#60;really&#62;?"), std::string::npos) << out;
    // Both return links are taken out of the form, so nothing that runs after display can still
    // follow them.
    EXPECT_EQ(cgi_find_field("lc", form), -1);
    EXPECT_EQ(cgi_find_field("lcs", form), -1);
    http_reset_headers();
    tpl_reset_state();
  }
}

// The link stands in a JavaScript string inside an HTML attribute. Quotes and ampersands become
// \x27 and \x26, so a='1' turns into a=\x271\x27, and these escapes hold no character that HTML
// would treat specially.
TEST_F(PageDisplayTest, ConfirmationCancelButtonWithoutImagesEscapesTheScript) {
  ASSERT_EQ(prefs().imageuse().set("0"), 0);
  catalog("comxs_cancel Cancel\n");
  template_file("xcomconfirm.html", "cancel=$s_cancel$\n");
  Page page;
  page.message_code = 1;
  FormInput form = request({{"lcs", "tlvn.exe?a='1'"}});
  ASSERT_EQ(page.display(form), 0);
  std::string out = take_output();
  EXPECT_NE(out.find("onClick=\"javascript:location.href='tlvn.exe?a=\\x271\\x27\\x26tmpm='\""), std::string::npos)
      << out;
}

// --- Back links of message pages ----------------------------------------------------

TEST_F(PageDisplayTest, BackLinkModeBuildsAnEncodedReturnLink) {
  // The link is rebuilt from the posted form: cmd turns into page=pg, the other names and values
  // are URL-encoded, and message_query comes last. So n'1 becomes n%271. The result appears twice,
  // escaped for HTML in the back link and for JavaScript in the OK button.
  ASSERT_EQ(prefs().imageuse().set("0"), 0);
  catalog("comxback Back\ncomxbtnok OK\n");
  template_file("xcommsg.html", "back=$back$\nok=$s_ok$\n");
  log_in();
  app_set_command("pg");
  Page page;
  page.message_code = -1;
  page.back_link_mode = true;
  std::string query = "row=2";
  // The page keeps a pointer to this string, so it has to live until display has returned.
  page.message_query = &query;
  FormInput form = request({{"cmd", "pg"}, {"n'1", "a&b\"<"}});
  ASSERT_EQ(page.display(form), 0);
  std::string out = take_output();
  EXPECT_NE(out.find("back=[<A href=\"tlvn.exe?page=pg&#38;n%271=a%26b%22%3C&#38;row=2\">Back</A>]"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("location.href='tlvn.exe?page=pg\\x26n%271=a%26b%22%3C\\x26row=2'"), std::string::npos) << out;
}

// --- Sub-windows and text areas ---------------------------------------------------

constexpr char kSubwindowPage[] =
    "<HTML><BODY>\n"
    "sub=$submenulink$ line=$imgline$\n"
    "<!--funcsubwindow-->\n"
    "<!--functextarea-->\n"
    "</BODY></HTML>\n";

// A sub-window takes room from the page: the text area goes from 80 to 50 columns, its wrap mode
// from HARD to VIRTUAL and the line image from 645 to 440. With help_only_subwindow the menu
// choice 1 shows the help instead, while the link pane of choice 4 stays.
TEST_F(PageDisplayTest, SubwindowChoiceSelectsWhatStandsBesideThePage) {
  struct Case {
    const char* choice;
    bool help_only;
    const char* shown;        // the sub-window's text, or none
    const char* textarea;     // the text area's opening tag
    const char* line_image;
  } cases[] = {
      {"2", false, nullptr, "<TEXTAREA rows=\"10\" cols=\"80\" name=\"memo\" wrap=\"HARD\">", "line_645.gif"},
      {"3", false, "HELP-SUBWINDOW", "<TEXTAREA rows=\"10\" cols=\"50\" name=\"memo\" wrap=\"VIRTUAL\">",
       "line_440.gif"},
      {"4", false, "LINK-PAGE", "cols=\"50\"", "line_440.gif"},
      {"1", true, "HELP-SUBWINDOW", "cols=\"50\"", "line_440.gif"},
      {"4", true, "LINK-PAGE", "cols=\"50\"", "line_440.gif"},
  };
  catalog("comxhelp Help\ncomxsubwindow Menu\ncomxsubwinhide Hide\n");
  images(false);
  template_file("own.html", kSubwindowPage);
  template_file("xcomsubwindowhelp.html", "<HTML><BODY>\nHELP-SUBWINDOW $submenulink$\n</BODY></HTML>\n");
  template_file("xcomsubwinlink.html", "<HTML><BODY><FORM>\nLINK-PAGE $submenulink$\n</FORM></BODY></HTML>\n");
  for (const Case& c : cases) {
    ASSERT_EQ(prefs().subwindow().set(c.choice), 0);
    TemplatePage page;
    page.help_only_subwindow = c.help_only;
    FormInput form;
    ASSERT_EQ(page.display(form), 0);
    std::string out = take_output();
    SCOPED_TRACE(std::string("subwindow ") + c.choice + (c.help_only ? " help only" : "") + "\n" + out);
    EXPECT_NE(out.find(c.textarea), std::string::npos);
    EXPECT_NE(out.find(std::string("line=") + c.line_image), std::string::npos);
    if (c.shown == nullptr) {
      // No sub-window: the comment stays as written and the buttons stand in the page.
      EXPECT_NE(out.find("<!--funcsubwindow-->"), std::string::npos);
      EXPECT_NE(out.find("s_subwindisp"), std::string::npos);
      EXPECT_NE(out.find("s_helpdisp"), std::string::npos);
    } else {
      EXPECT_NE(out.find(c.shown), std::string::npos);
      EXPECT_EQ(out.find("<!--funcsubwindow-->"), std::string::npos);
      // The hide button is always offered; the menu button only with a menu.
      EXPECT_NE(out.find("s_subwinhide"), std::string::npos);
      EXPECT_EQ(out.find("s_subwindisp") != std::string::npos, !c.help_only);
    }
    // All three kinds of state would otherwise reach the next case, which shows another sub-window
    // with the same templates.
    http_reset_headers();
    tpl_reset_state();
    chrome_reset_sub_window_filters();
  }
}

// Choice 1 asks for the menu, for which TemplatePage has no writer, so -99 results. The page has
// started by then, so the message closes it in red instead of using a message template.
TEST_F(PageDisplayTest, MenuSubwindowWithoutAWriterShowsTheFailure) {
  message_file("-99 No sub-window\n");
  ASSERT_EQ(prefs().subwindow().set("1"), 0);
  template_file("own.html", kSubwindowPage);
  TemplatePage page;
  FormInput form;
  ASSERT_EQ(page.display(form), 0);
  std::string out = take_output();
  EXPECT_NE(out.find("<FONT color=\"red\"><B>No sub-window</B></FONT></BODY></HTML>"), std::string::npos) << out;
  EXPECT_EQ(occurrences(out, "</BODY></HTML>"), 1);
}

// An empty list of links is no failure: the result is 0 and nothing is written. The record in
// wlink/dispindex is what makes the button appear.
TEST_F(PageDisplayTest, WebLinkButtonOnlyWithListedLinks) {
  catalog("comxsubwinlink Links\n");
  Page page;
  std::string out;
  ASSERT_EQ(page.print_subwindow_link_button(out), 0);
  EXPECT_EQ(out, "");
  put("wlink/dispindex", "object 1\r\n_item=3\r\nend\r\n");
  ASSERT_EQ(page.print_subwindow_link_button(out), 0);
  EXPECT_NE(out.find("name=\"s_subwinlinkdisp\""), std::string::npos) << out;
}

TEST_F(PageDisplayTest, AdminPagesHaveNoSubwindowAndANarrowTextArea) {
  Page page;
  page.admin_menu = true;
  // Starts with a text, to show that print_subwindow_area empties the string and does not just
  // leave it alone.
  std::string out = "x";
  EXPECT_EQ(page.print_subwindow_area(out), 0);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(static_cast<bool>(page.subwindow_callback()));
  EXPECT_EQ(page.textarea_wrap(out), 0);
  EXPECT_EQ(out, "VIRTUAL");
}

// Unescaped, the closing tag inside the value would end the text area early, and the quote in the
// name would end its attribute.
TEST_F(PageDisplayTest, TextAreaValueIsEscaped) {
  class NotePage : public TemplatePage {
   public:
    std::optional<std::string> textarea_value() override { return std::string("a</TEXTAREA><b>&"); }
  } page;
  page.textarea_name = "n\"x";
  ASSERT_EQ(prefs().subwindow().set("2"), 0);
  template_file("own.html", "<!--functextarea-->\n");
  FormInput form;
  ASSERT_EQ(page.display(form), 0);
  EXPECT_NE(take_output().find(crlf("name=\"n&#34;x\" wrap=\"HARD\">\na&#60;/TEXTAREA&#62;&#60;b&#62;&#38;</TEXTAREA>\n")),
            std::string::npos);
}

// --- Pending forms ------------------------------------------------------------------

// Keeps its pending form in the user's temporary form store.
class PendingFormPage : public TemplatePage {
 public:
  // A store that is already open is kept, so repeated calls do no harm. A failed allocation leaves
  // the pointer null and is answered with kNoMemory.
  int open_form_store() override {
    if (!form_store) form_store = make_owned<TempFormStore>();
    return form_store ? 0 : kNoMemory;
  }
};

TEST_F(PageDisplayTest, PendingFormComesBackWithTmpmAndIsDroppedWithout) {
  log_in();
  template_file("own.html", "title=$title$ cmd=$cmd$ del=$s_del$ memo=$memo$\n");
  PendingFormPage keeper;
  // The fields are chosen to part in different ways: title and memo come back, s_del is not
  // restored and its variable stays as written, cmd gives way to the page's own name, and the name
  // with a line break does not get into the file.
  FormInput posted = request({{"title", "A&B"}, {"cmd", "posted"}, {"s_del", "1"}, {"memo", "m"}, {"bad\nname", "x"}});
  ASSERT_EQ(keeper.keep_pending_form(posted, nullptr), 0);
  EXPECT_FALSE(keeper.form_store) << "the store lives for one operation";
  ASSERT_TRUE(there("user/5/tmp/temp.sw"));
  EXPECT_EQ(get("user/5/tmp/temp.sw").find("bad"), std::string::npos);

  PendingFormPage shown;
  shown.page_name = "mine";
  FormInput again = request({{"tmpm", ""}});
  ASSERT_EQ(shown.display(again), 0);
  EXPECT_NE(take_output().find("title=A&#38;B cmd=mine del=$s_del$ memo=m"), std::string::npos);
  EXPECT_TRUE(there("user/5/tmp/temp.sw"));
  EXPECT_FALSE(shown.form_store);

  http_reset_headers();
  tpl_reset_state();
  PendingFormPage fresh;
  // A request without tmpm starts the page afresh: the stored form is not used, and its file is
  // removed so that it cannot return later.
  FormInput plain;
  ASSERT_EQ(fresh.display(plain), 0);
  EXPECT_NE(take_output().find("title=$title$"), std::string::npos);
  EXPECT_FALSE(there("user/5/tmp/temp.sw"));
}

// The posted names msg and back are also variables of the template, which the message page fills
// itself, and those values win. title has no value of its own and is taken from the restored form.
TEST_F(PageDisplayTest, RestoredFieldsNeverShadowTheMessagePagesOwnValues) {
  log_in();
  message_file("-5 The page's message\n");
  template_file("mine.html", "msg=$msg$ back=$back$ title=$title$\n");
  PendingFormPage keeper;
  FormInput posted = request({{"msg", "<b>posted</b>"}, {"back", "evil"}, {"title", "t"}});
  ASSERT_EQ(keeper.keep_pending_form(posted, nullptr), 0);

  PendingFormPage shown;
  shown.message_code = -5;
  shown.message_template = std::string("mine.html");
  FormInput again = request({{"tmpm", ""}});
  ASSERT_EQ(shown.display(again), 0);
  const std::string out = take_output();
  EXPECT_NE(out.find("msg=The page's message"), std::string::npos) << out;
  EXPECT_EQ(out.find("posted"), std::string::npos) << out;
  EXPECT_EQ(out.find("back=evil"), std::string::npos) << out;
  EXPECT_NE(out.find("title=t"), std::string::npos) << out;
  // Showing the page with tmpm leaves the stored form in place, so the test removes it itself.
  store_test::fs::remove(data("user/5/tmp/temp.sw"));
}

// The key is the end of the file name, temp.search, and temp.sw is the file used without a key.
// Two pending forms can therefore exist side by side. The keyed store, too, is given up after the
// operation.
TEST_F(PageDisplayTest, PendingFormUnderAKeyUsesItsOwnStore) {
  log_in();
  PendingFormPage page;
  FormInput posted = request({{"srch_key", "word"}});
  ASSERT_EQ(page.keep_pending_form(posted, "search"), 0);
  EXPECT_TRUE(there("user/5/tmp/temp.search"));
  EXPECT_FALSE(there("user/5/tmp/temp.sw"));
  EXPECT_FALSE(page.keyed_form_store);
  store_test::fs::remove(data("user/5/tmp/temp.search"));
}

// The forms are stored under the user's id, so without a login keeping and restoring are both
// refused. The refusal also leaves no open store behind.
TEST_F(PageDisplayTest, PendingFormNeedsALogin) {
  PendingFormPage page;
  FormInput posted = request({{"a", "1"}});
  EXPECT_EQ(page.keep_pending_form(posted, nullptr), kNotLoggedIn);
  EXPECT_FALSE(page.form_store);
  ASSERT_EQ(page.open_form_store(), 0);
  TemplateVars vars;
  EXPECT_EQ(page.restore_pending_form(vars, {}), kNotLoggedIn);
  // A page without a store of its own keeps nothing and answers 0.
  Page plain;
  EXPECT_EQ(plain.keep_pending_form(posted, nullptr), 0);
}

// With replace_pending_form the stored form is dropped before the new one is saved. Without it the
// fields are merged, so old=1 and new=2 stand together in the file.
TEST_F(PageDisplayTest, ReplacedPendingFormKeepsNoOldFields) {
  log_in();
  struct Case {
    bool replace;
    bool old_field_stays;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    PendingFormPage page;
    page.replace_pending_form = c.replace;
    FormInput first = request({{"old", "1"}});
    ASSERT_EQ(page.keep_pending_form(first, nullptr), 0);
    FormInput second = request({{"new", "2"}});
    ASSERT_EQ(page.keep_pending_form(second, nullptr), 0);
    EXPECT_EQ(get("user/5/tmp/temp.sw").find("old=1") != std::string::npos, c.old_field_stays);
    EXPECT_NE(get("user/5/tmp/temp.sw").find("new=2"), std::string::npos);
  }
  store_test::fs::remove(data("user/5/tmp/temp.sw"));
}

// --- Small operations ------------------------------------------------------------------

TEST_F(PageDisplayTest, ItemDiffersComparesTheKeyAsANumber) {
  // 0 means the same item and 1 another one. A null or empty key counts as the number 0, which is
  // the id of an object that was given none. Index 2 with a count of 2 lies past the end and gives
  // kMissingArgument, as do a negative index and a missing list.
  DataObject twelve;
  ASSERT_EQ(twelve.set_id(12), 0);
  DataObject zero;
  const DataObject* items[] = {&twelve, &zero};
  struct Case {
    const char* key;
    int index;
    int count;
    int result;
  } cases[] = {
      {"12", 0, 2, 0}, {"13", 0, 2, 1}, {nullptr, 1, 2, 0}, {"", 1, 2, 0}, {"12", 2, 2, kMissingArgument}, {"12", -1, 2, kMissingArgument},
  };
  Page page;
  for (const Case& c : cases) {
    EXPECT_EQ(page.item_differs(c.key, items, c.count, c.index), c.result) << (c.key ? c.key : "(none)") << c.index;
  }
  EXPECT_EQ(page.item_differs("12", nullptr, 2, 0), kMissingArgument);
}

TEST_F(PageDisplayTest, ItemOptionCutsAndEscapesTheLabel) {
  class Named : public DataObject {
   public:
    // The text is 44 bytes long. The first 35 are the bracket, 26 letters and the digits 0 to 7.
    // It is cut before it is escaped, so the escaped bracket counts as one byte and cannot be
    // split.
    const char* display_text() const override { return "<abcdefghijklmnopqrstuvwxyz0123456789ABCDEF>"; }
  } item;
  ASSERT_EQ(item.set_id(7), 0);
  const DataObject* items[] = {&item};
  Page page;
  std::string value, extra = "x", label;
  ASSERT_EQ(page.item_option(items, 1, 0, &value, &extra, &label), 0);
  EXPECT_EQ(value, "7");
  EXPECT_EQ(extra, "");
  // 35 bytes of the text and "..".
  EXPECT_EQ(label, "&#60;abcdefghijklmnopqrstuvwxyz01234567..");
  // The value is required, whereas extra may be null, as the last call of the test shows.
  EXPECT_EQ(page.item_option(items, 1, 0, nullptr, &extra, &label), kMissingArgument);
  EXPECT_EQ(page.item_option(items, 1, 1, &value, &extra, &label), kMissingArgument);
  class Skipping : public Page {
   public:
    bool skip_item(const DataObject&) override { return true; }
  } skipping;
  // 1 tells the caller to leave the item out of the list and is not an error, as the negative
  // codes are.
  EXPECT_EQ(skipping.item_option(items, 1, 0, &value, nullptr, &label), 1);
}

// The name must match as a whole, so s_setmenu.x is no match here although the scan of a posted
// form takes it for the admin button.
TEST_F(PageDisplayTest, AdminMenuCommandsAreKnownByExactNameInAnyCase) {
  Page page;
  for (const char* name : {"s_setmenu", "HADMINMENU", "h_changeadmin", "hMenuSel", "h_hmenuchg"}) {
    EXPECT_TRUE(page.is_admin_menu_command(name)) << name;
  }
  for (const char* name : {"s_setmenu.x", "hadmin", "hplace", ""}) EXPECT_FALSE(page.is_admin_menu_command(name)) << name;
}

// The command is URL-encoded, with the space as "+" and the ampersand as %26. The two link
// functions replace what out holds. page_link gives the bare program for an ordinary page and
// names settings_page on an admin page.
TEST_F(PageDisplayTest, LinksOfThePage) {
  app_set_command("a b&c");
  Page page;
  page.program = "tlvx.exe";
  FormInput form;
  std::string out;
  page.current_page_link(form, out);
  EXPECT_EQ(out, "tlvx.exe?page=a+b%26c");
  page.page_link(form, out);
  EXPECT_EQ(out, "tlvx.exe?");
  page.admin_menu = true;
  page.settings_page = "setadmin";
  page.page_link(form, out);
  EXPECT_EQ(out, "tlvx.exe?page=setadmin");
  page.search_page = "list";
  out.clear();
  page.search_query(form, out);
  EXPECT_EQ(out, "page=list&s_search=1");
}

}  // namespace
}  // namespace tlv
