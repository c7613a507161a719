// The inbox's files and the receive run, against the scripted server and
// against dovecot.
#include "mail/mailbox_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mail/codes.h"
#include "mail/mail_log.h"
#include "mail/pop3_test_support.h"
#include "mail/process_state_test_support.h"
#include "platform/platform.h"

namespace tlv {
namespace {

using platform::testing::Op;
using platform::testing::SocketWait;
using platform::testing::WaitKind;
using pop3_test::kPatientSecondMs;
using pop3_test::kRealSecondMs;
using pop3_test::kShortSecondMs;
using pop3_test::ScratchDir;
using pop3_test::ScriptServer;
using pop3_test::slurp;
using pop3_test::spit;

constexpr int kTimeoutSeconds = 5;  // the account's, of connect()

class MailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset_process_state();
    pop3_testing_set_second_ms(kPatientSecondMs);
    // The folder of the module state, without a connection.
    pop3_init("7", "", "0", "", "", dir_.path(), dir_.path(), 0, 1, 0);
  }
  void TearDown() override {
    platform::testing::reset_process_state();
  }
  int connect(int port, int log = 0, const char* desc = "7", int apop = 0, int timeout = kTimeoutSeconds) {
    return pop3_init(desc, "127.0.0.1", std::to_string(port), "tuser", "secret", dir_.path(), dir_.path(), log,
                     timeout, apop);
  }
  std::string file(const std::string& name) const { return slurp(dir_.file(name)); }
  bool has(const std::string& name) const { return std::filesystem::exists(dir_.file(name)); }
  // The message files of the folder, by name.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      std::string n = e.path().filename().string();
      if (n.size() == kMessageFileNameLength && n.find_first_not_of("0123456789") == std::string::npos) {
        out.push_back(n);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every file of the folder with its bytes.
  std::string folder_state() const {
    std::string out;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (n != "MAIL.log") out += "[" + n + "]" + file(n);
    }
    return out;
  }

  ScratchDir dir_;
};

// --- Files without a server -----------------------------------------------------------

TEST_F(MailboxTest, ReadsAndWritesTheCountFile) {
  struct Case {
    const char* bytes;  // nullptr: no file
    int count, flag;
  } cases[] = {
      {nullptr, 0, 0},     {"00003,1\n", 3, 1}, {"00012,0\r\n", 12, 0}, {"", 0, 0},
      {"1234567,1\n", 1234567, 1}, {"7,1  \n", 7, 1},  // a count above 99,999 is read whole
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.file("MSGCNT.log"));
    if (c.bytes != nullptr) spit(dir_.file("MSGCNT.log"), c.bytes);
    int count = -1, flag = -1;
    EXPECT_EQ(pop3_read_msg_count(count, flag), 0) << (c.bytes ? c.bytes : "none");
    EXPECT_EQ(count, c.count) << (c.bytes ? c.bytes : "none");
    EXPECT_EQ(flag, c.flag) << (c.bytes ? c.bytes : "none");
  }
  ASSERT_EQ(pop3_write_msg_count(3, 0), 0);
  EXPECT_EQ(file("MSGCNT.log"), "00003,0\n");
  pop3_init("7", "", "0", "", "", dir_.path(), dir_.path(), 1, 1, 0);  // with a log
  platform::testing::fail_nth(Op::Write, 2);  // the first is the log's line naming the file
  EXPECT_EQ(pop3_write_msg_count(4, 1), kSyncWriteFailed);
  EXPECT_EQ(file("MSGCNT.log"), "00003,0\n") << "a failed write leaves the old count";
  EXPECT_FALSE(has("MSGCNT.tmp"));
  // The log carries the system's number of the failure (an injected one's is EIO).
  EXPECT_NE(file("MAIL.log").find("msg count write error iret=[-9],errno[" + std::to_string(EIO) + "]"),
            std::string::npos)
      << file("MAIL.log");
}

