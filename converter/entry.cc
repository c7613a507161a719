#include "converter/codes.h"
#include "converter/entry.h"

#include <string>

#include "cgi/form_input.h"
#include "cgi/response.h"
#include "converter/conv_messages.h"
#include "converter/dispatch.h"
#include "converter/pages.h"
#include "page/startup.h"
#include "platform/platform.h"
#include "records/catalog.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

bool portal_program_present() { return platform::exists(app_install_path(kPortalProgram)); }

bool is_request_reading_failure(int code) {
  return code == kRequestParseFailed || (code <= kBodyEndedEarly && code >= kShortBody);
}

// Start-up stopped at the request, before the page chrome and the settings
// it reads were in place: without them the error page has neither its style
// nor its charset line.
void prepare_request_error_page() {
  app_apply_startup_preferences("");
  msg_load_catalog("com");
}

// The converter's error page; once anything has been written, nothing follows.
// The body goes first: a server still writing it drops an early answer.
void show_error(int code, FormInput& form) {
  cgi_drain_request_body();
  if (http_headers_sent()) return;
  ConverterPage page;
  page.display_message(form, code);
}

}  // namespace

int conv_main(int argc, const char* const* argv) {
  FormInput form;
  std::string user_id;
  std::string command;
  int code = app_bootstrap_request(argc, argv, user_id, command, form);
  if (code == kMissing) {
    if (!portal_program_present()) code = kConvWrongInstallation;
  } else if (code > 0) {
    app_shutdown_request(form);
    return 0;
  } else if (code == 0) {
    if (!portal_program_present()) {
      code = kConvWrongInstallation;
    } else if (msg_load_catalog("com") != 0) {
      code = kConvLocalFileFailed;
    } else {
      code = conv_dispatch(command, form);
      if (code >= 0) {
        app_shutdown_request(form);
        return 0;
      }
    }
  }
  if (is_request_reading_failure(code)) prepare_request_error_page();
  show_error(code, form);
  app_shutdown_request(form);
  return -1;
}

}  // namespace tlv
