// A test page with the chrome on, for the kinds of visitor, drawn through
// the line filter with the header's hooks; each page must be balanced HTML
// and equal its golden file (TLV_UPDATE_GOLDEN=1 rewrites them).
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "header/chrome_fixture_test_support.h"
#include "header/chrome_hooks.h"
#include "header/header_test_support.h"
#include "page/line_filter.h"
#include "page/startup.h"
#include "records/links.h"
#include "records/office_record.h"
#include "records/user_preferences.h"

namespace tlv {
namespace {

// One entry per template line, because the filter is called line by line.
const std::vector<std::string> kTemplate = {
    "<HTML><HEAD><TITLE>t</TITLE>", "</HEAD>", "<BODY>", "<FORM action=\"tlvn.exe\" method=\"post\">", "<BR>",
    "<CENTER>", "<BR>", "<P>body</P>", "</CENTER>", "</FORM>", "</BODY></HTML>"};

class ChromePageTest : public header_test::HeaderTest {
 protected:
  void SetUp() override {
    HeaderTest::SetUp();
    // Fixed so that dates and ages in the pages never change: the fixture's forum item of
    // 2026-12-01 is three days old.
    platform::testing::set_clock(1796371200);  // 2026-12-04 08:00 UTC
    catalog(header_fixture::kCatalog);
    cfg_->office = std::make_unique<OfficeRecord>();
    ASSERT_EQ(cfg_->office->name().set(header_fixture::kOfficeName), 0);
    ASSERT_EQ(cfg_->office->mail().set(header_fixture::kOfficeMail), 0);
    cfg_->page_chrome = true;
    header_install_chrome_hooks();
    all_modules();
  }
  // A user with something new in every module.
  void busy_user(int id) {
    for (const auto& [rel, lines] : header_fixture::busy_user_files(id)) put_lines(rel, lines);
  }
  // Runs the template through the filter and returns the page as one string. Whatever the filter
  // printed for a line goes in front of that line, and carriage returns in that output are
  // dropped. The variables and the line count, which starts at 1, carry over from line to line.
  std::string render() {
    TemplateVars vars;
    std::string page;
    int n = 0;
    for (std::string line : kTemplate) {
      line += "\n";
      EXPECT_EQ(chrome_filter_template_line(-1, -1, ++n, vars, line), 0) << line;
      for (char ch : take_output()) {
        if (ch != '\r') page += ch;
      }
      page += line;
    }
    return page;
  }
};

TEST_F(ChromePageTest, PagesEqualTheirGoldenFilesAndAreBalanced) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"guest_images", [this] { images(true); }},
      {"guest_text", [this] { images(false); }},
      {"user_every_module_images",
       [this] {
         busy_user(3);
         log_in(3);
         images(true);
         cfg_->command.set("memo");
       }},
      {"user_every_module_text",
       [this] {
         busy_user(3);
         log_in(3);
         images(false);
         ASSERT_EQ(cfg_->preferences->tagtarget().set("1"), 0);
         cfg_->command.set("memo");
       }},
      {"user_hid_icons_text",
       [this] {
         busy_user(3);
         log_in(3);
         images(false);
         // Hides seven of the eight indicator modules; the forum, -1, stays out of the list.
         for (int id : {5, -8, 7, 9, 11, -13, 10}) ASSERT_EQ(cfg_->preferences->hideicon().add_id(id, false), 0);
         cfg_->command.set("memo");
       }},
      {"administrator_top_images",
       [this] {
         log_in(4, "1");
         images(true);
         ASSERT_EQ(cfg_->preferences->maillink().set("1"), 0);
         cfg_->log_on = true;
         cfg_->tab_list = make_owned<TabWindowList>();
         for (int i = 1; i <= 5; ++i) {
           auto tab = std::make_unique<LinkItem>();
           ASSERT_EQ(tab->set_id(i), 0);
           // Four names hold an entity without its semicolon, and the fifth is long and contains
           // markup, so the page shows both escaping and shortening.
           ASSERT_EQ(tab->set_name(i == 5 ? "A very long tab name <beyond> the cut" : "Tab&amp"), 0);
           cfg_->tab_list->items().push_back(std::move(tab));
         }
       }},
  };
  const bool update = std::getenv("TLV_UPDATE_GOLDEN") != nullptr;
  std::vector<std::string> pages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so it is undone first and each case starts from a
    // fresh configuration. The case's own setup must come last, as it changes what SetUp built.
    TearDown();
    SetUp();
    c.setup();
    const std::string page = render();
    pages.push_back(page);
    const std::string golden = std::string(TLV_SOURCE_DIR) + "/header/testdata/" + c.name + ".html";
    // The temporary stream closes at the end of this statement, so the read below sees the
    // complete new file. When updating, the comparison therefore checks the page against itself.
    if (update) std::ofstream(golden, std::ios::binary) << page;
    EXPECT_EQ(page, page_test::read(golden));
  }
  const std::vector<std::string> problems = balance_problems(pages);
  // Stops here on a count mismatch, since the loop indexes both lists and the cases by the same
  // number.
  ASSERT_EQ(problems.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(problems[i], "ok") << cases[i].name;
}

}  // namespace
}  // namespace tlv
