/*
 * Runs Page::process on whole posted forms and checks what follows: the result, the text added to
 * extra, the rewritten request, the stored files and the message page. RecordingPage replaces the
 * page's virtual steps with ones that count calls, copy forms and return what the test has set,
 * and FixedHandler does the same for a command handler. PageProcessTest adds the settings, a
 * message template and an environment naming the site's own page as the source, without which the
 * saving commands are refused. process appends to extra, so a test that checks it after a second
 * call clears or sets it first.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cgi/form_input.h"
#include "page/header_search.h"
#include "page/page.h"
#include "page/widgets_test_support.h"
#include "platform/platform.h"
#include "records/settings_test_support.h"
#include "records/user_preferences.h"
#include "records/user_record.h"

namespace tlv {
namespace {

using settings_test::crlf;

// A page that records what the command processing asks of it.
class RecordingPage : public Page {
 public:
  // The form is copied at the time of the call, so it can still be checked after process has
  // rewritten the request.
  struct Kept {
    FormInput form;
    std::string key;  // "<none>" without a key
  };

  // The call is recorded before keep_result is returned, so an attempt shows even when the test
  // makes it fail. A null key needs its own text because a std::string cannot be built from a null
  // pointer.
  int keep_pending_form(FormInput& form, const char* key) override {
    kept.push_back({form, key != nullptr ? key : "<none>"});
    return keep_result;
  }
  // Adds the state without a separator, which is why ShowAgainFailuresAreShown expects "a=1s=1"
  // ahead of "&tmpm=".
  int add_page_state(FormInput&, std::string& query) override {
    if (!page_state.empty()) query += page_state;
    return page_state_result;
  }
  int before_search(FormInput&) override { return before_search_result; }
  // own_query is added even when own_result is a failure, so the text is in extra by the time the
  // message page is prepared.
  int process_own_commands(FormInput&, std::string& extra) override {
    ++own_commands;
    extra += own_query;
    return own_result;
  }
  // The handlers belong to the tests and live on their stacks, so releasing one counts the call
  // and deletes nothing.
  CommandHandler* command_handler() override { return handler; }
  void release_command_handler(CommandHandler*) override { ++released; }
  // The comma operator counts the call and then yields 0 as the result.
  int refresh_subwindow() override { return ++refreshed, 0; }

  std::vector<Kept> kept;
  int keep_result = 0;
  std::string page_state;
  int page_state_result = 0;
  int before_search_result = 0;
  int own_commands = 0;
  std::string own_query;
  int own_result = 1;
  CommandHandler* handler = nullptr;
  int released = 0;
  int refreshed = 0;
};

class FixedHandler : public CommandHandler {
 public:
  explicit FixedHandler(int result) : result_(result) {}
  int write_subwindow(TemplateVars&) override { return 0; }
  int process(FormInput&, std::string&) override { return result_; }

 private:
  int result_;
};

std::string value_of(const FormInput& form, const char* name) {
  const int i = cgi_find_field(name, form);
  return i < 0 ? "<none>" : form.values[i];
}

// The page, its counters, its message code and extra last for the whole test, while each call of
// process replaces the request. Tests with several calls reset what they check again.
class PageProcessTest : public page_test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // The message page: the command, the message and the repeated fields.
    put("../page/xcommsgnomenu.html", "<HTML><BODY>\n<P>$cmd$</P><P>$msg$</P>\n<!--funclist-->\n</BODY></HTML>\n");
    cfg_->command.set("schweek");
    from_own_page();
  }
  // A browser posting a form of the site's own page says where it came from.
  static void from_own_page() {
    // The origin must match both the host and the scheme: the same pair together with HTTPS=on is
    // refused in RequestsNotFromTheSitesOwnPagesSaveNothing.
    platform::testing::set_env(page_test::Env{{"HTTP_HOST", "tlv.example"}, {"HTTP_ORIGIN", "http://tlv.example"}});
  }
  // Sets the user record, the user id and preferences bound to that id, so that saved preferences
  // go to user/5/setting for id 5 and not to module/setting. The ASSERT macros need a void
  // function, and a failure in here ends login but not the calling test.
  void login(int id) {
    cfg_->current_user = std::make_unique<UserRecord>();
    ASSERT_EQ(cfg_->current_user->set_id(id), 0);
    cfg_->logged_in_user_id = id;
    cfg_->preferences = std::make_unique<UserPreferences>();
    ASSERT_EQ(cfg_->preferences->setting_set_user_id(std::to_string(id).c_str()), 0);
  }
  // The request is a member so that a test can look at names and values as the command left them.
  int process(page_test::Fields fields) {
    request = form(fields);
    return page.process(request, extra);
  }

  RecordingPage page;
  FormInput request;
  std::string extra;
};

// The scan's state 1 is stored as subwindow=1. The form is kept without a key, and tmpm= in extra
// is the mark that makes the next display bring that form back.
TEST_F(PageProcessTest, SubwindowButtonStoresTheStateForTheCurrentModule) {
  login(5);
  ASSERT_EQ(process({{"cmd", "schweek"}, {"s_subwindisp.x", "3"}, {"s_subwindisp.y", "4"}}), 1);
  EXPECT_EQ(get("user/5/module/1"), crlf("object 1\nsubwindow=1\nend\n"));
  EXPECT_EQ(extra, "tmpm=");
  ASSERT_EQ(page.kept.size(), 1u);
  EXPECT_EQ(page.kept[0].key, "<none>");
}

// The stored numbers are the scan's states, so 3, 2 and 4 replace one another in the same file.
TEST_F(PageProcessTest, SubwindowStatesByButton) {
  login(5);
  struct Case {
    const char* button;
    const char* stored;
  };
  const Case cases[] = {{"s_helpdisp", "3"}, {"s_subwinhide.x", "2"}, {"S_SUBWINLINKDISP12.x", "4"}};
  for (const Case& c : cases) {
    extra.clear();
    ASSERT_EQ(process({{c.button, "1"}}), 1) << c.button;
    EXPECT_EQ(get("user/5/module/1"), crlf(std::string("object 1\nsubwindow=") + c.stored + "\nend\n")) << c.button;
  }
  // The link pane's image button keeps only the name before the ".".
  EXPECT_EQ(request.names[0], "S_SUBWINLINKDISP12");
}

// The digits at the end of the name are the link to open: s_subwinlinkdisp12.x loses its suffix
// and leaves sopen=12. Without digits bpage=1 is recorded, and the sub-window state becomes 4.
TEST_F(PageProcessTest, LinkPaneButtonRecordsTheOpenLinkOrTheModulesPage) {
  login(5);
  ASSERT_EQ(process({{"s_subwinlinkdisp12.x", "1"}, {"s_subwinlinkdisp12.y", "1"}}), 1);
  EXPECT_EQ(request.names[0], "s_subwinlinkdisp12");
  EXPECT_NE(get("user/5/wlink/setting").find("sopen=12\r\n"), std::string::npos);
  extra.clear();
  ASSERT_EQ(process({{"s_subwinlinkdisp.x", "1"}}), 1);
  EXPECT_NE(get("user/5/wlink/setting").find("bpage=1\r\n"), std::string::npos);
  EXPECT_EQ(get("user/5/module/1"), crlf("object 1\nsubwindow=4\nend\n"));
  // A link id is a number; anything else is refused on the message page.
  EXPECT_EQ(process({{"s_subwinlinkdisp1x", "1"}}), 0);
  EXPECT_NE(page.message_code, 0);
  EXPECT_EQ(get("user/5/wlink/setting").find("1x"), std::string::npos);
}

// With no user to store under, the command ends in the message page, and neither a user nor a
// module directory comes into being.
TEST_F(PageProcessTest, GuestSubwindowButtonShowsTheLoginMessage) {
  ASSERT_EQ(process({{"s_subwindisp", "1"}}), 0);
  EXPECT_FALSE(there("user"));
  EXPECT_FALSE(there("module"));
  EXPECT_EQ(page.message_code, kNotLoggedIn);
  EXPECT_NE(take_output().find("-11002"), std::string::npos);
}

// The whole record is read, one field is changed and the record is written back, so even a field
// such as extra must survive. The picked place goes to where; the field named place is another one
// and stays Osaka.
TEST_F(PageProcessTest, PickedPlaceChangesOnlyThePlaceOfTheNote) {
  login(5);
  put("user/5/memo/where",
      crlf("object 1\nsdate=20240301\nedate=20240302\nsubject=trip\nplace=Osaka\ncontact=090\nmemo=back late\n"
           "where=在席\nwmode=2\ncontactflg=2\nextra=kept\nend\n"));
  ASSERT_EQ(process({{"hplace", "外出"}, {"hmemomod.x", "1"}, {"hmemomod.y", "1"}}), 1);
  const std::string note = get("user/5/memo/where");
  for (const char* kept : {"sdate=20240301\r\n", "edate=20240302\r\n", "subject=trip\r\n", "place=Osaka\r\n",
                           "contact=090\r\n", "memo=back late\r\n", "contactflg=2\r\n", "extra=kept\r\n"})
    EXPECT_NE(note.find(kept), std::string::npos) << kept << "\n" << note;
  EXPECT_NE(note.find(crlf("where=外出\n")), std::string::npos) << note;
  EXPECT_EQ(note.find(crlf("在席")), std::string::npos) << note;
  EXPECT_EQ(extra, "tmpm=");
}

// Writing the note also adds contactflg=4, which the record did not have before.
TEST_F(PageProcessTest, NoteWithoutRecordOneIsWrittenWhereItIsRead) {
  login(5);
  put("user/5/memo/where", crlf("object 2\nwhere=x\nwmode=2\nend\n"));
  // Record 1 is missing: the note read from record 2 is stored there, so
  // the next page shows the place picked.
  ASSERT_EQ(process({{"hplace", "外出"}, {"hmemomod", "1"}}), 1);
  EXPECT_EQ(get("user/5/memo/where"), crlf("object 2\ncontactflg=4\nwhere=外出\nwmode=2\nend\n"));
}

// Nothing is stored in these cases, yet each ends like a successful change, with 1 and tmpm=. The
// row without a file has to come first, because the later rows leave one behind.
TEST_F(PageProcessTest, PlaceIsNotStoredWithoutSelectorOrChange) {
  login(5);
  struct Case {
    const char* what;
    const char* file;  // null: no file
  };
  const Case cases[] = {{"no note yet", nullptr},
                        {"selector hidden", "object 1\nwhere=a\nwmode=1\nend\n"},
                        {"same place", "object 1\nwhere=外出\nwmode=2\nend\n"}};
  for (const Case& c : cases) {
    if (c.file != nullptr) put("user/5/memo/where", crlf(c.file));
    extra.clear();
    EXPECT_EQ(process({{"hplace", "外出"}, {"hmemomod.x", "1"}}), 1) << c.what;
    EXPECT_EQ(extra, "tmpm=") << c.what;
    if (c.file != nullptr) {
      // The comparison is exact because a needless rewrite would show: a stored note without
      // contactflg gains contactflg=4.
      EXPECT_EQ(get("user/5/memo/where"), crlf(c.file)) << c.what;
    } else {
      EXPECT_FALSE(there("user/5/memo/where")) << c.what;
    }
  }
}

// The memo button still works although its place field is missing. An empty value is left out of
// the written record, so where=a disappears instead of turning into "where=".
TEST_F(PageProcessTest, HplaceIsMatchedWithItsCase) {
  login(5);
  put("user/5/memo/where", crlf("object 1\nwhere=a\nwmode=2\nend\n"));
  ASSERT_EQ(process({{"HPLACE", "b"}, {"hmemomod.x", "1"}}), 1);
  // No place field: the note takes the empty place.
  EXPECT_EQ(get("user/5/memo/where"), crlf("object 1\ncontactflg=4\nwmode=2\nend\n"));
}

// Opening the window stores tagtarget=1 and closing it stores tagtarget=0. Closing also removes
// user/5/tmp/tag, which is put there between the two calls to show it.
TEST_F(PageProcessTest, TagWindowTargetIsSavedInTheUsersPreferences) {
  login(5);
  ASSERT_EQ(process({{"s_htagpopup", "1"}}), 1);
  EXPECT_NE(get("user/5/setting").find("tagtarget=1\r\n"), std::string::npos);
  put("user/5/tmp/tag", crlf("object 1\ntag=1\nend\n"));
  extra.clear();
  ASSERT_EQ(process({{"s_htagpopdown.x", "2"}}), 1);
  EXPECT_NE(get("user/5/setting").find("tagtarget=0\r\n"), std::string::npos);
  EXPECT_FALSE(there("user/5/tmp/tag"));
  EXPECT_EQ(extra, "tmpm=");
}

// The scan reads both buttons here and the tag window outranks the whereabouts, so b is dropped.
// With the memo button first the scan would have ended before the tag button.
TEST_F(PageProcessTest, TagButtonBeforeTheMemoButtonLeavesThePlace) {
  login(5);
  put("user/5/memo/where", crlf("object 1\nwhere=a\nwmode=2\nend\n"));
  ASSERT_EQ(process({{"s_htagpopup", "1"}, {"hplace", "b"}, {"hmemomod.x", "1"}}), 1);
  EXPECT_EQ(get("user/5/memo/where"), crlf("object 1\nwhere=a\nwmode=2\nend\n"));
  EXPECT_NE(get("user/5/setting").find("tagtarget=1"), std::string::npos);
}

// Preferences loaded without a user id stand for a guest. The login check must come before the
// save, hence the exact comparison of module/setting before and after.
TEST_F(PageProcessTest, GuestTagWindowNeverWritesTheSystemPreferences) {
  put("module/setting", crlf("object 1\ntagtarget=0\nmenucolor=2\nend\n"));
  const std::string before = get("module/setting");
  cfg_->preferences = std::make_unique<UserPreferences>();
  ASSERT_EQ(cfg_->preferences->load(), 0);
  ASSERT_EQ(process({{"s_htagpopup", "1"}}), 0);
  EXPECT_EQ(get("module/setting"), before);
  EXPECT_EQ(page.message_code, kNotLoggedIn);
}

// A page of another site can post the user's cookie along, and a page that
// drops its Referer (by GET too) hides where it came from: the standard
// saves then keep nothing, not even the pending form, and the message page
// says why.
TEST_F(PageProcessTest, RequestsNotFromTheSitesOwnPagesSaveNothing) {
  login(5);
  put("user/5/memo/where", crlf("object 1\nwhere=a\nwmode=2\nend\n"));
  FixedHandler saves(1);
  struct Source {
    page_test::Env env;
    int code;
  };
  // The first three name a source that does not match: another host, the origin "null", and an
  // http origin on an HTTPS request. The last two give neither Origin nor Referer, so the source
  // is unknown, by GET and by POST alike.
  const Source sources[] = {
      {{{"HTTP_HOST", "tlv.example"}, {"HTTP_REFERER", "http://evil.example/x.html"}}, kRequestFromOtherSite},
      {{{"HTTP_HOST", "tlv.example"}, {"HTTP_ORIGIN", "null"}}, kRequestFromOtherSite},
      {{{"HTTP_HOST", "tlv.example"}, {"HTTP_ORIGIN", "http://tlv.example"}, {"HTTPS", "on"}}, kRequestFromOtherSite},
      {{{"HTTP_HOST", "tlv.example"}, {"REQUEST_METHOD", "GET"}}, kRequestSourceUnknown},
      {{{"HTTP_HOST", "tlv.example"}, {"REQUEST_METHOD", "POST"}}, kRequestSourceUnknown},
  };
  // Nine forms, each sent from five sources, make 45 runs, and each run must leave the files as
  // they were.
  const page_test::Fields saving[] = {
      {{"hplace", "b"}, {"hmemomod.x", "1"}},
      {{"s_htagpopup", "1"}},
      {{"s_htagpopdown", "1"}},
      {{"s_subwindisp", "1"}},
      {{"s_subwinlinkdisp12.x", "1"}},
      {{"s_search", "1"}},
      {{"s_hsearch", "1"}, {"hsearch", "word"}},
      {{"cmd", "schweek"}},                 // the page's own commands
      {{"confirm", "1"}},
  };
  for (const Source& source : sources) {
    for (const page_test::Fields& fields : saving) {
      const std::string what = fields.begin()->first + " from " + source.env.back().second;
      SCOPED_TRACE(what);
      platform::testing::set_env(source.env);
      // These values outlast a call and are cleared for each pair. The count in released is left
      // to add up for the check after the loops.
      extra.clear();
      page.kept.clear();
      page.own_commands = 0;
      page.message_code = 0;
      // The confirm form alone gets a handler. It would answer 1 if it were run, so the result 0
      // shows that the source was checked first.
      page.handler = fields.begin()->first == "confirm" ? &saves : nullptr;
      EXPECT_EQ(process(fields), 0);
      EXPECT_EQ(page.message_code, source.code);
      EXPECT_TRUE(page.kept.empty());
      EXPECT_EQ(page.own_commands, 0);
      EXPECT_EQ(extra, "");
      EXPECT_EQ(get("user/5/memo/where"), crlf("object 1\nwhere=a\nwmode=2\nend\n"));
      EXPECT_FALSE(there("user/5/setting"));
      EXPECT_FALSE(there("user/5/module"));
      EXPECT_FALSE(there("user/5/wlink"));
    }
  }
  EXPECT_EQ(page.released, static_cast<int>(std::size(sources)));  // each confirm's handler, unused
  // The message page says why in words.
  std::string text;
  // Starts as true so that the false expected below has to come from message_text.
  bool warning = true;
  page.message_code = kRequestSourceUnknown;
  ASSERT_EQ(page.message_text(text, warning), 0);
  EXPECT_NE(text.find("Referer"), std::string::npos);
  EXPECT_FALSE(warning);
  // The site's own page still saves; choosing where to go next needs no origin.
  page.handler = nullptr;
  from_own_page();
  ASSERT_EQ(process({{"hplace", "b"}, {"hmemomod.x", "1"}}), 1);
  EXPECT_NE(get("user/5/memo/where").find("where=b\r\n"), std::string::npos);
  platform::testing::set_env(page_test::Env{{"HTTP_HOST", "tlv.example"}});
  // message_code still holds the value set by hand above, and process does not clear it on
  // success.
  page.message_code = 0;
  EXPECT_EQ(process({{"s_hmenuchg", "1"}, {"hmenusel", "1"}}), 0);
  EXPECT_EQ(page.message_code, 0);
}

// The row=40 part is taken out of the return link so that the new result starts at its beginning,
// while x=1 stays. The form is kept under the key "search", and extra names the page that shows
// the result.
TEST_F(PageProcessTest, ListSearchKeepsTheFormAndRestartsThePaging) {
  login(5);
  page.search_page = "schlist";
  ASSERT_EQ(process({{"lc", "tlvn.exe?cmd=schlist&row=40&x=1"}, {"s_search.x", "1"}}), 0);
  ASSERT_EQ(page.kept.size(), 1u);
  EXPECT_EQ(page.kept[0].key, "search");
  EXPECT_EQ(extra, "page=schlist&s_search=1");
  EXPECT_EQ(value_of(request, "lc"), "tlvn.exe?cmd=schlist&x=1");

  // A failure of before_search is returned unchanged, before the form is kept and without a
  // message page.
  page.before_search_result = -7;
  page.kept.clear();
  EXPECT_EQ(process({{"s_search", ""}}), -7);
  EXPECT_TRUE(page.kept.empty());
  EXPECT_TRUE(take_output().empty());
}

// On an ordinary page the admin fields are ignored and the page's own commands run, which gives 1.
// On an admin page the choice becomes lc, by button or by script field, and lc is added where the
// form has none. own_commands stays at 1 because neither admin call reaches them.
TEST_F(PageProcessTest, AdminMenuOnlyOnAdminPages) {
  ASSERT_EQ(process({{"lc", "a"}, {"hadminmenu", "tlvn.exe?page=x"}, {"s_setmenu", ""}}), 1);
  EXPECT_EQ(page.own_commands, 1);
  page.admin_menu = true;
  ASSERT_EQ(process({{"lc", "a"}, {"hadminmenu", "tlvn.exe?page=x"}, {"s_setmenu", ""}}), 0);
  EXPECT_EQ(value_of(request, "lc"), "tlvn.exe?page=x");
  ASSERT_EQ(process({{"hadminmenu", "tlvn.exe?page=y"}, {"h_changeadmin", "1"}}), 0);
  EXPECT_EQ(value_of(request, "lc"), "tlvn.exe?page=y");
  EXPECT_EQ(page.own_commands, 1);
}

// Choice 0 leads to the bare program link. The button without a choice leaves lc as it was.
TEST_F(PageProcessTest, ModuleMenuChoiceBecomesTheReturnLink) {
  ASSERT_EQ(process({{"lc", "old"}, {"hmenusel", "0"}, {"h_hmenuchg", "1"}}), 0);
  EXPECT_EQ(value_of(request, "lc"), "tlvn.exe?");
  ASSERT_EQ(process({{"lc", "old"}, {"s_hmenuchg", ""}}), 0);
  EXPECT_EQ(value_of(request, "lc"), "old");
}

// The sub-window button in the same form is passed over. Without a login it would have led to the
// message page and a result of 0.
TEST_F(PageProcessTest, ConfirmationGoesStraightToThePageCommands) {
  ASSERT_EQ(process({{"confirm", "1"}, {"s_subwindisp", "1"}}), 1);
  EXPECT_TRUE(page.confirmed);
  EXPECT_EQ(page.own_commands, 1);
  EXPECT_FALSE(there("user"));
}

// Module 0 means all modules. What is kept is not the request but a new form with srch_key as its
// one field, stored under the key that search_key also receives.
TEST_F(PageProcessTest, AllModulesSearchHandsTheKeywordsOver) {
  login(5);
  ASSERT_EQ(process({{"lc", "x"}, {"hsearch", "abc"}, {"hmodule", "0"}, {"s_hsearch.x", "3"}, {"s_hsearch.y", "2"}}), 0);
  EXPECT_EQ(value_of(request, "lc"), "tlvsearch.exe?cmd=searchalldisp");
  EXPECT_EQ(extra, "s_hsearch=1");
  EXPECT_EQ(page.search_key, "scarchall");
  ASSERT_EQ(page.kept.size(), 1u);
  EXPECT_EQ(page.kept[0].key, "scarchall");
  ASSERT_EQ(page.kept[0].form.count(), 1);
  EXPECT_EQ(page.kept[0].form.names[0], "srch_key");
  EXPECT_EQ(page.kept[0].form.values[0], "abc");
}

TEST_F(PageProcessTest, HandoverIsKeptInTheUsersTemporaryFormStore) {
  login(5);
  // A plain Page is used to run the real keep_pending_form in place of the recording one. The key
  // becomes the end of the file name, temp.scarchall.
  Page plain;
  request = form({{"hsearch", "abc"}, {"hmodule", "0"}, {"s_hsearch.x", "1"}, {"s_hsearch.y", "1"}});
  ASSERT_EQ(plain.process(request, extra), 0);
  EXPECT_EQ(extra, "s_hsearch=1");
  EXPECT_EQ(get("user/5/tmp/temp.scarchall"), crlf("object 1\nsrch_key=abc\nend\n"));
  remove_backups();
}

// hmodule 3 selects the record with id 3, not the third record. The keywords are URL-encoded, "a
// b" as "a+b", and lc and lcs are emptied so that no return link remains beside the Location
// header.
TEST_F(PageProcessTest, EngineSearchRedirectsWithTheKeywords) {
  put("module/sengine", crlf("object 2\nName=other\nUrl=http://no/?q=\nend\nobject 3\nName=web\nUrl=http://engine.example/s?q=\nend\n"));
  ASSERT_EQ(process({{"lc", "a"}, {"lcs", "b"}, {"hsearch", "a b"}, {"hmodule", "3"}, {"s_hsearch", ""}}), 0);
  EXPECT_NE(take_output().find("Location: http://engine.example/s?q=a+b\r\n"), std::string::npos);
  EXPECT_EQ(value_of(request, "lc"), "");
  EXPECT_EQ(value_of(request, "lcs"), "");
  EXPECT_TRUE(page.kept.empty());

  http_reset_headers();
  // With a search engine, missing keywords come back as the code itself and nothing is written.
  // The search in all modules shows a message page instead, as the next test has it.
  EXPECT_EQ(process({{"hsearch", ""}, {"hmodule", "3"}, {"s_hsearch", ""}}), kNoSearchKeywords);
  EXPECT_TRUE(take_output().empty());
}

// A comma alone counts as no keyword. With both fields empty nothing is reported: the page is
// shown again with 1 and tmpm=.
TEST_F(PageProcessTest, HeaderSearchFailuresShowTheMessagePage) {
  login(5);
  struct Case {
    page_test::Fields fields;
    int result;
    int message;
  };
  const Case cases[] = {
      {{{"hsearch", "abc"}, {"hmodule", ""}, {"s_hsearch.x", "1"}}, 0, kNoSearchModule},
      {{{"hsearch", ""}, {"hmodule", "0"}, {"s_hsearch.x", "1"}}, 0, kNoSearchKeywords},
      {{{"hsearch", ","}, {"hmodule", "0"}, {"s_hsearch", ""}}, 0, kNoSearchKeywords},
      {{{"hsearch", ""}, {"hmodule", ""}, {"s_hsearch.x", "0"}, {"s_hsearch.y", "0"}}, 1, 0},
  };
  for (const Case& c : cases) {
    // A new page for each row, since message_code would otherwise carry over into the row that
    // expects 0.
    RecordingPage fresh;
    request = form(c.fields);
    extra.clear();
    EXPECT_EQ(fresh.process(request, extra), c.result) << c.message;
    EXPECT_EQ(fresh.message_code, c.message);
    if (c.result == 1) {
      EXPECT_EQ(extra, "tmpm=");
    }
    take_output();
  }
}

// The encoded keywords take the place of %s in the catalog text, "x y" as "x+y". A form without
// hsearch gives the code back directly.
TEST_F(PageProcessTest, OutsideSearchUsesTheCatalogPattern) {
  catalog("comxsearchotherurl\thttp://other.example/?w=%s\r\n");
  ASSERT_EQ(process({{"lc", "a"}, {"hsearch", "x y"}, {"s_hsearchother.x", "1"}}), 0);
  EXPECT_NE(take_output().find("Location: http://other.example/?w=x+y\r\n"), std::string::npos);
  EXPECT_EQ(value_of(request, "lc"), "");
  http_reset_headers();
  EXPECT_EQ(process({{"s_hsearchother", ""}}), kNoSearchKeywords);
}

// A negative result shows the message page, a positive one counts as handled and shows the page
// again, and 0 lets processing go on to the sub-window searches and the page's own commands.
TEST_F(PageProcessTest, CommandHandlerResults) {
  login(5);
  FixedHandler failing(-4), handled(2), passed(0);
  page.handler = &failing;
  EXPECT_EQ(process({}), 0);
  EXPECT_EQ(page.message_code, -4);
  take_output();

  page.message_code = 0;
  page.handler = &handled;
  extra = "a=1";
  EXPECT_EQ(process({}), 1);
  EXPECT_EQ(extra, "a=1&tmpm=");

  page.handler = &passed;
  // An extra that already ends in "&" gets no second one, whereas "a=1" above had one put before
  // tmpm=. The handler passes, so sw_s_alldisp starts a search: row=3 leaves the link and the
  // page's own commands do not run.
  extra = "a=1&";
  EXPECT_EQ(process({{"lc", "l?row=3"}, {"sw_s_alldisp", ""}}), 0);
  EXPECT_EQ(extra, "a=1&s_search=1");
  EXPECT_EQ(value_of(request, "lc"), "l?");
  EXPECT_EQ(page.own_commands, 0);

  EXPECT_EQ(process({}), 1);
  EXPECT_EQ(page.own_commands, 1);
  // There were four calls of process, and each releases its handler once, whether it failed,
  // handled the form or passed it on.
  EXPECT_EQ(page.released, 4);
}

// Success of the page's own commands leaves extra alone, without tmpm=. The sub-window is
// refreshed when refresh_subwindow_after is set, also when the commands return 0.
TEST_F(PageProcessTest, OwnCommandsAndTheirFailure) {
  extra = "a=1";
  EXPECT_EQ(process({{"cmd", "x"}}), 1);
  EXPECT_EQ(extra, "a=1");
  EXPECT_EQ(page.refreshed, 0);

  page.refresh_subwindow_after = true;
  page.own_result = 0;
  EXPECT_EQ(process({}), 0);
  EXPECT_EQ(page.refreshed, 1);

  page.own_result = -9;
  page.own_query = "&b=2";
  EXPECT_EQ(process({}), 0);
  EXPECT_EQ(page.message_code, -9);
  // The page holds the address of the caller's string and not a copy, so extra must live as long
  // as the message page may use it.
  EXPECT_EQ(page.message_query, &extra);
}

// The second part fails while the page state is added. That happens after the button was accepted,
// and still ends in the message page with 0.
TEST_F(PageProcessTest, ShowAgainFailuresAreShown) {
  login(5);
  page.page_state = "s=1";
  extra = "a=1";
  ASSERT_EQ(process({{"s_subwindisp", "1"}}), 1);
  EXPECT_EQ(extra, "a=1s=1&tmpm=");

  page.page_state_result = -5;
  EXPECT_EQ(process({{"s_subwindisp", "1"}}), 0);
  EXPECT_EQ(page.message_code, -5);
}

// The guest's button leads to the message page, whose template prints the command and repeats the
// fields, so the text arrives as the command, as a field name and as a value. The second search,
// for the tag alone, would catch an escape that covers just the quote.
TEST_F(PageProcessTest, RequestTextReachesTheMessagePageEscaped) {
  // cmd=%22%3E%3Cb%3E as the parser hands it on.
  ASSERT_EQ(process({{"cmd", "\"><b>"}, {"s_subwindisp", "1"}, {"x\"><b>", "\"><b>"}}), 0);
  const std::string out = take_output();
  EXPECT_NE(out.find("-11002"), std::string::npos);
  EXPECT_EQ(out.find("\"><b>"), std::string::npos) << out;
  EXPECT_EQ(out.find("<b>"), std::string::npos) << out;
}

}  // namespace
}  // namespace tlv
