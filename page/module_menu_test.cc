/*
 * Checks the HTML printed by ModuleMenu, by the administrator's select box and by the list of
 * added modules, against golden pages and by searching for single markers. The fixture fills the
 * test's data with catalogs, module records and added-module files, and the tests then vary
 * images, user, command, help address and browser through cfg_ and the environment. What is
 * printed is captured, so a test sets its state first, prints, and then takes the output. Golden
 * pages cover the whole text, while the other tests pin down single rules such as which entry is
 * marked as current.
 */
#include "page/module_menu.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "page/widgets_test_support.h"

namespace tlv {
namespace {

class ModuleMenuTest : public page_test::PageTest {
 protected:
  // The base set-up has to run first, because cfg_ is used straight after it. The modules are
  // picked to differ: 2 and 9 are switched off, 6 has no toppage, 10 names a program that is not
  // in use, 12 has a whole address as its cginame, and 7 has a quote in its cginame.
  void SetUp() override {
    PageTest::SetUp();
    ASSERT_EQ(cfg_->image_dir.set("img"), 0);
    catalog("comxmenu Menu\r\ncomxdmnorgmenu Added\r\n");
    images(true);
    ASSERT_EQ(cfg_->command.set("schday"), 0);
    module(1, {{"Name", "Schedule"}, {"toppage", "schindex"}, {"image", "m_sch.gif"}});
    module(2, {{"Name", "Settings"}, {"toppage", "setindex"}, {"off", "1"}, {"image", "m_set.gif"}});
    module(5, {{"Name", "Memo & notes"}, {"toppage", "memoindex"}, {"target", "1"}, {"image", "m_memo.gif"}});
    module(10, {{"Name", "Mail"}, {"toppage", "mailindex"}, {"cginame", "tlvmail"}});  // mail is not in use
    module(12, {{"Name", "Help"}, {"toppage", "helpindex"}, {"cginame", "http://help.example/?a=1&b=2"},
                {"image", "m_help.gif"}});
    module(6, {{"Name", "No page"}});
    module(7, {{"Name", "Week"}, {"toppage", "schweek"}, {"cginame", "tlvsch\"x"}, {"image", "m_week.gif"}});
    module(9, {{"Name", "Flow"}, {"toppage", "flowindex"}, {"off", "1"}, {"cginame", "tlvinfo"}});
    // Item 2 is switched off and stands between two active ones, which shows whether it still uses
    // up a number. The address of item 1 holds characters that must be escaped in an attribute.
    put("moduleadd/index", "object 1\r\n_lastid=3\r\n_item=1\r\n_item=2\r\n_item=3\r\nend\r\n");
    put("moduleadd/1", "object 1\r\nName=Wiki\r\nUrl=http://wiki.example/?x=<y>&z=1\r\ntarget=1\r\nend\r\n");
    put("moduleadd/2", "object 2\r\nName=Gone\r\nUrl=/gone/\r\noff=1\r\nend\r\n");
    put("moduleadd/3", "object 3\r\nName=Intranet\r\nUrl=/intra/\r\ntarget=1\r\nfilename=logo.gif\r\n"
                       "mimetype=image/gif\r\nend\r\n");
  }
  void administrator(bool on) {
    // A new record replaces the former user, so no level is left from an earlier call. The user id
    // must not be 0 as well, since 0 means a guest.
    cfg_->current_user = std::make_unique<UserRecord>();
    ASSERT_EQ(cfg_->current_user->level().set(on ? "1" : "0"), 0);
    cfg_->logged_in_user_id = 5;
  }
  std::string menu(int expected = 0) {
    ModuleMenu m;
    // The callback reports a failure twice, as its result and through this variable, and both must
    // hold the same code. Taking the output also empties the capture for the next call.
    int pending = 0;
    EXPECT_EQ(m.menu_callback(&pending)(), expected);
    EXPECT_EQ(pending, expected);
    return take_output();
  }
  // Compares with (or, with TLV_UPDATE_GOLDEN set, rewrites) page/testdata/<name>.
  static void golden(const std::string& name, const std::string& text) {
    const std::string path = std::string(TLV_SOURCE_DIR) + "/page/testdata/" + name;
    // With the variable set, the temporary stream is closed at the end of this statement, so the
    // read below sees the text just written and the comparison passes. Binary mode keeps the CR LF
    // pairs as they are.
    if (std::getenv("TLV_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, page_test::read(path)) << name;
  }
};

TEST_F(ModuleMenuTest, MenusMatchTheirGoldenPages) {
  std::string all;
  std::vector<std::string> pages;
  // Two values for each of three switches give eight pages in one golden file. The order of the
  // loops is the order in that file, so changing it means rewriting the file.
  for (bool images_on : {true, false}) {
    for (bool admin : {true, false}) {
      for (bool help : {false, true}) {
        images(images_on);
        administrator(admin);
        ASSERT_EQ(cfg_->help_url.set(help ? "/manual/?p=1&q=2" : ""), 0);
        const std::string html = menu();
        pages.push_back(html);
        // The flags print as 1 or 0, for example "=== images 1 administrator 0 help 1", so a
        // difference in the golden file can be traced to its case.
        all += "=== images " + std::to_string(images_on) + " administrator " + std::to_string(admin) + " help " +
               std::to_string(help) + "\r\n" + html;
      }
    }
  }
  golden("module_menu.golden", all);
  // The result has one entry for each page, so a failure shows by its position which page has
  // unbalanced tags.
  EXPECT_EQ(balance_problems(pages), std::vector<std::string>(pages.size(), "ok"));
}

TEST_F(ModuleMenuTest, AdminSelectMatchesItsGoldenPage) {
  std::string all;
  std::vector<std::string> pages;
  struct Case {
    const char* title;
    const char* command;
    bool javascript;
    const char* agent;
  } cases[] = {
      {"schedule page", "schday", true, "Mozilla/5.0"},
      {"no key: settings preselected", "convv42convert", false, "Mozilla/5.0"},
      {"opera", "memoedit", true, "Opera/9.80"},
      {"opera without key", "zz", true, "Opera/9.80"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(cfg_->command.set(c.command), 0);
    cfg_->javascript_on = c.javascript;
    // The browser is part of the case, so the environment is replaced before the select box is
    // printed.
    platform::testing::set_env(page_test::Env{{"HTTP_USER_AGENT", c.agent}});
    EXPECT_EQ(tpl_print_admin_select(), 0);
    const std::string html = take_output();
    pages.push_back(html);
    all += std::string("=== ") + c.title + "\r\n" + html;
  }
  golden("admin_select.golden", all);
  EXPECT_EQ(balance_problems(pages), std::vector<std::string>(pages.size(), "ok"));
}

TEST_F(ModuleMenuTest, CurrentKeyMarksEveryEntryOfItsModule) {
  // Without images a current entry shows as a table cell with a bgcolor, which is what the loop
  // below counts.
  images(false);
  administrator(false);
  // "SCHday" marks two entries because modules 1 and 7 both have a toppage beginning with "sch",
  // whatever the case of the command. "memolist" marks module 5 alone. The empty command and
  // "convv42convert" match no listed entry, so TOP is the one marked.
  struct Case {
    const char* command;
    int marked;  // entries drawn current, TOP included
    bool top;
  } cases[] = {{"", 1, true}, {"SCHday", 2, false}, {"memolist", 1, false}, {"convv42convert", 1, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(cfg_->command.set(c.command), 0);
    const std::string html = menu();
    int marked = 0;
    for (std::size_t at = html.find("<TD bgcolor="); at != std::string::npos; at = html.find("<TD bgcolor=", at + 1)) {
      ++marked;
    }
    EXPECT_EQ(marked, c.marked) << c.command;
    EXPECT_EQ(html.find("<B>TOP</B>") != std::string::npos, c.top) << c.command;
  }
}

TEST_F(ModuleMenuTest, SwitchedOffModulesOnlyForAdministratorsOnSettingsPages) {
  // Settings and Flow are both switched off, but the toppage of Settings is "setindex", a settings
  // page, so an administrator still sees it. Flow stays hidden for both users.
  struct Case {
    bool admin;
    bool settings_shown;
  } cases[] = {{true, true}, {false, false}};
  for (const Case& c : cases) {
    administrator(c.admin);
    const std::string html = menu();
    EXPECT_EQ(html.find("alt=\"Settings\"") != std::string::npos, c.settings_shown);
    EXPECT_EQ(html.find("Flow"), std::string::npos);  // off, and not a settings page
    EXPECT_EQ(html.find("No page"), std::string::npos);
    EXPECT_EQ(html.find("Mail"), std::string::npos);  // mail not in use
  }
  // A guest is never an administrator.
  cfg_->logged_in_user_id = 0;
  EXPECT_EQ(menu().find("alt=\"Settings\""), std::string::npos);
}

TEST_F(ModuleMenuTest, NothingInTheWideLayoutAndOnlyTopWithoutModules) {
  // With this value the menu prints nothing and still succeeds, since menu() expects the code 0
  // here.
  ASSERT_EQ(cfg_->preferences->menusts().set("2"), 0);
  EXPECT_EQ(menu(), "");
  ASSERT_EQ(cfg_->preferences->menusts().set("1"), 0);
  // Modules come from two sources, the configured list and the added-module files, and both are
  // taken away here. A missing index file counts as an empty list, not as an error.
  cfg_->module_list.reset();
  std::filesystem::remove(data("moduleadd/index"));
  const std::string html = menu();
  EXPECT_NE(html.find("menu_top_on.gif"), std::string::npos);
  EXPECT_EQ(html.find("<A href=\"tlv"), html.find("<A href=\"tlvn.exe?\">"));  // TOP is the only link
  EXPECT_EQ(balance_problem(html), "");
  ModuleMenu m;
  EXPECT_EQ(tpl_print_module_menu(m, nullptr), kMissingArgument);
}

TEST_F(ModuleMenuTest, AddedModuleListThatCannotBeReadBecomesThePendingError) {
  std::filesystem::remove(data("moduleadd/index"));
  // A directory in place of the index file makes the path exist but fail to read, unlike the
  // removed file of the test above.
  std::filesystem::create_directories(data("moduleadd/index"));
  ModuleMenu plain;
  // The direct call finds out which negative code the failure gives, so the test does not fix its
  // value. The whole menu must then return that code and leave it as the pending error.
  const int code = plain.print_added_menu(nullptr, true);
  ASSERT_LT(code, 0);
  EXPECT_EQ(take_output(), "");
  const std::string html = menu(code);
  EXPECT_NE(html.find("</TABLE>"), std::string::npos);  // the menu itself is out
  EXPECT_EQ(html.find("Wiki"), std::string::npos);
}

TEST_F(ModuleMenuTest, AddedModuleTargetsCountSwitchedOffItems) {
  images(false);
  bool open = false;
  ModuleMenu m;
  EXPECT_EQ(m.print_added_menu(&open, false), 0);
  EXPECT_FALSE(open);
  const std::string html = take_output();
  // Window names count from 0 over all items of the index: item 1 gets newwin0, the switched-off
  // item 2 uses up 1, and item 3 gets newwin2.
  EXPECT_NE(html.find("<A href=\"http://wiki.example/?x=&#60;y&#62;&#38;z=1\" target=\"newwin0\">Wiki</A>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<A href=\"/intra/\" target=\"newwin2\">Intranet</A>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<BR>"), std::string::npos);
  // The printed list leaves its table open for the caller to close, so the end tag is added before
  // the tags are checked.
  EXPECT_EQ(balance_problem(html + "</TABLE>\n"), "");
}

}  // namespace
}  // namespace tlv
