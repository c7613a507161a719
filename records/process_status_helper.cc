// A second process for the process status tests:
//   process_status_helper <base directory> hold|read
// holds the status file for update as a job does, or only reads it, then
// says "ready" and keeps the file until its standard input ends. A failed
// open ends it with status 1 before it says so.
#include <string>

#include "platform/platform.h"
#include "records/process_status_test_support.h"
#include "store/data_store.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  tlv::app_set_directories(argv[1]);
  std::string mode = argv[2];
  tlv::process_status_test::StatusFile status;
  tlv::DataStore store;
  int rc = 0;
  if (mode == "hold") {
    rc = status.open_for_update(store);
  } else if (mode == "read") {
    rc = store.open_read(status);
  } else {
    return 2;
  }
  if (rc != 0) return 1;
  platform::stdout_write("ready\n");
  char c;
  while (platform::stdin_read(&c, 1) > 0) {
  }
  return 0;
}
