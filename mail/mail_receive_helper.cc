// A second process receiving mail for a user, for the locking tests:
//   mail_receive_helper BASE USER ACCOUNT [LOCKED GO]
// receives into the user's inbox with the account, and with LOCKED and GO
// creates LOCKED once it holds the inbox and waits for GO before receiving.
// Prints the result code and the number of messages received.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) return 2;
  tlv::app_set_directories(argv[1]);
  // The lock's tries stay short; a busy inbox still answers after all of them.
  platform::testing::set_sleep_hook([](int) { pause_ms(20); });
  const std::string user = argv[2];
  tlv::MailAccount account;
  if (account.set_user_id(user.c_str()) != 0 || account.load_by_id(std::atoi(argv[3])) != 0) return 3;
  tlv::MailReceiveSession session;
  int rc = session.start(user, 1, account, argv[3]);
  if (rc == 0 && argc == 6) {
    platform::write_file(argv[4], "locked");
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
