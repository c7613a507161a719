// Mail account records and the new-mail count over a user's accounts.
#include "mail/mail_account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "mail/codes.h"
#include "mail/mail_receive_session.h"
#include "mail/mail_test_support.h"
#include "mail/pop3_test_support.h"
#include "platform/socket.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using mail_test::account_text;
using mail_test::crlf;

class AccountTest : public mail_test::MailTest {
 protected:
  // The tests work as user 5; account 1 lies at "user/5/mail/account/1/info".
  std::string account_file(int id) const { return "user/5/mail/account/" + std::to_string(id) + "/info"; }
  void put_index(const std::vector<int>& ids) {
    std::string text = "object 1\n";
    for (int id : ids) text += "_item=" + std::to_string(id) + "\n";
    put("user/5/mail/account/index", crlf(text + "end\n"));
  }
  // The file with `line` in place of the "rstatus" line, or added before "end".
  static std::string with_status(std::string file, const std::string& line) {
    std::size_t at = file.find("rstatus=");
    // The + 2 takes in the old line's CR LF, since the new line brings its own.
    if (at != std::string::npos) return file.replace(at, file.find("\r\n", at) + 2 - at, line + "\r\n");
    return file.insert(file.rfind("end\r\n"), line + "\r\n");
  }
};

// Loads and saves an account without changing it. The password line has to come back in its stored
// scrambled form, although login_password has unscrambled it in between.
TEST_F(AccountTest, SavedAccountIsByteIdenticalAndKeepsUnknownKeys) {
  const std::string text = account_text(1, "110", "secret", "rstatus=0\n");
  put(account_file(1), text);
  MailAccount a;
  ASSERT_EQ(a.set_user_id("5"), 0);
  ASSERT_EQ(a.load_by_id(1), 0);
  EXPECT_EQ(a.login_password(), "secret");
  DataStore store;
  ASSERT_EQ(store.update(a, 1), 0);
  ASSERT_EQ(store.close(a), 0);
  EXPECT_EQ(get(account_file(1)), text);
}

