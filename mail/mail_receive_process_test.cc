// Receives of several processes for one inbox: the lock serialises them, and
// a receive killed in the middle leaves nothing that blocks or confuses the
// next one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "mail/mail_account.h"
#include "mail/mail_receive_session.h"
#include "mail/mail_test_support.h"
#include "mail/pop3_test_support.h"
#include "store/crash_point_test_support.h"
#include "store/fork_server_test_support.h"

extern char** environ;

namespace tlv {
namespace {

using mail_test::account_text;
using pop3_test::pause_ms;

class ReceiveProcessTest : public mail_test::MailTest {
 protected:
  // Starts the helper; its standard output goes to `out`.
  pid_t spawn(const std::string& out, bool hold = false) {
    std::vector<std::string> args = {base_, "5", "1"};
    if (hold) {
      args.push_back(base_ + "/locked");
      args.push_back(base_ + "/go");
    }
    return spawn_args(out, args);
  }
  // A mail page marking the first row read and deleting the second; with
  // pause it waits between its read and its write for base_/go. Finding the
  // list held by a receive, it waits for base_/go as well.
  pid_t spawn_page(const std::string& out, bool pause) {
    if (!pause) return spawn_args(out, {base_, "5", "page", "-", base_ + "/go"});
    return spawn_args(out, {base_, "5", "page", base_ + "/read", base_ + "/go"});
  }
  pid_t spawn_args(const std::string& out, std::vector<std::string> tail) {
    std::string prog = std::string(TLV_BIN_DIR) + "/mail_receive_helper";
    std::vector<std::string> args = {prog};
    args.insert(args.end(), tail.begin(), tail.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Waits for the helper: its result code and received count.
  std::pair<int, int> finish(pid_t pid, const std::string& out) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::istringstream in(pop3_test::slurp(out));
    std::pair<int, int> r{1, -1};
    in >> r.first >> r.second;
    return r;
  }
  // Polls until done (a minute at most, for a test that fails).
  static bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 12000; ++i) {
      if (done()) return true;
      pause_ms(5);
    }
    return false;
  }
  std::set<std::string> subjects() const {
    std::set<std::string> out;
    for (const std::string& f : message_files()) {
      std::string text = get("user/5/mail/1/" + f);
      out.insert(text.substr(0, text.find('\n')));
    }
    return out;
  }
};

TEST_F(ReceiveProcessTest, OneReceivesWhileTheOtherIsBusyAndNothingIsFetchedTwice) {
  pop3_test::Dovecot* server = pop3_test::shared_dovecot();
  TLV_NEED_DOVECOT(server);
  ASSERT_TRUE(server->clear());
  ASSERT_TRUE(server->deliver({"Subject: 1\r\n\r\na\r\n", "Subject: 2\r\n\r\nb\r\n", "Subject: 3\r\n\r\nc\r\n"}));
  put("user/5/mail/account/1/info", account_text(1, std::to_string(server->port()), "secret"));  // sync 0: delete

  const std::string out_a = base_ + "/a.out", out_b = base_ + "/b.out";
  pid_t a = spawn(out_a, true);
  ASSERT_GT(a, 0);
  ASSERT_TRUE(wait_for([&] { return there("../locked"); }));
  pid_t b = spawn(out_b);
  ASSERT_GT(b, 0);
  EXPECT_EQ(finish(b, out_b), std::make_pair(kRecvFolderBusy, 0));
  put("../go", "");
  EXPECT_EQ(finish(a, out_a), std::make_pair(0, 3));
  EXPECT_EQ(subjects(), (std::set<std::string>{"Subject: 1", "Subject: 2", "Subject: 3"}));
  EXPECT_EQ(listed_files(), message_files());
  EXPECT_TRUE(server->uidl().empty());

  // Both at once without a pause: whoever comes second waits or finds nothing new.
  ASSERT_TRUE(server->deliver({"Subject: 4\r\n\r\nd\r\n", "Subject: 5\r\n\r\ne\r\n", "Subject: 6\r\n\r\nf\r\n"}));
  a = spawn(out_a);
  b = spawn(out_b);
  auto ra = finish(a, out_a), rb = finish(b, out_b);
  for (auto r : {ra, rb}) EXPECT_TRUE(r.first == 0 || r.first == kRecvFolderBusy) << r.first;
  EXPECT_EQ(std::max(ra.second, 0) + std::max(rb.second, 0), 3);
  EXPECT_EQ(subjects().size(), 6u);
  EXPECT_EQ(message_files().size(), 6u);
  EXPECT_EQ(listed_files(), message_files());
  EXPECT_TRUE(server->uidl().empty());
  EXPECT_NE(get("user/5/mail/1/info").find("count=6\r\n"), std::string::npos);
}

TEST_F(ReceiveProcessTest, ReceiveKilledInTheMiddleOfRetrBlocksNothing) {
  pop3_test::ScriptServer stalling("stopretr");  // RETR 2 sends half and stalls
  ASSERT_GT(stalling.port(), 0);
  put("user/5/mail/account/1/info", account_text(1, stalling.port_text(), "secret", "", "20"));
  const std::string out = base_ + "/k.out";
  pid_t pid = spawn(out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return stalling.commands().find("RETR 2") != std::string::npos; }));
  pause_ms(50);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(message_files().empty());  // what the killed run left

  pop3_test::ScriptServer plain("plain");
  ASSERT_GT(plain.port(), 0);
  MailAccount account;
  account.set_user_id("5");
  ASSERT_EQ(account.load_by_id(1), 0);
  account.set_field("pop3", plain.port_text().c_str());
  MailReceiveSession session;
  ASSERT_EQ(session.receive_and_load("5", 1, 1, -1, "1", &account, true, false), 0);
  EXPECT_TRUE(sleeps_.empty());  // the lock was free at once
  EXPECT_EQ(session.received_count(), 2);
  EXPECT_EQ(message_files().size(), 2u);
  EXPECT_EQ(listed_files(), message_files());
}

