/*
 * Checks the header band's two selectors and its tab rows by reading the HTML they write. The
 * selector cases run one set of modules past different visitors, mail settings and commands, and
 * compare the option values in order. The tab test compares text positions to prove the order of
 * the rows. Each check depends on take_output emptying the capture, so that it sees only the
 * latest call.
 */
#include "header/header_band.h"

#include <string>
#include <vector>

#include "header/header_test_support.h"
#include "records/links.h"
#include "records/mail_setting.h"

namespace tlv {
namespace {

class SelectorTest : public header_test::HeaderTest {
 protected:
  // The option values the output offers, in order; a selected one ends in "*".
  std::vector<std::string> options() {
    const std::string html = take_output();
    std::vector<std::string> out;
    // Matches by the exact text the selectors write; a different attribute order or spacing there
    // would make options vanish from the result.
    const std::string open = "<OPTION value=\"";
    for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
      at += open.size();
      const std::size_t end = html.find('"', at);
      if (end == std::string::npos) break;
      const bool selected = html.compare(end + 1, 9, " selected") == 0;
      out.push_back(html.substr(at, end - at) + (selected ? "*" : ""));
      at = end;
    }
    return out;
  }
  // Each entry tests one rule: 2 and -12 are switched off but open to an administrator in the
  // menu, 3 is switched off with a uset page and so reaches only an administrator's search, 10
  // depends on mail, 4 has no toppage and never appears, and 6 always does.
  void modules(bool mail_allowed) {
    cfg_->mail_setting = std::make_unique<MailSetting>();
    ASSERT_EQ(cfg_->mail_setting->mailuse.set(mail_allowed ? "1" : "0"), 0);
    module(2, {{"Name", "Settings"}, {"toppage", "usetindex"}, {"off", "1"}});
    module(-12, {{"Name", "Links"}, {"toppage", "links"}, {"off", "1"}});
    module(3, {{"Name", "Off"}, {"toppage", "usetother"}, {"off", "1"}});
    module(10, {{"Name", "Mail"}, {"toppage", "mailtop"}});
    module(4, {{"Name", "NoTop"}});
    module(6, {{"Name", "Six"}, {"toppage", "sixtop"}});
  }
};

TEST_F(SelectorTest, MenuAndSearchOfferWhatTheVisitorMayUse) {
  struct Case {
    const char* what;
    const char* level;  // null: a guest
    bool mail;
    const char* command;
    std::vector<std::string> menu;
    std::vector<std::string> search;
  };
  const Case cases[] = {
      {"user", "0", true, "memo", {"0", "10", "6"}, {"", "0", "10", "6"}},
      {"administrator", "1", true, "memo", {"0", "2", "-12", "10", "6"}, {"", "0", "3", "10", "6"}},
      {"mail not allowed", "0", false, "memo", {"0", "6"}, {"", "0", "6"}},
      {"settings page preselects TOP", "0", true, "psetindex", {"0*", "10", "6"}, {"", "0", "10", "6"}},
      {"guest", nullptr, true, "memo", {"0", "10", "6"}, {"", "0", "10", "6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilds the fixture so that modules and login do not pile up from case to case. The calls
    // stay paired with the framework's own SetUp before the test and TearDown after it.
    TearDown();
    SetUp();
    modules(c.mail);
    if (c.level != nullptr) log_in(3, c.level);
    ASSERT_EQ(cfg_->command.set(c.command), 0);
    take_output();
    chrome_print_menu_select();
    EXPECT_EQ(options(), c.menu);
    chrome_print_search_module_select();
    std::vector<std::string> search = options();
    ASSERT_FALSE(search.empty());
    // An empty value plus the star for selected. It is checked once here and then blanked, so the
    // expected lists can begin with a plain empty string.
    EXPECT_EQ(search.front(), "*");  // the "choose" option
    search.front() = "";
    EXPECT_EQ(search, c.search);
  }
}

TEST_F(SelectorTest, TabRowsPutRowZeroNearestTheBody) {
  log_in(3);
  cfg_->tab_list = make_owned<TabWindowList>();
  // Five tabs and the portal cell make six cells, one more than a row holds, so tab 5 is alone in
  // the second row, which is written first.
  for (int i = 1; i <= 5; ++i) {
    auto tab = std::make_unique<LinkItem>();
    ASSERT_EQ(tab->set_id(i), 0);
    ASSERT_EQ(tab->set_name("T"), 0);
    cfg_->tab_list->items().push_back(std::move(tab));
  }
  images(false);
  take_output();
  ASSERT_EQ(chrome_print_tab_rows(), 0);
  const std::string html = take_output();
  const std::size_t tab5 = html.find("id=5");
  // Only the portal cell has the bold tag straight after nowrap; in the tab cells a link comes
  // between.
  const std::size_t portal = html.find("width=\"165\" nowrap><B>");
  const std::size_t tab1 = html.find("id=1");
  ASSERT_NE(tab5, std::string::npos);
  EXPECT_LT(tab5, portal);
  EXPECT_LT(portal, tab1);
  cfg_->tab_list.reset();
  // Without a configuration there is no tab list, which must give kNoMemory rather than the 0 of
  // an empty list.
  app_unload_config();
  EXPECT_EQ(chrome_print_tab_rows(), kNoMemory);
}

}  // namespace
}  // namespace tlv
