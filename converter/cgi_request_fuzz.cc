// A whole request through the program's entry, as a web server hands it
// over: whatever the variables, cookies and body hold, the program answers
// with one response or its error page and leaves no backup behind. The input
// is lines NAME=value (the CGI variables; CONTENT_LENGTH defaults to the
// body's length), an empty line, then the body. Each run works on a fresh
// copy of the sample installation's data, so no run sees another's changes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cgi/response.h"
#include "cgi/template.h"
#include "converter/entry.h"
#include "page/startup.h"
#include "platform/platform.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/group_cache.h"
#include "store/file_util.h"
#include "store/fuzz_scratch.h"
#include "store/install_paths.h"
#include "store/trace_log.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Sat 2024-03-02 10:00 UTC: pages that show the date show the same one.
constexpr std::time_t kClock = 1709373600;

std::string g_base;

void require(bool ok, const char* step) {
  if (ok) return;
  std::fprintf(stderr, "cgi_request_fuzz: %s failed\n", step);
  std::abort();
}

std::string site(std::string_view rel) { return g_base + "/site/" + std::string(rel); }

// The templates, catalogs and the portal stand-in are only read; the data
// and attachment directories are laid anew for every run.
void lay_out_installation() {
  const std::string from = TLV_INSTALLATION_DIR;
  for (const char* dir : {"page", "local.jp"}) {
    require(tlv::file_copy_tree(from + "/" + dir, site(dir)) == 0, "copying the templates");
  }
  require(tlv::file_copy(from + "/tlvn.exe", site("tlvn.exe"), true) == 1, "copying the portal stand-in");
  require(tlv::file_copy_tree(from + "/data", g_base + "/data.orig") == 0, "copying the data");
}

void fresh_data() {
  require(tlv::file_remove_tree(site("data")) == 0 && tlv::file_remove_tree(site("file")) == 0, "clearing the data");
  require(tlv::file_copy_tree(g_base + "/data.orig", site("data")) == 0, "restoring the data");
  // The copy makes no empty directories: the backups' and the attachments'.
  require(tlv::file_make_dirs(site("data/tmp/x")) == 0 && tlv::file_make_dirs(site("file/x")) == 0,
          "making the empty directories");
}

// Every process-wide state a request leaves, as the page tests reset it.
void reset_process_state() {
  tlv::app_unload_config();
  tlv::group_cache_clear();
  tlv::message_catalog_reset();
  tlv::app_reset_startup_state();
  platform::testing::reset_all();
  tlv::http_reset_headers();
  tlv::tpl_reset_state();
  tlv::trace_log_reset();
  tlv::app_reset_directories();
}

// Files left in the backup directory: a store that did not clean up.
bool backups_left() {
  std::vector<platform::DirEntry> entries;
  return platform::list_dir(site("data/tmp"), entries) != platform::Err::None || !entries.empty();
}

struct Request {
  Env env;
  std::string body;
};

// A variable's value ends at a NUL: an environment holds no more of it.
Request parse_input(std::string_view in) {
  Request r;
  bool has_length = false;
  while (!in.empty()) {
    const std::size_t eol = in.find('\n');
    std::string_view line = in.substr(0, eol);
    in = eol == std::string_view::npos ? std::string_view() : in.substr(eol + 1);
    if (line.empty()) break;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view value = line.substr(eq + 1);
    value = value.substr(0, value.find('\0'));
    std::string name(line.substr(0, eq));
    if (name.find('\0') != std::string::npos || name == "SCRIPT_FILENAME") continue;
    has_length = has_length || name == "CONTENT_LENGTH";
    r.env.emplace_back(std::move(name), std::string(value));
  }
  r.body.assign(in);
  if (!has_length) r.env.emplace_back("CONTENT_LENGTH", std::to_string(r.body.size()));
  r.env.emplace_back("SCRIPT_FILENAME", site("tlvconvv42.exe"));
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_base = tlv::fuzz::scratch_dir("tlvcgifuzz");
  lay_out_installation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Request request = parse_input(std::string_view(reinterpret_cast<const char*>(data), size));
  fresh_data();
  reset_process_state();
  std::string out;
  platform::testing::set_clock(kClock);
  platform::testing::set_sleep_hook([](int) {});
  platform::testing::set_sleep_ms_hook([](int) {});
  platform::testing::capture_stdout(&out);
  platform::testing::set_env(std::move(request.env));
  platform::testing::set_stdin(std::move(request.body));
  const std::string program = site("tlvconvv42.exe");
  const char* argv[] = {program.c_str(), nullptr};
  tlv::conv_main(1, argv);
  platform::stdout_flush();
  reset_process_state();
  // One response, whatever the request: headers end before any body.
  require(out.find("\r\n\r\n") != std::string::npos, "the response's headers");
  require(!backups_left(), "no backup left behind");
  return 0;
}
