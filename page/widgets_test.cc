/*
 * Checks the widget builders by calling them with fixed settings and comparing the returned text,
 * the captured page and the stored files with exact expected values. Settings reach the builders
 * through the request's configuration, which the fixture holds as cfg_, so a test sets
 * preferences, modules, catalog or clock before it makes a call. Many tests loop over a table of
 * cases, and what one case leaves in cfg_ or in the captured output has to be replaced or taken
 * before the next. take_output() empties the capture, so a comparison covers just what was written
 * since the last take. Link panel tests run on a second fixture that adds stored web links and a
 * user record.
 */
#include "page/widgets.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "page/widgets_test_support.h"
#include "records/tag.h"
#include "store/dates.h"

namespace tlv {
namespace {

// Fixture for the widget tests. It adds a fixed image directory, a signed-in user on demand and a
// lookup of form values to the page fixture.
class WidgetsTest : public page_test::PageTest {
 protected:
  // The base set-up must run first: it loads the configuration and fills cfg_, which the next step
  // uses. The directory "img" is where the "/img/..." paths in the expected buttons come from.
  void SetUp() override {
    PageTest::SetUp();
    ASSERT_EQ(cfg_->image_dir.set("img"), 0);
  }
  // Signs a user in for the request without reading the store: the record stays blank and the
  // number goes into the configuration. Code that needs the id from the record itself would not
  // find it here.
  void log_in(int id) {
    cfg_->current_user = std::make_unique<UserRecord>();
    cfg_->logged_in_user_id = id;
  }
  static std::string value_of(const FormInput& f, const std::string& name) {
    const int i = cgi_find_field(name, f);
    return i < 0 ? "<none>" : f.values[static_cast<std::size_t>(i)];
  }
};

// --- Return link of a module menu choice -------------------------------------------

TEST_F(WidgetsTest, ModuleNumberBecomesTheReturnUrl) {
  // Module 7 has no cginame and so falls back to the portal program, while module 10 names its
  // own. The two cover both ways to the program part of the URL.
  module(7, {{"Name", "ToDo"}, {"toppage", "todoindex"}});
  module(10, {{"Name", "Mail"}, {"toppage", "mailindex"}, {"cginame", "tlvmail"}});
  struct Case {
    const char* value;
    bool log;
    const char* lc;
  } cases[] = {
      {"0", false, "tlvn.exe?"},
      {"7", false, "tlvn.exe?cmd=todoindex"},
      {"7", true, "tlvn.exe?cmd=todoindex&log=on"},
      {"10", false, "tlvmail.exe?cmd=mailindex"},
      {"-3", false, "tlvn.exe?"},  // no such module: the portal
  };
  for (const Case& c : cases) {
    cfg_->log_on = c.log;
    FormInput f = form({{"hmenusel", c.value}});
    EXPECT_EQ(html_return_link(&f, c.value), 0) << c.value;
    EXPECT_EQ(value_of(f, "lc"), c.lc) << c.value;
    // No output means no redirect was sent; for a module number the URL is only left in "lc" for
    // the caller.
    EXPECT_EQ(take_output(), "") << c.value;
  }
  cfg_->log_on = true;
  FormInput f = form({{"LC", "old"}});
  EXPECT_EQ(html_return_link(&f, "7"), 0);
  EXPECT_EQ(f.count(), 1);  // the field that is there takes the URL
  EXPECT_EQ(value_of(f, "lc"), "tlvn.exe?cmd=todoindex&log=on");
  // A null form is accepted for a module number: there is nowhere to put the URL, and the call
  // still reports 0.
  EXPECT_EQ(html_return_link(nullptr, "7"), 0);
}

TEST_F(WidgetsTest, HelpModuleAndUrlsAreRedirectedAtOnce) {
  struct Case {
    const char* value;
    bool with_help;
    const char* location;
  } cases[] = {
      {"12", true, "http://manual.example/help/"},
      {"12", false, "tlvn.exe?"},
      {"tlvinfo.exe?cmd=infoindex", false, "tlvinfo.exe?cmd=infoindex"},
      // Another site named by the request is not followed.
      {"http://elsewhere.example/", false, "tlvn.exe?"},
      {"//elsewhere.example/", false, "tlvn.exe?"},
      {"http://wiki.example/", false, "http://wiki.example/"},  // an added module
      {"http://off.example/", false, "tlvn.exe?"},  // switched off
  };
  // Both added modules are in the index, but the second has off=1. Its address must be refused
  // like that of an unknown site, which shows that being listed is not enough.
  put("moduleadd/index", "object 1\r\n_lastid=2\r\n_item=1\r\n_item=2\r\nend\r\n");
  put("moduleadd/1", "object 1\r\nName=Wiki\r\nUrl=http://wiki.example/\r\nend\r\n");
  put("moduleadd/2", "object 2\r\nName=Off\r\nUrl=http://off.example/\r\noff=1\r\nend\r\n");
  for (const Case& c : cases) {
    // Drops the list of the previous case. Without this the help module of the first case would
    // still be there in the second, which expects the portal because module 12 is missing.
    cfg_->module_list.reset();
    if (c.with_help) module(12, {{"Name", "Help"}, {"toppage", "help"}, {"cginame", "http://manual.example/help/"}});
    // Each case expects a complete redirect header of its own, so the header state left by the
    // case before is cleared first.
    http_reset_headers();
    FormInput f = form({{"lc", "a.exe"}, {"lcs", "b.exe"}, {"x", "1"}});
    EXPECT_EQ(html_return_link(&f, c.value), 0) << c.value;
    EXPECT_EQ(take_output(), std::string("Status: 302 Moved Temporarily\r\nLocation: ") + c.location + "\r\n\r\n")
        << c.value;
    EXPECT_EQ(value_of(f, "lc"), "<none>");  // no later redirect finds them
    EXPECT_EQ(value_of(f, "lcs"), "<none>");
    EXPECT_EQ(value_of(f, "x"), "1");
  }
}

// --- Removing a parameter from a return URL -----------------------------------------

TEST_F(WidgetsTest, RemovesOneQueryParameter) {
  // In the first case "&row=20" goes and "&b=2" follows it, hence the result 4. When the parameter
  // comes first there is no "&" before it to remove, so the rest keeps its leading "&". In
  // "xrow=3" the match starts after the "x", which stays behind. A result of 0 does not tell a
  // removed last parameter from one that was absent.
  struct Case {
    const char* query;
    const char* left;
    int result;
  } cases[] = {
      {"a=1&row=20&b=2", "a=1&b=2", 4},
      {"row=20&b=2", "&b=2", 4},
      {"a=1&row=20", "a=1", 0},
      {"a=1&xrow=3", "a=1&x", 0},  // a plain substring
      {"a=1&b=2", "a=1&b=2", 0},
  };
  for (const Case& c : cases) {
    FormInput f = form({{"Lc", c.query}});
    EXPECT_EQ(str_remove_query_param(f, "lc", "row"), c.result) << c.query;
    EXPECT_EQ(f.values[0], c.left) << c.query;
  }
  FormInput f = form({{"other", "row=1"}});
  EXPECT_EQ(str_remove_query_param(f, "lc", "row"), kNoSuchField);
}

// --- Cut and escape -----------------------------------------------------------------------

TEST_F(WidgetsTest, TruncatesTheHeadBeforeTheTailAndEscapes) {
  // With head 10, tail 4 and limit 10 the texts pass the limit, so 10 - 4 - 1 = 5 bytes of the
  // head stay: "abcde", "..", ".txt". The result has 11 bytes, one more than the limit. A text
  // exactly as long as the limit is left whole, and limit 0 turns cutting off. With limit 6, five
  // bytes remain for the two-byte characters: two fit and the half of the third is dropped.
  struct Case {
    const char* head;
    const char* tail;
    int limit;
    const char* out;
  } cases[] = {
      {"abcdefghij", ".txt", 10, "abcde...txt"},
      {"abcdefghij", "", 16, "abcdefghij"},
      {"abcdefghij", "", 0, "abcdefghij"},
      {"abcdefghij", "", 10, "abcdefghij"},
      {"abcdefghij", "", 9, "abcdefgh.."},
      {"表表表表表", "", 6, "表表.."},  // never half a character
      {"a<b&\"c\">d", "", 0, "a&#60;b&#38;&#34;c&#34;&#62;d"},
  };
  for (const Case& c : cases) {
    // Starts with old text so that a builder that appended instead of replacing would fail the
    // comparison.
    std::string out = "old";
    html_truncate_escaped(out, c.head, c.tail, c.limit);
    EXPECT_EQ(out, c.out) << c.head << " " << c.limit;
  }
}

// --- Buttons ------------------------------------------------------------------------------

TEST_F(WidgetsTest, ButtonsFollowTheImagePreference) {
  catalog("comxok OK\r\n");
  // The label becomes the alt text of an image and the value of a submit button. Padding puts one
  // space on each side of it in both forms. The extra text goes in unchanged before the closing
  // bracket, so it must bring its own leading space.
  struct Case {
    bool images;
    bool pad;
    const char* subdir;
    const char* extra;
    const char* html;
  } cases[] = {
      {true, false, "", "", "<INPUT name=\"s_ok\" type=\"image\" alt=\"OK\" src=\"/img/common/b_ok.gif\" border=\"0\">"},
      {true, true, "blue", " tabindex=\"2\"",
       "<INPUT name=\"s_ok\" type=\"image\" alt=\" OK \" src=\"/img/blue/b_ok.gif\" border=\"0\" tabindex=\"2\">"},
      {false, false, "", "", "<INPUT name=\"s_ok\" type=\"submit\" value=\"OK\">"},
      {false, true, "", " id=\"x\"", "<INPUT name=\"s_ok\" type=\"submit\" value=\" OK \" id=\"x\">"},
  };
  for (const Case& c : cases) {
    images(c.images);
    std::string out;
    html_format_button(out, "s_ok", "comxok", "b_ok.gif", c.subdir, c.pad, c.extra);
    EXPECT_EQ(out, c.html);
    html_print_button("s_ok", "comxok", "b_ok.gif", c.subdir, "", c.pad, c.extra);
    EXPECT_EQ(take_output(), c.html);
  }
  images(false);
  html_print_button("s_go", "comxok", "b.gif", "", "-> ", false, "");
  EXPECT_EQ(take_output(), "<INPUT name=\"s_go\" type=\"submit\" value=\"-> OK\">");
  std::string out;
  // A key the catalog lacks gives a button with an empty label; the button itself is still
  // written.
  html_format_button(out, "s_x", "comxmissing", "b.gif", "", false, "");
  EXPECT_EQ(out, "<INPUT name=\"s_x\" type=\"submit\" value=\"\">");
}

// Neither images() nor catalog() is called here, so there are no preferences to ask and no label
// to find: the image form is chosen and its alt text is empty.
TEST_F(WidgetsTest, ImagesAreUsedWhenNoPreferencesAreLoaded) {
  std::string out;
  html_format_button(out, "s_ok", "comxok", "b_ok.gif", "", false, "");
  EXPECT_EQ(out, "<INPUT name=\"s_ok\" type=\"image\" alt=\"\" src=\"/img/common/b_ok.gif\" border=\"0\">");
}

TEST_F(WidgetsTest, SubmitLinkWithoutImagesSetsAHiddenFieldOfTheSameName) {
  catalog("comxdel Delete\r\n");
  images(false);
  // The configured script lands between setting the hidden field and submitting the form, so it
  // runs when the value is already "1" but nothing has been sent yet.
  ASSERT_EQ(cfg_->submit_script.set("check();"), 0);
  std::string out;
  const int n = html_submit_link("s_del", "b_del.gif", "comxdel", out);
  EXPECT_EQ(out,
            "<INPUT type=\"hidden\" name=\"s_del\">[<A href=\"javascript:document.forms[0].s_del.value='1';"
            "check();document.forms[0].submit();\">Delete</A>]");
  EXPECT_EQ(n, static_cast<int>(out.size()));
  images(true);
  // The same string is passed again with its old content, and the comparison below proves that it
  // is replaced.
  html_submit_link("s_del", "b_del.gif", "comxdel", out);
  EXPECT_EQ(out, "<INPUT type=\"image\" name=\"s_del\" src=\"/img/common/b_del.gif\" border=\"0\" alt=\"Delete\">");
}

TEST_F(WidgetsTest, WindowButtonsForBackAndClose) {
  catalog("comxback Back\r\ncomwindowclose Close\r\ncomxbtnok OK\r\ncomxbacknojava Use the back button\r\n");
  // Without JavaScript the first text is empty, and the second holds a hint for going back but
  // nothing for closing. With JavaScript the second button is labelled OK for back and Close for
  // close. Padding reaches only the second button: in the padded close case its alt text is "
  // Close " while the first stays "Close".
  struct Case {
    bool javascript;
    bool images;
    bool close;
    bool pad;
    const char* first;
    const char* second;
  } cases[] = {
      {false, true, false, false, "", "<FONT size=\"2\" color=\"#4477cc\">Use the back button</FONT>"},
      {false, true, true, false, "", ""},
      {true, true, false, false,
       "<A href=\"javascript:history.back();\"><IMG src=\"/img/common/b_back.gif\" width=\"78\" height=\"17\" "
       "border=\"0\" alt=\"Back\"></A>",
       "<A href=\"javascript:history.back();\"><IMG src=\"/img/common/s_ok.gif\" border=\"0\" alt=\"OK\"></A>"},
      {true, true, true, true,
       "<A href=\"javascript:window.close();\"><IMG src=\"/img/common/b_windowclose.gif\" width=\"60\" "
       "height=\"20\" border=\"0\" alt=\"Close\"></A>",
       "<A href=\"javascript:window.close();\"><IMG src=\"/img/common/s_ok.gif\" border=\"0\" alt=\" Close \"></A>"},
      {true, false, false, true, "[<A href=\"javascript:history.back();\">Back</A>]",
       "<INPUT type=\"button\" value=\" OK \" onClick=\"javascript:location.href='javascript:history.back();'\">"},
      {true, false, true, false, "[<A href=\"javascript:window.close();\">Close</A>]",
       "<INPUT type=\"button\" value=\"Close\" onClick=\"javascript:location.href='javascript:window.close();'\">"},
  };
  for (const Case& c : cases) {
    cfg_->javascript_on = c.javascript;
    images(c.images);
    std::string first = "x", second = "y";
    html_window_buttons(first, &second, c.close, c.pad);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    first = "x";
    // The second text is optional; leaving it out must not change the first.
    html_window_buttons(first, nullptr, c.close, c.pad);
    EXPECT_EQ(first, c.first);
  }
}

// --- Download link --------------------------------------------------------------------------

TEST_F(WidgetsTest, DownloadLinkCarriesTheGivenItemsAndEncodedNames) {
  std::string out;
  // Empty items and ids are left out of the query. The shown name appears twice in different
  // forms: in the path the space becomes an underscore, encoded as %5F, while in realname it
  // becomes "+".
  EXPECT_EQ(html_download_link("moduleadd", "", "3", "", "icon00001.gif", "a b&c.gif", "image/gif", &out), 0);
  EXPECT_EQ(out,
            "tlvrefer.exe/a%5Fb%26c%2Egif?cmd=referdownload&item1=moduleadd&id1=3"
            "&filename=icon00001%2Egif&mimetype=image%2Fgif&realname=a+b%26c%2Egif");
  // The second item and id work without the first, and mimetype stays in the query even when it is
  // empty. A null target sends the URL to the page.
  EXPECT_EQ(html_download_link("", "x", "", "7", "f", "n", "", nullptr), 0);
  EXPECT_EQ(take_output(), "tlvrefer.exe/n?cmd=referdownload&item2=x&id2=7&filename=f&mimetype=&realname=n");
}

// --- Tag window -----------------------------------------------------------------------------

TEST_F(WidgetsTest, TokenRoundTripsAndCarriesUserAndMonth) {
  // 2026-12-15 12:00 UTC and a day in another year
  for (std::time_t t : {std::time_t{1797076800}, std::time_t{1262347200}, std::time_t{1800000007}}) {
    // The token holds the current month, so the clock is set before both the token and the
    // expected date are made.
    platform::testing::set_clock(t);
    std::string today;
    date_today(today);
    for (const char* user : {"5", "123456789", "0", "42"}) {
      std::string token = "untouched";
      ASSERT_EQ(html_tag_window_token(user, token, 128), 0);
      EXPECT_TRUE(token.size() == 16 || token.size() == 17) << token;
      // These characters can stand in a URL as they are, which matters because the script puts the
      // token straight into a query.
      for (char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << token;
      char plain[32];
      // The plain text is the id padded to nine digits and the first six digits of today's date:
      // user 5 in December 2026 gives "000000005202612".
      std::snprintf(plain, sizeof plain, "%09d%s", std::atoi(user), today.substr(0, 6).c_str());
      EXPECT_EQ(token_unscramble(token), std::optional<std::string>(plain)) << token;
      std::string small = "untouched";
      // The token's own length is passed as the size, and that is already too small: the size must
      // exceed the length by at least one. The text given must then stay as it was.
      EXPECT_EQ(html_tag_window_token(user, small, token.size()), kTokenDoesNotFit);  // no room for the last byte
      EXPECT_EQ(small, "untouched");
    }
  }
}

TEST_F(WidgetsTest, ScramblerTakesPrintableTextAndCapitalises) {
  // Forty successive seconds are tried, so a scramble that varies with the clock must still be
  // reversed correctly at each of them.
  for (std::time_t t = 1797076800; t < 1797076800 + 40; ++t) {
    platform::testing::set_clock(t);
    for (const char* plain : {"abc-xyz_09", "Q", "0000000052026zz", "~ !"}) {
      const auto token = token_scramble(plain);
      ASSERT_TRUE(token.has_value()) << plain;
      std::string upper = plain;
      // The cast to unsigned char is needed because std::toupper is undefined for negative values
      // other than EOF. Scrambling loses the case, so "abc-xyz_09" comes back as "ABC-XYZ_09".
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(token_unscramble(*token), std::optional<std::string>(upper)) << plain << " " << *token;
    }
  }
  EXPECT_FALSE(token_scramble("").has_value());
  EXPECT_FALSE(token_scramble("表").has_value());
  EXPECT_FALSE(token_scramble("a\nb").has_value());
}

TEST_F(WidgetsTest, TagWindowScriptOpensTheWindowOnlyWithTags) {
  const std::string head = "<SCRIPT language=\"JavaScript\">\r\nself.name=\"XTolvanesMainWindow\";\r\n"
                           "function XOpenTagWindow()\r\n{\r\n";
  EXPECT_EQ(html_print_tag_window_script("5", false, 3), 0);
  EXPECT_EQ(take_output(), "");
  // Enabled without tags, the function is still defined but with an empty body, so a call to it on
  // the page does nothing instead of failing.
  EXPECT_EQ(html_print_tag_window_script("5", true, 0), 0);
  EXPECT_EQ(take_output(), head + "}\r\n</SCRIPT>\r\n");

  EXPECT_EQ(html_print_tag_window_script("5", true, 2), 2);
  const std::string out = take_output();
  const std::string open = "    window.open('tlvtag.exe?page=taglist&tssid=";
  ASSERT_EQ(out.compare(0, head.size() + open.size(), head + open), 0) << out;
  const std::size_t token_end = out.find("&tagtarget=1', 'XTagList', "
                                         "'width=300,height=450,resizable=yes,scrollbars=yes,top=0,left=0');\r\n}\r\n"
                                         "</SCRIPT>\r\n");
  ASSERT_NE(token_end, std::string::npos) << out;
  // Cuts out the text between the opening part and the "&tagtarget" part, so the token can be
  // unscrambled and its nine digits compared with the user's id.
  const std::string token = out.substr(head.size() + open.size(), token_end - head.size() - open.size());
  EXPECT_EQ(token_unscramble(token).value_or("").substr(0, 9), "000000005");

  catalog("comxtagwinstyle width=1\r\n");
  put("user/5/tag/index", "object 1\r\n_lastid=4\r\n_item=1\r\n_item=4\r\n_item=2\r\nend\r\n");
  // The negative count makes the function count the stored tags itself. It finds the three _item
  // lines; _lastid is 4 and is not the count.
  EXPECT_EQ(html_print_tag_window_script("5", true, -1), 3);
  EXPECT_NE(take_output().find("'XTagList', 'width=1');"), std::string::npos);
}

TEST_F(WidgetsTest, PendingTagsOpenTheWindowOnce) {
  log_in(5);
  EXPECT_EQ(app_has_pending_tags("5"), 0);  // no tags at all
  EXPECT_FALSE(there("user/5/tmp/tag"));

  // The call above may leave its empty tag list in the configuration. It is dropped so that the
  // next call sees the index written below.
  cfg_->tag_list.reset();
  put("user/5/tag/index", "object 1\r\n_lastid=1\r\n_item=1\r\nend\r\n");
  EXPECT_EQ(app_has_pending_tags("5"), 1);
  EXPECT_EQ(get("user/5/tmp/tag"), "object 1\r\ntag=1\r\nend\r\n");
  EXPECT_EQ(app_has_pending_tags("5"), 0);  // the flag is set now
  std::filesystem::remove(data("user/5/tmp/tag"));
}

}  // namespace
}  // namespace tlv

namespace tlv {
namespace {

// Fixture for the link panel: three stored links, of which the second is switched off, and a user
// record with id 5 whose settings lie under user/5/wlink.
class SubWindowLinksTest : public WidgetsTest {
 protected:
  void SetUp() override {
    WidgetsTest::SetUp();
    put("wlink/index", "object 1\r\n_lastid=3\r\n_item=1\r\n_item=2\r\n_item=3\r\nend\r\n");
    // The name and the address contain characters that HTML reserves, so the panel must escape
    // both.
    put("wlink/1", "object 1\r\nName=News <daily>\r\nUrl=http://news.example/?a=1&b=\"2\"\r\nwinh=300\r\nend\r\n");
    put("wlink/2", "object 2\r\nName=Hidden\r\nUrl=http://hidden.example/\r\noff=1\r\nend\r\n");
    // This link has a second address in urlopen and a height of its own, which lets the tests tell
    // the sub-window from the link page.
    put("wlink/3", "object 3\r\nName=A name longer than sixteen\r\nUrl=http://wiki.example/\r\n"
                   "urlopen=http://wiki.example/open\r\nwinh=720\r\nend\r\n");
    ASSERT_EQ(user_.set_id(5), 0);
  }
  // Prints the panel for the user, checks the result code and hands back what was written. A null
  // url asks for the sub-window form.
  std::string panel(const char* url, bool wide, int expected_rc = 0) {
    EXPECT_EQ(html_print_subwindow_links(&user_, url, wide), expected_rc);
    return take_output();
  }
  // Counts the places where part occurs. The search goes on one byte after each hit, so
  // overlapping hits count too; part must not be empty.
  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  UserRecord user_;
};

TEST_F(SubWindowLinksTest, UserWithoutSettingsSeesTheFirstLinkOpenAndKeepsTheModule) {
  ASSERT_EQ(cfg_->command.set("schedule"), 0);
  const std::string out = panel(nullptr, false);
  EXPECT_EQ(get("user/5/wlink/setting"), "object 1\r\nbpage=1\r\nend\r\n");
  EXPECT_EQ(count(out, "<IFRAME "), 1);
  // In the sub-window the frame is 500 high although the link stores winh=300.
  EXPECT_NE(out.find("<IFRAME width=\"100%\" height=\"500\" name=\"frame\" "
                     "src=\"http://news.example/?a=1&#38;b=&#34;2&#34;\" scrolling=\"YES\" frameborder=\"1\"></IFRAME>"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Hidden"), std::string::npos);  // switched off
  EXPECT_NE(out.find("<FONT color=\"#FFFFFF\">News &#60;daily&#62;</FONT>"), std::string::npos) << out;
  EXPECT_NE(out.find(">A name longer t..</FONT>"), std::string::npos) << out;  // 15 bytes and ".."
  // The open link toggles to "0", the closed one to its id.
  EXPECT_NE(out.find("name=\"s_subwinlinkdisp0\""), std::string::npos);
  EXPECT_NE(out.find("name=\"s_subwinlinkdisp3\""), std::string::npos);
  EXPECT_NE(out.find("href=\"tlvn.exe?page=psetwlnk&#38;wlnkid=3&#38;s_subwinhide=#wlnkjp3\""), std::string::npos);
  EXPECT_NE(out.find("href=\"tlvn.exe?page=psetwlnk&#38;wlnkid=1&#38;s_subwinlinkdisp=#wlnkjp1\""),
            std::string::npos);
  EXPECT_EQ(out.find("<A name="), std::string::npos);  // anchors only on the link page
  EXPECT_EQ(balance_problem(out), "");
}

TEST_F(SubWindowLinksTest, SubWindowOpensTheChosenLink) {
  put("user/5/wlink/setting", "object 1\r\nsopen=3\r\nbpage=4\r\nend\r\n");
  ASSERT_EQ(cfg_->command.set("psetwlnk"), 0);  // the link setting pages keep no module
  const std::string out = panel(nullptr, false);
  EXPECT_EQ(get("user/5/wlink/setting"), "object 1\r\nsopen=3\r\nbpage=4\r\nend\r\n");
  EXPECT_EQ(count(out, "<IFRAME "), 1);
  // The sub-window uses Url here, although this link also has urlopen.
  EXPECT_NE(out.find("src=\"http://wiki.example/\""), std::string::npos) << out;
  EXPECT_EQ(out.find("s_wlinkleft.gif"), std::string::npos);
}

TEST_F(SubWindowLinksTest, LinkPageShowsTheOpenListWithAnchors) {
  // The two open settings name different links on purpose. The link page must follow the mopen
  // list and open link 3, ignoring sopen, which serves the sub-window.
  put("user/5/wlink/setting", "object 1\r\nsopen=1\r\nobject mopen\r\n_item=3\r\nend\r\nend\r\n");
  ASSERT_EQ(cfg_->command.set("psetwlnk"), 0);
  const std::string out = panel("tlvn.exe?page=psetwlnk", true);
  EXPECT_EQ(count(out, "<IFRAME "), 1);
  // On the link page the frame takes its height from winh and its address from urlopen.
  EXPECT_NE(out.find("height=\"720\" name=\"frame\" src=\"http://wiki.example/open\""), std::string::npos) << out;
  EXPECT_EQ(out.find("<A name=\"wlnkjp1\">"), std::string::npos);  // not before the first pane
  EXPECT_NE(out.find("<A name=\"wlnkjp3\"></A>\r\n"), std::string::npos);
  // Link 1 is closed, so its toggle leads to its own anchor; link 3 is open, so its toggle carries
  // "close" instead.
  EXPECT_NE(out.find("href=\"tlvn.exe?page=psetwlnk&#38;wlnkid=1#wlnkjp1\""), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"tlvn.exe?page=psetwlnk&#38;wlnkid=3&#38;close=\""), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"tlvn.exe?page=psetwlnk&#38;wlnkid=3&#38;s_subwinlinkdisp3=#wlnkjp3\""),
            std::string::npos);
  EXPECT_NE(out.find(">A name longer than sixteen<"), std::string::npos);  // whole on the link page
  EXPECT_EQ(balance_problem(out), "");
}

TEST_F(SubWindowLinksTest, NothingWithoutLinksAndFailuresEndThePanel) {
  EXPECT_EQ(html_print_subwindow_links(nullptr, nullptr, false), kMissingArgument);
  // An index without items prints nothing, and the user's settings are not saved either, so no
  // file appears.
  put("wlink/index", "object 1\r\n_lastid=0\r\nend\r\n");
  EXPECT_EQ(panel(nullptr, false), "");
  EXPECT_FALSE(there("user/5/wlink/setting"));
  // A missing index counts as an empty one: the result is still 0, which panel() checks by
  // default.
  std::filesystem::remove(data("wlink/index"));
  EXPECT_EQ(panel(nullptr, false), "");
}

}  // namespace
}  // namespace tlv
