/*
 * Drives request start-up and shut-down end to end: a test writes records into a data directory,
 * starts a request from a made-up environment and body, and reads the outcome from the returned
 * texts, the form and AppConfig. AppConfig, the catalog and the directories are process-wide, so a
 * test that starts several requests shuts each one down before the next, and new files take effect
 * with the next start. A second fixture calls the web link pane's store function directly, without
 * a request, and compares the written file byte for byte.
 */
#include "page/startup.h"

#include <memory>
#include <string>
#include <vector>

#include "cgi/cgi_test_support.h"
#include "cgi/form_input.h"
#include "page/startup_test_support.h"
#include "records/links.h"
#include "records/mail_setting.h"
#include "records/menu_test_support.h"
#include "records/module_list.h"
#include "records/office_record.h"
#include "records/portal_setting.h"
#include "records/settings_test_support.h"
#include "records/shutdown_hook.h"
#include "records/user_preferences.h"
#include "records/user_record.h"

namespace tlv {
namespace {

using menu_test::index;
using menu_test::record;
using pagetest::Env;
using settings_test::ids_of;

// The form is a member, not a local of each test, so its uploads are still freed when an ASSERT
// leaves a test early.
class StartupTest : public pagetest::PageTest {
 protected:
  void TearDown() override {
    // Runs before the base fixture is taken down, and often on a form that app_shutdown_request
    // has already freed, so freeing twice must stay harmless.
    cgi_free_request(form_);
    PageTest::TearDown();
  }
  // Start-up of a request with this environment and body.
  int start(Env vars, std::string input = "") {
    // Environment and body must be in place before the call: start-up gets no request through its
    // arguments, only the places for its results.
    env(std::move(vars));
    body(std::move(input));
    return app_bootstrap_request(0, nullptr, user_id_, command_, form_);
  }
  int start_get(const std::string& query, const std::string& cookie = "") {
    // Without a cookie HTTP_COOKIE is still set, to an empty text, which start-up must answer as a
    // guest.
    return start({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}, {"HTTP_COOKIE", cookie}});
  }
  std::vector<std::string> files_in(const std::string& rel) const { return cgitest::dir_entries(data(rel)); }

