// A second process receiving mail for a user, for the locking tests:
//   mail_receive_helper BASE USER ACCOUNT [LOCKED GO]
// receives into the user's inbox with the account, and with LOCKED and GO
// creates LOCKED once it holds the inbox and waits for GO before receiving.
// Prints the result code and the number of messages received.
//   mail_receive_helper BASE USER page READY GO
// is a mail page instead: it reads the inbox list, marks the message of the
// first row read and deletes that of the second, and writes the list; with
// READY other than "-" it creates READY after reading and waits for GO
// before writing. Prints the result code. The first time it waits for a
// held file it creates BASE/page-waits, and then waits for GO.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mail/mail_account.h"
#include "mail/mail_receive_session.h"
#include "platform/platform.h"
#include "store/install_paths.h"

namespace {

void pause_ms(int ms) {
  struct timespec ts = {0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

std::string g_waits_marker;
std::string g_go;

// Until `path` is there (a few minutes at most, so that a page a failed test
// left behind ends on its own).
void wait_for_file(const std::string& path) {
  for (int i = 0; i < 40000 && !platform::exists(path); ++i) pause_ms(5);
}

}  // namespace

int page(const std::string& user, const std::string& ready, const std::string& go) {
  // A list a receive holds is waited for until the test says the receive is
  // over (go), however long a busy machine makes it take. The marker tells a
  // test that stands a receive still that the page now waits for it.
  g_go = go;
  platform::testing::set_sleep_hook([](int) {
    // Tried again at the next wait when it cannot be written.
    if (!platform::exists(g_waits_marker)) (void)platform::write_file(g_waits_marker, "waits");
    wait_for_file(g_go);
  });
  tlv::MailReceiveSession s;
  int rc = s.load_uidl(user, 1, false);
  if (rc == 0 && s.entries().size() >= 2) {
    s.entries()[0].seen = 1;
    s.entries()[1].deleted = 1;
  }
  if (ready != "-") {
    if (platform::write_file(ready, "read") != platform::Err::None) return 5;
    wait_for_file(go);
  }
  if (rc == 0) rc = s.write_uidl_log();
  std::printf("%d 0\n", rc);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) return 2;
  tlv::app_set_directories(argv[1]);
  // The lock's tries stay short; a busy inbox still answers after all of them.
  platform::testing::set_sleep_hook([](int) { pause_ms(20); });
  const std::string user = argv[2];
  g_waits_marker = std::string(argv[1]) + "/page-waits";
  if (argc == 6 && std::string(argv[3]) == "page") return page(user, argv[4], argv[5]);
  tlv::MailAccount account;
  if (account.set_user_id(user.c_str()) != 0 || account.load_by_id(std::atoi(argv[3])) != 0) return 3;
  tlv::MailReceiveSession session;
  int rc = session.start(user, 1, account, argv[3]);
  if (rc == 0 && argc == 6) {
    if (platform::write_file(argv[4], "locked") != platform::Err::None) return 5;
    while (!platform::exists(argv[5])) pause_ms(5);
  }
  if (rc == 0) rc = session.sync(account, -1);
  if (rc >= 0) {
    session.pop3_close();
    rc = session.read_uidl_log(user, 1, true, false);
  }
  std::printf("%d %d\n", rc, session.received_count());
  return 0;
}
