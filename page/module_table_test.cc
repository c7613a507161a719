/*
 * Tests how names map to modules and what is built from the match: icon path, colours, help
 * address, escaped name, administrator link and charset line. The tests start from no loaded
 * configuration and call config() or preferences() when they need one, since the behaviour without
 * them is tested too. Expected colour folders are worked out through ColourThemeValue, so the
 * tests do not depend on the folder names. Several outputs are reused or filled with "stale"
 * beforehand, to show that old text is cleared.
 */
#include "page/module_table.h"

#include <memory>
#include <string>

#include "page/startup_test_support.h"
#include "records/module_list.h"
#include "records/setting_values.h"
#include "records/user_preferences.h"

namespace tlv {
namespace {

using pagetest::PageTest;

class ModuleTableTest : public PageTest {
 protected:
  AppConfig& config() {
    // This helper returns a reference, so it uses EXPECT: the ASSERT macros return without a value
    // and compile only in void functions.
    EXPECT_EQ(app_load_config(), 0);
    return *app_config();
  }
  // Preferences with a theme and image use, as start-up leaves them.
  UserPreferences& preferences(const char* theme, const char* imageuse) {
    AppConfig& cfg = config();
    // Each call makes a new preferences record, so values set by an earlier call do not carry
    // over.
    cfg.preferences = std::make_unique<UserPreferences>();
    EXPECT_EQ(cfg.preferences->menucolor().set(theme), 0);
    EXPECT_EQ(cfg.preferences->imageuse().set(imageuse), 0);
    return *cfg.preferences;
  }
  static std::string folder_of_theme(const char* theme) {
    // The other outputs are null because only the folder word is wanted, which theme_colours
    // allows.
    ColourThemeValue v;
    v.set(theme);
    std::string word;
    v.theme_colours(nullptr, nullptr, nullptr, &word);
    return word;
  }
};

TEST_F(ModuleTableTest, NameBelongsToTheModuleWhoseKeyBeginsIt) {
  // Besides one name or more for each key, the list has the edges of the rule: a name equal to its
  // key, one shorter than the key, one with a capital letter, the empty name, and a web-link page
  // with an extra letter. All but the first of these edges fall to module 2.
  const struct {
    const char* name;
    int number;
  } cases[] = {
      {"schedule", 1},       {"sch", 1},          {"plantreserve", 3},  {"addrlist", 4},   {"memoindex", 5},
      {"infolist", 6},       {"todolist", 7},     {"tcardin", 8},       {"flowlist", 9},   {"mailsend", 10},
      {"circleview", 11},    {"forum", -1},       {"docview", -2},      {"koubai", -4},    {"prjlist", -5},
      {"payform", -6},       {"stockin", -7},     {"reportlist", -8},   {"agentset", -9},  {"memplist", -10},
      {"cabinet", -11},      {"usetlist", -12},   {"enqanswer", -13},   {"psetwlnk", 999}, {"psetcmdwlnk", 999},
      {"psetwlnkx", 2},      {"convv42convert", 2}, {"Schedule", 2},    {"sc", 2},         {"", 2},
      {"helpindex", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(chrome_module_number(c.name), c.number) << c.name;
}

TEST_F(ModuleTableTest, ModuleInfoBuildsTheTitleIconFromKeyFolderAndIcon) {
  // Theme "3" is used because its folder differs from that of theme "1", which is also the
  // default. The check for inequality below makes sure that the icon path really follows the
  // user's choice.
  preferences("3", "1");
  std::string icon, main, light, text, folder, help;
  int number = 0;
  ASSERT_EQ(chrome_module_info("schedule", &icon, &main, &light, &text, &folder, &help, nullptr, &number), 0);
  EXPECT_EQ(folder, folder_of_theme("3"));
  EXPECT_NE(folder, folder_of_theme("1"));
  EXPECT_EQ(icon, "sch/" + folder + "/t_schedule.gif");
  EXPECT_EQ(number, 1);
  EXPECT_EQ(help, kDefaultManualUrl);

  // The same strings are passed again, so the icon of the first call must be cleared for a page
  // outside the table, while the number is still set. The null colours and folder must be
  // accepted.
  ASSERT_EQ(chrome_module_info("psetwlnk", &icon, nullptr, nullptr, nullptr, nullptr, &help, nullptr, &number), 0);
  EXPECT_EQ(icon, "");
  EXPECT_EQ(number, 999);
}

TEST_F(ModuleTableTest, ModuleInfoRefusesMissingArguments) {
  std::string icon, help;
  // The name, the icon and the help address are required. Each call leaves out one of them and
  // keeps the other two, so each refusal has a single cause.
  EXPECT_EQ(chrome_module_info(nullptr, &icon, nullptr, nullptr, nullptr, nullptr, &help), kMissingArgument);
  EXPECT_EQ(chrome_module_info("sch", nullptr, nullptr, nullptr, nullptr, nullptr, &help), kMissingArgument);
  EXPECT_EQ(chrome_module_info("sch", &icon, nullptr, nullptr, nullptr, nullptr, nullptr), kMissingArgument);
  // The null here is the second argument. The first one may be null, as other tests show.
  EXPECT_EQ(chrome_help_url("sch", nullptr, &help), kMissingArgument);
  EXPECT_EQ(chrome_help_url("sch", "sch", nullptr), kMissingArgument);
  EXPECT_EQ(chrome_admin_link(nullptr, &help), kMissingArgument);
  EXPECT_EQ(chrome_admin_link("sch", nullptr), kMissingArgument);
}

TEST_F(ModuleTableTest, EscapedNameComesFromTheModuleList) {
  AppConfig& cfg = config();
  cfg.module_list = std::make_unique<ModuleGroupList>();
  auto entry = std::make_unique<ModuleEntry>();
  entry->set_id(7);
  ASSERT_EQ(entry->set_name("To<Do> & \"more\""), 0);
  cfg.module_list->items().push_back(std::move(entry));

  std::string icon, help, name = "stale";
  ASSERT_EQ(chrome_module_info("todolist", &icon, nullptr, nullptr, nullptr, nullptr, &help, &name), 0);
  EXPECT_EQ(name, "To&#60;Do&#62; &#38; &#34;more&#34;");
  // Module 1 has no entry in the list, so the name left by the call before must be replaced by
  // empty text, still with success.
  ASSERT_EQ(chrome_module_info("schedule", &icon, nullptr, nullptr, nullptr, nullptr, &help, &name), 0);
  EXPECT_EQ(name, "");
}

TEST_F(ModuleTableTest, CurrentModuleFollowsTheCommand) {
  // The order matters: the first check runs before any configuration is loaded and gives 0, and
  // the second has one with an empty command and gives 2.
  EXPECT_EQ(chrome_current_module_number(), 0);
  AppConfig& cfg = config();
  EXPECT_EQ(chrome_current_module_number(), 2);
  ASSERT_EQ(cfg.command.set("mailsend"), 0);
  EXPECT_EQ(chrome_current_module_number(), 10);
}

TEST_F(ModuleTableTest, HelpAddressIsTheConfiguredOneElseTheManual) {
  std::string help;
  ASSERT_EQ(chrome_help_url(nullptr, "x", &help), 0);
  EXPECT_EQ(help, kDefaultManualUrl);
  AppConfig& cfg = config();
  ASSERT_EQ(cfg.help_url.set("http://intranet/help/"), 0);
  // The first argument is passed here to show that it has no influence on the address.
  ASSERT_EQ(chrome_help_url("ignored", "x", &help), 0);
  EXPECT_EQ(help, "http://intranet/help/");
}

TEST_F(ModuleTableTest, ModulesColoursWithoutPreferencesAreTheResetTheme) {
  // The configuration is loaded but has no preferences, so the colours come from the reset theme,
  // whose folder must equal that of theme "1".
  config();
  std::string folder;
  chrome_module_colours(nullptr, nullptr, nullptr, &folder);
  EXPECT_EQ(folder, folder_of_theme("1"));
}

TEST_F(ModuleTableTest, AdminLinkUsesTheSettingsPageWithImageOrText) {
  // A catalog line is a key, a space and the text. It must be loaded before the link is built,
  // since the label is read from the catalog.
  put_catalog("com", "comfootadmin Settings\n");
  ASSERT_EQ(msg_load_catalog("com"), 0);
  preferences("1", "1");
  const std::string folder = folder_of_theme("1");
  std::string link;
  ASSERT_EQ(chrome_admin_link("mailsend", &link), 0);
  EXPECT_EQ(link,
            "<TABLE border=\"0\" width=\"100%\" cellpadding=\"3\" cellspacing=\"0\">\n<TR>\n"
            "<TD align=\"right\"><A HREF=\"tlvmail.exe?page=mailsetadmin\"><IMG src=\"/kivimage/common/" +
                folder + "/go_config.gif\" alt=\"Settings\" border=\"0\"></A></TD>\n</TR>\n</TABLE>\n");

  // Only the image switch changes, so the second link must be text in brackets instead of the
  // icon, and it must replace the first link completely.
  app_config()->preferences->imageuse().set("0");
  ASSERT_EQ(chrome_admin_link("forum", &link), 0);
  EXPECT_EQ(link,
            "<TABLE border=\"0\" width=\"100%\" cellpadding=\"3\" cellspacing=\"0\">\n<TR>\n"
            "<TD align=\"right\">[<A HREF=\"tlvforum.exe?page=forumsetadmin\">Settings</A>]</TD>\n</TR>\n</TABLE>\n");

  // Neither name below is in the table, so each call must succeed and leave no text behind.
  link = "stale";
  ASSERT_EQ(chrome_admin_link("convv42convert", &link), 0);
  EXPECT_EQ(link, "");
  ASSERT_EQ(chrome_admin_link("psetwlnk", &link), 0);
  EXPECT_EQ(link, "");
}

TEST_F(ModuleTableTest, MetaCharsetFollowsCatalogThenLanguage) {
  // The first row has the key without text and expects an empty charset. The second shows that the
  // catalog wins over the language "en". The last two lack the key, so the language decides
  // between Shift_JIS and iso-8859-1.
  const struct {
    const char* catalog;
    const char* language;
    const char* charset;
  } cases[] = {
      {"comxmetacharset\n", "", ""},
      {"comxmetacharset EUC-JP\n", "en", "EUC-JP"},
      {"other x\n", "", "Shift_JIS"},
      {"other x\n", "en", "iso-8859-1"},
  };
  for (const auto& c : cases) {
    // The catalog and the configuration of the row before are dropped, or its charset key and
    // language would still be found.
    message_catalog_reset();
    app_unload_config();
    put_catalog("com", c.catalog);
    ASSERT_EQ(msg_load_catalog("com"), 0);
    config().language.set(c.language);
    // Throws away whatever was printed before, so the comparison sees the META line alone.
    take_output();
    html_print_meta_charset();
    // The code prints a bare line feed, and the captured output has CR LF in its place.
    EXPECT_EQ(take_output(), std::string("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=") +
                                 c.charset + "\">\r\n")
        << c.catalog << c.language;
  }
}

TEST_F(ModuleTableTest, MetaCharsetWithoutConfigurationIsShiftJis) {
  // No catalog and no configuration are loaded here, so the line must come out by defaults alone.
  html_print_meta_charset();
  EXPECT_EQ(take_output(), "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\r\n");
}

}  // namespace
}  // namespace tlv
