// Second process for the converter's crash tests: one conversion run over
// the installation <base>, as the convert page starts it.
//   conversion_run_helper <base>              runs to the end
//   conversion_run_helper <base> <n> die      SIGKILLs itself at platform call n;
//                                             with TLV_POWER_CUT=<pattern> set, cuts
//                                             the power there instead and exits 3
//                                             (n one past the run's last call: after
//                                             the run, before the process ends)
//   conversion_run_helper <base> <n> tell     says "ready" at call n and goes on,
//                                             so that a kill from outside lands anywhere after it
//   conversion_run_helper serve               makes each run a child of this process
//                                             (main_or_serve, fork_server_test_support.h)
// Prints "calls <count> rc <code> ops <kinds>" when the run ends, the kinds
// of its calls one letter each ('a' + the Op); exits 0 when it recorded its
// outcome.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converter/conversions.h"
#include "platform/platform.h"
#include "store/crash_point_test_support.h"
#include "store/fork_server_test_support.h"
#include "store/install_paths.h"

namespace {

// One run of the program: its arguments as above.
int run(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  tlv::app_set_directories(argv[1]);
  const long at = argc == 4 ? std::atol(argv[2]) : 0;
  const bool die = argc == 4 && std::strcmp(argv[3], "die") == 0;
  long count = 0;
  std::string kinds;
  const tlv::store_test::AskedCut cut = tlv::store_test::asked_cut();
  if (die && cut.pattern >= 0) platform::testing::start_power_log();
  // The hook runs inside platform calls: it writes through the raw descriptor.
  platform::testing::set_call_hook([&](platform::testing::Op op) {
    if (at == 0) kinds += static_cast<char>('a' + static_cast<int>(op));
    if (++count != at) return;
    if (die && cut.pattern >= 0) {
      tlv::store_test::cut_as_asked(cut);
      ::_exit(tlv::store_test::kDiedAtCall);
    }
    if (die) ::raise(SIGKILL);
    (void)!::write(1, "ready\n", 6);
  });
  tlv::Converter converter;
  int rc = converter.run_conversions();
  platform::testing::set_call_hook(nullptr);
  if (die && cut.pattern >= 0 && at == count + 1) {
    tlv::store_test::cut_as_asked(cut);
    ::_exit(tlv::store_test::kDiedAtCall);
  }
  std::string line = "calls " + std::to_string(count) + " rc " + std::to_string(rc) + " ops " + kinds + "\n";
  (void)!::write(1, line.data(), line.size());
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return tlv::store_test::main_or_serve(argc, argv, run); }
