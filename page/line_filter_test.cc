/*
 * Feeds template lines through the chrome line filter and checks the page text, the filter's
 * stage, the template variables it appends and the hooks it calls. The stage outlives a single
 * run, so two filter calls in one test act like two renders in the same process, with line numbers
 * starting again at 1. Many tests rely on this: finish_chrome brings the stage to Finished, and a
 * second call then feeds the lines under test. Hooks report into one static log, which the fixture
 * clears around each test. Where a case needs a fresh stage, the test calls chrome_filter_reset
 * itself.
 */
#include "page/line_filter.h"

#include <memory>
#include <string>
#include <vector>

#include "cgi/form_input.h"
#include "page/module_table.h"
#include "page/startup_test_support.h"
#include "records/office_record.h"
#include "records/user_preferences.h"
#include "records/user_record.h"

namespace tlv {
namespace {

using pagetest::crlf;

// What a hook saw; the hooks are plain functions.
struct HookLog {
  std::vector<std::string> calls;
  int header_rc = 0;
  int indicator_rc = 0;
  int script_rc = 0;
  int pending = 0;
};
HookLog& hook_log() {
  // One static object serves all tests, because the hooks have no parameter through which a test
  // could hand them a log of its own. Anything left in it would show up in the next comparison of
  // calls.
  static HookLog log;
  return log;
}

int header_band_hook() {
  hook_log().calls.push_back("header");
  // The text goes out through cgi_write, so filter collects it with take_output and places it
  // ahead of the line being filtered.
  cgi_write("[header]\n");
  return hook_log().header_rc;
}
int indicator_bar_hook() {
  hook_log().calls.push_back("indicator");
  cgi_write("[indicator]\n");
  return hook_log().indicator_rc;
}
int tag_script_hook(std::string_view user, bool target, int count) {
  // The arguments are folded into one string to compare: user "5", target true and count -1 give
  // "script 5 1 -1".
  hook_log().calls.push_back("script " + std::string(user) + (target ? " 1 " : " 0 ") + std::to_string(count));
  return hook_log().script_rc;
}
int pending_tags_hook(std::string_view user) {
  hook_log().calls.push_back("pending " + std::string(user));
  // This result is an amount, not an error code: 1 lets the onLoad attribute into the BODY line
  // and 0 keeps it out.
  return hook_log().pending;
}

class LineFilterTest : public pagetest::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    hook_log() = HookLog{};
    // The catalog has to be stored before it is loaded. Its comxpagefontface text is what the
    // tests expect at the end of the head, and comxmetacharset supplies the charset of the META
    // line.
    put_catalog("com", "comxpagefontface <BASEFONT face=\"x\">\ncomxmetacharset Shift_JIS\ncomfootadmin Admin\n");
    ASSERT_EQ(msg_load_catalog("com"), 0);
    ASSERT_EQ(app_load_config(), 0);
    // New preferences and a new office record replace whatever the load brought, so a test begins
    // with only imageuse set. The value "1" keeps the style block out of the head; the head test
    // sets "0" to get it.
    cfg().preferences = std::make_unique<UserPreferences>();
    prefs().imageuse().set("1");
    cfg().office = std::make_unique<OfficeRecord>();
    app_disable_page_chrome();
  }
  void TearDown() override {
    hook_log() = HookLog{};
    PageTest::TearDown();
  }
  static AppConfig& cfg() { return *app_config(); }
  static UserPreferences& prefs() { return *app_config()->preferences; }

  // The value "2" turns on the rewriting of fixed widths. An ASSERT that fails in a void helper
  // leaves only the helper, so the test goes on after it.
  void wide_layout() { ASSERT_EQ(prefs().menusts().set("2"), 0); }
  void keep_sub_windows_apart() { ASSERT_EQ(prefs().subwindow().set("2"), 0); }
  void chrome_on() {
    cfg().page_chrome = true;
    // The hooks are given by position: header, indicator, script, pending. SetUp has turned the
    // page chrome off, so a test that wants them called must set the flag as well.
    chrome_filter_set_hooks({header_band_hook, indicator_bar_hook, tag_script_hook, pending_tags_hook});
  }
  // A logged-in user, an administrator for a non-zero level.
  void log_in(int id, const char* level) {
    // The record must exist before the user context is loaded from it. Logging in again with the
    // same id and another level writes the record anew.
    put_user(id, std::string("level=") + level + "\n");
    ASSERT_EQ(app_load_user_context(std::to_string(id).c_str(), ""), 0);
  }