  // Both texts start non-empty so that an expected "" proves start-up cleared them; with empty
  // members a guest case would pass even if nothing were written.
  std::string user_id_ = "stale";
  std::string command_ = "stale";
  FormInput form_;
};

// Only empty values are skipped. The first non-empty one decides alone: "bogus" before a good key
// gives a guest, because app_login_from_cookie does not go on to the next value when the session
// does not open. A key two characters short opens no session either.
TEST_F(StartupTest, UserCookieLogsInWithItsFirstNonEmptyValue) {
  put_user(5);
  put_user(6);
  const std::string five = login(5);
  const std::string six = login(6);
  const struct {
    std::string cookie;
    const char* user;
  } cases[] = {
      {"User=" + five, "5"},
      {"User=; User=" + five, "5"},
      {"fldlang=jp; User=" + six + "; User=" + five, "6"},
      {"User=bogus; User=" + five, ""},
      {"User=" + five.substr(0, five.size() - 2), ""},
      {"User=", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(start_get("", c.cookie), 0) << c.cookie;
    EXPECT_EQ(user_id_, c.user) << c.cookie;
    // For a guest both sides are 0, the reading of an empty id.
    EXPECT_EQ(app_current_user_id(), int_reading(c.user)) << c.cookie;
    EXPECT_EQ(app_current_user() != nullptr, *c.user != '\0') << c.cookie;
    EXPECT_EQ(app_shutdown_request(form_), 0);
  }
}

// The session of user 7 opens, but no user record was written. app_load_user_context then answers
// kUserLoadFailed, which start-up tolerates: it clears user_id and goes on to the settings, so the
// request runs as a guest's.
TEST_F(StartupTest, SessionWhoseUserIsGoneIsAGuestWithoutError) {
  const std::string key = login(7);
  ASSERT_EQ(start_get("cmd=x", "User=" + key), 0);
  EXPECT_EQ(user_id_, "");
  EXPECT_EQ(app_current_user(), nullptr);
  EXPECT_EQ(app_current_user_id(), 0);
  // The request's settings are the system's.
  ASSERT_NE(app_config()->preferences, nullptr);
  // The owner stays empty because load_user_settings, which sets it, is skipped without a current
  // user.
  EXPECT_STREQ(app_config()->preferences->owner().c_str(), "");
  EXPECT_STREQ(app_config()->command.c_str(), "x");
}

// Compares the session folder's entries before and after, so a login by cookie may neither add nor
// drop one.
TEST_F(StartupTest, StartUpOnlyReadsSessions) {
  put_user(5);
  const std::string key = login(5);
  std::vector<std::string> days = files_in("user/session");
  ASSERT_EQ(start_get("", "User=" + key), 0);
  EXPECT_EQ(files_in("user/session"), days);
}

// The logout name is matched by its beginning and without regard to case, so "xlogoutbutton.x"
// counts, and the command becomes the fixed word, not the field's name. "cmd" and "page" must
// match whole: "command" and "pages" give nothing. An empty cmd counts as none, which lets a later
// cmd or a page step in.
TEST_F(StartupTest, CommandIsLogoutElseFirstNonEmptyCmdElseLastPage) {
  const struct {
    const char* query;
    const char* command;
  } cases[] = {
      {"cmd=a&cmd=b", "a"},
      {"cmd=&cmd=b", "b"},
      {"page=x&cmd=a", "a"},
      {"page=x&page=y", "y"},
      {"cmd=a&XLogout=1", "xlogout"},
      {"xlogoutbutton.x=4&cmd=a", "xlogout"},
      {"CMD=up&Page=z", "up"},
      {"cmd=&page=p", "p"},
      {"command=a&pages=b", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(start_get(c.query), 0) << c.query;
    EXPECT_EQ(command_, c.command) << c.query;
    // AppConfig holds a command of its own, set through app_set_command, so it is checked beside
    // the returned text.
    EXPECT_STREQ(app_config()->command.c_str(), c.command) << c.query;
    app_shutdown_request(form_);
  }
}

TEST_F(StartupTest, LongCommandIsCutOnACharacterBoundary) {
  // 510 ASCII bytes, then a two-byte character that would end past the buffer.
  std::string value(510, 'a');
  // 510 + 2 = 512 is over kCommandBufferMax, 511, so the character is dropped whole along with
  // "xyz". The result has 510 bytes, not 511 ending in half a character.
  ASSERT_EQ(start_get("cmd=" + value + "%82%A0xyz"), 0);
  EXPECT_EQ(command_, value);
  app_shutdown_request(form_);
  // Single bytes can fill the limit exactly: 600 are cut to 511.
  ASSERT_EQ(start_get("cmd=" + std::string(600, 'b')), 0);
  EXPECT_EQ(command_, std::string(kCommandBufferMax, 'b'));
}

// The order is cookie, field, configuration. The cookie's "english" stays whole, while the other
// two sources are cut to 4 bytes, "engl". An unsafe cookie is passed over, so "a/b" yields to the
// field's "de"; an unsafe field ends as no language, without a further try at the configuration.
TEST_F(StartupTest, LanguageFromCookieWholeFromFieldOrConfigurationCut) {
  const struct {
    const char* configured;
    const char* query;
    const char* cookie;
    const char* language;
  } cases[] = {
      {"", "", "fldlang=english", "english"},
      {"", "fldlang=english", "", "engl"},
      {"", "fldlang=de", "fldlang=english", "english"},
      {"english", "", "", "engl"},
      {"en", "fldlang=us", "", "us"},
      {"", "", "fldlang=../x", ""},
      {"", "fldlang=../x", "", ""},
      {"", "fldlang=..%2Fx", "", ""},
      {"", "fldlang=%82%A0", "", ""},
      {"", "fldlang=de", "fldlang=a/b", "de"},
  };
  for (const auto& c : cases) {
    put_data("app", std::string("object 1\nfldlang=") + c.configured + "\nend\n");
    ASSERT_EQ(start_get(c.query, c.cookie), 0) << c.query << c.cookie;
    const std::string lang = c.language;
    const std::string configured = std::string(c.configured).substr(0, 64);
    // An empty request language keeps the configured one for the catalog.
    EXPECT_EQ(message_catalog().language(), !lang.empty() ? lang : (configured.empty() ? "jp" : configured))
        << c.query << c.cookie;
    // The language is a suffix of the directory: "de" gives "page-de", none gives plain "page".
    // The image directory follows the same pattern.
    EXPECT_EQ(app_directories().page, base_ + "/page" + (lang.empty() ? "" : "-" + lang)) << c.query << c.cookie;
    EXPECT_STREQ(app_image_dir(), lang.empty() ? "kivimage" : ("kivimage-" + lang).c_str()) << c.query << c.cookie;
    app_shutdown_request(form_);
    // Keeps the directories named by one case's language out of the next case.
    app_reset_directories();
  }
}

// The path shows the order inside start-up: the cookie login comes before the body is parsed,
// since the parser needs the user's folder when it writes the upload.
TEST_F(StartupTest, LoggedInUploadGoesToTheUsersTmpAndGoesAtShutDown) {
  put_user(5);
  const std::string key = login(5);
  cgitest::MultipartBody multipart;
  multipart.field("cmd", "save").file("attach", "a.txt", "text/plain", "hello");
  Env vars = multipart.env();
  vars.emplace_back("HTTP_COOKIE", "User=" + key);
  ASSERT_EQ(start(vars, multipart.build()), 0);
  EXPECT_EQ(command_, "save");
  const int i = cgi_find_field("attach", form_);
  ASSERT_GE(i, 0);
  // A copy, because shut-down empties the form and the path is needed afterwards to see that the
  // file is gone.
  const std::string upload = form_.values[i];
  EXPECT_EQ(upload.rfind(data("user/5/tmp/"), 0), 0u) << upload;
  EXPECT_EQ(cgitest::read_bytes(upload), "hello");
  EXPECT_EQ(app_shutdown_request(form_), 0);
  EXPECT_FALSE(std::filesystem::exists(upload));
  EXPECT_EQ(form_.count(), 0);
  EXPECT_EQ(app_config(), nullptr);
}

// An empty user id selects the shared tmp folder of the data directory.
TEST_F(StartupTest, GuestUploadGoesToTheDataTmp) {
  cgitest::MultipartBody multipart;
  multipart.file("attach", "a.txt", "text/plain", "guest");
  ASSERT_EQ(start(multipart.env(), multipart.build()), 0);
  ASSERT_EQ(form_.uploads.size(), 1u);
  EXPECT_EQ(form_.uploads[0].rfind(data("tmp/"), 0), 0u) << form_.uploads[0];
  app_shutdown_request(form_);
  EXPECT_EQ(files_in("tmp"), std::vector<std::string>{});
}

// A POST without a length, one that promises 10 bytes and brings 3, and a multipart body without
// its end. Each must reach the caller as a start-up code, not as the parser's own, and leave no
// fields.
TEST_F(StartupTest, ParseFailuresBecomeStartUpCodes) {
  cgitest::MultipartBody multipart;
  multipart.field("a", "b");
  const struct {
    Env env;
    std::string body;
    int rc;
  } cases[] = {
      {{{"REQUEST_METHOD", "POST"}}, "a=b", kNoBodyLength},
      {{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "10"}}, "a=b", kShortBody},
      {multipart.env(), multipart.unfinished(), kRequestParseFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start(c.env, c.body), c.rc);
    EXPECT_EQ(form_.count(), 0);
    // Needed after a failed start too: the configuration is loaded before the request is parsed,
    // so AppConfig already exists.
    app_shutdown_request(form_);
  }
}

// Start-up ignores the load results of the system settings, preferences and mail setting, so
// missing files leave the records at their defaults instead of failing the request.
TEST_F(StartupTest, WithoutSystemSettingsALoggedInUserGetsDefaults) {
  put_user(5);
  ASSERT_EQ(start_get("", "User=" + login(5)), 0);
  AppConfig& cfg = *app_config();
  ASSERT_NE(cfg.preferences, nullptr);
  // The owner is set before the load, so it is "5" although the user has no setting file.
  EXPECT_STREQ(cfg.preferences->owner().c_str(), "5");
  EXPECT_EQ(ids_of(cfg.preferences->hideicon()), std::vector<int>{10});
  EXPECT_FALSE(cfg.log_on);
  EXPECT_TRUE(cfg.help_url.is_empty());
  EXPECT_TRUE(cfg.help_page.is_empty());
  ASSERT_NE(cfg.mail_setting, nullptr);
  ASSERT_NE(cfg.module_list, nullptr);
  ASSERT_NE(cfg.office, nullptr);
  EXPECT_EQ(app_office_record(), cfg.office.get());
}

// Any non-empty log text switches logging on; its value is not read as a time here. For the help
// module, 12, target 1 with no toppage gives "helpindex", a toppage replaces that, and target 0
// leaves the help page empty even with a toppage.
TEST_F(StartupTest, SystemSettingsGiveHelpAddressHelpPageAndLog) {
  put_data("module/setting", "object 1\nhelplocale=1\nhelplocaleurl=x\nlog=20260101000000\nend\n");
  put_file(data("module/index"), index({12}, 12));
  put_file(data("module/12"), record("12", {{"Name", "Help"}, {"target", "1"}}));
  ASSERT_EQ(start_get(""), 0);
  AppConfig& cfg = *app_config();
  EXPECT_STREQ(cfg.help_url.c_str(), "x");
  EXPECT_STREQ(cfg.help_page.c_str(), "helpindex");
  EXPECT_TRUE(cfg.log_on);

  app_shutdown_request(form_);
  put_file(data("module/12"), record("12", {{"Name", "Help"}, {"target", "1"}, {"toppage", "mytop"}}));
  ASSERT_EQ(start_get(""), 0);
  EXPECT_STREQ(app_config()->help_page.c_str(), "mytop");

  app_shutdown_request(form_);
  put_file(data("module/12"), record("12", {{"Name", "Help"}, {"target", "0"}, {"toppage", "mytop"}}));
  ASSERT_EQ(start_get(""), 0);
  EXPECT_TRUE(app_config()->help_page.is_empty());
}

// Only the items named in nochgitem are overruled. Colour 3 replaces 5, and the hidden icons
// become 4 and 6 with the user's 9 gone, not merged. The system's maillink and imageuse are set as
// well but do not touch the user's.
TEST_F(StartupTest, UnchangeableItemsComeFromTheSystem) {
  put_data("module/setting",
           "object 1\nnochgitem=menucolor,hideicon\nmenucolor=3\nmaillink=0\nimageuse=0\n"
           "object hideicon\n_item=4\n_item=6\nend\nend\n");
  put_data("user/5/setting",
           "object 1\nmenucolor=5\nmaillink=2\nimageuse=1\nobject hideicon\n_item=9\nend\nend\n");
  put_user(5);
  ASSERT_EQ(start_get("", "User=" + login(5)), 0);
  UserPreferences& prefs = *app_config()->preferences;
  EXPECT_STREQ(prefs.menucolor().c_str(), "3");
  EXPECT_EQ(ids_of(prefs.hideicon()), (std::vector<int>{4, 6}));
  EXPECT_STREQ(prefs.maillink().c_str(), "2");
  EXPECT_STREQ(prefs.imageuse().c_str(), "1");
}

// With portalsetting 1 only module 10, mail, is aligned: added when the system hides it, not
// doubled when already there, and removed when the system does not hide it. The system's 4 is
// never passed on. With portalsetting 2 the user's list stands as it is.
TEST_F(StartupTest, ChangeableHiddenIconsFollowTheSystemForMailOnly) {
  const struct {
    const char* system_items;
    const char* portalsetting;
    const char* user_items;
    std::vector<int> hidden;
  } cases[] = {
      {"_item=10\n", "1", "_item=9\n", {9, 10}},
      {"_item=10\n", "1", "_item=10\n_item=9\n", {10, 9}},
      {"_item=4\n", "1", "_item=9\n_item=10\n", {9}},
      {"_item=4\n", "2", "_item=9\n_item=10\n", {9, 10}},
      {"_item=10\n", "2", "_item=9\n", {9}},
  };
  put_user(5);
  const std::string key = login(5);
  for (const auto& c : cases) {
    put_data("module/setting", std::string("object 1\nportalsetting=") + c.portalsetting + "\nobject hideicon\n" +
                                   c.system_items + "end\nend\n");
    put_data("user/5/setting", std::string("object 1\nobject hideicon\n") + c.user_items + "end\nend\n");
    ASSERT_EQ(start_get("", "User=" + key), 0);
    EXPECT_EQ(ids_of(app_config()->preferences->hideicon()), c.hidden) << c.system_items << c.portalsetting;
    app_shutdown_request(form_);
  }
}

// The sub-window comes from the user's record of the current module, which depends on the command;
// start-up therefore sets the command before it loads the user's settings. The step menu check
// survives only with portalsetting 2 and changeable hidden icons.
TEST_F(StartupTest, UserPreferencesSetScriptStepMenuAndSubWindow) {
  put_user(5);
  const std::string key = login(5);
  put_data("user/5/setting", "object 1\njavascript=0\nend\n");
  put_data("user/5/module/1", "object 1\nsubwindow=3\nend\n");
  put_data("module/setting", "object 1\nportalsetting=2\nend\n");
  ASSERT_EQ(start_get("cmd=schedule", "User=" + key), 0);
  EXPECT_FALSE(app_javascript_enabled());
  EXPECT_TRUE(app_config()->step_menu_check);
  EXPECT_STREQ(app_config()->preferences->subwindow().c_str(), "3");
  app_shutdown_request(form_);

  put_data("module/setting", "object 1\nportalsetting=1\nend\n");
  put_data("user/5/setting", "object 1\njavascript=1\nend\n");
  ASSERT_EQ(start_get("cmd=todo", "User=" + key), 0);
  EXPECT_TRUE(app_javascript_enabled());
  EXPECT_FALSE(app_config()->step_menu_check);
  // The 3 stored for module 1 belongs to the schedule command and does not carry over to this one.
  EXPECT_STREQ(app_config()->preferences->subwindow().c_str(), "1");
}

TEST_F(StartupTest, GuestSettingsAreNotLoadedUntilAskedThroughTheColourCookie) {
  put_data("user/8/setting", "object 1\nmenucolor=4\nimageuse=0\nend\n");
  ASSERT_EQ(start_get("", "xcolor=8"), 0);
  // The reference stays good across the guest load below, which fills the same record rather than
  // making a new one.
  UserPreferences& prefs = *app_config()->preferences;
  EXPECT_STREQ(prefs.owner().c_str(), "");
  EXPECT_STRNE(prefs.menucolor().c_str(), "4");
  app_load_guest_preferences();
  EXPECT_STREQ(prefs.owner().c_str(), "8");
  EXPECT_STREQ(prefs.menucolor().c_str(), "4");
  EXPECT_FALSE(app_image_use());
  app_shutdown_request(form_);

  // An owner that is no plain id is refused before anything is loaded, so the cookie cannot lead
  // to a path outside the user folders.
  ASSERT_EQ(start_get("", "xcolor=../8"), 0);
  app_load_guest_preferences();
  EXPECT_STREQ(app_config()->preferences->owner().c_str(), "");
  EXPECT_STRNE(app_config()->preferences->menucolor().c_str(), "4");
}

TEST_F(StartupTest, MailAddressesLinkAsThePreferencesSay) {
  put_user(5);
  const std::string key = login(5);
  // Mode 2 counts only while mail is enabled, which the module entry and mailuse=1 provide;
  // otherwise it would fall back to plain text. In the link the address is URL-coded, "@" as %40
  // and "." as %2E, while the visible text stays unchanged.
  put_file(data("module/index"), index({10}, 10));
  put_file(data("module/10"), record("10", {{"Name", "Mail"}}));
  put_data("mail/setting", "object 1\nmailuse=1\nend\n");
  const struct {
    const char* maillink;
    const char* html;
  } cases[] = {
      {"0", "mailto:a@b.jp"},
      {"1", "<a href=\"mailto:a@b.jp\">mailto:a@b.jp</a>"},
      {"2", "<a href=\"tlvmail.exe?page=mailsend&smode=to&to=a%40b%2Ejp\">mailto:a@b.jp</a>"},
  };
  for (const auto& c : cases) {
    put_data("user/5/setting", std::string("object 1\nmaillink=") + c.maillink + "\nend\n");
    ASSERT_EQ(start_get("", "User=" + key), 0);
    std::string out;
    ASSERT_EQ(html_escape_autolink(&out, "mailto:a@b.jp", false), 0);
    EXPECT_EQ(out, c.html) << c.maillink;
    app_shutdown_request(form_);
  }
}

// No request is started, so AppConfig is missing throughout. The loaders report that, the
// accessors fall back to images on and the normal layout, and shut-down works with nothing to
// release.
TEST_F(StartupTest, SmallAccessorsWithoutConfiguration) {
  EXPECT_EQ(app_apply_startup_preferences("x"), kNoAppConfig);
  PortalSetting system;
  EXPECT_EQ(app_load_request_settings(system), kNoAppConfig);
  EXPECT_EQ(app_apply_unchangeable_items(nullptr, nullptr), 0);
  EXPECT_TRUE(app_image_use());
  EXPECT_FALSE(app_full_width_layout());
  app_load_guest_preferences();
  FormInput empty;
  EXPECT_EQ(app_shutdown_request(empty), 0);
}

TEST_F(StartupTest, FullWidthLayoutNeedsMenuStatusTwoAndNoSwitchOff) {
  ASSERT_EQ(start_get(""), 0);
  UserPreferences& prefs = *app_config()->preferences;
  EXPECT_FALSE(app_full_width_layout());
  // Changes the record in memory only; the accessor reads the same record, so nothing has to be
  // saved.
  ASSERT_EQ(prefs.menusts().set("2"), 0);
  EXPECT_TRUE(app_full_width_layout());
  app_set_header_flags(true, true, true, true, true, true);
  EXPECT_FALSE(app_full_width_layout());
}

// Group 3 has a record with a name and wins. Group 4 has none, so a level-0 user falls to the
// first assigned group, 7. Level 1, or no assigned group, leaves out untouched, which "kept" makes
// visible.
TEST_F(StartupTest, UserGroupIdIsTheNamedPrimaryGroupElseTheFirstAssigned) {
  put_data("group/3/info", "object 3\nName=Sales\nend\n");
  const struct {
    const char* lines;
    const char* group;
  } cases[] = {
      {"Group=3\n", "3"},
      {"Group=4\nobject assigngroup\n_item=7\n_item=8\nend\n", "7"},
      {"Group=4\nlevel=1\nobject assigngroup\n_item=7\nend\n", "kept"},
      {"Group=4\n", "kept"},
  };
  for (const auto& c : cases) {
    put_user(5, c.lines);
    UserRecord user;
    ASSERT_EQ(user.load_by_id(5), 0);
    // user_group_id loads nothing itself: it only looks at the name in own_group, so the group
    // must be loaded first, as load_user_settings does in a real request.
    if (int g = user.group().as_int(); g != 0) user.own_group().load_by_id(g);
    std::string out = "kept";
    EXPECT_EQ(user_group_id(&user, out), 0);
    EXPECT_EQ(out, c.group) << c.lines;
  }
  std::string out = "kept";
  EXPECT_EQ(user_group_id(nullptr, out), 0);
  EXPECT_EQ(out, "kept");
}

// The group's index lists 10 before 4 and the system's the reverse, so the expected order proves
// which one was read.
TEST_F(StartupTest, ModuleListIsTheUsersGroups) {
  put_data("group/3/info", "object 3\nName=Sales\nend\n");
  put_user(5, "Group=3\n");
  put_file(data("module/index"), index({4, 10}, 10));
  put_file(data("module/4"), record("4", {{"Name", "Address"}}));
  put_file(data("module/10"), record("10", {{"Name", "Mail"}}));
  put_file(data("group/3/module/index"), index({10, 4}));
  ASSERT_EQ(start_get("", "User=" + login(5)), 0);
  EXPECT_EQ(app_config()->module_list->group_id(), 3);
  EXPECT_EQ(ids_of(*app_config()->module_list), (std::vector<int>{10, 4}));
  ASSERT_NE(app_module_entry(4), nullptr);
  EXPECT_STREQ(app_module_entry(4)->name().c_str(), "Address");
}

// Each round creates an upload and loads the user, so anything shut-down forgets would pile up in
// the tmp folder or the catalog. The assertions are fatal to stop at the first bad round.
TEST_F(StartupTest, RepeatedStartUpsAndShutDownsLeaveNothingBehind) {
  put_user(5);
  const std::string key = login(5);
  cgitest::MultipartBody multipart;
  multipart.field("cmd", "save").file("attach", "a.txt", "text/plain", "data");
  Env vars = multipart.env();
  vars.emplace_back("HTTP_COOKIE", "User=" + key);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(start(vars, multipart.build()), 0);
    ASSERT_EQ(user_id_, "5");
    ASSERT_EQ(app_shutdown_request(form_), 0);
    ASSERT_EQ(app_config(), nullptr);
  }
  EXPECT_EQ(files_in("user/5/tmp"), std::vector<std::string>{});
  EXPECT_EQ(message_catalog().size(), 0u);
}

// The step stays registered for the rest of the process, and later shut-downs in other tests run
// it too. The counter is therefore compared with its value at the start of the test, never with a
// fixed number.
int g_record_steps_run = 0;
void record_class_step() { ++g_record_steps_run; }

// A record class below this layer hands its step through the records' hook,
// which this layer has filled before any test runs; every shut-down runs it.
TEST_F(StartupTest, ShutDownRunsTheStepsRecordClassesHandThroughTheHook) {
  ASSERT_TRUE(shutdown_hook_add_step(record_class_step));
  // Handing the step in again still succeeds; were it stored twice, the counter would rise by 2
  // for each shut-down below.
  EXPECT_TRUE(shutdown_hook_add_step(record_class_step));  // added once
  const int before = g_record_steps_run;
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(start_get(""), 0);
    EXPECT_EQ(g_record_steps_run, before + i - 1);
    ASSERT_EQ(app_shutdown_request(form_), 0);
    EXPECT_EQ(g_record_steps_run, before + i);
  }
}

}  // namespace
}  // namespace tlv

