#include "header/new_items.h"

#include <functional>
#include <string>

#include "header/header_test_support.h"
#include "mail/mail_test_support.h"
#include "mail/pop3_client.h"
#include "mail/pop3_test_support.h"
#include "records/user_preferences.h"

namespace tlv {
namespace {

class NewItemsTest : public header_test::HeaderTest {
 protected:
  void unread_file(const std::string& dir, int items) {
    std::vector<std::string> lines = {"object 1", "_lastid=99"};
    for (int i = 1; i <= items; ++i) lines.push_back("_item=" + std::to_string(i));
    lines.push_back("end");
    put_lines("user/3/" + dir + "/1/noread", lines);
  }
  struct Result {
    bool show = false;
    std::string program, command, name;
    int count = -7;
    int second = -7;
  };
  static Result run(void (*indicator)(const IndicatorPlaces&)) {
    Result r;
    indicator({&r.show, &r.program, &r.command, &r.name, &r.count, &r.second});
    return r;
  }
};

TEST_F(NewItemsTest, UnreadListsCountTheirItems) {
  all_modules();
  log_in(3);
  struct Case {
    const char* dir;
    void (*indicator)(const IndicatorPlaces&);
    int items;  // -1: no file
  };
  const Case cases[] = {
      {"tlvreport", chrome_count_new_reports, 3},     {"tlvreport", chrome_count_new_reports, -1},
      {"tlvcircle", chrome_count_new_circulations, 1}, {"tlvflow", chrome_count_new_workflows, 2},
      {"tlvenquete", chrome_count_new_enquetes, 0},
  };
  for (const Case& c : cases) {
    store_test::fs::remove_all(data("user/3/" + std::string(c.dir)));
    if (c.items >= 0) unread_file(c.dir, c.items);
    const Result r = run(c.indicator);
    EXPECT_TRUE(r.show) << c.dir;
    EXPECT_EQ(r.count, c.items < 0 ? 0 : c.items) << c.dir << " " << c.items;
    EXPECT_EQ(r.second, -7) << c.dir;
  }
}

TEST_F(NewItemsTest, EntryFillsProgramTopPageAndEscapedName) {
  module(-8, {{"Name", "R&<D>"}, {"toppage", "rtop"}, {"cginame", "tlvreport"}});
  module(9, {{"Name", "W"}, {"toppage", "wtop"}});
  unread_file("tlvreport", 1);
  log_in(3);
  Result r = run(chrome_count_new_reports);
  EXPECT_EQ(r.program, "tlvreport.exe");
  EXPECT_EQ(r.command, "rtop");
  EXPECT_EQ(r.name, "R&#38;&#60;D&#62;");
  r = run(chrome_count_new_workflows);
  EXPECT_EQ(r.program, "tlvn.exe");
}

TEST_F(NewItemsTest, HiddenOffOrMissingModulesShowNothingAndReadNothing) {
  all_modules();
  log_in(3);
  unread_file("tlvreport", 2);
  struct Case {
    const char* what;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"switched off", [&] { ASSERT_EQ(app_module_entry(-8)->set_off("1"), 0); }},
      {"hidden by the user",
       [&] {
         images(true);
         ASSERT_EQ(cfg_->preferences->hideicon().add_id(-8, false), 0);
       }},
      {"no such module", [&] { ASSERT_EQ(cfg_->module_list->remove_id(-8), 0); }},
  };
  for (const Case& c : cases) {
    c.setup();
    const Result r = run(chrome_count_new_reports);
    EXPECT_FALSE(r.show) << c.what;
    EXPECT_EQ(r.count, 0) << c.what;
    EXPECT_EQ(r.second, 0) << c.what;
  }
}

TEST_F(NewItemsTest, GuestSeesIconsWithoutCounts) {
  all_modules();
  unread_file("tlvreport", 2);
  Result r = run(chrome_count_new_reports);
  EXPECT_TRUE(r.show);
  EXPECT_EQ(r.count, -7);
  r = run(chrome_count_new_forum);
  EXPECT_TRUE(r.show);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.second, 0);
}

TEST_F(NewItemsTest, ForumCountsOnlyForumsTheUserMayRead) {
  all_modules();
  log_in(3);
  auto forum = [&](int id, const char* type, const char* kind, std::vector<int> articles, std::vector<int> read) {
    put_lines("discussion/" + std::to_string(id) + "/info",
              {"object " + std::to_string(id), "fstatus=1", std::string("ftype=") + type,
               std::string("accesskind=") + kind, "end"});
    std::vector<std::string> index = {"object 1"};
    for (int a : articles) {
      index.push_back("_item=" + std::to_string(a));
      put_lines("discussion/" + std::to_string(id) + "/" + std::to_string(a),
                {"object " + std::to_string(a), "cretime=20261201000000", "title=t", "end"});
    }
    index.push_back("end");
    put_lines("discussion/" + std::to_string(id) + "/index", index);
    std::vector<std::string> marks = {"object 1"};
    for (int a : read) marks.push_back("_item=" + std::to_string(a));
    marks.push_back("end");
    put_lines("user/3/discussion/" + std::to_string(id) + "/index", marks);
  };
  put_lines("discussion/index", {"object 1", "_item=1", "_item=2", "_item=3", "_item=4", "end"});
  forum(1, "2", "0", {1, 2}, {1});     // open, one unread
  forum(2, "2", "0", {1}, {1});        // open, all read
  forum(3, "1", "0", {1}, {});         // closed to the user: never counted
  forum(4, "1", "1", {1, 2}, {});      // members may read
  EXPECT_EQ(run(chrome_count_new_forum).count, 2);
}