  // Runs the filter over the lines as the engine does: what the filter
  // writes, then the line it leaves. The result of the first failing line
  // ends the run.
  std::string filter(const std::vector<std::string>& lines, int first = -1, int last = -1, int* rc = nullptr) {
    std::string page;
    int n = 0;
    // Each line is copied, because the filter changes the text in place and the caller's list must
    // stay usable for a second run.
    for (std::string line : lines) {
      line += "\n";
      const int r = chrome_filter_template_line(first, last, ++n, vars_, line);
      // Written text leaves as CR LF; compare it in the lines' own form.
      for (char ch : take_output()) {
        if (ch != '\r') page += ch;
      }
      // The failing line itself is left out of the page, but text written before the failure has
      // already been added.
      if (r != 0) {
        if (rc != nullptr) *rc = r;
        return page;
      }
      page += line;
    }
    if (rc != nullptr) *rc = 0;
    return page;
  }
  // Runs the form and centre lines, so that later lines see the finished chrome.
  void finish_chrome() {
    // The P after each of the two lines is needed: the filter acts on a FORM or CENTER line only
    // when the next line arrives, so without the last P the stage would stop short of Finished.
    filter({"<FORM action=\"x\">", "<P>", "<CENTER>", "<P>"});
    ASSERT_EQ(chrome_filter_stage(), ChromeFilterStage::Finished);
  }
  const TemplateVar* var(const char* name) const {
    // The result points into vars_ and is null for an unknown name, so tests assert on it before
    // reading the value. It must not be kept once vars_ is replaced.
    const int i = tpl_find_variable(name, vars_);
    return i >= 0 ? &vars_.entries[i] : nullptr;
  }

  TemplateVars vars_;
};

TEST_F(LineFilterTest, ConverterPageThroughTheEngine) {
  put_data("app", "object 1\ncopyright=(C) Example\nend\n");
  app_unload_config();
  chrome_filter_reset();
  env({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "cmd=convv42convert"}});
  std::string user, command;
  FormInput form;
  ASSERT_EQ(app_bootstrap_request(0, nullptr, user, command, form), 0);
  ASSERT_EQ(msg_load_catalog("com"), 0);
  app_disable_page_chrome();
  // The preferences set by the fixture went with the old configuration, so the two that shape this
  // page are set again.
  app_config()->preferences->imageuse().set("1");
  app_config()->preferences->menusts().set("2");
  put_file(base_ + "/page/convert.html",
           "<HTML>\n<HEAD>\n<TITLE>Convert</TITLE>\n</HEAD>\n<BODY>\n<FORM ACTION=\"x\" METHOD=\"POST\">\n"
           "<TABLE width=\"780\">\n<CENTER>\n<TABLE width=\"780\" border=\"780\">\n$adminmenu$[$copyright$]\n"
           "<TABLE width=\"780\">\n<TD width=\"665\">\n<IMG src=\"line_780.gif\">\n</FORM>\n</BODY>\n</HTML>\n");
  TemplateVars vars;
  // Three tables of width 780 show where rewriting starts. The first stands before CENTER and the
  // second is the line right after it, on which the chrome is being finished, so both keep 780.
  // The third becomes 95%. The image line is dropped whole, without leaving an empty line.
  ASSERT_EQ(tpl_render(app_page_path("convert.html"), vars, -1, -1), 0);
  EXPECT_EQ(take_output(), crlf("<HTML>\n<HEAD>\n"
                                "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n"
                                "<TITLE>Convert</TITLE>\n"
                                "<BASEFONT face=\"x\"></HEAD>\n<BODY>\n<FORM ACTION=\"x\" METHOD=\"POST\">\n"
                                "<TABLE width=\"780\">\n<CENTER>\n<TABLE width=\"780\" border=\"780\">\n"
                                "[<FONT SIZE=\"-1\" color=\"#666666\">(C) Example</FONT>]\n"
                                "<TABLE width=\"95%\">\n<TD width=\"100%\">\n</FORM>\n</BODY>\n</HTML>\n"));
  EXPECT_EQ(vars.count(), 2);
  EXPECT_EQ(app_shutdown_request(form), 0);
}

