// tlvconvv42.exe: the data converter's CGI program. A request that ends on
// the error page leaves with the status -1 (255). The converter's own pages
// keep the chrome off; the header hooks serve any page that turns it on.
#include "converter/entry.h"
#include "header/chrome_hooks.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  tlv::header_install_chrome_hooks();
  // The response leaves in one write when it fits a block.
  platform::stdout_collect();
  int rc = tlv::conv_main(argc, argv);
  platform::stdout_flush();
  return rc;
}
