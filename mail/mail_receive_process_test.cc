// Receives of several processes for one inbox: the lock serialises them, and
// a receive killed in the middle leaves nothing that blocks or confuses the
// next one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "mail/mail_account.h"
#include "mail/mail_receive_session.h"
#include "mail/mail_test_support.h"
#include "mail/pop3_test_support.h"

extern char** environ;

namespace tlv {
namespace {

using mail_test::account_text;
using pop3_test::pause_ms;

class ReceiveProcessTest : public mail_test::MailTest {
 protected:
  // Starts the helper; its standard output goes to `out`.
  pid_t spawn(const std::string& out, bool hold = false) {
    std::string prog = std::string(TLV_BIN_DIR) + "/mail_receive_helper";
    std::vector<std::string> args = {prog, base_, "5", "1"};
    if (hold) {
      args.push_back(base_ + "/locked");
      args.push_back(base_ + "/go");
    }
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
  static bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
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
  double t0 = pop3_test::seconds_now();
  ASSERT_EQ(session.receive_and_load("5", 1, 1, -1, "1", &account, true, false), 0);
  EXPECT_LT(pop3_test::seconds_now() - t0, 1.0);
  EXPECT_TRUE(sleeps_.empty());  // the lock was free at once
  EXPECT_EQ(session.received_count(), 2);
  EXPECT_EQ(message_files().size(), 2u);
  EXPECT_EQ(listed_files(), message_files());
}

}  // namespace
}  // namespace tlv