// Two old messages of account 2 (no receive of account 1 expires them) and a
// server with two new ones; a page marks the first read and deletes the
// second while the receive runs.
class PageDuringReceiveTest : public ReceiveProcessTest {
 protected:
  static constexpr const char* kOldA = "202401010000000001";
  static constexpr const char* kOldB = "202401010000000002";
  void fresh_inbox(int port) {
    std::filesystem::remove_all(data("user/5/mail/1"));
    std::string account = account_text(1, std::to_string(port), "secret");
    account.replace(account.find("sync=0"), 6, "sync=1");  // keep mode
    put("user/5/mail/account/1/info", account);
    put("user/5/mail/1/UIDL.log", std::string(kOldA) + " old-a 0 0 0 2\n" + kOldB + " old-b 0 0 0 2\n");
    put(std::string("user/5/mail/1/") + kOldA, "Subject: a\n.\n");
    put(std::string("user/5/mail/1/") + kOldB, "Subject: b\n.\n");
    std::filesystem::remove(base_ + "/read");
    std::filesystem::remove(base_ + "/go");
    std::filesystem::remove(base_ + "/page-waits");
  }
  int receive() {
    MailAccount account;
    account.set_user_id("5");
    if (account.load_by_id(1) != 0) return -1;
    MailReceiveSession session;
    return session.receive_and_load("5", 1, 1, -1, "1", &account, true, false);
  }
  // Both changes are there, every listed file exists, none is unlisted.
  void expect_both_kept(int page_rc) {
    EXPECT_EQ(page_rc, 0);
    std::vector<UidlRow> rows = uidl_rows_parse(get("user/5/mail/1/UIDL.log"));
    ASSERT_EQ(rows.size(), 4u) << get("user/5/mail/1/UIDL.log");
    EXPECT_EQ(rows[0].file_name, kOldA);
    EXPECT_EQ(rows[0].seen, 1) << "marked read by the page";
    EXPECT_EQ(rows[1].file_name, kOldB);
    EXPECT_EQ(rows[1].deleted, 1) << "deleted by the page";
    std::vector<std::string> present;
    for (const UidlRow& r : rows) {
      if (r.deleted != 0) continue;
      present.push_back(r.file_name);
      EXPECT_EQ(r.server_desc == "1", r.uid.substr(0, 4) == "uid-") << r.uid;
    }
    std::sort(present.begin(), present.end());
    EXPECT_EQ(message_files(), present) << "no listed file missing, none unlisted";
  }
};

TEST_F(PageDuringReceiveTest, PagePausedBetweenItsReadAndItsWriteKeepsTheReceivedRows) {
  pop3_test::ScriptServer server("plain");
  ASSERT_GT(server.port(), 0);
  fresh_inbox(server.port());
  const std::string out = base_ + "/page.out";
  pid_t page = spawn_page(out, true);
  ASSERT_GT(page, 0);
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(base_ + "/read"); }));
  EXPECT_EQ(receive(), 0);
  pop3_test::spit(base_ + "/go", "");
  expect_both_kept(finish(page, out).first);
}

