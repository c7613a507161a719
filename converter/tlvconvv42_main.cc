// tlvconvv42.exe: the data converter's CGI program. A request that ends on
// the error page leaves with the status -1 (255).
#include "converter/entry.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::keep_freed_memory();
  // The response leaves in one write when it fits a block.
  platform::stdout_collect();
  int rc = tlv::conv_main(argc, argv);
  platform::stdout_flush();
  return rc;
}
