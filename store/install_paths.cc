/*
 * Turns one base directory into the texts of the installation's directories and joins names onto
 * them; paths are built as text, without touching the disk. One process-wide state holds two sets
 * of directories, the current-user provider and the counter for temporary names. A set is filled
 * from its base first and gets its language after that, since filling it again drops the language.
 * Until it is filled its texts are empty, and a path built from one starts at "/". Upload paths
 * handed in are tested against the same directories.
 */
#include "store/install_paths.h"

#include <utility>

#include "platform/platform.h"
#include "store/codes.h"
#include "store/field_value.h"
#include "store/sjis.h"

namespace tlv {
namespace {

struct PathState {
  InstallDirectories dirs;
  InstallDirectories dirs_copy;
  CurrentUserProvider current_user;
  int temp_counter = 1;
};

// Built on the first call, so it is ready even for a caller that runs before main.
PathState& state() {
  static PathState s;
  return s;
}

// Puts in one "/" whatever the parts hold: "a/" and "b" give "a//b", an empty dir and "b" give
// "/b".
std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  out += '/';
  out += name;
  return out;
}

// temp is built on d.data, so data has to be set before it.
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
  // Steps by whole Shift_JIS characters: a second byte can have the value of a backslash and is no
  // separator then, so only first bytes are tested.
  for (std::size_t pos = 0; pos < language.size(); pos += sjis_char_length(language, pos)) {
    unsigned char c = static_cast<unsigned char>(language[pos]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// Tests before it changes anything, so a refused language leaves page as it was. A second language
// goes behind the first: "page-en", then "page-en-jp".
int add_language(InstallDirectories& dirs, std::string_view language) {
  if (language.empty()) return 0;
  if (!language_is_safe(language)) return kUnsafeLanguage;
  dirs.page += '-';
  dirs.page += language;
  return 0;
}

}  // namespace

std::string app_base_directory(int argc, const char* const* argv) {
  // A script path without a directory part (or an empty one) means the
  // current directory, never the filesystem's root.
  if (std::optional<std::string> script = platform::get_env("SCRIPT_FILENAME")) {
    // A variable that is set decides here even when it is empty; the program's path is not looked
    // at then.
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

// The reference stays valid for the process, but what it shows changes with the next set, reset or
// added language.
const InstallDirectories& app_directories() { return state().dirs; }
const InstallDirectories& app_directories_copy() { return state().dirs_copy; }

// The user provider stays installed.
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
  // Counts on before the user is looked at, so names with and without a user share one sequence.
  std::string unique = std::to_string(platform::process_id()) + "." + std::to_string(s.temp_counter++);
  // Tests that there is an id, not its value: an id of 0 is a logged-in user too.
  if (user) {
    std::string user_tmp = join(join(s.dirs.data, str_path_with_id("user", *user)), "tmp");
    return join(user_tmp, "temp" + path_base_name(path) + unique);
  }
  return join(s.dirs.temp, "temp" + unique);
}

std::optional<int> app_logged_in_user() {
  PathState& s = state();
  return s.current_user ? s.current_user() : std::nullopt;
}

namespace {

std::string user_temp_directory(int user) {
  return join(join(state().dirs.data, str_path_with_id("user", user)), "tmp");
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// path is dir, "/" and the rest (one name when `directly`), with no step "..".
bool lies_in(std::string_view path, std::string_view dir, bool directly, std::string_view& rest) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  // The path must be at least two bytes longer than dir, one for the "/" and one for the rest,
  // which also keeps the index below in range.
  if (dir.empty() || path.size() <= dir.size() + 1 || path.substr(0, dir.size()) != dir) return false;
  // Keeps out a neighbour that only starts alike: "data/tmpx/f" does not lie in "data/tmp".
  if (path[dir.size()] != '/') return false;
  rest = path.substr(dir.size() + 1);
  // start may equal the size, so a trailing separator shows up as an empty step: in "a/" the step
  // "a" passes, then the empty one is refused.
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find_first_of("/\\", start);
    std::string_view step = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (step == ".." || step == "." || step.empty()) return false;
    if (end == std::string_view::npos) break;
    if (directly) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string app_upload_directory(std::string_view user_id) {
  if (user_id.empty()) return state().dirs.temp + "/";
  // The id is read as a number first, so the caller's text itself does not get into the path.
  return user_temp_directory(int_reading(std::string(user_id).c_str())) + "/";
}

bool app_is_upload_name(std::string_view name) {
  if (name.substr(0, 3) != "tmp") return false;
  name.remove_prefix(3);
  // "tmp3.1234.7" passes at its third part and "tmp3.1234" at its second. "tmp3" ends at part 0
  // and is refused; "tmp3.1234." runs out of text after its last dot, and a fourth part outlasts
  // the loop, so both are refused below.
  for (int part = 0; part < 3 && !name.empty(); ++part) {
    std::size_t dot = name.find('.');
    if (!all_digits(name.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return part >= 1;
    name.remove_prefix(dot + 1);
  }
  return false;
}

bool app_is_upload_path(std::string_view path) {
  std::string_view rest;
  if (std::optional<int> user = app_logged_in_user()) return lies_in(path, user_temp_directory(*user), false, rest);
  // The order matters: lies_in fills rest, which the name test then reads.
  return lies_in(path, state().dirs.temp, true, rest) && app_is_upload_name(rest);
}

std::string http_script_name() { return platform::get_env("SCRIPT_NAME").value_or(""); }

}  // namespace tlv