TEST_F(NewItemsTest, TodoCountsOpenItemsTheUserMaySee) {
  all_modules();
  log_in(3);
  put_lines("user/3/todo/todo", {"object 1", "subject=a", "complete=0", "end",                    //
                                 "object 2", "subject=b", "complete=1", "end",                    // done
                                 "object 3", "subject=c", "end",                                  //
                                 "object 4", "subject=d", "complete=0", "entry=7", "end",         // not shared
                                 "object 5", "subject=e", "complete=0", "entry=7", "owninfo=1", "end"});
  EXPECT_EQ(run(chrome_count_new_todos).count, 3);
  store_test::fs::remove(data("user/3/todo/todo"));
  EXPECT_EQ(run(chrome_count_new_todos).count, 0);
}

TEST_F(NewItemsTest, MailUsesTheCachedCountUnlessRefreshIsAsked) {
  all_modules();
  cfg_->step_menu_check = false;
  log_in(3);
  put_lines("user/3/mail/count", {"object 1", "count=4", "end"});
  Result r;
  const IndicatorPlaces places{&r.show, &r.program, &r.command, &r.name, &r.count, &r.second};
  chrome_count_new_mail(places, false, false);
  EXPECT_EQ(r.count, 4);
  // A refresh asks the accounts (none here) and caches the new total.
  chrome_count_new_mail(places, false, true);
  EXPECT_EQ(r.count, 0);
  EXPECT_NE(get("user/3/mail/count").find("count=0"), std::string::npos);
  r.count = 9;
  chrome_count_new_mail(places, true, false);
  EXPECT_EQ(r.count, 0);
}

TEST_F(NewItemsTest, MailIconNeedsTheStepMenuWhenChecked) {
  all_modules();
  log_in(3);
  cfg_->step_menu_check = true;
  Result r = run([](const IndicatorPlaces& p) { chrome_count_new_mail(p, false, false); });
  EXPECT_FALSE(r.show);
  put_lines("topmenu/step3", {"object 3", "_item=10", "end"});
  r = run([](const IndicatorPlaces& p) { chrome_count_new_mail(p, false, false); });
  EXPECT_TRUE(r.show);
}

}  // namespace
}  // namespace tlv

namespace tlv {
namespace {

// The mail indicator against a real POP3 server: a refresh asks the user's
// account and caches the total; a failing account counts nothing and never
// breaks the indicator.
class MailIndicatorTest : public header_test::HeaderTest {
 protected:
  void SetUp() override {
    HeaderTest::SetUp();
    // Every exchange here must succeed or be refused: none may reach its time-out.
    pop3_testing_set_second_ms(pop3_test::kPatientSecondMs);
  }
};

TEST_F(MailIndicatorTest, RefreshAsksTheServerAndCachesTheTotal) {
  pop3_test::Dovecot* server = pop3_test::shared_dovecot();
  TLV_NEED_DOVECOT(server);
  all_modules();
  cfg_->step_menu_check = false;
  log_in(5);
  const std::string port = std::to_string(server->port());
  struct Case {
    const char* what;
    int messages;
    std::string account;
    int count;
    const char* status;  // the start of the failure stored for the account
  };
  const Case cases[] = {
      {"new mail", 2, mail_test::account_text(1, port, "secret"), 2, nullptr},
      {"none", 0, mail_test::account_text(1, port, "secret"), 0, nullptr},
      {"refused login", 1, mail_test::account_text(1, port, "wrong"), 0, "rstatus=-27"},
      {"unreachable server", 1, mail_test::account_text(1, "1", "secret"), 0, "rstatus=-2710"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(server->clear());
    std::vector<std::string> mail;
    for (int i = 0; i < c.messages; ++i) mail.push_back("Subject: " + std::to_string(i) + "\r\n\r\nx\r\n");
    if (!mail.empty()) {
      ASSERT_TRUE(server->deliver(mail));
    }
    put("user/5/mail/account/index", mail_test::crlf("object 1\n_item=1\nend\n"));
    put("user/5/mail/account/1/info", c.account);
    put("user/5/mail/count", mail_test::crlf("object 1\ncount=7\nend\n"));
    bool show = false;
    int count = -1, second = -1;
    platform::testing::log_socket_waits(true);
    chrome_count_new_mail({&show, nullptr, nullptr, nullptr, &count, &second}, false, true);
    EXPECT_EQ(pop3_test::summary_of_waits().timed_out, 0) << "the refresh ends on the server's replies";
    EXPECT_TRUE(show);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(second, -1);
    EXPECT_NE(get("user/5/mail/count").find("count=" + std::to_string(c.count) + "\r\n"), std::string::npos);
    if (c.status != nullptr) {
      EXPECT_NE(get("user/5/mail/account/1/info").find(c.status), std::string::npos) << get("user/5/mail/account/1/info");
    }
  }
  // Without a refresh the cached count stands, whatever the server holds.
  put("user/5/mail/count", mail_test::crlf("object 1\ncount=4\nend\n"));
  const std::string account = mail_test::account_text(1, port, "secret");
  put("user/5/mail/account/1/info", account);
  int count = -1;
  chrome_count_new_mail({nullptr, nullptr, nullptr, nullptr, &count, nullptr}, false, false);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(get("user/5/mail/account/1/info"), account);
}

}  // namespace
}  // namespace tlv
