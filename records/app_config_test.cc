/*
 * Checks the configuration object from load to unload: defaults, reading, rewriting, the request's
 * language and user, and the small accessors. Each case starts without the object, writes an "app"
 * file where it needs one, and calls loaded() to create the global. Loops over several cases must
 * unload between rounds, because a second load while the object exists reads nothing. Clock, time
 * zone and environment are fixed by the fixture, since the log file name, the cid cookie and
 * pdxserver depend on them.
 */
#include "records/app_config.h"

#include <gtest/gtest.h>

#include <functional>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "records/catalog.h"
#include "records/codes.h"
#include "records/mail_setting.h"
#include "records/module_list.h"
#include "records/tag.h"
#include "records/user_record.h"
#include "store/data_store.h"
#include "store/dates_test_support.h"
#include "store/store_fixture_test_support.h"
#include "store/trace_log.h"

namespace tlv {
namespace {

// 2026-01-05 12:00:00 UTC.
constexpr std::time_t kMonday = 1767614400;

// Gives each case a fixed date and script name on top of the scratch data directory of its base
// class.
class AppConfigTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    platform::testing::set_clock(kMonday);
    // This name is 23 bytes long and ends up at the end of every pdxserver that is read; the
    // length case below counts on it.
    environment({{"SCRIPT_NAME", "/cgi-bin/tlvconvv42.exe"}});
  }
  void environment(std::vector<std::pair<std::string, std::string>> env) { platform::testing::set_env(std::move(env)); }
  // Creates the global on the first call and only returns it on later ones. The reference is good
  // until app_unload_config.
  AppConfig& loaded() {
    EXPECT_EQ(app_load_config(), 0);
    return *app_config();
  }

  // The date of today depends on the zone: at 12:00 UTC a clock twelve hours ahead already shows 6
  // January, and the log file cases would fail.
  testsupport::ScopedTimeZone utc_{"UTC"};
};

// A missing "app" file is no error, so the load answers 0 and the object keeps what clear() gave
// it.
TEST_F(AppConfigTest, WithoutAppFileEveryDefaultHolds) {
  AppConfig& cfg = loaded();
  EXPECT_STREQ(cfg.cid.c_str(), "1");
  EXPECT_STREQ(cfg.maxuser.c_str(), "1000");
  EXPECT_STREQ(cfg.maxdir.c_str(), "1000");
  EXPECT_STREQ(cfg.logfname.c_str(), "");
  EXPECT_STREQ(cfg.deluser.c_str(), "100");
  // With nothing stored, the default is the script name alone.
  EXPECT_STREQ(cfg.pdxserver.c_str(), "/cgi-bin/tlvconvv42.exe");
  EXPECT_FALSE(cfg.url.is_empty());
  EXPECT_FALSE(cfg.copyright.is_empty());
  EXPECT_STREQ(cfg.fldmdecimal.c_str(), "0");
  EXPECT_STREQ(cfg.tempdelday.c_str(), "3");
  EXPECT_STREQ(cfg.message_line.c_str(), "");
  EXPECT_STREQ(cfg.language.c_str(), "");
  // Still empty after the load: it is filled by the user context or by the first call of
  // app_image_dir.
  EXPECT_STREQ(cfg.image_dir.c_str(), "");
  EXPECT_STREQ(cfg.admin_menu_var.c_str(), "adminmenu");
  EXPECT_STREQ(cfg.copyright_var.c_str(), "copyright");
  EXPECT_TRUE(cfg.command.is_empty() && cfg.help_url.is_empty() && cfg.help_page.is_empty());
  EXPECT_TRUE(cfg.submit_script.is_empty() && cfg.admin_menu_link.is_empty());
  EXPECT_EQ(cfg.current_tab_id, 0);
  EXPECT_TRUE(!cfg.preferences && !cfg.module_list && !cfg.tag_list && !cfg.tab_list && !cfg.office &&
              !cfg.mail_setting && !cfg.current_user);
  for (bool on : {cfg.show_search, cfg.show_user_menu, cfg.show_memo, cfg.show_new_items, cfg.page_chrome,
                  cfg.show_today, cfg.javascript_on, cfg.step_menu_check}) {
    EXPECT_TRUE(on);
  }
  EXPECT_FALSE(cfg.full_width_off);
  EXPECT_FALSE(cfg.log_on);
  EXPECT_FALSE(trace_log_state().on);
  // The catalog was given an empty language, for which it answers "jp".
  EXPECT_EQ(message_catalog().language(), "jp");
}