TEST_F(PageDuringReceiveTest, ReceivePausedAtEachOpenWhileAPageChangesTheList) {
  pop3_test::ScriptServer server("plain");
  ASSERT_GT(server.port(), 0);
  // The receive's opens, counted once without a page.
  fresh_inbox(server.port());
  int opens = 0;
  platform::testing::set_call_hook([&](platform::testing::Op op) {
    if (op == platform::testing::Op::Open) ++opens;
  });
  ASSERT_EQ(receive(), 0);
  platform::testing::set_call_hook(nullptr);
  ASSERT_GT(opens, 3);
  for (int at = 1; at <= opens; ++at) {
    SCOPED_TRACE("page at open " + std::to_string(at));
    fresh_inbox(server.port());
    const std::string out = base_ + "/page.out";
    pid_t page = -1;
    int seen = 0;
    platform::testing::set_call_hook([&](platform::testing::Op op) {
      if (op != platform::testing::Op::Open || ++seen != at) return;
      // The receive stands still here while the page runs, until the page
      // ends or, finding the list held, waits for it.
      page = spawn_page(out, false);
      for (int i = 0; i < 12000 && !std::filesystem::exists(base_ + "/page-waits") &&
                      waitpid(page, nullptr, WNOHANG) == 0;
           ++i) {
        pause_ms(5);
      }
    });
    int rc = receive();
    platform::testing::set_call_hook(nullptr);
    pop3_test::spit(base_ + "/go", "");  // a page that waits for the list goes on
    EXPECT_EQ(rc, 0);
    // The count of opens may differ by one or two between runs (what the
    // store knows of its backups already): past the last one, stop.
    if (page <= 0) break;
    int page_rc = 1;
    if (std::filesystem::exists(out)) page_rc = finish(page, out).first;
    expect_both_kept(page_rc);
  }
}

