/*
 * Hands four functions to the line filter in one positional list, so their order must match what
 * it expects.
 */
#include "header/chrome_hooks.h"

#include "header/header_band.h"
#include "header/indicator_bar.h"
#include "page/line_filter.h"
#include "page/widgets.h"

namespace tlv {

void header_install_chrome_hooks() {
  chrome_filter_set_hooks(
      {chrome_print_header_band, chrome_print_indicator_bar, html_print_tag_window_script, app_has_pending_tags});
}

}  // namespace tlv
