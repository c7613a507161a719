#include "converter/dispatch.h"

#include "cgi/form_input.h"
#include "cgi/response.h"
#include "converter/pages.h"

namespace tlv {

namespace {

template <class P>
int show_page(FormInput& form) {
  P page;
  return page.display(form);
}

// After a submit: on to its return address, unless the page has written
// the response itself; a response is never left empty.
int continue_after_submit(int result, FormInput& form, const std::string& extra_query) {
  if (http_headers_sent()) return result;
  if (result != 0 && result != 1) return result;
  int rc = http_redirect_to_field(form, result == 0 ? "lc" : "lcs", extra_query);
  if (http_headers_sent()) return rc;
  return show_page<ConvertIndexPage>(form);
}

// The page is gone before the redirect is written.
template <class P>
int submit_page(FormInput& form) {
  std::string extra_query;
  int rc;
  {
    P page;
    rc = page.process(form, extra_query);
  }
  return continue_after_submit(rc, form, extra_query);
}

}  // namespace

int conv_dispatch(const std::string& command, FormInput& form) {
  if (command == "convv42cmdindex") return submit_page<ConvertIndexPage>(form);
  if (command == "convv42convert") return show_page<ConvertPage>(form);
  if (command == "convv42cmdconvert") return submit_page<ConvertPage>(form);
  if (command == "convv42finish") return show_page<ConvertFinishPage>(form);
  if (command == "convv42cmdfinish") return submit_page<ConvertFinishPage>(form);
  if (command == "convv42result") return show_page<ConvertResultPage>(form);
  if (command == "convv42cmdresult") return submit_page<ConvertResultPage>(form);
  return show_page<ConvertIndexPage>(form);
}

}  // namespace tlv
