// Whatever a POP3 server answers, the client and a receive run into a user's
// inbox stay within their buffers (the sanitizers judge), and the list a run
// leaves is read back as the mail pages read it. The server
// is a scripted peer of the socket layer: the input after its first byte is
// every byte the server sends, then the connection ends. The first byte
// picks the run: bit 0 a receive session into user 5's inbox (else the
// client's own run into a bare folder), bit 1 APOP, bit 2 deletion on the
// server, bit 3 the protocol log of the client's run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/mail_account.h"
#include "mail/mail_receive_session.h"
#include "mail/mailbox_sync.h"
#include "mail/pop3_client.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "store/file_util.h"
#include "store/fuzz_scratch.h"
#include "store/install_paths.h"

namespace {

std::string g_base;

std::string user_dir() { return g_base + "/data/user/5"; }
std::string bare_folder() { return g_base + "/folder"; }

// Every run starts from empty folders and the client's state as the tests
// reset it: nothing a run leaves steers the next.
void fresh_state() {
  tlv::pop3_reset();
  tlv::mail_reset_file_names();
  platform::testing::reset_all();
  platform::testing::set_sleep_hook([](int) {});
  platform::testing::set_sleep_ms_hook([](int) {});
  // The run before's folders; one that stays only makes this run's start
  // less clean, which its own checks do not depend on.
  (void)tlv::file_remove_tree(user_dir());
  (void)tlv::file_remove_tree(bare_folder());
  // file_make_dirs makes the directories of a file's path.
  if (tlv::file_make_dirs(user_dir() + "/mail/1/UIDL.log") != 0 || tlv::file_make_dirs(bare_folder() + "/UIDL.log") != 0) {
    std::abort();
  }
}

void client_run(bool apop, bool remove, bool log) {
  const std::string folder = bare_folder();
  if (tlv::pop3_init("7", "127.0.0.1", "110", "tuser", "secret", folder, folder, log ? 1 : 0, 1, apop ? 1 : 0) !=
      0) {
    tlv::pop3_shut();
    return;
  }
  int count = 0;
  tlv::pop3_msg_count_detail(count);
  int fresh = 0, unseen = 0;
  tlv::pop3_sync(remove ? 1 : 0, fresh, unseen, -1);
  tlv::pop3_shut();
}

void session_run(bool apop, bool remove) {
  tlv::MailAccount account;
  account.set_user_id("5");
  account.set_field("pop3server", "127.0.0.1");
  account.set_field("pop3", "110");
  account.set_field("userid", "tuser");
  account.set_field("_word", "secret");
  account.set_field("timeout", "1");
  account.set_field("apop", apop ? "1" : "2");
  account.set_field("sync", remove ? "0" : "1");
  tlv::MailReceiveSession session;
  session.receive_and_load("5", 1, 1, -1, "1", &account, true, false);
  session.pop3_close();
  // The list the run left is read back as the mail pages read it.
  tlv::MailReceiveSession reader;
  reader.load_uidl("5", 1, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_base = tlv::fuzz::scratch_dir("tlvpop3fuzz");
  tlv::app_set_directories(g_base);
  // A reply that never comes is no finding here: the peer always ends.
  tlv::pop3_testing_set_second_ms(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The scripted peer holds its replies in the socket pair's buffer.
  if (size == 0 || size > 64 * 1024) return -1;
  fresh_state();
  const std::uint8_t mode = data[0];
  platform::testing::set_scripted_peer(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  if ((mode & 1) != 0) {
    session_run((mode & 2) != 0, (mode & 4) != 0);
  } else {
    client_run((mode & 2) != 0, (mode & 4) != 0, (mode & 8) != 0);
  }
  tlv::pop3_reset();
  platform::testing::reset_all();
  return 0;
}
