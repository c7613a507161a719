// Second process for the file utility tests.
//   file_util_helper open-exclusive <path>
// waits until its standard input ends (the test releases every helper at
// once), opens <path> for update with one try, writes its process id into it
// and exits 0, or 1 when the open failed.
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "store/file_util.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "open-exclusive") return 2;
  char c;
  while (platform::stdin_read(&c, 1) > 0) {
  }
  platform::File file;
  if (tlv::file_open_exclusive_retry(argv[2], {.tries = 1, .wait_seconds = 0}, file) != 0) return 1;
  std::string pid = std::to_string(platform::process_id());
  return tlv::file_write_all(file, pid.data(), pid.size()) == 0 ? 0 : 1;
}