TEST_F(AppConfigTest, CidFollowsAUsableCookie) {
  struct Case {
    const char* cookie;
    const char* cid;
  } cases[] = {
      {"cid=7; User=x", "7"},
      {"cid=; cid=9", "1"},  // the first value counts, and it is empty
      {"cid=abc", "1"},      // not an id: the default stands
      {"other=3", "1"},
  };
  for (const Case& c : cases) {
    environment({{"HTTP_COOKIE", c.cookie}});
    EXPECT_STREQ(loaded().cid.c_str(), c.cid) << c.cookie;
    // Without this the next round would find the old object and never look at its cookie.
    app_unload_config();
  }
}

TEST_F(AppConfigTest, ReadsTheStoredRecord) {
  put("app",
      "object 1\r\ncid=4\r\nmaxuser=50\r\nmaxdir=60\r\ndeluser=7\r\npdxserver=http://host\r\n"
      "Url=http://maker/\r\ncopyright=(c) maker\r\nfldlang=us\r\ntempdelday=9\r\nfldmdecimal=2\r\nend\r\n");
  AppConfig& cfg = loaded();
  EXPECT_STREQ(cfg.cid.c_str(), "4");
  EXPECT_STREQ(cfg.maxuser.c_str(), "50");
  EXPECT_STREQ(cfg.maxdir.c_str(), "60");
  EXPECT_STREQ(cfg.deluser.c_str(), "7");
  EXPECT_STREQ(cfg.pdxserver.c_str(), "http://host/cgi-bin/tlvconvv42.exe");
  EXPECT_STREQ(cfg.url.c_str(), "http://maker/");
  EXPECT_STREQ(cfg.copyright.c_str(), "(c) maker");
  EXPECT_STREQ(cfg.language.c_str(), "us");
  EXPECT_STREQ(cfg.tempdelday.c_str(), "9");
  EXPECT_STREQ(cfg.fldmdecimal.c_str(), "2");
  EXPECT_TRUE(app_language_is_english());
  EXPECT_EQ(message_catalog().language(), "us");
}

// The dots and the slash make the text unsafe. It is emptied without failing the load, so the
// catalog falls back as if none were stored.
TEST_F(AppConfigTest, AnUnsafeStoredLanguageCountsAsNone) {
  put("app", "object 1\r\nfldlang=../en\r\nend\r\n");
  EXPECT_STREQ(loaded().language.c_str(), "");
  EXPECT_EQ(message_catalog().language(), "jp");
}

// The name contains 20260105, the fixed date, so it is kept and handed to the trace log.
TEST_F(AppConfigTest, LogFileNamingTodaySwitchesTheTraceLogOn) {
  put("app", "object 1\r\nlogfname=trace20260105.log\r\nend\r\n");
  EXPECT_STREQ(loaded().logfname.c_str(), "trace20260105.log");
  EXPECT_TRUE(trace_log_state().on);
  EXPECT_EQ(trace_log_state().file_name, "trace20260105.log");
}

// One day off is enough: the member is emptied, and the trace log is given an empty name and stays
// off.
TEST_F(AppConfigTest, LogFileNamingAnotherDayLeavesTheTraceLogOff) {
  put("app", "object 1\r\nlogfname=trace20260104.log\r\nend\r\n");
  EXPECT_STREQ(loaded().logfname.c_str(), "");
  EXPECT_FALSE(trace_log_state().on);
}

// The log file does name today, yet the trace log stays off: the refused cid ends the read before
// logfname, and the load returns before it reaches the trace log.
TEST_F(AppConfigTest, AFailedLoadIsAnsweredAndKeepsTheObject) {
  put("app", "object 1\r\ncid=abc\r\nlogfname=trace20260105.log\r\nend\r\n");
  EXPECT_EQ(app_load_config(), kNotNumber);
  ASSERT_NE(app_config(), nullptr);
  EXPECT_FALSE(trace_log_state().on);
}

// The stored 240 bytes would fit by themselves. With the 23 bytes of the script name they make
// 263, which the field refuses.
TEST_F(AppConfigTest, ALongPdxServerIsRefused) {
  put("app", "object 1\r\npdxserver=" + std::string(240, 'x') + "\r\nend\r\n");
  EXPECT_EQ(app_load_config(), kTooLong);
}

