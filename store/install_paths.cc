#include "store/install_paths.h"

#include <utility>

#include "platform/platform.h"
#include "store/sjis.h"

namespace tlv {
namespace {

struct PathState {
  InstallDirectories dirs;
  InstallDirectories dirs_copy;
  CurrentUserProvider current_user;
  int temp_counter = 1;
};

PathState& state() {
  static PathState s;
  return s;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  out += '/';
  out += name;
  return out;
}

InstallDirectories directories_from(std::string_view base) {
  InstallDirectories d;
  d.base = std::string(base);
  d.page = join(base, "page");
  d.data = join(base, "data");
  d.file = join(base, "file");
  d.temp = join(d.data, "tmp");
  return d;
}

// A language becomes part of a directory name, and it may come from a cookie.
bool language_is_safe(std::string_view language) {
  for (std::size_t pos = 0; pos < language.size(); ++pos) {
    unsigned char c = static_cast<unsigned char>(language[pos]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    if (sjis_is_lead(c)) ++pos;
  }
  return true;
}

int add_language(InstallDirectories& dirs, std::string_view language) {
  if (language.empty()) return 0;
  if (!language_is_safe(language)) return -1;
  dirs.page += '-';
  dirs.page += language;
  return 0;
}

}  // namespace

std::string app_base_directory(int argc, const char* const* argv) {
  // A script path without a directory part (or an empty one) means the
  // current directory, never the filesystem's root.
  if (std::optional<std::string> script = platform::get_env("SCRIPT_FILENAME")) {
    std::string dir = path_dir_part(*script);
    return dir.empty() ? "." : dir;
  }
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) {
    std::string dir = path_dir_part(argv[0]);
    if (!dir.empty()) return dir;
  }
  return ".";
}

std::string app_init_directories(int argc, const char* const* argv) {
  app_set_directories(app_base_directory(argc, argv));
  return state().dirs.temp;
}

void app_set_directories(std::string_view base) { state().dirs = directories_from(base); }

std::string app_init_directories_copy(int argc, const char* const* argv) {
  return app_set_directories_copy(app_base_directory(argc, argv));
}

std::string app_set_directories_copy(std::string_view base) {
  state().dirs_copy = directories_from(base);
  return std::string(base) + "/";
}

int app_add_language(std::string_view language) { return add_language(state().dirs, language); }

int app_add_language_copy(std::string_view language) {
  return add_language(state().dirs_copy, language);
}

const InstallDirectories& app_directories() { return state().dirs; }
const InstallDirectories& app_directories_copy() { return state().dirs_copy; }

void app_reset_directories() {
  state().dirs = InstallDirectories{};
  state().dirs_copy = InstallDirectories{};
}

std::string app_page_path(std::string_view name) { return join(state().dirs.page, name); }
std::string app_data_path(std::string_view relative) { return join(state().dirs.data, relative); }
std::string app_file_path(std::string_view relative) { return join(state().dirs.file, relative); }
std::string app_install_path(std::string_view name) { return join(state().dirs.base, name); }
std::string app_join_path(std::string_view dir, std::string_view name) { return join(dir, name); }

std::string app_data_path_numbered(std::string_view a, std::string_view b, std::string_view c,
                                   int number, std::string_view e) {
  return join(join(app_data_path_parts(a, b, c), std::to_string(number)), e);
}

std::string app_data_path_parts(std::string_view a, std::string_view b, std::string_view c) {
  return join(join(join(state().dirs.data, a), b), c);
}

std::string str_path_with_id(std::string_view text, int id) {
  return join(text, std::to_string(id));
}

void app_set_current_user_provider(CurrentUserProvider provider) {
  state().current_user = std::move(provider);
}

std::string app_temp_file_name(std::string_view path) {
  PathState& s = state();
  std::optional<int> user = s.current_user ? s.current_user() : std::nullopt;
  std::string unique = std::to_string(platform::process_id()) + "." + std::to_string(s.temp_counter++);
  if (user) {
    std::string user_tmp = join(join(s.dirs.data, str_path_with_id("user", *user)), "tmp");
    return join(user_tmp, "temp" + path_base_name(path) + unique);
  }
  return join(s.dirs.temp, "temp" + unique);
}

std::string http_script_name() { return platform::get_env("SCRIPT_NAME").value_or(""); }

}  // namespace tlv
