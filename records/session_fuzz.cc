// The "User" cookie comes straight from the browser: whatever it holds,
// opening the session it names must neither read past a text nor reach a
// file outside the session tree. An input whose first byte is odd is taken
// as a plain key and scrambled first, so that the key checks and the load
// see well-formed cookies too.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "records/password_scrambler.h"
#include "records/session.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/url_coding.h"

namespace {

std::string g_base;

void remove_installation() {
  // At exit: a copy that stays is only scratch left in the temporary directory.
  if (!g_base.empty()) (void)tlv::file_remove_tree(g_base);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tlvsessionfuzzXXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  g_base = pattern;
  std::atexit(remove_installation);
  tlv::app_set_directories(g_base);
  // A saved session for the seeds' key 20240101370000001234.
  tlv::SessionRecord session;
  if (session.set_created("20240101093700") != 0 || session.set_id(1234) != 0 ||
      session.user_id().set_int(7) != 0) {
    std::abort();
  }
  std::filesystem::create_directories(g_base + "/data/user/session/20240101/37");
  if (session.save() != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string cookie(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1) != 0) {
    tlv::PasswordScrambler scrambler(cookie.substr(1));
    cookie = tlv::cgi_url_encode(scrambler.scrambled()).value_or("");
  }
  tlv::SessionRecord session;
  session.open_by_key(cookie.c_str());
  return 0;
}
