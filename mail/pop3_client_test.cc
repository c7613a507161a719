// The POP3 client against the scripted server and against dovecot.
#include "mail/pop3_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "mail/codes.h"
#include "mail/mail_log.h"
#include "mail/md5.h"
#include "mail/pop3_test_support.h"
#include "mail/process_state_test_support.h"
#include "platform/platform.h"

namespace tlv {
namespace {

using platform::testing::SocketWait;
using platform::testing::WaitKind;
using pop3_test::kPatientSecondMs;
using pop3_test::kShortSecondMs;
using pop3_test::ScratchDir;
using pop3_test::ScriptServer;
using pop3_test::slurp;

// The client keeps its connection, log and last reply in module state, so the state is reset
// before and after each test, or one test's session would leak into the next. The check of the
// captured standard output sits in TearDown and so holds for each test of this fixture and of the
// one derived from it.
class Pop3ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset_process_state();
    pop3_testing_set_second_ms(kPatientSecondMs);
    platform::testing::capture_stdout(&stdout_);
  }
  void TearDown() override {
    platform::testing::reset_process_state();
    EXPECT_EQ(stdout_, "") << "nothing of the client reaches the response";
  }
  // The account's time-out is one second, which lasts as long as pop3_testing_set_second_ms says:
  // 10,000 ms by SetUp's choice, 200 ms where a test waits for a time-out. Home and folder are
  // both the scratch directory, which is where log() finds "MAIL.log".
  int init(int port, const std::string& user, const std::string& password, int apop = 0, int log = 1) {
    return pop3_init("7", "127.0.0.1", std::to_string(port), user, password, dir_.path(), dir_.path(), log, 1,
                     apop);
  }
  std::string log() const { return slurp(dir_.file("MAIL.log")); }

  ScratchDir dir_;
  std::string stdout_;
};

// One session runs through the commands in order, and the server's record at the end must match
// byte for byte, so an extra or missing command fails the test too.
TEST_F(Pop3ClientTest, LogsInStatsListsAndQuits) {
  for (const char* scenario : {"plain", "split"}) {
    SCOPED_TRACE(scenario);
    ScriptServer server(scenario);
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(init(server.port(), "alice", "s3cret"), 0);
    EXPECT_EQ(pop3_stat(), 2);
    std::vector<UidlRow> rows;
    ASSERT_EQ(pop3_uidl(5, rows), 0);
    ASSERT_EQ(rows.size(), 2u);
    // Rows are indexed from 0 and messages numbered from 1: message 2 is row 1, which is also the
    // index the lookup answers.
    EXPECT_EQ(rows[1].number, 2);
    EXPECT_EQ(rows[1].uid, "uid-2");
    EXPECT_EQ(rows[1].server_desc, "7");
    EXPECT_EQ(pop3_find_uidl_row(rows, "uid-2", "7"), 1);
    // A row matches on both the unique id and the account's id; the same uid under another account
    // is no match.
    EXPECT_EQ(pop3_find_uidl_row(rows, "uid-2", "8"), kNoUidlRow);
    // The server lists two messages and the table takes one. If the second line or the closing "."
    // stayed unread, the STAT below would take it for its own reply.
    ASSERT_EQ(pop3_uidl(1, rows), 0) << "a list longer than the table is read to its end";
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(pop3_stat(), 2) << "the connection is still in step";
    EXPECT_EQ(pop3_shut(), 0);
    EXPECT_EQ(server.commands(), "USER alice\r\nPASS s3cret\r\nSTAT\r\nUIDL\r\nUIDL\r\nSTAT\r\nQUIT\r\n");
    EXPECT_EQ(pop3_last_reply(), nullptr);
  }
}

TEST_F(Pop3ClientTest, TakesAReplyLongerThanTheLineBufferInPieces) {
  ScriptServer server("longgreeting");
  // The greeting's first 8,190 bytes are its line; the rest is no answer to USER.
  EXPECT_EQ(init(server.port(), "alice", "pw"), kPop3LoginFailed);
  ASSERT_NE(pop3_last_reply(), nullptr);
  // Of the refused piece only the first 127 bytes (kLastReplyMax) are kept, though the piece
  // itself may be far longer.
  EXPECT_EQ(std::string(pop3_last_reply()), std::string(kLastReplyMax, 'g'));
}

