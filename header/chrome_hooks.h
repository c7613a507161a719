// Fills the page chrome filter's header band and indicator bar hooks (the
// tag hooks stay the widgets' own). A program calls it once at start-up.
#pragma once

namespace tlv {

void header_install_chrome_hooks();

}  // namespace tlv
