// Test helper for the standard streams.
//   platform_stdout_helper text TEXT   writes TEXT through stdout_write
//   platform_stdout_helper echo        copies standard input to standard output
//   platform_stdout_helper flood       writes until a write fails: exit 3 then
//                                      (a closed reader must not kill the process)
//   platform_stdout_helper collect N   collects N bytes of 16-byte lines, flushes,
//                                      then adds "writes W\n" (W: the writes the
//                                      lines took), left for the exit to write
#include <cstdlib>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "text" && argc == 3) {
    return platform::stdout_write(argv[2]) == platform::Err::None ? 0 : 1;
  }
  if (cmd == "echo") {
    char buf[4096];
    long n;
    while ((n = platform::stdin_read(buf, sizeof buf)) > 0) {
      if (platform::stdout_write(std::string_view(buf, static_cast<std::size_t>(n))) != platform::Err::None) return 1;
    }
    return n == 0 ? 0 : 1;
  }
  if (cmd == "flood") {
    std::string block(4096, 'x');
    for (int i = 0; i < 100000; ++i) {
      if (platform::stdout_write(block) != platform::Err::None) return 3;
    }
    return 0;
  }
  if (cmd == "collect" && argc == 3) {
    platform::stdout_collect();
    std::string line(15, 'x');
    line += '\n';
    for (long n = std::atol(argv[2]); n > 0; n -= 16) {
      if (platform::stdout_write(line) != platform::Err::None) return 1;
    }
    if (platform::stdout_flush() != platform::Err::None) return 1;
    int writes = platform::testing::calls(platform::testing::Op::Output);
    return platform::stdout_write("writes " + std::to_string(writes) + "\n") == platform::Err::None ? 0 : 1;
  }
  return 2;
}