// A receive made to die at every platform call, and killed at random
// moments, in keep and in delete mode, then a whole receive: each message is
// stored once, every file is listed, and the inbox record's counts are those
// of the list.
class ReceiveCrashTest : public ReceiveProcessTest {
 protected:
  void fresh_inbox(int port, bool delete_mode) {
    std::filesystem::remove_all(data("user/5/mail/1"));
    std::string account = account_text(1, std::to_string(port), "secret");
    if (!delete_mode) account.replace(account.find("sync=0"), 6, "sync=1");
    put("user/5/mail/account/1/info", account);
    if (earlier_.empty()) return;
    put("user/5/mail/1/UIDL.log", earlier_);
    for (const UidlRow& r : uidl_rows_parse(earlier_)) {
      if (r.deleted == 0) put("user/5/mail/1/" + r.file_name, "Subject: " + r.uid + "\n.\n");
    }
  }
  // A list the inbox holds before each run: `rows` read rows of account 2,
  // which no run of account 1 touches, with a deleted row of account 1 in
  // the middle, whose message the server no longer has: the run drops it,
  // and so writes over the rows after it.
  void lay_out_earlier_list(int rows) {
    for (int i = 0; i < rows; ++i) {
      if (i == rows / 2) earlier_ += "199901010000000001 uid-9 0 0 1 1\n";
      const std::string name = "2024010100000000" + std::to_string(10 + i);
      earlier_ += name + " old-" + std::to_string(i) + " 1 0 0 2\n";
      earlier_subjects_.insert("Subject: old-" + std::to_string(i));
    }
  }
  // What a whole run leaves listed: the earlier rows and the two new messages.
  std::set<std::string> all_subjects() const {
    std::set<std::string> out = earlier_subjects_;
    out.insert({"Subject: one", "Subject: two"});
    return out;
  }
  static long field(const std::string& record, const std::string& key) {
    std::size_t at = record.find("\n" + key + "=");
    return at == std::string::npos ? -1 : std::atol(record.c_str() + at + key.size() + 2);
  }
  void expect_whole_after_next_run(const std::string& what) {
    SCOPED_TRACE(what);
    // Its syncs recorded, not waited for: no cut follows it.
    store_test::SimulatedDisk disk;
    MailAccount account;
    account.set_user_id("5");
    ASSERT_EQ(account.load_by_id(1), 0);
    {
      MailReceiveSession session;
      ASSERT_EQ(session.receive_and_load("5", 1, 1, -1, "1", &account, true, false), 0);
    }
    // Each message read once for its subject and size.
    const std::vector<std::string> files = message_files();
    std::set<std::string> subjects_now;
    long sizes = 0;
    for (const std::string& f : files) {
      const std::string text = get("user/5/mail/1/" + f);
      subjects_now.insert(text.substr(0, text.find('\n')));
      sizes += static_cast<long>(text.size());
    }
    EXPECT_EQ(subjects_now, all_subjects());
    EXPECT_EQ(files.size(), 2u + earlier_subjects_.size()) << "no message stored twice";
    EXPECT_EQ(listed_files(), files);
    const std::string info = get("user/5/mail/1/info");
    EXPECT_EQ(field(info, "count"), 2 + static_cast<long>(earlier_subjects_.size())) << info;
    EXPECT_EQ(field(info, "closemail"), 1) << "message two is marked read";
    EXPECT_EQ(field(info, "size"), sizes);
    // The server's count as the next run saw it: none when the dead run's
    // QUIT went through, else both.
    const std::string count = get("user/5/mail/1/MSGCNT.log");
    EXPECT_TRUE(count == "00002,1\n" || count == "00000,1\n") << count;
    for (const char* left : {"UIDL.run", "UIDL.new", "UIDL.tmp", "MSGCNT.tmp", "UIDL.deltmp"}) {
      EXPECT_FALSE(there(std::string("user/5/mail/1/") + left)) << left;
    }
  }
  void SetUp() override {
    ReceiveProcessTest::SetUp();
    // Forked while this process is small: each receive runs in a child of it.
    receives_.emplace(&ReceiveCrashTest::receive_job);
    ASSERT_TRUE(receives_->started());
  }
  void TearDown() override {
    receives_.reset();
    ReceiveProcessTest::TearDown();
  }
  // The requests of receive_in_child: a receive that ends itself at its
  // call n (with `after_last`, after its last call too), one SIGKILLed `us`
  // microseconds in, one that runs whole.
  static std::string dying_at(int n, bool after_last) {
    return "die " + std::to_string(n) + (after_last ? " 1" : " 0");
  }
  static std::string killed_after(long us) { return "kill " + std::to_string(us); }
  static constexpr const char* kWhole = "whole 0";
  // A receive and recount, armed first as the request says.
  static int receive_job(const std::string& request, std::string&) {
    std::istringstream in(request);
    std::string kind;
    long value = 0;
    int after_last = 0;
    in >> kind >> value >> after_last;
    platform::testing::set_sleep_hook([](int) {});
    MailAccount account;
    if (account.set_user_id("5") != 0 || account.load_by_id(1) != 0) return 2;
    if (kind == "die") store_test::die_at_call(static_cast<int>(value));
    if (kind == "kill") store_test::kill_self_after(value);
    MailReceiveSession session;
    int rc = session.start("5", 1, account, "1");
    if (rc == 0) rc = session.sync(account, -1);
    if (rc >= 0) rc = session.pop3_close();
    if (rc == 0) rc = session.read_uidl_log("5", 1, true, false);
    if (after_last != 0) store_test::end_after_last_call();
    return rc == 0 ? 0 : 1;
  }
  // The receive of a request in a forked child: kDiedAtCall, or 0 / 1 when
  // it ran whole, -1 when killed.
  int receive_in_child(const std::string& request) { return receives_->run(request); }
  // What the next open of the list finds after a death: the list as before
  // the run (empty, or the earlier list byte for byte) or as after it,
  // every message it names there whole.
  void expect_old_or_new(const std::string& what) {
    SCOPED_TRACE(what);
    MailReceiveSession session;
    if (int rc = session.load_uidl("5", 1, false); rc != 0) {
      EXPECT_FALSE(there("user/5/mail/1/UIDL.log")) << "a list there reads with " << rc;
      return;
    }
    if (session.entries().empty()) return;
    if (!earlier_.empty() && get("user/5/mail/1/UIDL.log") == earlier_) return;
    std::set<std::string> listed;
    for (const UidlEntry& e : session.entries()) {
      const std::string text = get("user/5/mail/1/" + e.file_name);
      listed.insert(text.substr(0, text.find('\n')));
    }
    EXPECT_EQ(listed, all_subjects());
  }
  // Dies at call 1, 2, ... until a run goes whole (the count of calls may
  // differ by a few between runs: what the store knows of its backups), and
  // with `after_last` after the last call too: the points it died at.
  int die_at_every_call(bool delete_mode, int port, const std::function<void()>& fill_server, bool after_last = false) {
    int n = 1;
    for (; n < 1000; ++n) {
      fill_server();
      fresh_inbox(port, delete_mode);
      int status = receive_in_child(dying_at(n, after_last));
      expect_old_or_new("died at call " + std::to_string(n));
      expect_whole_after_next_run("died at call " + std::to_string(n));
      if (status != store_test::kDiedAtCall) {
        EXPECT_EQ(status, 0);
        EXPECT_GT(n, 20);
        break;
      }
      if (HasFailure()) break;
    }
    return n - 1;
  }
  void at_every_call(bool delete_mode, int port, const std::function<void()>& fill_server) {
    die_at_every_call(delete_mode, port, fill_server);
    // SIGKILLed at random moments within a whole run's time.
    fill_server();
    fresh_inbox(port, delete_mode);
    timespec t0{}, t1{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    EXPECT_EQ(receive_in_child(kWhole), 0);
    ::clock_gettime(CLOCK_MONOTONIC, &t1);
    const long span_us = (t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000;
    std::mt19937 random(20240203);
    for (int round = 0; round < store_test::kill_rounds(25) && !HasFailure(); ++round) {
      fill_server();
      fresh_inbox(port, delete_mode);
      const long us = static_cast<long>(random() % static_cast<unsigned long>(span_us + 1));
      receive_in_child(killed_after(us));
      expect_whole_after_next_run("killed in round " + std::to_string(round));
    }
  }

  std::optional<store_test::ForkServer> receives_;
  std::string earlier_;  // the list laid out before each run, or none
  std::set<std::string> earlier_subjects_;
};

TEST_F(ReceiveCrashTest, AKeepModeReceiveDyingAtEveryCallOrKilledAtRandomLosesAndDoublesNothing) {
  pop3_test::ScriptServer server("plain");
  ASSERT_GT(server.port(), 0);
  at_every_call(false, server.port(), [] {});
}

TEST_F(ReceiveCrashTest, ADeleteModeReceiveDyingAtEveryCallOrKilledAtRandomLosesAndDoublesNothing) {
  pop3_test::ScriptServer server("deleting");  // a QUIT deletes what DELE marked
  ASSERT_GT(server.port(), 0);
  at_every_call(true, server.port(), [&] { server.refill(); });
}

// The power cut at every call under each drop pattern: what no sync made
// durable is kept, lost or torn, and still the next open finds the inbox
// old or new, and the next run leaves it whole.
TEST_F(ReceiveCrashTest, AReceiveCutOffAtEveryCallIsOldOrNewUnderEveryDropPattern) {
  // The simulator's model each mode's matrix runs under.
  constexpr store_test::CutMatrix kKeepModeCuts = store_test::kStrictCuts;
  constexpr store_test::CutMatrix kDeleteModeCuts = store_test::kStrictCuts;
  for (const bool delete_mode : {false, true}) {
    const store_test::CutMatrix& matrix = delete_mode ? kDeleteModeCuts : kKeepModeCuts;
    pop3_test::ScriptServer server(delete_mode ? "deleting" : "plain");
    ASSERT_GT(server.port(), 0);
    for (unsigned pattern = 0; pattern < matrix.patterns && !HasFailure(); ++pattern) {
      SCOPED_TRACE(std::string(delete_mode ? "delete" : "keep") + " mode, drop pattern " + std::to_string(pattern));
      store_test::PowerCutPattern cut(pattern, matrix.model);
      const int points = die_at_every_call(
          delete_mode, server.port(),
          [&] {
            if (delete_mode) server.refill();
          },
          matrix.after_last_call);
      std::printf("%s mode, drop pattern %u: %d cut points\n", delete_mode ? "delete" : "keep", pattern, points);
    }
  }
}

// The same over a list the inbox holds already: the run saves the old bytes
// from the row it drops on as it writes them, and a cut anywhere gives the
// old list byte for byte or the new one.
TEST_F(ReceiveCrashTest, AReceiveOntoAnEarlierListCutOffAtEveryCallIsOldOrNew) {
  lay_out_earlier_list(40);
  for (const bool delete_mode : {false, true}) {
    pop3_test::ScriptServer server(delete_mode ? "deleting" : "plain");
    ASSERT_GT(server.port(), 0);
    for (unsigned pattern = 0; pattern < store_test::kStrictCuts.patterns && !HasFailure(); ++pattern) {
      SCOPED_TRACE(std::string(delete_mode ? "delete" : "keep") + " mode, drop pattern " + std::to_string(pattern));
      store_test::PowerCutPattern cut(pattern, store_test::kStrictCuts.model);
      const int points = die_at_every_call(
          delete_mode, server.port(),
          [&] {
            if (delete_mode) server.refill();
          },
          store_test::kStrictCuts.after_last_call);
      std::printf("%s mode, drop pattern %u: %d cut points\n", delete_mode ? "delete" : "keep", pattern, points);
    }
  }
}

}  // namespace
}  // namespace tlv
