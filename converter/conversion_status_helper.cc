// Second process for the converter tests: holds "cvv41status" as a running
// conversion does, says "ready" (or "failed <code>"), and lets go when its
// standard input ends.
//   conversion_status_helper <base>
#include <string>

#include "converter/conversion_status.h"
#include "platform/platform.h"
#include "store/data_store.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tlv::app_set_directories(argv[1]);
  tlv::DataStore store;
  tlv::ConversionStatus status;
  if (int rc = status.open_for_update(store); rc != 0) {
    platform::stdout_write("failed " + std::to_string(rc) + "\n");
    return 1;
  }
  platform::stdout_write("ready\n");
  char c;
  while (platform::stdin_read(&c, 1) > 0) {
  }
  return 0;
}