// A server that never ends what it sends, fast or slowly: each call gives up,
// having read a bounded number of bytes (a few reads of the line buffer),
// and no read waits longer than the account's time-out. The endless ones end
// on what they read; the slow list at the list's deadline.
TEST_F(Pop3ClientTest, EndlessRepliesEndTheCallWithinItsTimeOut) {
  struct Case {
    const char* scenario;
    int code;
    bool timed_out;  // the call ends by a time-out
  } cases[] = {
      {"endlessgreeting", kPop3LoginFailed, false},
      {"endlessuidl", kListFailed, false},
      {"dripuidl", kPop3Timeout, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    // The reset also sets the count of received bytes back to zero, so the byte limit below
    // applies to each case by itself.
    pop3_reset();
    pop3_testing_set_second_ms(kPatientSecondMs);
    ScriptServer server(c.scenario);
    ASSERT_GT(server.port(), 0);
    platform::testing::log_socket_waits(true);
    int rc = init(server.port(), "alice", "pw");
    // The endless greeting already fails the login, so its code comes from init; the other two
    // cases log in normally and get theirs from pop3_uidl.
    if (rc == 0) {
      ASSERT_EQ(pop3_stat(), 2);
      if (c.timed_out) {
        // The list's deadline (four time-outs) comes long before the 66
        // lines that would end it otherwise, at one line in 100 ms; a UIDL
        // reply too late under load times out as well.
        pop3_testing_set_second_ms(kShortSecondMs);
        // Starts the log of waits afresh: the login's waits were given up to 10,000 ms each and
        // would break the 200 ms limit checked below. With the short second the list's deadline is
        // 4 x 200 = 800 ms, about eight of the 66 lines.
        platform::testing::log_socket_waits(true);
      }
      std::vector<UidlRow> rows;
      rc = pop3_uidl(2, rows);
    }
    EXPECT_EQ(rc, c.code);
    const pop3_test::WaitSummary waits = pop3_test::summary_of_waits();
    EXPECT_LE(waits.longest_ms, c.timed_out ? kShortSecondMs : kPatientSecondMs);
    EXPECT_LE(waits.timed_out, c.timed_out ? 1 : 0) << "a wait that times out ends the call";
    // 256 KiB is about 32 fills of the 8,191-byte line buffer.
    EXPECT_LT(pop3_bytes_received(), 256 * 1024);
    pop3_shut();
  }
}

TEST_F(Pop3ClientTest, ApopSendsTheDigestOfTimestampAndPassword) {
  ScriptServer server("plain");
  ASSERT_EQ(init(server.port(), "alice", "tanstaaf", 1), 0);
  // The digest covers the greeting's timestamp with its angle brackets, followed directly by the
  // password.
  std::string digest = md5_hex("<1896.697170952@test>tanstaaf");
  EXPECT_EQ(server.commands(), "APOP alice " + digest + "\r\n");
  pop3_shut();
  EXPECT_EQ(log().find(digest), std::string::npos) << "the digest is never logged";
  // The request and its log text are passed to pop3_send separately, so the log can show the user
  // name and put asterisks for the digest.
  EXPECT_NE(log().find("pop3_apop: sock_write buf=APOP alice ****"), std::string::npos) << log();
}

TEST_F(Pop3ClientTest, RefusedLoginsKeepTheServersReply) {
  // In "noapop" the greeting carries no timestamp to digest, so the login fails before APOP is
  // sent and the reply kept is the greeting itself, although it starts with "+OK". In "badpass" it
  // is the server's "-ERR" line. Both are kept with their CR LF.
  struct Case {
    const char* scenario;
    int apop;
    const char* reply;
  } cases[] = {
      {"badpass", 0, "-ERR [AUTH] refused\r\n"},
      {"noapop", 1, "+OK ready\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ScriptServer server(c.scenario);
    EXPECT_EQ(init(server.port(), "alice", "pw", c.apop), kPop3LoginFailed);
    ASSERT_NE(pop3_last_reply(), nullptr);
    EXPECT_EQ(std::string(pop3_last_reply()), c.reply);
    EXPECT_EQ(server.commands().find("APOP"), std::string::npos);
  }
}

TEST_F(Pop3ClientTest, RefusesLineBreaksInCredentialsBeforeSendingAnything) {
  ScriptServer server("plain");
  // Sent as it stands, the first user name would reach the server as two commands, USER alice and
  // DELE 1. The last password is built with its length, 4, since a plain literal would end at the
  // NUL and hold just "pw".
  for (auto [user, pass] : {std::pair<std::string, std::string>{"alice\r\nDELE 1", "pw"},
                            {"alice", "pw\nDELE 1"},
                            {"alice", std::string("pw\0x", 4)}}) {
    for (int apop : {0, 1}) {
      EXPECT_EQ(init(server.port(), user, pass, apop), kPop3LoginFailed);
    }
  }
  EXPECT_EQ(server.commands(), "");
  EXPECT_TRUE(pop3_arg_is_unsafe("a\rb"));
  EXPECT_FALSE(pop3_arg_is_unsafe("plain"));
}

TEST_F(Pop3ClientTest, GivesTheTimeOutCodeWhenTheServerIsSilent) {
  ScriptServer server("slow");
  ASSERT_GT(server.port(), 0);
  pop3_testing_set_second_ms(kShortSecondMs);
  // On a stopped clock the wait for the greeting is given the whole second
  // and ends by it.
  platform::testing::set_monotonic_clock(0);
  platform::testing::log_socket_waits(true);
  EXPECT_EQ(init(server.port(), "alice", "pw"), kPop3TimeoutSeen);
  // Exactly one receive wait of 200 ms, ended by its time-out: a second try would add an entry to
  // the list.
  EXPECT_EQ(pop3_test::waits_of(WaitKind::Receive), (std::vector<SocketWait>{{WaitKind::Receive, kShortSecondMs, true}}));
}

TEST_F(Pop3ClientTest, ConnectFailuresGiveMinusOne) {
  // The port outlives its server on purpose: the inner block's end kills the process and waits for
  // it, so nothing listens there any more and the connection is refused.
  int closed_port;
  {
    ScriptServer gone("plain");
    closed_port = gone.port();
  }
  EXPECT_EQ(init(closed_port, "a", "b"), kPop3ConnectFailed);
  // The log names the system's reason.
  EXPECT_NE(log().find("pop3_open: sock_open error sock=[-1],errno=[" + std::to_string(ECONNREFUSED) + "]"),
            std::string::npos)
      << log();
  // Names under ".invalid" are reserved and never resolve, so this one fails at the look-up and
  // not at the connection.
  EXPECT_EQ(pop3_init("7", "no-such-host.invalid", "110", "a", "b", dir_.path(), dir_.path(), 0, 1, 0), kPop3ConnectFailed);
  EXPECT_EQ(pop3_shut(), kQuitFailed) << "no connection to quit";
}

TEST_F(Pop3ClientTest, LogIsPrivateAndHoldsNoPassword) {
  ScriptServer server("plain");
  ASSERT_EQ(init(server.port(), "alice", "pw-secret-42"), 0);
  pop3_stat();
  pop3_shut();
  struct stat st;
  ASSERT_EQ(::stat(dir_.file("MAIL.log").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = log();
  EXPECT_EQ(text.find("pw-secret-42"), std::string::npos) << text;
  EXPECT_NE(text.find("pop3_open: hostname=[127.0.0.1],port=[" + server.port_text() + "]\n"), std::string::npos);
  EXPECT_NE(text.find("pop3_login: sock_write buf=USER alice\r\n"), std::string::npos);
  EXPECT_NE(text.find("pop3_stat: sock_read buf=+OK 2 "), std::string::npos);
  // A new session starts a fresh log.
  ASSERT_EQ(init(server.port(), "bob", "x"), 0);
  pop3_shut();
  EXPECT_EQ(log().find("alice"), std::string::npos);
}

TEST_F(Pop3ClientTest, UnwritableHomeRunsWithoutALog) {
  ScriptServer server("plain");
  // The home directory does not exist, so the log cannot be created. The login must succeed all
  // the same, with the reason left in mail_log_last_error.
  ASSERT_EQ(pop3_init("7", "127.0.0.1", server.port_text(), "alice", "pw", dir_.file("missing"), dir_.path(), 1, 1,
                      0),
            0);
  EXPECT_FALSE(mail_log_is_open());
  EXPECT_NE(mail_log_last_error(), "");
  EXPECT_EQ(pop3_shut(), 0);
}

TEST_F(Pop3ClientTest, SmtpShutDownFilesTheSentMessage) {
  smtp_reset();
  smtp_state().mode = 2;
  EXPECT_EQ(smtp_shut(0), 0) << "a shared connection is left alone";
  smtp_reset();
  // Set after the reset, which empties the state and with it the mode 2 of the step before.
  smtp_state().outbox_folder = dir_.path();
  ASSERT_EQ(smtp_add_outbox_uidl_file("202401010000000001"), 0);
  ASSERT_EQ(smtp_add_outbox_uidl_file("202401010000000002"), 0);
  // The second call appends to the list and does not replace it; each row is the file name, "out"
  // and three zeros.
  EXPECT_EQ(slurp(dir_.file("UIDL.log")), "202401010000000001 out 0 0 0\n202401010000000002 out 0 0 0\n");
  smtp_state().outbox_folder = dir_.file("missing");
  EXPECT_EQ(smtp_add_outbox_uidl_file("x"), kOutboxListOpenFailed);
  EXPECT_EQ(smtp_last_reply(), nullptr);
  smtp_reset();
}

// --- Against dovecot ------------------------------------------------------------------

class Pop3DovecotTest : public Pop3ClientTest {
 protected:
  // The server is shared by the whole test program, so its maildir is emptied before each test. A
  // null pointer means it did not start; the test itself then skips or fails through
  // TLV_NEED_DOVECOT.
  void SetUp() override {
    Pop3ClientTest::SetUp();
    server_ = pop3_test::shared_dovecot();
    if (server_ != nullptr) {
      ASSERT_TRUE(server_->clear());
    }
  }
  int login(const std::string& password, int apop) {
    return pop3_init("3", "localhost", std::to_string(server_->port()), "tuser", password, dir_.path(), dir_.path(),
                     1, 5, apop);
  }
  // Not owned: shared_dovecot deletes the server when the program ends.
  pop3_test::Dovecot* server_ = nullptr;
};

TEST_F(Pop3DovecotTest, LogsInBothWaysAndSeesWhatPoplibSees) {
  TLV_NEED_DOVECOT(server_);
  ASSERT_TRUE(server_->deliver({"Subject: a\r\n\r\none\r\n", "Subject: b\r\n\r\ntwo\r\n", "Subject: c\r\n\r\n3\r\n"}));
  // The expected ids come through poplib, a client independent of the one under test.
  auto expected = server_->uidl();
  ASSERT_EQ(expected.size(), 3u);
  // No message is deleted, so the second login, by APOP, must find the same three messages as the
  // first.
  for (int apop : {0, 1}) {
    SCOPED_TRACE(apop);
    ASSERT_EQ(login("secret", apop), 0) << slurp(dir_.file("MAIL.log"));
    EXPECT_EQ(pop3_stat(), 3);
    std::vector<UidlRow> rows;
    ASSERT_EQ(pop3_uidl(3, rows), 0);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].number, expected[i].first);
      EXPECT_EQ(rows[i].uid, expected[i].second);
    }
    EXPECT_EQ(pop3_shut(), 0);
  }
}

TEST_F(Pop3ClientTest, WrongPasswordIsRefusedByDovecotWithItsReply) {
  // A server of its own: dovecot delays every later login from an address
  // that failed one.
  pop3_test::Dovecot own;
  // A null pointer stands for a server that did not start, the form TLV_NEED_DOVECOT tests for.
  pop3_test::Dovecot* server = own.start() ? &own : nullptr;
  TLV_NEED_DOVECOT(server);
  EXPECT_EQ(pop3_init("3", "127.0.0.1", std::to_string(own.port()), "tuser", "wrong", dir_.path(), dir_.path(), 1,
                      5, 0),
            kPop3LoginFailed);
  ASSERT_NE(pop3_last_reply(), nullptr);
  EXPECT_EQ(std::string(pop3_last_reply()).substr(0, 4), "-ERR");
  EXPECT_EQ(slurp(dir_.file("MAIL.log")).find("wrong"), std::string::npos);
}

}  // namespace
}  // namespace tlv
