// A receive that ends itself at a chosen platform call, for the crash tests:
//   mail_crash_helper BASE USER ACCOUNT N
// receives into the user's inbox with the account and recounts the inbox,
// ending the process right before its Nth platform call (0: runs whole and
// says how many calls it made).
#include <cstdlib>
#include <string>

#include "mail/mail_account.h"
#include "mail/mail_receive_session.h"
#include "platform/platform.h"
#include "store/crash_point_test_support.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  tlv::app_set_directories(argv[1]);
  platform::testing::set_sleep_hook([](int) {});
  const std::string user = argv[2];
  tlv::MailAccount account;
  if (account.set_user_id(user.c_str()) != 0 || account.load_by_id(std::atoi(argv[3])) != 0) return 2;
  return tlv::store_test::run_dying_at(std::atoi(argv[4]), [&] {
    tlv::MailReceiveSession session;
    int rc = session.start(user, 1, account, argv[3]);
    if (rc == 0) rc = session.sync(account, -1);
    if (rc >= 0) rc = session.pop3_close();
    if (rc == 0) rc = session.read_uidl_log(user, 1, true, false);
    return rc;
  });
}
