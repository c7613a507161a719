// Fuzzes the URL-encoded request parser: a GET query or a POST body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cgi/form_input.h"
#include "platform/platform.h"

// The first byte: bit 0 a POST (else a GET), bit 1 a CONTENT_LENGTH one
// over the body, bit 2 one short, bit 3 a small body limit; the rest is the
// query or the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool post = mode & 1;
  std::size_t length = input.size();
  if (mode & 2) length += 1;
  if ((mode & 4) && length > 0) length -= 1;
  tlv::cgi_reset_request_limits();
  if (mode & 8) tlv::cgi_request_limits().encoded_body = 16;
  if (post) {
    platform::testing::set_env({{{"REQUEST_METHOD", "POST"},
                                 {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                 {"CONTENT_LENGTH", std::to_string(length)}}});
    platform::testing::set_stdin(input);
  } else {
    platform::testing::set_env({{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", input}}});
  }
  tlv::FormInput form;
  int rc = tlv::cgi_parse_request(form, "/nonexistent/");
  if (rc >= 0 && rc != form.count()) std::abort();
  if (post && length > static_cast<std::size_t>(tlv::cgi_request_limits().encoded_body) &&
      rc != tlv::kRequestTooLarge)
    std::abort();
  if (post && rc >= 0 && length > input.size()) std::abort();  // a short body is an error
  if (form.names.size() != form.values.size() || form.has_file_info() || !form.uploads.empty()) std::abort();
  for (const std::string& n : form.names)
    if (n.find('\0') != std::string::npos) std::abort();
  for (const std::string& v : form.values) {
    if (v.find('\0') != std::string::npos) std::abort();
    if (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) std::abort();
  }
  // Never a byte past the stated length.
  if (post && length < input.size()) {
    char rest[1];
    if (platform::stdin_read(rest, sizeof rest) != 1) std::abort();
  }
  tlv::cgi_free_request(form);
  return 0;
}
