#include "page/page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "page/page_test_support.h"
#include "records/app_config.h"
#include "store/data_object.h"

namespace tlv {
namespace {

using pagetest::crlf;
using pagetest::occurrences;
using pagetest::request;

// Writes its own template "own.html" the way the converter's pages do.
class TemplatePage : public Page {
 public:
  int write_page(FormInput&, TemplateVars& vars) override {
    http_print_content_type();
    writes++;
    return tpl_render(app_page_path("own.html"), vars, 1, -1) != 0 ? kTemplateRenderFailed : 0;
  }
  int writes = 0;
};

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

class PageDisplayTest : public pagetest::PageTest {};

TEST_F(PageDisplayTest, EveryCommonValueMatchesTheGoldenPage) {
  catalog(
      "comxconstname Tolvane\n"
      "comxback Back\n"
      "comxhelp Help\n"
      "comxsubwindow Menu\n");
  office("ACME & Sons");
  log_in();
  ASSERT_EQ(prefs().subwindow().set("2"), 0);
  ASSERT_EQ(prefs().imageuse().set("0"), 0);
  app_set_command("x<y\"z");
  TemplatePage page;
  page.program = "tlvtest";
  template_file("own.html", kEveryCommonValue);
  FormInput form = request({{"cmd", "x<y\"z"}});
  ASSERT_EQ(page.display(form), 0);
  std::ifstream golden(std::string(TLV_SOURCE_DIR) + "/page/testdata/common_values.golden", std::ios::binary);
  std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  EXPECT_EQ(take_output(), expected);
  EXPECT_EQ(page.program, "tlvtest.exe");
  EXPECT_EQ(page.page_name, "x<y\"z");
}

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

// --- Message pages ------------------------------------------------------------------

constexpr char kMessageTemplate[] =
    "<HTML><BODY>\n"
    "title=$msgtitle$ msg=$msg$ add=$msgadd$\n"
    "<!--funclist-->\n"
    "back=$back$ ok=$s_ok$\n"
    "$copyright$\n"
    "</BODY></HTML>\n";

TEST_F(PageDisplayTest, GuestMessagePageUsesTheNoMenuTemplateWithAllHeaderSwitchesOff) {
  message_file("-99 W No entry\n");
  catalog("comxtitlewarning Warning\ncomxtitleerror Error\n");
  template_file("xcommsgnomenu.html", kMessageTemplate);
  template_file("xcommsg.html", "wrong template\n");
  Page page;
  page.message_code = -99;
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

TEST_F(PageDisplayTest, MessageTemplateFollowsThePageKind) {
  struct Case {
    bool admin;
    const char* own_template;
    const char* used;
  } cases[] = {
      {false, nullptr, "xcommsgnomenu.html"},
      {true, nullptr, "xcomsetmsg.html"},
      {false, "mine.html", "mine.html"},
  };
  for (const char* name : {"xcommsgnomenu.html", "xcomsetmsg.html", "mine.html"}) template_file(name, name);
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

TEST_F(PageDisplayTest, PendingErrorWinsOverTheWritersCode) {
  message_file("-99 Earlier failure\n-10000 Render failure\n");
  template_file("xcommsgnomenu.html", "msg=$msg$\n");
  class PendingPage : public Page {
   public:
    int write_page(FormInput&, TemplateVars&) override {
      pending_error = -99;
      return kTemplateRenderFailed;
    }
  } page;
  FormInput form;
  ASSERT_EQ(page.display(form), 0);
  std::string out = take_output();
  EXPECT_NE(out.find("msg=Earlier failure"), std::string::npos) << out;
  EXPECT_EQ(page.message_code, -99);
}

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

TEST_F(PageDisplayTest, PreparationFailureIsReturnedWithNothingWritten) {
  class NoStorePage : public TemplatePage {
   public:
    int open_form_store() override { return -10; }
  } page;
  template_file("own.html", "page\n");
  FormInput form;
  EXPECT_EQ(page.display(form), -10);
  EXPECT_EQ(take_output(), "");
  EXPECT_EQ(page.writes, 0);
}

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
      int confirm_text(FormInput&, std::string& out) override {
        out = "Sure <really>?";
        return 0;
      }
    } page;
    page.message_code = 3;
    FormInput form = request({{"lcs", c.request_lcs}, {"lc", "back"}});
    ASSERT_EQ(page.display(form), 0);
    std::string out = take_output();
    EXPECT_NE(out.find(std::string("lcs=") + c.link + "\r\n"), std::string::npos) << c.request_lcs << "\n" << out;
    EXPECT_NE(out.find(std::string("<A href=\"") + c.link + "\">"), std::string::npos) << out;
    EXPECT_NE(out.find("msg=Sure &#60;really&#62;?"), std::string::npos) << out;
    EXPECT_EQ(cgi_find_field("lc", form), -1);
    EXPECT_EQ(cgi_find_field("lcs", form), -1);
    http_reset_headers();
    tpl_reset_state();
  }
}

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
  ASSERT_EQ(prefs().imageuse().set("0"), 0);
  catalog("comxback Back\ncomxbtnok OK\n");
  template_file("xcommsgnomenu.html", "back=$back$\nok=$s_ok$\n");
  log_in();
  app_set_command("pg");
  Page page;
  page.message_code = -1;
  page.back_link_mode = true;
  std::string query = "row=2";
  page.message_query = &query;
  FormInput form = request({{"cmd", "pg"}, {"n'1", "a&b\"<"}});
  ASSERT_EQ(page.display(form), 0);
  std::string out = take_output();
  EXPECT_NE(out.find("back=[<A href=\"tlvn.exe?page=pg&#38;n%271=a%26b%22%3C&#38;row=2\">Back</A>]"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("location.href='tlvn.exe?page=pg\\x26n%271=a%26b%22%3C\\x26row=2'"), std::string::npos) << out;
}

}  // namespace
}  // namespace tlv
