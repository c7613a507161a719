// Second process for the session tests.
//   session_helper <installation directory>
// waits until its standard input ends (the test releases every helper at
// once), creates a session, saves it with its own process id as the user id
// and prints the cookie value. Exit 0, or 1 with the failing code printed.
#include <string>

#include "platform/platform.h"
#include "records/session.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char c;
  while (platform::stdin_read(&c, 1) > 0) {
  }
  tlv::app_set_directories(argv[1]);
  tlv::SessionRecord session;
  int rc = session.create();
  if (rc == 0) rc = session.user_id().set_int(platform::process_id());
  if (rc == 0) rc = session.save();
  const std::string out = rc == 0 ? std::string(session.session_key().c_str()) + "\n"
                                  : "failed " + std::to_string(rc) + "\n";
  platform::stdout_write(out);
  return rc == 0 ? 0 : 1;
}