namespace tlv {
namespace {

// The function under test needs only the user's id, so a loaded record is enough and no request is
// started. The fatal assertion in SetUp keeps a test body from running without that user.
class WebLinkPaneSettingTest : public pagetest::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    put_user(5);
    ASSERT_EQ(user_.load_by_id(5), 0);
  }
  std::string setting() const { return cgitest::read_bytes(data("user/5/wlink/setting")); }
  UserRecord user_;
};

// The user has no file at first, so the load starts from the system's values: sopen=2 is carried
// into the user's file beside the new bpage. The second call builds on that file, and the system's
// own stays unchanged.
TEST_F(WebLinkPaneSettingTest, ValuesAreSavedIntoTheUsersOwnFile) {
  put_data("wlink/setting", "object 1\nsopen=2\nbpage=1\nend\n");
  ASSERT_EQ(app_update_subwindow_links(&user_, "bpage", "7", false), 0);
  EXPECT_EQ(setting(), pagetest::crlf("object 1\nsopen=2\nbpage=7\nend\n"));
  ASSERT_EQ(app_update_subwindow_links(&user_, "sopen", "4", false), 0);
  EXPECT_EQ(setting(), pagetest::crlf("object 1\nsopen=4\nbpage=7\nend\n"));
  EXPECT_EQ(cgitest::read_bytes(data("wlink/setting")), pagetest::crlf("object 1\nsopen=2\nbpage=1\nend\n"));
}

