// Fuzzes the URL-encoded request parser: a GET query or a POST body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cgi/form_input.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool post = data[0] & 1;
  if (post) {
    platform::testing::set_env({{{"REQUEST_METHOD", "POST"},
                                 {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                 {"CONTENT_LENGTH", std::to_string(input.size() + (data[0] & 2 ? 1 : 0))}}});
    platform::testing::set_stdin(input);
  } else {
    platform::testing::set_env({{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", input}}});
  }
  tlv::FormInput form;
  int rc = tlv::cgi_parse_request(form, "/nonexistent/");
  if (rc >= 0 && rc != form.count()) std::abort();
  if (form.names.size() != form.values.size() || form.has_file_info() || !form.uploads.empty()) std::abort();
  for (const std::string& n : form.names)
    if (n.find('\0') != std::string::npos) std::abort();
  for (const std::string& v : form.values) {
    if (v.find('\0') != std::string::npos) std::abort();
    if (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) std::abort();
  }
  tlv::cgi_free_request(form);
  return 0;
}