TEST_F(AppConfigTest, SecondLoadDoesNotReadTheFileAgain) {
  put("app", "object 1\r\nmaxuser=50\r\nend\r\n");
  AppConfig& cfg = loaded();
  int opens = 0;
  // Set after the first load, so it counts only what the second call opens. Zero opens and the old
  // value of 50 together show that the changed file was not looked at.
  platform::testing::set_open_hook([&](const std::string&) { ++opens; });
  put("app", "object 1\r\nmaxuser=70\r\nend\r\n");
  EXPECT_EQ(app_load_config(), 0);
  EXPECT_EQ(app_config(), &cfg);
  EXPECT_STREQ(cfg.maxuser.c_str(), "50");
  EXPECT_EQ(opens, 0);
}

TEST_F(AppConfigTest, RewriteWritesBackWhatItReadAndOnlyWhatWasChanged) {
  struct Case {
    const char* what;
    std::string file;
    std::function<void(AppConfig&)> change;
    std::string written;
  };
  // The keys stand in another order than in the table, and several are absent. An unchanged save
  // must keep that order and add nothing.
  const std::string kept =
      "object 1\r\nfldlang=en\r\ncid=2\r\nlogfname=old.log\r\npdxserver=http://host\r\ntempdelday=5\r\n"
      "fldmdecimal=1\r\nend\r\n";
  // A new key such as maxuser goes behind the existing lines. The line "pdxserver=" is present but
  // empty, so its empty text is written back and the line disappears, while the script name it
  // reads as must not appear in its place.
  const Case cases[] = {
      {"unchanged: byte for byte, no defaults added", kept, [](AppConfig&) {}, kept},
      {"a cleared member leaves the record", kept, [](AppConfig& c) { c.cid.set(""); },
       "object 1\r\nfldlang=en\r\nlogfname=old.log\r\npdxserver=http://host\r\ntempdelday=5\r\n"
       "fldmdecimal=1\r\nend\r\n"},
      {"a set member is written", kept, [](AppConfig& c) { c.maxuser.set("70"); },
       "object 1\r\nfldlang=en\r\ncid=2\r\nlogfname=old.log\r\npdxserver=http://host\r\ntempdelday=5\r\n"
       "fldmdecimal=1\r\nmaxuser=70\r\nend\r\n"},
      {"the stored pdxserver, not SCRIPT_NAME again", "object 1\r\npdxserver=\r\nend\r\n", [](AppConfig&) {},
       "object 1\r\nend\r\n"},
      {"an empty record stays empty", "object 1\r\nend\r\n", [](AppConfig&) {}, "object 1\r\nend\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("app", c.file);
    AppConfig& cfg = loaded();
    EXPECT_STREQ(cfg.logfname.c_str(), "");  // names another day: off, yet kept in the file
    c.change(cfg);
    DataStore store;
    ASSERT_EQ(store.update(cfg, 1), 0);
    // The store is still in scope here, so its files are closed before the bytes are compared. In
    // the loop further down the store ends with its block, ahead of the comparison.
    ASSERT_EQ(store.close_all_files(), 0);
    EXPECT_EQ(get("app"), c.written);
    app_unload_config();
  }
  // Saved twice, pdxserver never grows.
  put("app", kept);
  // A save that wrote the joined text would show in the second round as the script name standing
  // twice.
  for (int round = 0; round < 2; ++round) {
    AppConfig& cfg = loaded();
    EXPECT_STREQ(cfg.pdxserver.c_str(), "http://host/cgi-bin/tlvconvv42.exe");
    DataStore store;
    ASSERT_EQ(store.update(cfg, 1), 0);
    app_unload_config();
  }
  EXPECT_EQ(get("app"), kept);
}

// Each key: the value set over an empty record, the setter's code and the
// line a rewrite puts. A refused value leaves the member as loaded, so, like
// a read-only key, it puts nothing.
TEST_F(AppConfigTest, EachKeyIsWrittenAsSetOrRefused) {
  // A text of 256 characters is refused by the fields declared with that size.
  const std::string long_text(256, 'x');
  struct Case {
    const char* key;
    // The members have different types with different checks, so each case reaches its member
    // through the common base and set() applies the check of the actual type.
    FieldValue& (*member)(AppConfig&);
    std::string text;
    int code;
    std::string line;
  };
  // A pdxserver set by hand is written exactly as set, because the script name is joined on only
  // when reading. The last three keys accept their values but give no line, as the table never
  // writes them.
  const Case cases[] = {
      {"cid", [](AppConfig& c) -> FieldValue& { return c.cid; }, "4", 0, "cid=4\r\n"},
      {"cid", [](AppConfig& c) -> FieldValue& { return c.cid; }, "abc", kNotNumber, ""},
      {"maxuser", [](AppConfig& c) -> FieldValue& { return c.maxuser; }, "50", 0, "maxuser=50\r\n"},
      {"maxuser", [](AppConfig& c) -> FieldValue& { return c.maxuser; }, "x", kNotNumber, ""},
      {"maxdir", [](AppConfig& c) -> FieldValue& { return c.maxdir; }, "60", 0, "maxdir=60\r\n"},
      {"logfname", [](AppConfig& c) -> FieldValue& { return c.logfname; }, "t.log", 0, "logfname=t.log\r\n"},
      {"logfname", [](AppConfig& c) -> FieldValue& { return c.logfname; }, long_text, kTooLong, ""},
      {"deluser", [](AppConfig& c) -> FieldValue& { return c.deluser; }, "7", 0, "deluser=7\r\n"},
      {"pdxserver", [](AppConfig& c) -> FieldValue& { return c.pdxserver; }, "http://h", 0, "pdxserver=http://h\r\n"},
      {"pdxserver", [](AppConfig& c) -> FieldValue& { return c.pdxserver; }, long_text, kTooLong, ""},
      {"Url", [](AppConfig& c) -> FieldValue& { return c.url; }, "http://m/", 0, "Url=http://m/\r\n"},
      {"copyright", [](AppConfig& c) -> FieldValue& { return c.copyright; }, "(c)", 0, "copyright=(c)\r\n"},
      {"copyright", [](AppConfig& c) -> FieldValue& { return c.copyright; }, long_text, kTooLong, ""},
      {"fldlang", [](AppConfig& c) -> FieldValue& { return c.language; }, "en", 0, ""},
      {"tempdelday", [](AppConfig& c) -> FieldValue& { return c.tempdelday; }, "9", 0, ""},
      {"fldmdecimal", [](AppConfig& c) -> FieldValue& { return c.fldmdecimal; }, "2", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text.substr(0, 10));
    // An empty record means that no key counts as present, so any line found afterwards comes from
    // the value just set and not from a default.
    put("app", "object 1\r\nend\r\n");
    AppConfig& cfg = loaded();
    EXPECT_EQ(c.member(cfg).set(c.text.c_str()), c.code);
    DataStore store;
    ASSERT_EQ(store.update(cfg, 1), 0);
    ASSERT_EQ(store.close_all_files(), 0);
    EXPECT_EQ(get("app"), "object 1\r\n" + c.line + "end\r\n");
    app_unload_config();
  }
}

// A refused stored value answers the load and ends the read: the keys after
// it keep their defaults.
TEST_F(AppConfigTest, AStoredRefusalEndsTheRead) {
  struct Case {
    const char* line;
    int code;
  };
  const Case cases[] = {
      {"cid=abc", kNotNumber},         {"maxuser=x", kNotNumber},         {"maxdir=x", kNotNumber},
      {"deluser=x", kNotNumber},       {"tempdelday=x", kNotNumber},      {"fldmdecimal=x", kNotNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // fldlang serves as the probe: whether it was read tells on which side of it the read stopped.
    put("app", std::string("object 1\r\n") + c.line + "\r\nfldlang=en\r\nend\r\n");
    EXPECT_EQ(app_load_config(), c.code);
    ASSERT_NE(app_config(), nullptr);
    // rfind at position 0 compared with 0 tests how the line begins. Reading follows the table and
    // not the file: fldlang comes before tempdelday and fldmdecimal there, so it is already "en"
    // when one of those is refused, although its line stands after theirs.
    const bool before_language = std::string(c.line).rfind("tempdelday", 0) != 0 &&
                                 std::string(c.line).rfind("fldmdecimal", 0) != 0;
    EXPECT_STREQ(app_config()->language.c_str(), before_language ? "" : "en");
    app_unload_config();
  }
  put("app", "object 1\r\ncopyright=" + std::string(256, 'c') + "\r\ntempdelday=9\r\nend\r\n");
  EXPECT_EQ(app_load_config(), kTooLong);
  EXPECT_STREQ(app_config()->tempdelday.c_str(), "3");
}

TEST_F(AppConfigTest, UserContextSetsLanguageAndImageDirectory) {
  // "jp2" differs from the catalog's own "jp", so keeping the configured language can be told from
  // falling back to the default.
  put("app", "object 1\r\nfldlang=jp2\r\nend\r\n");
  // Unsafe and empty texts succeed and keep the stored language with the plain directory. The 64
  // letters pass the character check but are too long for the member, so that call fails with
  // image_dir still empty.
  struct Case {
    const char* language;
    int rc;
    const char* stored;
    const char* image_dir;
    bool english;
  } cases[] = {
      {"en", 0, "en", "kivimage-en", true},
      {"us", 0, "us", "kivimage-us", true},
      {"EN", 0, "EN", "kivimage-EN", false},
      {"zh_tw-2", 0, "zh_tw-2", "kivimage-zh_tw-2", false},
      {"", 0, "jp2", "kivimage", false},
      {"../x", 0, "jp2", "kivimage", false},  // unsafe: no language
      {"e n", 0, "jp2", "kivimage", false},
      {"\x95\x5C", 0, "jp2", "kivimage", false},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl", kTooLong, "jp2", "", false},
  };
  for (const Case& c : cases) {
    // A new object for every case, so that neither language nor image_dir carries over from the
    // one before.
    loaded();
    EXPECT_EQ(app_load_user_context("", c.language), c.rc) << c.language;
    EXPECT_STREQ(app_language(), c.stored) << c.language;
    EXPECT_STREQ(app_config()->image_dir.c_str(), c.image_dir) << c.language;
    EXPECT_EQ(app_language_is_english(), c.english) << c.language;
    // After a refusal the catalog keeps what the load gave it, because the call returns before
    // passing a language on.
    EXPECT_EQ(message_catalog().language(), c.rc == 0 ? c.stored : "jp2") << c.language;
    EXPECT_EQ(app_current_user(), nullptr);
    app_unload_config();
  }
  // Unloading gives the catalog back its default, not the last language used.
  EXPECT_EQ(message_catalog().language(), "jp");
}

TEST_F(AppConfigTest, UserContextLoadsTheCurrentUser) {
  put("user/5/info", "object 5\r\nName=Sato\r\nend\r\n");
  loaded();
  EXPECT_EQ(app_current_user_id(), 0);
  // Only the beginning is compared, as the rest of the name is not fixed here. Nobody is logged in
  // yet, so the name lies in the common directory.
  EXPECT_EQ(app_temp_file_name().rfind(data("tmp/temp"), 0), 0u);
  ASSERT_EQ(app_load_user_context("5", "en"), 0);
  ASSERT_NE(app_current_user(), nullptr);
  EXPECT_EQ(app_current_user()->id(), 5);
  EXPECT_EQ(app_current_user_id(), 5);
  // Temporary names now lie in the user's own directory.
  EXPECT_EQ(app_temp_file_name().rfind(data("user/5/tmp/temp"), 0), 0u);
  app_unload_config();
  // Unloading withdraws the source of the user id, so names return to the common directory.
  EXPECT_EQ(app_temp_file_name().rfind(data("tmp/temp"), 0), 0u);
}

// No file exists for user 9, so the load fails after the record object was created.
TEST_F(AppConfigTest, UnknownUserIsHeldButNotLoggedIn) {
  loaded();
  EXPECT_EQ(app_load_user_context("9", ""), kUserLoadFailed);
  // The cleared record stays for the request's settings; pages see a guest.
  EXPECT_NE(app_config()->current_user, nullptr);
  EXPECT_EQ(app_current_user(), nullptr);
  EXPECT_EQ(app_current_user_id(), 0);
  // The empty language had already set the plain directory, although the call as a whole failed on
  // the user.
  EXPECT_STREQ(app_image_dir(), "kivimage");
}

TEST_F(AppConfigTest, ImageDirectoryIsPlainBeforeTheUserContext) {
  loaded();
  EXPECT_STREQ(app_image_dir(), "kivimage");
}

TEST_F(AppConfigTest, MessageLineTakesTheNumberedTextAndAShortCallerText) {
  loaded();
  EXPECT_EQ(app_set_message(0, ""), 0);
  EXPECT_STREQ(app_config()->message_line.c_str(), "");
  EXPECT_EQ(app_set_message(0, "saved"), 0);
  EXPECT_STREQ(app_config()->message_line.c_str(), "saved");
  EXPECT_EQ(app_set_message(42, " more"), 0);
  EXPECT_STREQ(app_config()->message_line.c_str(), "message no[42] more");
  // The 2100 bytes exceed the limit by themselves, so only the numbered message remains. It also
  // shows that each call builds the line anew, as " more" is gone.
  EXPECT_EQ(app_set_message(42, std::string(2100, 'x').c_str()), 0);
  EXPECT_STREQ(app_config()->message_line.c_str(), "message no[42]");
  // "message no[42]" has 14 bytes, so 2033 more give 2047, the longest line accepted. One further
  // byte would reach 2048 and drops the whole added text.
  const std::string fits(2048 - 15, 'y');
  EXPECT_EQ(app_set_message(42, fits.c_str()), 0);
  EXPECT_EQ(app_config()->message_line.length(), 2047u);
  EXPECT_EQ(app_set_message(42, (fits + "y").c_str()), 0);
  EXPECT_STREQ(app_config()->message_line.c_str(), "message no[42]");
}

TEST_F(AppConfigTest, SettersChangeTheRequestContext) {
  AppConfig& cfg = loaded();
  EXPECT_EQ(app_set_command("convv42cmdindex"), 0);
  EXPECT_STREQ(cfg.command.c_str(), "convv42cmdindex");
  EXPECT_EQ(app_set_command(std::string(300, 'c').c_str()), 0);  // refused, ignored
  EXPECT_STREQ(cfg.command.c_str(), "convv42cmdindex");
  EXPECT_EQ(app_disable_page_chrome(), 0);
  EXPECT_FALSE(cfg.page_chrome);
  // Values are mixed so that a single argument reaching all flags would show. full_width_off is
  // the one flag here that starts out false.
  EXPECT_EQ(app_set_header_flags(false, true, false, true, true, false), 0);
  EXPECT_FALSE(cfg.show_search);
  EXPECT_TRUE(cfg.show_user_menu);
  EXPECT_FALSE(cfg.show_memo);
  EXPECT_TRUE(cfg.show_new_items);
  EXPECT_TRUE(cfg.full_width_off);
  EXPECT_FALSE(cfg.show_today);
  EXPECT_TRUE(app_javascript_enabled());
  cfg.javascript_on = false;
  EXPECT_FALSE(app_javascript_enabled());
  EXPECT_EQ(app_current_tab_id(), 0);
  EXPECT_STREQ(app_submit_script(), "");
}

TEST_F(AppConfigTest, MailIsEnabledByTheModuleEntryAndTheMailSetting) {
  AppConfig& cfg = loaded();
  // A fresh mail setting allows mail, as the first positive check below shows, so up to there only
  // the missing module list stands in the way.
  cfg.mail_setting = std::make_unique<MailSetting>();
  EXPECT_EQ(app_mail_setting(), cfg.mail_setting.get());
  EXPECT_EQ(app_module_entry(10), nullptr);  // no module list yet
  EXPECT_FALSE(app_mail_enabled());

  cfg.module_list = std::make_unique<ModuleGroupList>();
  // Module 10 stands between two others, so the search must go by id and not by position.
  for (int id : {1, 10, 12}) ASSERT_EQ(cfg.module_list->add_id(id, false), 0);
  ModuleEntry* mail = app_module_entry(10);
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->id(), 10);
  EXPECT_EQ(app_module_entry(12)->id(), 12);
  EXPECT_EQ(app_module_entry(5), nullptr);
  EXPECT_TRUE(app_mail_enabled());

  // From here one condition is broken at a time: the entry is switched off, then on again before
  // mailuse becomes "0", and at last the setting itself is removed.
  ASSERT_EQ(mail->set_off("1"), 0);
  EXPECT_FALSE(app_mail_enabled());  // switched off, whatever mailuse says
  ASSERT_EQ(mail->set_off("0"), 0);
  ASSERT_EQ(cfg.mail_setting->mailuse.set("0"), 0);
  EXPECT_FALSE(app_mail_enabled());
  cfg.mail_setting.reset();
  EXPECT_FALSE(app_mail_enabled());
}

TEST_F(AppConfigTest, TagListIsLoadedOnceThenKept) {
  put("user/3/tag/index", "object 1\r\n_lastid=4\r\n_item=2\r\n_item=4\r\nend\r\n");
  loaded();
  TagList* list = app_tag_list("3");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 2);
  // The file now names a different tag. The same pointer and the old count of 2 show that the list
  // was not loaded again.
  put("user/3/tag/index", "object 1\r\n_lastid=5\r\n_item=5\r\nend\r\n");
  EXPECT_EQ(app_tag_list("3"), list);
  EXPECT_EQ(list->count(), 2);
}