TEST_F(MailboxTest, NamesCountUpWithinASecondAndNeverReuseAFile) {
  platform::testing::set_clock(std::time_t(1700000000));
  platform::LocalTime t = platform::local_now();
  char second[32];
  std::snprintf(second, sizeof second, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  EXPECT_EQ(mail_new_file_name(), std::string(second) + "0001");
  EXPECT_EQ(mail_new_file_name(), std::string(second) + "0002");
  // Another process took the next name: the reservation moves on.
  spit(dir_.file(std::string(second) + "0003"), "theirs");
  std::string name;
  platform::File f;
  ASSERT_EQ(mail_reserve_message_file(dir_.path(), name, f), 0);
  EXPECT_EQ(name, std::string(second) + "0004");
  EXPECT_EQ(file(std::string(second) + "0003"), "theirs");
  platform::testing::set_clock(std::time_t(1700000001));
  EXPECT_EQ(mail_new_file_name().substr(14), "0001");
}

TEST_F(MailboxTest, SmallTextHelpers) {
  struct Trim {
    std::string in, out;
  } trims[] = {{"abc \r\n", "abc"}, {"\r\n", "\r\n"}, {"a\n\n", "a\n"}, {"", ""}, {"x y", "x y"}};
  for (auto& c : trims) {
    std::string s = c.in;
    mail_trim_right(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
  struct Match {
    const char* line;
    int result;
  } matches[] = {{"Status: RO\r\n", 0}, {"STATUS: RO\r\n", 0}, {"status: ro\r\n", 0},
                 {"Status: R\r\n", kHeaderDiffers}, {"X-Status: RO\r\n", kHeaderDiffers}, {"", kHeaderDiffers}};
  for (auto& c : matches) EXPECT_EQ(mail_header_match(c.line, "Status: RO"), c.result) << c.line;
  struct Name {
    const char* name;
    bool safe;
  } names[] = {{"202401010000000001", true}, {"sent.eml", true}, {"../x", false}, {"a/b", false},
               {"a\\b", false},              {"..", false},      {"", false},     {"a\rb", false}};
  for (auto& c : names) EXPECT_EQ(mail_file_name_is_safe(c.name), c.safe) << c.name;
}

TEST_F(MailboxTest, ParsesUidlRowsOfEveryWriter) {
  std::string text =
      "202401010000000001 uid-a 1 0 0 7\n"        // receive run
      "202401010000000002 uid-b 0 1 1 7\r\n"      // receive session rewrite
      "202401010000000003 out 0 0 0\n"            // sent message, no account
      "\n"
      "2024010100000000041234 " + std::string(200, 'u') + " 0 0 0 " + std::string(200, 'd') + "\n"
      "202401010000000005 uid-e x 1 1 7\n"        // a column that is no number stops the row
      "202401010000000006 torn 0 0";              // no LF: a row like the others
  std::vector<UidlRow> rows = uidl_rows_parse(text);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[5].file_name, "202401010000000006");
  EXPECT_EQ(rows[5].uid, "torn");
  EXPECT_EQ(rows[0].uid, "uid-a");
  EXPECT_EQ(rows[0].seen, 1);
  EXPECT_EQ(rows[0].server_desc, "7");
  EXPECT_EQ(rows[1].deleted, 1);
  EXPECT_EQ(rows[1].server_desc, "7");
  EXPECT_EQ(rows[2].server_desc, "");
  EXPECT_EQ(rows[3].file_name, "202401010000000004");
  EXPECT_EQ(rows[3].uid.size(), kUidlUidMax);
  EXPECT_EQ(rows[3].server_desc.size(), kUidlServerDescMax);
  EXPECT_EQ(rows[4].seen, 0);
  EXPECT_EQ(rows[4].is_new, 0);
  EXPECT_EQ(rows[4].server_desc, "");
  EXPECT_EQ(uidl_row_format(rows[0], 0), "202401010000000001 uid-a 1 0 0 7\n");
}

// --- Against the scripted server --------------------------------------------------------

const std::string kOldLog = "199901010000000001 old-1 0 0 0 7\n199901010000000002 uid-1 0 0 1 9\n";
const std::string kOldOld = "199801010000000001 older 0 0 0 7\n";
const std::string kOldCount = "00001,1\n";

TEST_F(MailboxTest, StoresEachMessageWholeWhateverThePackets) {
  struct Case {
    const char* scenario;
    std::string first;  // message 1 as stored
  } cases[] = {
      {"split", "Subject: one\n\nbody one\n.\n"},
      {"longline", "Subject: long\n\n" + std::string(9000, 'x') + "\nend\n.\n"},
      {"dotmid", "Subject: dot\n\nab.\n.x\nlast\n.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    for (const std::string& m : messages()) std::filesystem::remove(dir_.file(m));
    std::filesystem::remove(dir_.file("UIDL.log"));
    ScriptServer server(c.scenario);
    ASSERT_EQ(connect(server.port()), 0);
    int added = -1, unseen = -1;
    ASSERT_EQ(pop3_sync(0, added, unseen, -1), 0);
    EXPECT_EQ(pop3_shut(), 0);
    EXPECT_EQ(added, 2);
    EXPECT_EQ(unseen, 1) << "message 2 has Status: RO";
    std::vector<std::string> names = messages();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(file(names[0]), c.first);
    // The line "..stuffed" travels as "...stuffed" and is stored as it came.
    EXPECT_EQ(file(names[1]), "Subject: two\nStatus: RO\n\nbody two\n...stuffed\n.\n");
    EXPECT_EQ(file("UIDL.log"), names[0] + " uid-1 0 1 0 7\n" + names[1] + " uid-2 1 1 0 7\n");
    EXPECT_EQ(file("MSGCNT.log"), "00002,1\n");
  }
}

TEST_F(MailboxTest, ServerThatStopsMidMessageLeavesTheFilesAsTheyWere) {
  for (int del : {0, 1}) {
    SCOPED_TRACE(del);
    spit(dir_.file("UIDL.log"), kOldLog);
    spit(dir_.file("UIDL.old"), kOldOld);
    spit(dir_.file("MSGCNT.log"), kOldCount);
    std::string before = folder_state();
    ScriptServer server("stopretr");
    // The replies before the stop must all come in time (DELE 1 is sent), so
    // each gets two real seconds; the time-out at the stop costs as much.
    pop3_testing_set_second_ms(kRealSecondMs);
    constexpr int kTimeoutMs = 2 * kRealSecondMs;
    ASSERT_EQ(connect(server.port(), 0, "7", 0, kTimeoutMs / kRealSecondMs), 0);
    int added = 0, unseen = 0;
    platform::testing::set_monotonic_clock(0);  // each wait is given the whole time-out
    platform::testing::log_socket_waits(true);
    EXPECT_EQ(pop3_sync(del, added, unseen, -1), kPop3TimeoutSeen);
    const std::vector<SocketWait> waits = platform::testing::socket_waits();
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.back(), (SocketWait{WaitKind::Receive, kTimeoutMs, true})) << "the wait at the stop ends the run";
    EXPECT_EQ(pop3_test::summary_of_waits().timed_out, 1);
    platform::testing::set_monotonic_clock(std::nullopt);
    EXPECT_EQ(pop3_shut(), kPop3TimeoutSeen) << "the close after a time-out does not succeed, with or without a QUIT";
    EXPECT_EQ(folder_state(), before) << "no message file, no list change";
    std::string commands = server.commands();
    if (del) {
      EXPECT_NE(commands.find("DELE 1\r\n"), std::string::npos);
      EXPECT_EQ(commands.find("QUIT"), std::string::npos) << "the deletions are never committed";
    }
  }
}

TEST_F(MailboxTest, MessageOverTheBudgetStopsTheRunAndShutsTheSession) {
  spit(dir_.file("UIDL.log"), kOldLog);
  ScriptServer server("plain");
  ASSERT_EQ(connect(server.port()), 0);
  int added = 0, unseen = 0;
  EXPECT_EQ(pop3_sync(0, added, unseen, 10), 1);
  EXPECT_EQ(added, 2);
  EXPECT_TRUE(messages().empty()) << "the message too large is not kept";
  EXPECT_EQ(file("UIDL.log"), "199901010000000001 old-1 0 0 0 7\n199901010000000002 uid-1 0 0 1 9\n");
  EXPECT_EQ(file("UIDL.old"), kOldLog);
  EXPECT_EQ(file("MSGCNT.log"), "00002,1\n");
  EXPECT_NE(server.commands().find("QUIT"), std::string::npos);
}

// A list or a message that never ends fails the run within the time-out
// and a little: the receive reads no more than the mailbox STAT announced
// can hold, and leaves the folder as it was, with or without a budget.
TEST_F(MailboxTest, EndlessListOrMessageFailsTheRunAndLeavesTheFolder) {
  // The endless ones end on what they read, the slow list at the list's
  // deadline: four time-outs of a short second, long before the 66 lines
  // that would end it otherwise come at one in 100 ms.
  struct Case {
    const char* scenario;
    long budget;
    int code;
    bool timed_out;  // the run ends by a time-out
  } cases[] = {
      {"endlessuidl", -1, kSyncUidlFailed, false},
      {"dripuidl", -1, kPop3TimeoutSeen, true},
      {"endlessretr", -1, kSyncRetrFailed, false},
      {"endlessretr", 10, kSyncRetrFailed, false},
  };
  for (const Case& c : cases) {
    for (int del : {0, 1}) {
      SCOPED_TRACE(std::string(c.scenario) + " budget " + std::to_string(c.budget) + " delete " + std::to_string(del));
      pop3_reset();
      pop3_testing_set_second_ms(kPatientSecondMs);
      spit(dir_.file("UIDL.log"), kOldLog);
      spit(dir_.file("MSGCNT.log"), kOldCount);
      const std::string before = folder_state();
      ScriptServer server(c.scenario);
      ASSERT_EQ(connect(server.port()), 0);
      // A reply of the slow run too late under load times out as well.
      const int second_ms = c.timed_out ? kShortSecondMs : kPatientSecondMs;
      pop3_testing_set_second_ms(second_ms);
      int added = 0, unseen = 0;
      platform::testing::log_socket_waits(true);
      EXPECT_EQ(pop3_sync(del, added, unseen, c.budget), c.code);
      const pop3_test::WaitSummary waits = pop3_test::summary_of_waits();
      EXPECT_LE(waits.longest_ms, kTimeoutSeconds * second_ms);
      EXPECT_LE(waits.timed_out, c.timed_out ? 1 : 0) << "a wait that times out ends the run";
      EXPECT_LT(pop3_bytes_received(), 256 * 1024);
      pop3_shut();
      EXPECT_EQ(folder_state(), before) << "no message file, no list change";
      if (del) {
        EXPECT_EQ(server.commands().find("QUIT"), std::string::npos) << "the deletions are never committed";
      }
    }
  }
}

TEST_F(MailboxTest, DeleteModeNeverStoresAMessageTwiceWhenTheQuitFailed) {
  ScriptServer server("plain");  // keeps every message whatever was deleted
  ASSERT_EQ(connect(server.port()), 0);
  int added = 0, unseen = 0;
  ASSERT_EQ(pop3_sync(1, added, unseen, -1), 0);
  EXPECT_EQ(added, 2);
  platform::testing::fail_nth(Op::Send, 1);  // the QUIT
  EXPECT_EQ(pop3_shut(), kQuitFailed);
  platform::testing::reset_faults();
  const std::vector<std::string> first = messages();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(file("UIDL.log"), first[0] + " " + first[0] + " 0 1 0 7\n" + first[1] + " " + first[1] + " 1 1 0 7\n");
  EXPECT_EQ(file("UIDL.del"), first[0] + " uid-1 7\n" + first[1] + " uid-2 7\n");

  // The server still has both: they are deleted again, not stored again.
  ASSERT_EQ(connect(server.port()), 0);
  ASSERT_EQ(pop3_sync(1, added, unseen, -1), 0);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(messages(), first);
  EXPECT_EQ(file("UIDL.log"), first[0] + " " + first[0] + " 0 0 0 7\n" + first[1] + " " + first[1] + " 1 0 0 7\n");
  EXPECT_EQ(pop3_shut(), 0);
  EXPECT_FALSE(has("UIDL.del")) << "forgotten once a QUIT was accepted";
  std::string commands = server.commands();
  EXPECT_EQ(commands.find("RETR", commands.rfind("UIDL")), std::string::npos);
  EXPECT_NE(commands.find("DELE 2", commands.rfind("UIDL")), std::string::npos);
}

// The detailed check looks each of the server's ids up in the list: four
// times the rows cost it about four times the rows looked at, not sixteen.
TEST_F(MailboxTest, DetailedCheckCostGrowsWithTheRows) {
  auto looked_at_a_row = [&](int rows) {
    ScriptServer server("many" + std::to_string(rows));
    EXPECT_GT(server.port(), 0);
    // Every other id of the server received, so half of them are new.
    std::string list;
    for (int i = 1; i <= rows; i += 2) {
      list += std::to_string(199901010000000000LL + i) + " uid-" + std::to_string(i) + " 0 1 0 7\n";
    }
    spit(dir_.file("UIDL.log"), list);
    EXPECT_EQ(connect(server.port()), 0);
    int count = 0;
    pop3_reset_rows_looked_at();
    EXPECT_EQ(pop3_msg_count_detail(count), 1);
    const double per_row = static_cast<double>(pop3_rows_looked_at()) / rows;
    EXPECT_EQ(count, rows / 2);
    pop3_shut();
    return per_row;
  };
  const double small = looked_at_a_row(10000);
  const double large = looked_at_a_row(40000);
  EXPECT_GT(small, 0.0);
  EXPECT_LT(large, 2 * small) << small << " rows looked at a row of 10,000, " << large << " of 40,000";
}

TEST_F(MailboxTest, LastRowWithoutLineEndLosesNothing) {
  const std::string kept = "199901010000000001";
  for (int del : {0, 1}) {
    SCOPED_TRACE(del);
    for (const std::string& m : messages()) std::filesystem::remove(dir_.file(m));
    spit(dir_.file(kept), "Subject: kept\n\n.\n");
    spit(dir_.file("UIDL.log"), kept + " uid-1 1 0 0 7");
    ScriptServer server("plain");
    ASSERT_EQ(connect(server.port()), 0);
    int added = 0, unseen = 0;
    ASSERT_EQ(pop3_sync(del, added, unseen, -1), 0);
    EXPECT_EQ(pop3_shut(), 0);
    EXPECT_EQ(file(kept), "Subject: kept\n\n.\n");
    std::string list = file("UIDL.log");
    const std::string row = kept + " uid-1 1 0 0 7\n";
    ASSERT_EQ(list.substr(0, row.size()), row) << "its row and its seen flag stay";
    EXPECT_EQ(added, del ? 2 : 1) << "uid-1 is not fetched again in keep mode";
    EXPECT_EQ(messages().size(), del ? 3u : 2u);
  }
}

TEST_F(MailboxTest, SweepRemovesOnlyWhatADeadRunMadeAndNoListNames) {
  const std::string listed = "199901010000000001";     // named by the dead run and by the list
  const std::string dead = "199901010000000002";       // named by the dead run only
  const std::string copied = "199901010000000003";     // a page's copy, not listed yet
  const std::string torn = "199901010000000004";       // listed in a last row without LF
  for (const std::string& n : {listed, dead, copied, torn}) spit(dir_.file(n), "m " + n + "\n");
  spit(dir_.file("info"), "folder record");
  spit(dir_.file("UIDL.log"), listed + " a 0 1 0 7\n" + torn + " b 0 1 0 7");
  spit(dir_.file("UIDL.run"), listed + "\n" + dead + "\n" + torn + "\ninfo\n");
  spit(dir_.file("UIDL.new"), "half");
  spit(dir_.file("UIDL.del"), listed + " s-1 7\n" + dead + " s-2 7\n");
  mail_sweep_dead_run();
  EXPECT_EQ(messages(), (std::vector<std::string>{listed, copied, torn}));
  EXPECT_EQ(file("UIDL.del"), listed + " s-1 7\n") << "a message never listed was never stored";
  EXPECT_TRUE(has("info")) << "no file outside the message files' naming";
  EXPECT_FALSE(has("UIDL.run"));
  EXPECT_FALSE(has("UIDL.new"));
  // Without a run's record nothing unlisted is taken for a dead run's.
  mail_sweep_dead_run();
  EXPECT_EQ(messages(), (std::vector<std::string>{listed, copied, torn}));
}

TEST_F(MailboxTest, DeletedRowsExpireWhenTheServerForgetsThem) {
  // uid-1 is still on the server: its deleted row of account 7 stays; the
  // deleted row of a gone id expires; a row of account 9 is not this run's.
  spit(dir_.file("UIDL.log"),
       "199901010000000001 uid-1 1 0 1 7\n199901010000000002 gone 0 0 1 7\n199901010000000003 uid-2 0 0 1 9\n");
  ScriptServer server("plain");
  ASSERT_EQ(connect(server.port()), 0);
  int added = 0, unseen = 0;
  ASSERT_EQ(pop3_sync(0, added, unseen, -1), 0);
  pop3_shut();
  EXPECT_EQ(added, 1) << "uid-2 of account 9 does not hide uid-2 of account 7";
  std::vector<std::string> names = messages();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(file("UIDL.log"), "199901010000000001 uid-1 1 0 1 7\n199901010000000003 uid-2 0 0 1 9\n" + names[0] +
                                  " uid-2 1 1 0 7\n");
}

// --- Against dovecot ------------------------------------------------------------------------

class MailboxDovecotTest : public MailboxTest {
 protected:
  void SetUp() override {
    MailboxTest::SetUp();
    server_ = pop3_test::shared_dovecot();
    if (server_ != nullptr) {
      ASSERT_TRUE(server_->clear());
    }
  }
  int server_count() {
    int n = -1;
    server_->uidl(&n);
    return n;
  }
  pop3_test::Dovecot* server_ = nullptr;
};

std::vector<std::string> fifty_messages() {
  std::vector<std::string> m;
  for (int i = 0; i < 50; ++i) m.push_back("Subject: m" + std::to_string(i) + "\r\n\r\nline " + std::to_string(i) + "\r\n");
  std::string big = "Subject: big\r\n\r\n";
  while (big.size() < (5u << 20)) big += std::string(76, static_cast<char>('a' + big.size() % 26)) + "\r\n";
  m[10] = big;
  m[20] = "Subject: long line\r\n\r\n" + std::string(20000, 'L') + "\r\nafter\r\n";
  m[30] = "Subject: dots\r\n\r\n.\r\n..\r\n.hidden\r\nend.\r\n";
  m[40] = "Subject: read\r\nStatus: RO\r\n\r\nseen\r\n";
  return m;
}

TEST_F(MailboxDovecotTest, SyncsFiftyMessagesAsPoplibSeesThem) {
  TLV_NEED_DOVECOT(server_);
  ASSERT_TRUE(server_->deliver(fifty_messages()));
  std::vector<std::string> expected = server_->retrieve_all();
  auto uidl = server_->uidl();
  ASSERT_EQ(expected.size(), 50u);
  ASSERT_EQ(connect(server_->port(), 1), 0);
  int count = 0;
  EXPECT_EQ(pop3_msg_count(count), 1);
  EXPECT_EQ(count, 50);
  EXPECT_EQ(pop3_msg_count_detail(count), 1);
  EXPECT_EQ(count, 50);
  int added = 0, unseen = 0;
  ASSERT_EQ(pop3_sync(0, added, unseen, -1), 0) << file("MAIL.log").substr(0, 2000);
  EXPECT_EQ(pop3_shut(), 0);
  EXPECT_EQ(added, 50);
  EXPECT_EQ(unseen, 49);
  std::vector<std::string> names = messages();
  ASSERT_EQ(names.size(), 50u);
  std::string rows;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(file(names[i]), expected[i] + ".\n") << "message " << i + 1;
    rows += names[i] + " " + uidl[i].second + (i == 40 ? " 1" : " 0") + " 1 0 7\n";
  }
  EXPECT_EQ(file("UIDL.log"), rows);
  EXPECT_EQ(file("MSGCNT.log"), "00050,1\n");
  EXPECT_EQ(server_count(), 50) << "without the delete flag the server keeps them";
  std::string mail_log = file("MAIL.log");
  EXPECT_EQ(mail_log.find("secret"), std::string::npos);
  EXPECT_EQ(mail_log.find("line 7"), std::string::npos) << "no message line in the log";

  // The second run finds nothing new and only clears the new column.
  ASSERT_EQ(connect(server_->port()), 0);
  EXPECT_EQ(pop3_msg_count(count), 0);
  EXPECT_EQ(pop3_msg_count_detail(count), 0);
  ASSERT_EQ(pop3_sync(0, added, unseen, -1), 0);
  EXPECT_EQ(pop3_shut(), 0);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(messages().size(), 50u);
  EXPECT_EQ(file("UIDL.old"), rows);
  std::string cleared = rows;
  for (std::size_t p = 0; (p = cleared.find(" 1 0 7\n", p)) != std::string::npos; p += 7) cleared.replace(p, 7, " 0 0 7\n");
  EXPECT_EQ(file("UIDL.log"), cleared);
}

TEST_F(MailboxDovecotTest, DeleteFlagEmptiesTheServerOnlyAfterTheRunIsFiled) {
  TLV_NEED_DOVECOT(server_);
  ASSERT_TRUE(server_->deliver({"Subject: a\r\n\r\n1\r\n", "Subject: b\r\n\r\n2\r\n", "Subject: c\r\n\r\n3\r\n"}));
  ASSERT_EQ(connect(server_->port()), 0);
  int added = 0, unseen = 0;
  ASSERT_EQ(pop3_sync(1, added, unseen, -1), 0);
  EXPECT_EQ(pop3_shut(), 0);
  EXPECT_EQ(added, 3);
  std::vector<std::string> names = messages();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(file("UIDL.log"), names[0] + " " + names[0] + " 0 1 0 7\n" + names[1] + " " + names[1] + " 0 1 0 7\n" +
                                  names[2] + " " + names[2] + " 0 1 0 7\n");
  EXPECT_EQ(server_count(), 0);
}

TEST_F(MailboxDovecotTest, CountCheckRemembersWhatTheReceiveRunRecorded) {
  TLV_NEED_DOVECOT(server_);
  int count = 0;
  ASSERT_EQ(connect(server_->port()), 0);
  EXPECT_EQ(pop3_msg_count(count), 0) << "empty server, no file";
  EXPECT_FALSE(has("MSGCNT.log"));
  pop3_shut();
  ASSERT_TRUE(server_->deliver({"Subject: a\r\n\r\n1\r\n", "Subject: b\r\n\r\n2\r\n", "Subject: c\r\n\r\n3\r\n"}));
  ASSERT_EQ(connect(server_->port()), 0);
  EXPECT_EQ(pop3_msg_count(count), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(file("MSGCNT.log"), "00003,0\n");
  EXPECT_EQ(pop3_msg_count(count), 1) << "still not received";
  int added = 0, unseen = 0;
  ASSERT_EQ(pop3_sync(0, added, unseen, -1), 0);
  EXPECT_EQ(file("MSGCNT.log"), "00003,1\n");
  EXPECT_EQ(pop3_msg_count(count), 0);
  pop3_shut();
  ASSERT_TRUE(server_->deliver({"Subject: d\r\n\r\n4\r\n"}));
  ASSERT_EQ(connect(server_->port()), 0);
  EXPECT_EQ(pop3_msg_count(count), 1);
  EXPECT_EQ(file("MSGCNT.log"), "00004,0\n");
  EXPECT_EQ(pop3_msg_count_detail(count), 1);
  EXPECT_EQ(count, 1);
  pop3_shut();
}

// Each platform fault during a run, in keep and in delete mode: a failed run
// leaves the folder's lists as they were and the server every message; a run
// the fault did not stop, and in keep mode the next run after any fault,
// stores each message once, lists every file it stored and records the count.
TEST_F(MailboxDovecotTest, EveryInjectedFaultLeavesTheListsAndTheServerAlone) {
  TLV_NEED_DOVECOT(server_);
  const std::vector<std::string> mail = {"Subject: a\r\n\r\n1\r\n", "Subject: b\r\n\r\n2\r\n"};
  auto prepare = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(e.path());
    spit(dir_.file("UIDL.log"), kOldLog);
    spit(dir_.file("UIDL.old"), kOldOld);
    spit(dir_.file("MSGCNT.log"), kOldCount);
  };
  // The folder after a whole run: each message once, every file listed.
  auto expect_whole = [&](const std::string& count) {
    std::multiset<std::string> subjects;
    const std::string list = file("UIDL.log");
    for (const std::string& name : messages()) {
      const std::string text = file(name);
      subjects.insert(text.substr(0, text.find_first_of("\r\n")));
      EXPECT_NE(list.find(name + " "), std::string::npos) << name << " is not listed";
    }
    EXPECT_EQ(subjects, (std::multiset<std::string>{"Subject: a", "Subject: b"}));
    EXPECT_EQ(file("MSGCNT.log"), count);
  };
  for (const int del : {0, 1}) {
    SCOPED_TRACE(del != 0 ? "delete mode" : "keep mode");
    // A clean run counts the calls of each kind.
    ASSERT_TRUE(server_->clear() && server_->deliver(mail));
    prepare();
    ASSERT_EQ(connect(server_->port()), 0);
    platform::testing::reset_faults();
    int added = 0, unseen = 0;
    ASSERT_EQ(pop3_sync(del, added, unseen, -1), 0);
    std::vector<std::pair<Op, int>> ops;
    for (Op op : {Op::Open, Op::Read, Op::Write, Op::Copy, Op::Rename, Op::Remove, Op::Send, Op::Recv}) {
      ops.emplace_back(op, platform::testing::calls(op));
    }
    pop3_shut();
    const std::string whole_count = file("MSGCNT.log");
    expect_whole(whole_count);
    ASSERT_TRUE(server_->clear() && server_->deliver(mail));
    int failed_runs = 0;
    for (auto [op, calls] : ops) {
      for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << " call " << nth);
        prepare();
        std::string before = folder_state();
        ASSERT_EQ(connect(server_->port()), 0);
        platform::testing::reset_faults();
        platform::testing::fail_nth(op, nth, op == Op::Recv ? platform::Err::TimedOut : platform::Err::Other);
        int rc = pop3_sync(del, added, unseen, -1);
        platform::testing::reset_faults();
        pop3_shut();
        if (rc != 0) {
          ++failed_runs;
          EXPECT_EQ(folder_state(), before) << rc;
          EXPECT_EQ(server_count(), 2) << rc;
          if (del != 0) continue;  // the next run is a clean run from the same start
          ASSERT_EQ(connect(server_->port()), 0);
          EXPECT_EQ(pop3_sync(del, added, unseen, -1), 0);
          pop3_shut();
        }
        expect_whole(whole_count);
        if (del != 0) {
          ASSERT_TRUE(server_->clear() && server_->deliver(mail));
        }
        if (HasFailure()) return;
      }
    }
    EXPECT_GT(failed_runs, 10);
  }
}

}  // namespace
}  // namespace tlv
