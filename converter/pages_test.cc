/*
 * Drives the converter's pages through conv_dispatch, or through a page object directly, and
 * checks the captured response, the result and the files left in the data directory. The fixture
 * writes small templates that print "page" with a name and the values they were given, so a test
 * can see which page answered and what it was told. dispatch clears the previous response before
 * it runs a command, and take_output then hands over what was written, so it is called once per
 * response. Method, host and origin come from a substituted environment, by default a POST from
 * the site's own page, which the tests about the request's source replace.
 */
#include "converter/codes.h"
#include "converter/pages.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cgi/response.h"
#include "converter/conv_messages.h"
#include "converter/conversion_status.h"
#include "converter/converter_test_support.h"
#include "converter/dispatch.h"
#include "page/widgets_test_support.h"
#include "platform/platform.h"
#include "records/app_config.h"
#include "records/user_preferences.h"

namespace tlv {
namespace {

using converter_test::record;
using converter_test::StatusHolder;

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa". The tests count "page " with it to show that a response holds a single page.
int occurrences(std::string_view text, std::string_view part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Keeps the order and the duplicates of the fields, so a test can send "lc" twice. Names and
// values stay parallel, as the pages expect.
FormInput request(const std::vector<std::pair<std::string, std::string>>& fields) {
  FormInput form;
  for (const auto& [name, value] : fields) {
    form.names.push_back(name);
    form.values.push_back(value);
  }
  return form;
}

// Must match what conv_print_menu_button writes, character for character. The tests also check
// that it is absent, and such a check would pass unnoticed if the two drifted apart.
constexpr char kMenuButton[] = "<INPUT type=\"submit\" name=\"s_cancel\" value=\"メニュー\">";

// Each page's template names itself and shows the values it is given; the
// error page carries its callback.
class ConverterPagesTest : public page_test::PageTest {
 protected:
  void SetUp() override {
    // Goes first: the lines below need the configuration and the base directory to be in place.
    PageTest::SetUp();
    cfg_->preferences = std::make_unique<UserPreferences>();
    store_test::fs::create_directories(base_ + "/page");
    store_test::fs::create_directories(base_ + "/local.jp");
    const char* pages[] = {"index", "convert", "finish", "result"};
    for (const char* p : pages) {
      template_file(std::string("cv42x") + p + ".html",
                    std::string("<HTML><BODY>page ") + p +
                        " sts=[$sts$]\n<FORM METHOD=\"POST\"><INPUT type=\"hidden\" name=\"lc\"></FORM>\n</BODY></HTML>\n");
    }
    template_file("cv42xerror.html",
                  "<HTML><BODY>page error [$msgtitle$] [$msg$] [$msgadd$]\n<TABLE>\n<!--funcmenubtn-->\n</TABLE>\n"
                  "$copyright$\n</BODY></HTML>\n");
    // The W marks -114 as a warning, which changes the error page's title from エラー to 警告.
    message_file("-110 データが見つかりません。\n-114 W 使用中です。\n");
    // Submits arrive as the browser posts them, saying the page they came from.
    platform::testing::set_env(
        {{{"REQUEST_METHOD", "POST"}, {"HTTP_HOST", "conv.example"}, {"HTTP_ORIGIN", "http://conv.example"}}});
  }
  void template_file(const std::string& name, std::string_view text) {
    std::ofstream(base_ + "/page/" + name, std::ios::binary) << text;
  }
  // Takes effect before the catalog is first loaded; a later change needs message_catalog_reset as
  // well.
  void message_file(std::string_view lines) {
    std::ofstream(base_ + "/local.jp/message", std::ios::binary) << lines;
  }
  // One response, as in a process of its own.
  void new_response() {
    // Header and template state outlive a request within this process. Without the reset, a second
    // submit would find the headers already sent, and continue_after_submit would return without a
    // redirect.
    http_reset_headers();
    tpl_reset_state();
    take_output();
  }
  int dispatch(const std::string& command, FormInput& form) {
    new_response();
    return conv_dispatch(command, form);
  }
  // The complete response, compared for equality, so that page text before or after the redirect
  // fails the test.
  std::string redirect(const std::string& location) {
    return "Status: 302 Moved Temporarily\r\nLocation: " + location + "\r\n\r\n";
  }
};

// The upper-case command and the one with a trailing blank fall through to the index page, as does
// "convv42index", which conv_dispatch does not list. With no status file, the convert and result
// pages still answer, with 未 and コンバートなし, because load_status_list turns kMissing into 0.
TEST_F(ConverterPagesTest, CommandsChooseThePageExactly) {
  struct Case {
    const char* command;
    const char* page;
  } cases[] = {
      {"", "page index"},
      {"convv42convert", "page convert sts=[未]"},
      {"CONVV42CONVERT", "page index"},
      {"convv42finish", "page finish"},
      {"convv42result", "page result sts=[コンバートなし]"},
      {"convv42index", "page index"},
      {"convv42convert ", "page index"},
  };
  for (const Case& c : cases) {
    FormInput form;
    EXPECT_EQ(dispatch(c.command, form), 0) << c.command;
    std::string out = take_output();
    EXPECT_NE(out.find(c.page), std::string::npos) << c.command << "\n" << out;
    EXPECT_EQ(occurrences(out, "page "), 1) << c.command;
  }
}

// The sample installation's index and convert pages say what the run's
// steps say of themselves.
TEST_F(ConverterPagesTest, SamplePagesListTheRunsSteps) {
  const std::string sample = std::string(TLV_ROOT_BIN_DIR) + "/installation/page/";
  // The sample pages come from another build step, so their absence skips the test instead of
  // failing it.
  if (!std::filesystem::exists(sample + "cv42xindex.html")) GTEST_SKIP() << "sample installation not built";
  for (const char* name : {"cv42xindex.html", "cv42xconvert.html"}) {
    std::filesystem::copy_file(sample + name, base_ + "/page/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  FormInput form;
  dispatch("", form);
  const std::string index = take_output();
  std::string list = conv_step_list();
  // The page has CR LF line ends and the list LF, so the list is adapted before the comparison.
  // The search resumes at + 2, behind the inserted pair: "a\nb" has its LF at 1, becomes "a\r\nb",
  // and the search goes on at 3. From at + 1 it would find the same LF again and never end.
  for (std::size_t at = list.find('\n'); at != std::string::npos; at = list.find('\n', at + 2)) list.replace(at, 1, "\r\n");
  EXPECT_NE(index.find("<UL>\r\n" + list + "\r\n</UL>"), std::string::npos) << index;
  dispatch("convv42convert", form);
  const std::string convert = take_output();
  EXPECT_NE(convert.find("<SMALL>" + conv_step_names() + "を、この順に変換します。"), std::string::npos) << convert;
  EXPECT_NE(convert.find("もう一度実行すると、" + conv_rerun_note() + "。"), std::string::npos) << convert;
}

// The extra query is joined without a separator to an address that ends in "?", and with "&" to
// one that already has a query. An image button's "S_OK.x" counts as OK, cancel beats OK when both
// are sent, and with neither button the result is 1, which leads to "lcs".
TEST_F(ConverterPagesTest, SubmitsContinueAtTheirReturnAddress) {
  struct Case {
    const char* command;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string location;
  } cases[] = {
      {"convv42cmdfinish", {{"s_ok", "OK"}, {"lc", "tlvconvv42.exe?"}}, "tlvconvv42.exe?page=convv42result"},
      {"convv42cmdfinish", {{"S_OK.x", "1"}, {"lc", "tlvconvv42.exe?x=1"}}, "tlvconvv42.exe?x=1&page=convv42result"},
      {"convv42cmdfinish", {{"s_ok", "1"}, {"s_cancel", "1"}, {"lc", "tlvconvv42.exe?"}}, "tlvconvv42.exe?"},
      {"convv42cmdfinish", {{"lc", "a?"}, {"lcs", "b?"}}, "b?"},
      {"convv42cmdconvert", {{"s_cancel", "1"}, {"id", "1"}, {"lc", "tlvconvv42.exe?"}}, "tlvconvv42.exe?"},
      {"convv42cmdconvert", {{"id", "1"}, {"lcs", "tlvconvv42.exe?page=convv42convert"}},
       "tlvconvv42.exe?page=convv42convert"},
      {"convv42cmdresult", {{"lc", "tlvconvv42.exe?"}}, "tlvconvv42.exe?"},
  };
  for (const Case& c : cases) {
    FormInput form = request(c.fields);
    EXPECT_EQ(dispatch(c.command, form), 0) << c.command;
    EXPECT_EQ(take_output(), redirect(c.location)) << c.command << " " << testing::PrintToString(c.fields);
  }
  // The convert submits above were cancelled or lacked OK, so no run may have started and left a
  // status file.
  EXPECT_FALSE(std::filesystem::exists(data("cvv41status")));
}

TEST_F(ConverterPagesTest, ConvertRunsOnlyFromAPostOfThisSite) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Env env;
    bool with_return;
    int rc;
    const char* shown;  // a part of the response, or of the error page for rc
  } cases[] = {
      {"a link or an image tag", {{"REQUEST_METHOD", "GET"}, {"HTTP_HOST", "conv.example"}}, true, 0,
       "Location: tlvconvv42.exe?page=convv42convert"},
      {"a GET that names no return", {{"REQUEST_METHOD", "GET"}}, false, 0, "page index"},
      {"posted from another site",
       {{"REQUEST_METHOD", "POST"}, {"HTTP_HOST", "conv.example"}, {"HTTP_ORIGIN", "http://evil.example"}}, true,
       kConvCrossSiteRefused, "page error [エラー] [他のサイトのページから送られた要求のため"},
      {"posted from another site's page",
       {{"REQUEST_METHOD", "POST"}, {"HTTP_HOST", "conv.example"}, {"HTTP_REFERER", "http://evil.example/x.html"}},
       true, kConvCrossSiteRefused, "page error [エラー] [他のサイト"},
      {"posted by a page of the other scheme",
       {{"REQUEST_METHOD", "POST"}, {"HTTP_HOST", "conv.example"}, {"HTTP_ORIGIN", "http://conv.example"},
        {"REQUEST_SCHEME", "https"}},
       true, kConvCrossSiteRefused, "page error [エラー] [他のサイト"},
      // A script, or a page behind DNS rebinding that drops its Referer: a
      // second run would put the converted settings back.
      {"posted without Origin or Referer", {{"REQUEST_METHOD", "POST"}, {"HTTP_HOST", "conv.example"}}, true,
       kConvSourceUnknown, "page error [エラー] [送信元のページを確かめられない要求のため"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::testing::set_env(c.env);
    std::vector<std::pair<std::string, std::string>> fields{{"s_ok", "1"}, {"id", "1"}};
    if (c.with_return) fields.push_back({"lcs", "tlvconvv42.exe?page=convv42convert"});
    FormInput form = request(fields);
    EXPECT_EQ(dispatch("convv42cmdconvert", form), c.rc);
    std::string out = take_output();
    // For a negative code the dispatcher writes nothing and passes the code up, so the test plays
    // conv_main's part and displays it on a page of its own.
    if (c.rc < 0) {
      ConverterPage page;  // what the entry shows for the code
      page.message_code = c.rc;
      ASSERT_EQ(page.display(form), 0);
      out = take_output();
    }
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    // Neither the status file nor converted user data may appear, whichever way the request was
    // turned down.
    EXPECT_FALSE(std::filesystem::exists(data("cvv41status")));
    EXPECT_FALSE(std::filesystem::exists(data("user")));
  }
}

// The index page's submit is the standard command processing: what it
// saves for the logged-in user (whereabouts, sub-window, tag window) it
// saves only from the site's own page, by GET as by POST.
TEST_F(ConverterPagesTest, IndexCommandsSaveOnlyFromTheSitesOwnPage) {
  // The same user, 5, is set as the current user, as the logged-in id and in the preferences, and
  // owns the memo file below. The requests are thus turned down for their source and not for want
  // of a login.
  cfg_->current_user = std::make_unique<UserRecord>();
  ASSERT_EQ(cfg_->current_user->set_id(5), 0);
  cfg_->logged_in_user_id = 5;
  ASSERT_EQ(cfg_->preferences->setting_set_user_id("5"), 0);
  put("user/5/memo/where", record("1", {"where=a", "wmode=2"}));
  const std::vector<std::pair<std::string, std::string>> saving[] = {
      {{"hplace", "b"}, {"hmemomod.x", "1"}, {"lcs", "tlvconvv42.exe?"}},
      {{"s_subwindisp", "1"}, {"lcs", "tlvconvv42.exe?"}},
      {{"s_htagpopup", "1"}, {"lcs", "tlvconvv42.exe?"}},
  };
  using Env = std::vector<std::pair<std::string, std::string>>;
  const Env outside[] = {
      {{"REQUEST_METHOD", "GET"}, {"HTTP_HOST", "conv.example"}},
      {{"REQUEST_METHOD", "GET"}, {"HTTP_HOST", "conv.example"}, {"HTTP_REFERER", "http://evil.example/"}},
      {{"REQUEST_METHOD", "POST"}, {"HTTP_HOST", "conv.example"}},
  };
  // The whole tree is compared afterwards, so a new file is noticed as well as a changed one;
  // tree_of leaves out tmp.
  const converter_test::Tree before = converter_test::tree_of(data(""));
  for (const Env& env : outside) {
    for (const auto& fields : saving) {
      SCOPED_TRACE(fields[0].first + " by " + env[0].second + " " + env.back().second);
      platform::testing::set_env(env);
      FormInput form = request(fields);
      // The result is 0 here, unlike the convert page's refusal: the page has already written its
      // error, so conv_dispatch has nothing left to report.
      EXPECT_EQ(dispatch("convv42cmdindex", form), 0);
      const std::string out = take_output();
      EXPECT_NE(out.find("page error [エラー] ["), std::string::npos) << out;
      EXPECT_NE(out.find("要求のため、変更を行いませんでした。"), std::string::npos) << out;
      EXPECT_EQ(out.find("Location:"), std::string::npos) << out;
    }
  }
  EXPECT_EQ(converter_test::tree_of(data("")), before);
  // The same kind of GET is accepted once its Referer names this host. It shows that the refusals
  // above came from the source and not from the fields or the method.
  platform::testing::set_env(Env{{"REQUEST_METHOD", "GET"}, {"HTTP_HOST", "conv.example"},
                                 {"HTTP_REFERER", "http://conv.example/tlvconvv42.exe"}});
  FormInput form = request(saving[0]);
  EXPECT_EQ(dispatch("convv42cmdindex", form), 0);
  EXPECT_EQ(take_output(), redirect("tlvconvv42.exe?tmpm="));
  // The memo file held where=a; the submitted hplace=b has replaced it.
  EXPECT_NE(get("user/5/memo/where").find("where=b\r\n"), std::string::npos);
}

// A target can be unusable because the field that the result selects is absent, or because its
// value is not followed: an address on another host or a script scheme. Both end at the index page
// with result 0.
TEST_F(ConverterPagesTest, SubmitWithoutUsableTargetShowsTheIndexPage) {
  // A web server answers an empty CGI response with an error of its own.
  struct Case {
    const char* command;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"convv42cmdresult", {}},
      {"convv42cmdfinish", {{"s_ok", "1"}}},
      {"convv42cmdfinish", {{"lc", "x?"}}},  // neither button: 1, to the absent "lcs"
      {"convv42cmdresult", {{"lc", "//elsewhere.example/"}}},
      {"convv42cmdresult", {{"lc", "javascript:alert(1)"}}},
  };
  for (const Case& c : cases) {
    FormInput form = request(c.fields);
    EXPECT_EQ(dispatch(c.command, form), 0) << c.command;
    std::string out = take_output();
    EXPECT_NE(out.find("page index"), std::string::npos) << testing::PrintToString(c.fields) << out;
    EXPECT_EQ(out.find("Location:"), std::string::npos);
  }
}

TEST_F(ConverterPagesTest, OkWithoutAKindWarnsWithoutMenuAndBlanksEveryReturnField) {
  // nullptr leaves the field out altogether. Zero, a negative number, a text that is no number and
  // a missing id must all end in the same warning.
  for (const char* id : std::initializer_list<const char*>{"0", "-1", "abc", nullptr}) {
    // The second "lc" shows that blanking does not stop at the first match. "LCS" is not blanked,
    // since the names are compared exactly, yet no redirect follows because the page has been
    // written.
    std::vector<std::pair<std::string, std::string>> fields{
        {"s_ok", "1"}, {"lc", "a?"}, {"lcs", "b?"}, {"lc", "c?"}, {"LCS", "d?"}};
    if (id) fields.push_back({"id", id});
    FormInput form = request(fields);
    EXPECT_EQ(dispatch("convv42cmdconvert", form), 0);
    std::string out = take_output();
    EXPECT_NE(out.find("page error [警告] [データコンバートを行う機能を選択してください。]"), std::string::npos) << out;
    EXPECT_EQ(out.find(kMenuButton), std::string::npos);
    EXPECT_EQ(out.find("Location:"), std::string::npos);
    EXPECT_EQ(occurrences(out, "page "), 1);
    for (const std::string& name : form.names) EXPECT_TRUE(name != "lc" && name != "lcs") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(data("cvv41status")));
}

// The first two codes have texts of the converter's own, the next two come from the catalog file,
// and -999 is in neither, so its number is shown. menu_button keeps its default here, unlike on a
// page shown by a submit.
TEST_F(ConverterPagesTest, ErrorPageOffersTheMenuAndShowsCatalogTextsAsText) {
  struct Case {
    int code;
    const char* title;
    const char* text;
    bool menu;
  } cases[] = {
      {kConvWrongInstallation, "エラー", "Tolvane'sのインストール先、またはデータコンバートツールのインストール先が間違っている可能性があります。", true},
      {kConvRunInProgress, "警告", "ただいまTolvane'sV41へのデータコンバートを行っています。", true},
      {kMissing, "エラー", "データが見つかりません。", true},
      {kBusy, "警告", "使用中です。", true},
      {-999, "エラー", "message no[-999]", true},
  };
  for (const Case& c : cases) {
    // The page is displayed without dispatch, so the reset has to be made here.
    new_response();
    ConverterPage page;
    page.message_code = c.code;
    FormInput form;
    EXPECT_EQ(page.display(form), 0);
    std::string out = take_output();
    EXPECT_NE(out.find(std::string("[") + c.title + "] [" + c.text), std::string::npos) << c.code << out;
    EXPECT_EQ(out.find(kMenuButton) != std::string::npos, c.menu) << c.code;
    EXPECT_NE(out.find("<FONT SIZE=\"-1\" color=\"#666666\">"), std::string::npos);
  }
  message_file("-110 <B>marked</B> & more\n");
  // Drops the catalog that the loop above loaded; otherwise the old text for -110 would be shown.
  message_catalog_reset();
  ConverterPage page;
  page.message_code = kMissing;
  FormInput form;
  new_response();
  page.display(form);
  std::string out = take_output();
  // Angle brackets and the ampersand arrive as numeric references, so the browser shows <B> as
  // text instead of applying it.
  EXPECT_NE(out.find("[&#60;B&#62;marked&#60;/B&#62; &#38; more]"), std::string::npos) << out;
}

// With the template gone, rendering fails before any output, so write_message_page supplies the
// head and the charset line itself. The result stays 0 and the return field is still blanked.
TEST_F(ConverterPagesTest, ErrorPageWithoutItsTemplateFallsBackToAPlainPage) {
  std::filesystem::remove(base_ + "/page/cv42xerror.html");
  ConverterPage page;
  page.message_code = kConvNothingChosen;
  FormInput form = request({{"lc", "a?"}});
  EXPECT_EQ(page.display(form), 0);
  std::string out = take_output();
  EXPECT_NE(out.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(out.find("<HTML><HEAD>"), std::string::npos) << out;
  EXPECT_NE(out.find("charset="), std::string::npos) << out;
  EXPECT_NE(out.find("<FONT color=\"red\"><B>データコンバートを行う機能を選択してください。</B></FONT></BODY></HTML>"),
            std::string::npos)
      << out;
  EXPECT_TRUE(form.names[0].empty());
}

TEST_F(ConverterPagesTest, MessageReachesTheBrowserWhateverTheRequestContext) {
  // A conversion run releases the configuration before its failure is shown.
  app_unload_config();
  ConverterPage page;
  FormInput form = request({{"lc", "a?"}, {"lcs", "b?"}});
  // display_message has to deliver the text whether display managed to write the page or not, so
  // the test looks for the message and not for the template's "page error".
  EXPECT_EQ(page.display_message(form, kConvNothingChosen), 0);
  std::string out = take_output();
  EXPECT_NE(out.find("Content-Type: text/html"), std::string::npos) << out;
  EXPECT_NE(out.find("データコンバートを行う機能を選択してください。"), std::string::npos) << out;
  EXPECT_TRUE(form.names[0].empty() && form.names[1].empty());
}

TEST_F(ConverterPagesTest, StatusFileDecidesTheConvertAndResultPages) {
  put("cvv41status", record("1", {"status=1", "pid=0"}));
  FormInput form;
  dispatch("convv42convert", form);
  EXPECT_NE(take_output().find("page convert sts=[済]"), std::string::npos);
  dispatch("convv42result", form);
  EXPECT_NE(take_output().find("page result sts=[コンバート済み]"), std::string::npos);
  // Replaces the finished record with a failed one. The result line is put together from the text
  // of -110, the record's msg and the name of the step that record 3 belongs to.
  put("cvv41status", record("3", {"status=-110", "pid=0", "msg=ユーザーID[12]"}));
  dispatch("convv42result", form);
  EXPECT_NE(take_output().find("sts=[・データが見つかりません。 ユーザーID[12] (ユーザー情報)]"), std::string::npos);
}

// The disk refusing the run's sync of the converted files: the result page
// shows the run's own text, and blames none of the conversions.
TEST_F(ConverterPagesTest, FailedSyncOfTheRunShowsItsOwnTextOnTheResultPage) {
  // One user with a menu setting gives the user conversion something to convert before the sync
  // fails.
  put("user/index", record("1", {"_lastid=1", "_item=1"}));
  put("user/1/info", record("1", {"Name=u1"}));
  put("user/1/topmenu/setting", record("1", {"info=5"}));
  {
    // The inner block destroys the page before the next request, as submit_page does. The sync
    // failure is armed when the run reaches its user step, so the steps before it are not
    // affected.
    converter_test::SyncFailingFromUsers<ConvertPage> page;
    FormInput form = request({{"s_ok", "1"}, {"id", "1"}, {"lc", "tlvconvv42.exe?"}});
    std::string extra;
    new_response();
    // 0 does not prove success: show_message returns 0 too, and extra is set before the run. The
    // status file below tells how the run ended.
    EXPECT_EQ(page.process(form, extra), 0);
    EXPECT_EQ(extra, "page=convv42finish");
  }
  // Shows that a sync was attempted at all; without one the armed failure would have tested
  // nothing.
  EXPECT_GE(platform::testing::calls(platform::testing::Op::Sync), 1);
  platform::testing::reset_faults();
  // Record 4 is the run's own. It stands alone in the file, so no conversion is marked as done or
  // failed.
  EXPECT_EQ(get("cvv41status"), record("4", {"status=-100006", "pid=0"}));
  // The result page is the next request's, with the configuration it loads.
  ASSERT_EQ(app_load_config(), 0);
  // The run has released the configuration that cfg_ pointed to, so the pointer is fetched again
  // before it is used.
  cfg_ = app_config();
  cfg_->preferences = std::make_unique<UserPreferences>();
  FormInput none;
  EXPECT_EQ(dispatch("convv42result", none), 0);
  const std::string out = take_output();
  EXPECT_NE(out.find("page result sts=[・コンバートしたデータをディスクに書き込めませんでした。"), std::string::npos) << out;
  for (const ConversionStep& step : kConversionSteps) {
    EXPECT_EQ(out.find(step.name), std::string::npos) << step.name;
  }
  // A run that failed at its sync counts as not converted, so the convert page still says 未.
  dispatch("convv42convert", none);
  EXPECT_NE(take_output().find("page convert sts=[未]"), std::string::npos);
}

// A directory cannot be opened as the status file, but that must not be taken for a lock. The two
// shown pages get -116 from loading the list; the submit passes the lock check and gets the same
// code from the run.
TEST_F(ConverterPagesTest, DirectoryInPlaceOfTheStatusFileIsAnErrorNotARunInProgress) {
  message_file("-116 not a file\n");
  std::filesystem::create_directories(data("cvv41status"));
  for (const char* command : {"convv42convert", "convv42result", "convv42cmdconvert"}) {
    FormInput form = request({{"s_ok", "1"}, {"id", "1"}, {"lc", "a?"}});
    EXPECT_EQ(dispatch(command, form), 0) << command;
    std::string out = take_output();
    EXPECT_NE(out.find("page error [エラー] [not a file]"), std::string::npos) << command << out;
  }
  EXPECT_TRUE(std::filesystem::is_directory(data("cvv41status")));
  // The run stopped at its status file, before it had created converted data.
  EXPECT_FALSE(std::filesystem::exists(data("module")));
}

TEST_F(ConverterPagesTest, RunInProgressIsShownInsteadOfTheStatusPagesAndBlocksOk) {
  StatusHolder holder(base_);
  // The second process must hold the file before the first request, or the pages would find it
  // free.
  ASSERT_TRUE(holder.wait_ready());
  for (const char* command : {"convv42convert", "convv42result"}) {
    FormInput form;
    // Records the millisecond sleeps while sleeps_ has those in seconds; both must stay empty,
    // since the lock is to be reported without waiting for it.
    converter_test::MillisecondSleeps waits;
    EXPECT_EQ(dispatch(command, form), 0);
    EXPECT_TRUE(sleeps_.empty()) << command;
    EXPECT_TRUE(waits.slept.empty()) << command;
    std::string out = take_output();
    EXPECT_NE(out.find("page error [警告] [ただいまTolvane'sV41へのデータコンバートを行っています。"), std::string::npos)
        << command << out;
  }
  // Kept for comparison: the refused OK must leave the holder's status file as it was.
  std::string before = get("cvv41status");
  FormInput form = request({{"s_ok", "1"}, {"id", "1"}, {"lc", "a?"}});
  EXPECT_EQ(dispatch("convv42cmdconvert", form), 0);
  std::string out = take_output();
  EXPECT_NE(out.find("[警告]"), std::string::npos);
  EXPECT_EQ(out.find(kMenuButton), std::string::npos);
  EXPECT_EQ(out.find("Location:"), std::string::npos);
  EXPECT_EQ(get("cvv41status"), before);
}

}  // namespace
}  // namespace tlv