TEST_F(LineFilterTest, HeadGetsFontStyleAndMetaLines) {
  // With images off the head also gets a style block. Its font size is 9pt when no browser is
  // named and "smaller" for the MSIE agent used further down.
  prefs().imageuse().set("0");
  EXPECT_EQ(filter({"<html><head>", "<title>T</title>", "</head>"}),
            "<html><head>\n"
            "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n<title>T</title>\n"
            "<BASEFONT face=\"x\"><style TYPE=\"text/css\">\n<!--\nTD { font-size: 9pt }\n-->\n</style>\n</head>\n");
  chrome_filter_reset();
  env({{"HTTP_USER_AGENT", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"}});
  EXPECT_NE(filter({"</HEAD>"}).find("TD { font-size: smaller }\n"), std::string::npos);
}

TEST_F(LineFilterTest, LineWithHeadEndAndTitleGetsNoMeta) {
  // The end of the head wins over the title when both share a line: the font text goes in front of
  // the whole line and no META line follows.
  const std::string page = filter({"<TITLE>T</TITLE></HEAD>"});
  EXPECT_EQ(page, "<BASEFONT face=\"x\"><TITLE>T</TITLE></HEAD>\n");
}

TEST_F(LineFilterTest, TemplateWithoutFormGetsNoChromeAndNoVariables) {
  chrome_on();
  // The bare FORM tag does not count as a form line, so the CENTER after it has nothing to follow
  // and the stage never moves.
  const std::string page = filter({"<TITLE>T</TITLE>", "<BODY>", "<FORM>", "<CENTER>", "<P>", "</BODY>"});
  EXPECT_EQ(page.find("[header]"), std::string::npos);
  EXPECT_EQ(vars_.count(), 0);
  EXPECT_EQ(chrome_filter_stage(), ChromeFilterStage::BeforeForm);
  EXPECT_EQ(hook_log().calls, std::vector<std::string>{});
}

TEST_F(LineFilterTest, VariablesAreAppendedOnceOnTheLineAfterTheCentreLine) {
  // The CENTER line alone leaves the table of variables empty; the first P after it adds both, and
  // the second P adds nothing.
  EXPECT_EQ(filter({"<FORM action=\"x\">", "<TABLE>", "<CENTER>"}), "<FORM action=\"x\">\n<TABLE>\n<CENTER>\n");
  EXPECT_EQ(vars_.count(), 0);
  filter({"<P>", "<P>"});
  ASSERT_EQ(vars_.count(), 2);
  EXPECT_EQ(vars_.entries[0].name, "adminmenu");
  EXPECT_EQ(vars_.entries[0].value, "");
  EXPECT_TRUE(vars_.entries[0].raw);
  EXPECT_EQ(vars_.entries[1].name, "copyright");
  EXPECT_EQ(vars_.entries[1].value,
            std::string("<FONT SIZE=\"-1\" color=\"#666666\">") + cfg().copyright.c_str() + "</FONT>");
  EXPECT_TRUE(vars_.entries[1].raw);
  // A later whole render of the same process appends nothing more.
  TemplateVars later;
  std::string line = "<FORM x>\n";
  EXPECT_EQ(chrome_filter_template_line(-1, -1, 1, later, line), 0);
  EXPECT_EQ(later.count(), 0);
}

TEST_F(LineFilterTest, FormLineNeedsABlankAfterForm) {
  // A tab after the word is not accepted as the blank, and a CENTER line ahead of any form line is
  // ignored.
  filter({"<FORM>", "<form\taction=x>", "<CENTER>"});
  EXPECT_EQ(chrome_filter_stage(), ChromeFilterStage::BeforeForm);
  filter({"<form action=x>"});
  EXPECT_EQ(chrome_filter_stage(), ChromeFilterStage::FormPassed);
}

TEST_F(LineFilterTest, RangeRenderBeforeTheFormChangesNothing) {
  EXPECT_EQ(filter({"<TITLE>T</TITLE>", "</HEAD>", "<FORM action=x>"}, 2, -1), "<TITLE>T</TITLE>\n</HEAD>\n<FORM action=x>\n");
  EXPECT_EQ(chrome_filter_stage(), ChromeFilterStage::BeforeForm);
}

TEST_F(LineFilterTest, RangeRenderEndingEarlyLeavesTheVariablesForTheNextWholeRender) {
  // With an end line given, the chrome gets as far as ChromeDone but the variables are held back.
  // The very first line of the next whole render, here HTML, then appends them and finishes.
  filter({"<FORM action=x>", "<P>", "<CENTER>", "<P>", "<P>"}, -1, 9);
  EXPECT_EQ(chrome_filter_stage(), ChromeFilterStage::ChromeDone);
  EXPECT_EQ(vars_.count(), 0);
  filter({"<HTML>"});
  EXPECT_EQ(vars_.count(), 2);
  EXPECT_EQ(chrome_filter_stage(), ChromeFilterStage::Finished);
}

TEST_F(LineFilterTest, AdministratorGetsTheSettingsLink) {
  // The link needs both an administrator and a suitable command: level 0 fails the first condition
  // and the converter command fails the second.
  const struct {
    const char* level;
    const char* command;
    bool link;
  } cases[] = {{"1", "schedule", true}, {"0", "schedule", false}, {"1", "convv42convert", false}};
  for (const auto& c : cases) {
    chrome_filter_reset();
    vars_ = TemplateVars{};
    // The stored link is cleared so that a case cannot pass on the one left by the case before it.
    cfg().admin_menu_link.reset();
    log_in(5, c.level);
    app_set_command(c.command);
    finish_chrome();
    std::string expected;
    if (c.link) {
      ASSERT_EQ(chrome_admin_link(c.command, &expected), 0);
    }
    ASSERT_NE(var("adminmenu"), nullptr);
    EXPECT_EQ(var("adminmenu")->value, expected) << c.level << c.command;
    // The expected text comes from chrome_admin_link itself, so this check makes sure that it is
    // not empty where a link is due.
    EXPECT_EQ(!expected.empty(), c.link);
  }
}

TEST_F(LineFilterTest, LongCopyrightStillRenders) {
  // The FONT markup adds 32 characters before the text and 7 after it, so the lengths 216, 217 and
  // 255 give values of 255, 256 and 294 characters. None of them may be cut or refused.
  for (std::size_t n : {std::size_t{216}, std::size_t{217}, std::size_t{255}}) {
    chrome_filter_reset();
    vars_ = TemplateVars{};
    const std::string text(n, 'c');
    ASSERT_EQ(cfg().copyright.set(text.c_str()), 0);
    int rc = -1;
    filter({"<FORM action=x>", "<P>", "<CENTER>", "<P>"}, -1, -1, &rc);
    EXPECT_EQ(rc, 0) << n;
    ASSERT_NE(var("copyright"), nullptr);
    EXPECT_EQ(var("copyright")->value, "<FONT SIZE=\"-1\" color=\"#666666\">" + text + "</FONT>") << n;
    // The configured text itself is left as it is.
    EXPECT_STREQ(cfg().copyright.c_str(), text.c_str());
  }
}

TEST_F(LineFilterTest, FullTableOfVariablesStillTakesTheTwo) {
  // The table is filled to kTemplateVarsMax first, so the two chrome variables must go in beyond
  // that number.
  for (int i = 0; i < kTemplateVarsMax; ++i) vars_.add("v" + std::to_string(i), "x", false);
  finish_chrome();
  EXPECT_EQ(vars_.count(), kTemplateVarsMax + 2);
  EXPECT_NE(var("copyright"), nullptr);
}

TEST_F(LineFilterTest, WideLayoutRewritesFixedWidths) {
  wide_layout();
  finish_chrome();
  const struct {
    // Only the first match in a line changes, and 780 is looked for before 665: a table line with
    // both keeps its 665. TD lines have only 665 replaced, and the number in a P line is plain
    // text. An empty page means the line is dropped with its line end.
    const char* line;
    const char* page;
  } cases[] = {
      {"<TABLE width=\"780\" x=\"780\">", "<TABLE width=\"95%\" x=\"780\">\n"},
      {"<table width=\"778\">", "<table width=\"100%\">\n"},
      {"<TABLE width=\"665\">", "<TABLE width=\"100%\">\n"},
      {"<TABLE width=\"665\" y=\"780\">", "<TABLE width=\"665\" y=\"95%\">\n"},
      {"<TD width=\"665\">", "<TD width=\"100%\">\n"},
      {"<td width=\"780\">", "<td width=\"780\">\n"},
      {"<P>780</P>", "<P>780</P>\n"},
      {"<IMG src=\"$imgline$\">", ""},
      {"<IMG src=\"/img/line_645.gif\">", ""},
      {"<IMG src=\"/img/line_780.gif\">", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(filter({c.line}), c.page) << c.line;
}

TEST_F(LineFilterTest, NarrowLayoutKeepsWidths) {
  finish_chrome();
  EXPECT_EQ(filter({"<TABLE width=\"780\">", "$imgline$"}), "<TABLE width=\"780\">\n$imgline$\n");
  wide_layout();
  // With all six header flags set, widths stay fixed even though the wide layout is chosen.
  app_set_header_flags(true, true, true, true, true, true);
  EXPECT_EQ(filter({"<TABLE width=\"780\">"}), "<TABLE width=\"780\">\n");
}

TEST_F(LineFilterTest, WidthsBeforeTheChromeAreKept) {
  wide_layout();
  // The last table directly follows the form line, but no CENTER has come yet, so its width is
  // still kept.
  EXPECT_EQ(filter({"<TABLE width=\"780\">", "<FORM action=x>", "<TABLE width=\"780\">"}),
            "<TABLE width=\"780\">\n<FORM action=x>\n<TABLE width=\"780\">\n");
}

TEST_F(LineFilterTest, SubWindowBlocksAreRemovedWhenKeptApart) {
  keep_sub_windows_apart();
  wide_layout();
  finish_chrome();
  // The marker lines stay and only what lies between them goes. Two blocks in one run show that
  // the end marker switches the removal off again.
  EXPECT_EQ(filter({"<P>a", "<!--subwindow start-->", "<TABLE width=\"780\">", "<P>b", "<!--subwindow end-->",
                    "<P>c", "<!--subwindow start-->", "<P>d", "<!--subwindow end-->", "<P>e"}),
            "<P>a\n<!--subwindow start-->\n<!--subwindow end-->\n<P>c\n<!--subwindow start-->\n"
            "<!--subwindow end-->\n<P>e\n");
}

TEST_F(LineFilterTest, SubWindowBlocksStayWhenShownInThePage) {
  finish_chrome();
  const std::vector<std::string> block = {"<!--subwindow start-->", "<P>b", "<!--subwindow end-->"};
  EXPECT_EQ(filter(block), "<!--subwindow start-->\n<P>b\n<!--subwindow end-->\n");
  // Having no preferences at all counts as keeping sub windows apart, so the same block now loses
  // its content.
  cfg().preferences.reset();
  EXPECT_EQ(filter(block), "<!--subwindow start-->\n<!--subwindow end-->\n");
}

TEST_F(LineFilterTest, ChromeHooksRunAfterFormAndCentreLines) {
  chrome_on();
  // Each hook's text lands before the line that follows the form or centre line, never before the
  // form or centre line itself.
  EXPECT_EQ(filter({"<FORM action=x>", "<P>1", "<CENTER>", "<P>2", "<P>3"}),
            "<FORM action=x>\n[header]\n<P>1\n<CENTER>\n[indicator]\n<P>2\n<P>3\n");
  EXPECT_EQ(hook_log().calls, (std::vector<std::string>{"header", "indicator"}));
  EXPECT_EQ(vars_.count(), 2);
}

TEST_F(LineFilterTest, FailingHookEndsTheRenderWhereItStands) {
  chrome_on();
  hook_log().header_rc = -7;
  int rc = 0;
  filter({"<FORM action=x>", "<P>", "<P>"}, -1, -1, &rc);
  EXPECT_EQ(rc, -7);
  // The stage stays at FormPassed after the failure, so the next run calls the header hook again
  // on its first line. The indicator hook then fails in the same way and leaves CentrePassed.
  EXPECT_EQ(chrome_filter_stage(), ChromeFilterStage::FormPassed);

  hook_log().header_rc = 0;
  hook_log().indicator_rc = -8;
  filter({"<P>", "<CENTER>", "<P>"}, -1, -1, &rc);
  EXPECT_EQ(rc, -8);
  EXPECT_EQ(chrome_filter_stage(), ChromeFilterStage::CentrePassed);
  EXPECT_EQ(vars_.count(), 0);
}

TEST_F(LineFilterTest, IndicatorsWaitForPreferencesAndOffice) {
  chrome_on();
  // Without the office record the indicator step is put off line after line, and the variables,
  // which come after it, wait too.
  cfg().office.reset();
  filter({"<FORM action=x>", "<P>", "<CENTER>", "<P>", "<P>", "<P>"});
  EXPECT_EQ(chrome_filter_stage(), ChromeFilterStage::CentrePassed);
  EXPECT_EQ(vars_.count(), 0);
  EXPECT_EQ(hook_log().calls, std::vector<std::string>{"header"});
}

TEST_F(LineFilterTest, TagWindowOpensOnLoadForUsersWithPendingTags) {
  chrome_on();
  log_in(5, "0");
  prefs().tagtarget().set("1");
  hook_log().pending = 1;
  const std::string attribute = " onLoad=\"javascript:XOpenTagWindow();\"";
  // The attribute has 38 characters. A body line with 466 filler characters is 473 long and grows
  // to 511, which is accepted; with 467 it would reach 512 and is left alone. A tag without its
  // closing bracket has no place for the attribute.
  const struct {
    const char* command;
    int pending;
    std::string body;
    std::string page;
  } cases[] = {
      {"schedule", 1, "<BODY bgcolor=\"#fff\">", "<BODY bgcolor=\"#fff\"" + attribute + ">\n"},
      {"schedule", 0, "<BODY>", "<BODY>\n"},
      {"tagview", 1, "<BODY>", "<BODY>\n"},
      {"", 1, "<BODY>", "<BODY>\n"},
      {"schedule", 1, "<BODY " + std::string(466, 'x') + ">", "<BODY " + std::string(466, 'x') + attribute + ">\n"},
      {"schedule", 1, "<BODY " + std::string(467, 'x') + ">", "<BODY " + std::string(467, 'x') + ">\n"},
      {"schedule", 1, "<BODY", "<BODY\n"},
  };
  for (const auto& c : cases) {
    chrome_filter_reset();
    // The hooks are set again after the reset, so no case depends on whether they outlast it.
    chrome_on();
    hook_log().pending = c.pending;
    app_set_command(c.command);
    EXPECT_EQ(filter({c.body}), c.page) << c.command << " " << c.body.size();
  }
}

TEST_F(LineFilterTest, TagWindowScriptInTheHeadForLoggedInUsers) {
  chrome_on();
  // Nobody is logged in yet, so the script hook must not run. The log is not cleared afterwards,
  // which is why the next comparison would also reveal a stray call from here.
  filter({"</HEAD>"});
  EXPECT_EQ(hook_log().calls, std::vector<std::string>{});

  chrome_filter_reset();
  chrome_on();
  log_in(5, "0");
  prefs().tagtarget().set("1");
  app_set_command("schedule");
  filter({"</HEAD>"});
  EXPECT_EQ(hook_log().calls, std::vector<std::string>{"script 5 1 -1"});

  chrome_filter_reset();
  chrome_on();
  hook_log().script_rc = -3;
  int rc = 0;
  filter({"</HEAD>"}, -1, -1, &rc);
  EXPECT_EQ(rc, -3);
}

TEST_F(LineFilterTest, TagWindowScriptIsTheWidgetsOwnByDefault) {
  // Only the flag is set and no hooks are given, so the script has to come from the filter's
  // default hook.
  cfg().page_chrome = true;
  log_in(5, "0");
  prefs().tagtarget().set("1");
  app_set_command("schedule");
  EXPECT_NE(filter({"</HEAD>"}).find("XOpenTagWindow"), std::string::npos);
}

TEST_F(LineFilterTest, WithoutConfigurationLinesPass) {
  // With no configuration the form and centre lines bring neither chrome nor variables, and the
  // title gets no META line.
  app_unload_config();
  EXPECT_EQ(filter({"<TITLE>T</TITLE>", "<FORM action=x>", "<CENTER>", "<P>"}),
            "<TITLE>T</TITLE>\n<FORM action=x>\n<CENTER>\n<P>\n");
  EXPECT_EQ(vars_.count(), 0);
}

}  // namespace
}  // namespace tlv
