// One conversion run over the installation given as the argument, as the
// convert page starts it. Prints the files the run opened (an open, a whole
// file read or write: one each; a copy: two) and exits 0 when the run
// recorded its outcome.
#include <cstdio>

#include "converter/conversions.h"
#include "platform/platform.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: convert_bench_run <installation directory>\n");
    return 2;
  }
  tlv::app_set_directories(argv[1]);
  platform::testing::reset_faults();
  tlv::Converter converter;
  int rc = converter.run_conversions();
  using platform::testing::Op;
  long opened = platform::testing::calls(Op::Open) + 2L * platform::testing::calls(Op::Copy);
  std::printf("opened %ld\n", opened);
  return rc == 0 ? 0 : 1;
}
