// Test helper: opens a file in another process.
//   platform_holder_helper hold PATH MODE   opens PATH (R, Rw, U or Us), prints
//       "ready" (or "error <name>"), and keeps the file until standard input
//       ends or the process is killed.
//   platform_holder_helper try PATH MODE    opens and closes PATH, prints the result.
//   platform_holder_helper doomed PATH KEPT  has both removed on termination,
//       then forgets KEPT, prints "ready" and waits as hold does.
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

bool parse_share(const std::string& s, platform::Share& out) {
  if (s == "R") out = platform::Share::R;
  else if (s == "Rw") out = platform::Share::Rw;
  else if (s == "U") out = platform::Share::U;
  else if (s == "Us") out = platform::Share::Us;
  else return false;
  return true;
}

void say(const std::string& line) {
  std::string text = line + "\n";
  ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)n;
}

}  // namespace

void wait_for_end_of_input() {
  char buf[256];
  while (platform::stdin_read(buf, sizeof buf) > 0) {
  }
}

int doomed(const char* path, const char* kept) {
  if (platform::remove_on_termination(path) != platform::Err::None ||
      platform::remove_on_termination(kept) != platform::Err::None)
    return 1;
  platform::forget_on_termination(kept);
  say("ready");
  wait_for_end_of_input();
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "doomed") == 0) return doomed(argv[2], argv[3]);
  platform::Share share;
  if (argc != 4 || !parse_share(argv[3], share)) {
    say("usage: platform_holder_helper hold|try PATH R|Rw|U|Us");
    return 2;
  }
  std::string cmd = argv[1];
  platform::File f;
  platform::Err e = platform::open_file(argv[2], share, platform::Disposition::OpenExisting, f);
  if (cmd == "try") {
    say(platform::err_name(e));
    return 0;
  }
  if (cmd != "hold") return 2;
  if (e != platform::Err::None) {
    say(std::string("error ") + platform::err_name(e));
    return 1;
  }
  say("ready");
  wait_for_end_of_input();
  return 0;
}