TEST_F(AppConfigTest, TagListOfAnUnknownOrRefusedUser) {
  loaded();
  TagList* list = app_tag_list("8");  // no index: an empty list
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 0);
  // A held list would be returned without a look at the new user id, so the refusal can only be
  // seen on a new object.
  app_unload_config();
  loaded();
  EXPECT_EQ(app_tag_list("x"), nullptr);
  // The list that refused the id must not stay held, or the next call would return it.
  EXPECT_EQ(app_config()->tag_list, nullptr);
}

// No load happens in this case. Functions that answer a code give kNoAppConfig, except
// app_set_message, which answers 0 so that a message without a configuration is no error.
TEST_F(AppConfigTest, WithoutAppConfigEverythingDegrades) {
  EXPECT_EQ(app_config(), nullptr);
  app_unload_config();  // nothing to do
  EXPECT_EQ(app_load_user_context("1", "en"), kNoAppConfig);
  EXPECT_EQ(app_current_user(), nullptr);
  EXPECT_EQ(app_current_user_id(), 0);
  EXPECT_EQ(app_image_dir(), nullptr);
  EXPECT_EQ(app_language(), nullptr);
  EXPECT_FALSE(app_language_is_english());
  EXPECT_EQ(app_set_message(5, "x"), 0);
  EXPECT_EQ(app_module_entry(10), nullptr);
  EXPECT_FALSE(app_mail_enabled());
  EXPECT_EQ(app_mail_setting(), nullptr);
  EXPECT_EQ(app_personal_setting(), nullptr);
  EXPECT_EQ(app_set_command("x"), kNoAppConfig);
  EXPECT_EQ(app_disable_page_chrome(), kNoAppConfig);
  EXPECT_EQ(app_set_header_flags(true, true, true, true, true, true), kNoAppConfig);
  EXPECT_FALSE(app_javascript_enabled());
  EXPECT_EQ(app_office_record(), nullptr);
  EXPECT_EQ(app_tag_list("1"), nullptr);
}