// A missing user is refused first; then an empty value returns 0 before the key is looked at. The
// list key must match whole, so "mopenx" is unknown. No file may appear on any of these ways out.
TEST_F(WebLinkPaneSettingTest, EmptyValueOrUnknownKeyStoresNothing) {
  EXPECT_EQ(app_update_subwindow_links(&user_, "sopen", "", false), 0);
  EXPECT_EQ(app_update_subwindow_links(&user_, "sopen", nullptr, false), 0);
  EXPECT_EQ(app_update_subwindow_links(&user_, "other", "1", false), kUnknownKey);
  EXPECT_EQ(app_update_subwindow_links(&user_, "mopenx", "1", false), kUnknownKey);
  EXPECT_EQ(app_update_subwindow_links(nullptr, "sopen", "1", false), kMissingArgument);
  EXPECT_FALSE(there("user/5/wlink/setting"));
}

// With no file yet, the first change fails, the record is inserted and the change is tried again.
// The list then runs 4; 4 and 9; the same when 4 is added again; and 9 once 4 is removed.
TEST_F(WebLinkPaneSettingTest, OpenLinksAreAddedAndRemovedInTheList) {
  ASSERT_EQ(app_update_subwindow_links(&user_, "mopen", "4", false), 0);
  EXPECT_EQ(setting(), pagetest::crlf("object 1\nobject mopen\n_item=4\nend\nend\n"));
  ASSERT_EQ(app_update_subwindow_links(&user_, "mopen", "9", false), 0);
  ASSERT_EQ(app_update_subwindow_links(&user_, "mopen", "4", false), 0);
  EXPECT_EQ(setting(), pagetest::crlf("object 1\nobject mopen\n_item=4\n_item=9\nend\nend\n"));
  ASSERT_EQ(app_update_subwindow_links(&user_, "mopen", "4", true), 0);
  EXPECT_EQ(setting(), pagetest::crlf("object 1\nobject mopen\n_item=9\nend\nend\n"));
  WebLinkSetting back;
  back.setting_set_user_id("5");
  ASSERT_EQ(back.load(), 0);
  EXPECT_EQ(settings_test::ids_of(back.mopen()), std::vector<int>{9});
}

// The first removal fails for want of a file, the insert writes the record with the system's
// sopen, and the repeated removal returns 0 although 4 is not in the list.
TEST_F(WebLinkPaneSettingTest, RemovingFromNoFileWritesTheRecordOnly) {
  put_data("wlink/setting", "object 1\nsopen=2\nend\n");
  ASSERT_EQ(app_update_subwindow_links(&user_, "mopen", "4", true), 0);
  EXPECT_EQ(setting(), pagetest::crlf("object 1\nsopen=2\nend\n"));
}

}  // namespace
}  // namespace tlv
