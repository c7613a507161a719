// Fuzzes the multipart/form-data parser; every upload it creates must be gone
// after release, and a failed parse must leave none.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cgi/form_input.h"
#include "platform/platform.h"

namespace {

std::string upload_dir() {
  static std::string dir = [] {
    std::string pattern = "/tmp/tlvmpfuzzXXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern + "/";
  }();
  return dir;
}

std::size_t entries() {
  std::vector<platform::DirEntry> list;
  platform::list_dir(upload_dir(), list);
  return list.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  platform::testing::set_env({{{"REQUEST_METHOD", "POST"},
                               {"CONTENT_TYPE", "multipart/form-data; boundary=x"},
                               {"HTTP_USER_AGENT", size % 3 == 0 ? "Mozilla/4.0 (compatible; MSIE 5.2; Mac_PowerPC)"
                                                                 : "Mozilla/5.0 (Macintosh) Gecko"}}});
  platform::testing::set_stdin(body);
  tlv::FormInput form;
  int rc = tlv::cgi_parse_request(form, upload_dir());
  if (rc < 0 && (form.count() != 0 || entries() != 0)) std::abort();
  if (rc >= 0) {
    if (rc != form.count() || form.file_names.size() != form.names.size() ||
        form.content_types.size() != form.names.size() || form.values.size() != form.names.size())
      std::abort();
    if (entries() != form.uploads.size()) std::abort();
  }
  tlv::cgi_free_request(form);
  if (entries() != 0) std::abort();
  return 0;
}