TEST_F(AppConfigTest, UnloadReleasesEverythingAndAllowsANewLoad) {
  put("app", "object 1\r\nmaxuser=50\r\nend\r\n");
  AppConfig& cfg = loaded();
  cfg.mail_setting = std::make_unique<MailSetting>();
  ASSERT_NE(app_tag_list("3"), nullptr);
  // Ends the life of the object behind cfg along with the mail setting and the tag list, so the
  // reference must not be used below.
  app_unload_config();
  EXPECT_EQ(app_config(), nullptr);
  put("app", "object 1\r\nmaxuser=70\r\nend\r\n");
  // Reading 70 shows that a load after an unload opens the file again.
  EXPECT_STREQ(loaded().maxuser.c_str(), "70");
}

TEST(OwnedTest, DestroysThroughWhatItsCreatorSupplied) {
  struct Counted {
    // The counter lives outside the object, so it can still be read once the object is destroyed.
    explicit Counted(int& n) : n_(n) {}
    ~Counted() { ++n_; }
    int& n_;
  };
  int destroyed = 0;
  {
    Owned<Counted> p = make_owned<Counted>(destroyed);
    ASSERT_NE(p, nullptr);
    // An empty Owned carries no destroy function. A unique_ptr does not call its deleter for a
    // null pointer, so the one destruction counted below comes from p.
    Owned<Counted> empty;
    EXPECT_EQ(empty, nullptr);
  }
  EXPECT_EQ(destroyed, 1);
}

// The empty text counts as safe. Refused are path characters, blanks, line ends and bytes above
// 127, each of which could otherwise end up in a directory name.
TEST_F(AppConfigTest, LanguageSafety) {
  for (const char* ok : {"", "jp", "en", "zh-TW", "a_b", "0"}) EXPECT_TRUE(app_language_is_safe(ok)) << ok;
  for (const char* bad : {"..", "a/b", "a\\b", "c:", " en", "en\n", "\x95\x5C", "\xB1"}) {
    EXPECT_FALSE(app_language_is_safe(bad)) << bad;
  }
}

}  // namespace
}  // namespace tlv
