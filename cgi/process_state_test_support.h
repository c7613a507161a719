// The cgi layer's process-wide state for reset_process_state (platform/process_state.h);
// a test of this folder includes this header, which brings the layers below.
#pragma once

#include "platform/process_state.h"
#include "cgi/escape.h"
#include "cgi/form_input.h"
#include "cgi/response.h"
#include "cgi/template.h"
#include "records/process_state_test_support.h"

namespace tlv::process_state_test {

inline const bool kCgiStateResets = platform::testing::add_state_reset([] {
  http_reset_headers();
  tpl_reset_state();
  html_set_mail_link(true, "");
  html_set_javascript_check(nullptr);
  cgi_reset_request_limits();
});

}  // namespace tlv::process_state_test
