// Fuzzes the multipart/form-data parser; every upload it creates must be gone
// after release, and a failed parse must leave none.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cgi/form_input.h"
#include "platform/platform.h"
#include "store/fuzz_scratch.h"

namespace {

std::string upload_dir() {
  static std::string dir = tlv::fuzz::scratch_dir("tlvmpfuzz") + "/";
  return dir;
}

std::size_t entries() {
  std::vector<platform::DirEntry> list;
  platform::list_dir(upload_dir(), list);
  return list.size();
}

}  // namespace

// The first byte chooses how the request states its body: bits 0-1 the
// CONTENT_LENGTH (exact, one short, one over, half), bit 2 the browser (MSIE
// on a Mac, else Mozilla on a Mac), bit 3 small limits; the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t length = body.size();
  switch (mode & 3) {
    case 1: length = length > 0 ? length - 1 : 0; break;
    case 2: length += 1; break;
    case 3: length /= 2; break;
    default: break;
  }
  platform::testing::set_env({{{"REQUEST_METHOD", "POST"},
                               {"CONTENT_TYPE", "multipart/form-data; boundary=x"},
                               {"CONTENT_LENGTH", std::to_string(length)},
                               {"HTTP_USER_AGENT", mode & 4 ? "Mozilla/4.0 (compatible; MSIE 5.2; Mac_PowerPC)"
                                                            : "Mozilla/5.0 (Macintosh) Gecko"}}});
  tlv::cgi_reset_request_limits();
  if (mode & 8) {
    tlv::cgi_request_limits().plain_field = 16;
    tlv::cgi_request_limits().upload_body = 512;
  }
  platform::testing::set_stdin(body);
  tlv::FormInput form;
  int rc = tlv::cgi_parse_request(form, upload_dir());
  if (rc < 0 && (form.count() != 0 || entries() != 0)) std::abort();
  if (rc >= 0) {
    if (length == 0 || static_cast<long long>(length) > tlv::cgi_request_limits().upload_body) std::abort();
    if (rc != form.count() || form.file_names.size() != form.names.size() ||
        form.content_types.size() != form.names.size() || form.values.size() != form.names.size())
      std::abort();
    if (entries() != form.uploads.size()) std::abort();
    for (std::size_t i = 0; i < form.values.size(); ++i)
      if (form.file_names[i].empty() && form.values[i].size() > tlv::cgi_request_limits().plain_field) std::abort();
  }
  // Never a byte past the stated length.
  char rest[1];
  const long left = platform::stdin_read(rest, sizeof rest);
  if (length < body.size() && left != 1) std::abort();
  tlv::cgi_free_request(form);
  if (entries() != 0) std::abort();
  return 0;
}