TEST_F(AccountTest, SetterRules) {
  using Member = FieldValue& (*)(MailAccount&);
  // The lambdas capture nothing, so they convert to plain function pointers and each table row can
  // name the field it looks at.
  Member kind = [](MailAccount& a) -> FieldValue& { return a.pop3kind(); };
  Member use = [](MailAccount& a) -> FieldValue& { return a.use(); };
  Member account = [](MailAccount& a) -> FieldValue& { return a.account(); };
  Member mymail = [](MailAccount& a) -> FieldValue& { return a.mymail(); };
  Member sync = [](MailAccount& a) -> FieldValue& { return a.sync(); };
  Member status = [](MailAccount& a) -> FieldValue& { return a.rstatus(); };
  struct Case {
    const char* key;
    const char* text;
    int rc;
    Member member;       // null: nothing to look at
    const char* stored;  // what the member holds afterwards
  } cases[] = {
      {"pop3kind", "2", 0, kind, "2"},        {"pop3kind", "4", kNotAllowed, kind, "1"},
      {"POP3KIND", "", kNotAllowed, kind, "1"},    {"use", "checked", 0, use, "1"},
      {"use", "yes", kNotAllowed, use, "1"},       {"account", "", kRequiredEmpty, account, ""},
      {"Mail", "", kRequiredEmpty, mymail, ""},       {"Mail", "me@x", 0, mymail, "me@x"},
      {"sync", "any", 0, sync, "any"}, {"rstatus", "-2711", 0, status, "-2711"},
      {"nosuchkey", "1", kUnknownKey, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    // A fresh account for each row, so that a value left after a refusal is the field's own
    // default and not a leftover from the row before.
    MailAccount a;
    EXPECT_EQ(a.set_field(c.key, c.text), c.rc);
    if (c.member != nullptr) {
      EXPECT_STREQ(c.member(a).c_str(), c.stored);
    }
  }
}

TEST_F(AccountTest, PasswordMaskKeepsEmptyClearsOtherReplaces) {
  put(account_file(1), account_text(1, "110", "secret"));
  struct Case {
    const char* posted;
    // Three asterisks and the full fifteen both count as the mask. Nothing is saved here: the
    // replaced password is answered from memory.
    const char* login;
  } cases[] = {{"***", "secret"}, {"***************", "secret"}, {"", ""}, {"other", "other"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posted);
    MailAccount a;
    a.set_user_id("5");
    ASSERT_EQ(a.load_by_id(1), 0);
    ASSERT_EQ(a.set_field("_word", c.posted), 0);
    EXPECT_EQ(a.login_password(), c.login);
  }
}

TEST_F(AccountTest, MissingServerKindReadsAsOwnSettingsAndRequiredKeysAreChecked) {
  // No server kind in the file, so both are read as "3" although a cleared account holds "1".
  put(account_file(2), crlf("object 2\nuse=1\naccount=a\nmymail=m@x\nend\n"));
  MailAccount a;
  a.set_user_id("5");
  ASSERT_EQ(a.load_by_id(2), 0);
  EXPECT_STREQ(a.pop3kind().c_str(), "3");
  EXPECT_STREQ(a.smtpkind().c_str(), "3");
  // Leaves the account name empty, which the save must refuse for an account with an owner.
  a.account().reset();
  DataStore store;
  EXPECT_EQ(store.update(a, 2), kRequiredEmpty);
}

TEST_F(AccountTest, UserWithoutIndexHasNoMailAndNothingIsWritten) {
  EXPECT_EQ(mail_new_mail_count("5", 0), 0);
  // The early answer for a missing index comes before any session work, so not even a directory
  // appears.
  EXPECT_FALSE(there("user/5/mail"));
  EXPECT_EQ(mail_new_mail_count(nullptr, 0), kMissingArgument);
}

// The four kinds of account at once against dovecot: only the good one is
// counted, the failed ones keep their code, the disabled one is left alone.
TEST_F(AccountTest, CountsTheGoodAccountAndStoresTheOthersFailures) {
  pop3_test::Dovecot* server = pop3_test::shared_dovecot();
  TLV_NEED_DOVECOT(server);
  ASSERT_TRUE(server->clear());
  ASSERT_TRUE(server->deliver({"Subject: 1\r\n\r\na\r\n", "Subject: 2\r\n\r\nb\r\n", "Subject: 3\r\n\r\nc\r\n"}));
  const std::string port = std::to_string(server->port());
  const std::string closed_port = "1";  // nothing listens on a privileged port of loopback
  // In order: a good account, a wrong password, a port nobody listens on, and a disabled account.
  // The second starts with a stored status of 0, which still allows a check.
  const std::string files[] = {
      account_text(1, port, "secret"),
      account_text(2, port, "wrong", "rstatus=0\n"),
      account_text(3, closed_port, "secret", "", "1"),
      account_text(4, port, "secret").replace(account_text(4, port, "secret").find("use=1"), 5, "use=0"),
  };
  for (int i = 0; i < 4; ++i) put(account_file(i + 1), files[i]);
  put_index({1, 2, 9, 3, 4});  // 9: listed without a file
  pop3_testing_set_second_ms(pop3_test::kPatientSecondMs);
  platform::testing::log_socket_waits(true);
  // The three messages of account 1; the failures of 2 and 3 do not turn the answer into an error
  // code.
  EXPECT_EQ(mail_new_mail_count("5", 0), 3);
  // Account 9 has no file and account 4 is disabled, so neither reaches the network.
  EXPECT_EQ(platform::testing::calls(platform::testing::Op::Connect), 3) << "accounts 1, 2 and 3";
  EXPECT_EQ(pop3_test::summary_of_waits().timed_out, 0) << "the closed port is refused, not waited on";
  // A successful check stores no status, so the file stays as it was.
  EXPECT_EQ(get(account_file(1)), files[0]);
  // The code is kRecvLoginRefused, and below it is kRecvConnectFailed for the closed port.
  // Comparing whole files shows that no other key was touched.
  EXPECT_EQ(get(account_file(2)), with_status(files[1], "rstatus=-2711"));
  EXPECT_EQ(get(account_file(3)), with_status(files[2], "rstatus=-2710"));
  EXPECT_EQ(get(account_file(4)), files[3]);
  EXPECT_FALSE(there(account_file(9)));
  // Counting leaves the messages on the server.
  EXPECT_EQ(server->uidl().size(), 3u);
  // A failed account is skipped from now on.
  EXPECT_EQ(mail_new_mail_count("5", 0), 3);
  EXPECT_EQ(get(account_file(2)), with_status(files[1], "rstatus=-2711"));
}

TEST_F(AccountTest, CountWhileAPageHoldsTheListIsBusyOnlyThisTime) {
  pop3_test::ScriptServer server("plain");  // two messages
  ASSERT_GT(server.port(), 0);
  const std::string file = account_text(1, std::to_string(server.port()), "secret", "rstatus=0\n");
  put(account_file(1), file);
  put_index({1});
  // Lists the first of the server's two messages, so that the detailed count and the plain one
  // differ.
  put("user/5/mail/1/UIDL.log", "202401010000000001 uid-1 0 0 0 1\n");
  {
    // The page lives in its own block: its hold on the list ends with it, before the counts that
    // must succeed.
    MailReceiveSession page;
    ASSERT_EQ(page.load_uidl("5", 1, true), 0);  // held for rewriting
    // The check answers kRecvFolderBusy, which adds nothing and is not stored. A stored code would
    // shut the account out of the counts below.
    EXPECT_EQ(mail_new_mail_count("5", 1), 0);
    EXPECT_EQ(get(account_file(1)), file) << "the account's stored status untouched";
  }
  EXPECT_EQ(mail_new_mail_count("5", 1), 1) << "uid-2 is not listed";
  EXPECT_EQ(mail_new_mail_count("5", 0), 2);
  EXPECT_EQ(get(account_file(1)), file);
}

TEST_F(AccountTest, NameServerThatNeverAnswersCostsNoMoreThanTheTimeOut) {
  pop3_testing_set_second_ms(100);  // the account's 3 s last 300 ms
  // Shared with the lookup's thread, which outlives the count that gave up on it.
  auto answer = std::make_shared<std::atomic<bool>>(false);
  auto asked = std::make_shared<std::atomic<int>>(0);
  // Copies of the shared pointers go into the hook, so both values stay alive for a lookup thread
  // that is still running when the test ends.
  platform::testing::set_resolve_hook([answer, asked](const std::string&) {
    ++*asked;
    while (!*answer) pop3_test::pause_ms(5);
  });
  std::string file = account_text(1, "110", "secret", "rstatus=0\n", "3");
  file.replace(file.find("pop3server=127.0.0.1"), 20, "pop3server=localhost");
  put(account_file(1), file);
  put_index({1});
  // A resolver that never answers would keep the count forever: the lookup
  // is waited on to the account's time-out only, given whole on a stopped clock.
  platform::testing::set_monotonic_clock(0);
  platform::testing::log_socket_waits(true);
  // The timed-out account adds nothing, and the count itself does not fail.
  EXPECT_EQ(mail_new_mail_count("5", 0), 0);
  *answer = true;
  platform::testing::set_resolve_hook(nullptr);
  using platform::testing::SocketWait;
  using platform::testing::WaitKind;
  // One wait for the lookup, given 300 ms and run out, and no wait for a connection after it.
  EXPECT_EQ(platform::testing::socket_waits(), (std::vector<SocketWait>{{WaitKind::Resolve, 300, true}}));
  EXPECT_EQ(*asked, 1);
  // The stored code is kRecvTimeout, not kRecvConnectFailed.
  EXPECT_EQ(get(account_file(1)), with_status(file, "rstatus=-2719")) << "a time-out while starting";
}

TEST_F(AccountTest, ServerKindsTakeTheInstallationsHost) {
  pop3_test::Dovecot* server = pop3_test::shared_dovecot();
  TLV_NEED_DOVECOT(server);
  ASSERT_TRUE(server->clear());
  ASSERT_TRUE(server->deliver({"Subject: 1\r\n\r\na\r\n", "Subject: 2\r\n\r\nb\r\n"}));
  // Account 1 has server kind "1" and a port of its own where nothing listens, so its two messages
  // can be counted only if both host and port come from this record.
  put("mailserver", crlf("object 1\npop3server=127.0.0.1\npop3=" + std::to_string(server->port()) + "\nend\n"));
  std::string by_server = account_text(1, "1", "secret");
  by_server.replace(by_server.find("pop3kind=3"), 10, "pop3kind=1");
  // Keeps its own server settings but names no host, so it gets kAccountNoPop3Host without a
  // connection.
  std::string no_host = account_text(2, "110", "secret");
  no_host.replace(no_host.find("pop3server=127.0.0.1"), 20, "pop3server=");
  // Its stored refusal must keep it from being checked: a check on port 1 would replace -2711 with
  // the code of a failed connection.
  const std::string refused_before = account_text(3, "1", "secret", "rstatus=-2711\n");
  put(account_file(1), by_server);
  put(account_file(2), no_host);
  put(account_file(3), refused_before);
  put_index({1, 2, 3});
  EXPECT_EQ(mail_new_mail_count("5", 0), 2);
  EXPECT_EQ(get(account_file(1)), by_server);  // its own host and port stay as stored
  EXPECT_EQ(get(account_file(2)), with_status(no_host, "rstatus=-2734"));
  EXPECT_EQ(get(account_file(3)), refused_before);
}

}  // namespace
}  // namespace tlv
