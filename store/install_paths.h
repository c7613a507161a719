// Where the installation's files lie. The directories are process-wide texts
// set once at request start-up; every record, template, catalog and
// attachment path is built through the functions below, joined with "/".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/codes.h"

namespace tlv {

struct InstallDirectories {
  std::string base;  // the program's directory
  std::string page;  // templates: base/page, then "-" and the language
  std::string data;  // base/data
  std::string file;  // attachments: base/file
  std::string temp;  // data/tmp
};

// The directory part of SCRIPT_FILENAME; without it, the directory part of
// the program's path (the first argument word) when it has one; else ".".
std::string app_base_directory(int argc, const char* const* argv);

// Sets the directories from the base directory; returns the temporary one.
std::string app_init_directories(int argc, const char* const* argv);
void app_set_directories(std::string_view base);
// The same for the second set (used by the mail paths); returns the base
// directory followed by "/" (the guests' upload directory).
std::string app_init_directories_copy(int argc, const char* const* argv);
std::string app_set_directories_copy(std::string_view base);

// Appends "-" and the language to the page directory; nothing for an empty
// language. A language that could lead out of the directory (a separator,
// a colon or a control byte) comes from outside and is refused with kUnsafeLanguage.
int app_add_language(std::string_view language);
int app_add_language_copy(std::string_view language);

const InstallDirectories& app_directories();
const InstallDirectories& app_directories_copy();
// Clears both sets (for tests). The temporary name counter is kept, so names
// stay unique within the process.
void app_reset_directories();

std::string app_page_path(std::string_view name);
std::string app_data_path(std::string_view relative);
std::string app_file_path(std::string_view relative);
// A file or directory beside the data directory.
std::string app_install_path(std::string_view name);
std::string app_join_path(std::string_view dir, std::string_view name);
// data/a/b/c/number/e and data/a/b/c.
std::string app_data_path_numbered(std::string_view a, std::string_view b, std::string_view c,
                                   int number, std::string_view e);
std::string app_data_path_parts(std::string_view a, std::string_view b, std::string_view c);
// "text/id".
std::string str_path_with_id(std::string_view text, int id);

// The logged-in user's id, or none; the configuration installs it once the
// user is known. Without a provider nobody is logged in.
using CurrentUserProvider = std::function<std::optional<int>()>;
void app_set_current_user_provider(CurrentUserProvider provider);
std::optional<int> app_logged_in_user();

// Where a request's uploads go, ending with "/": the user's temporary
// directory (user id text given), or a guest's: the data directory's tmp.
std::string app_upload_directory(std::string_view user_id);
// True for a path that names a file a request's upload parser made: for the
// logged-in user anything in the user's temporary directory, for a guest a
// file directly in the guests' upload directory named as the parser names
// uploads ("tmp", the field number, ".", the process id, perhaps "." and a
// number).
bool app_is_upload_path(std::string_view path);
// A file name as the parser names uploads: "tmp", the field number, ".", the
// process id, perhaps "." and a number.
bool app_is_upload_name(std::string_view name);

// A temporary file name unique within the installation: the process id and a
// per-process counter. With a logged-in user it lies in the user's tmp
// directory and carries the last component of the path being copied:
//   data/user/<id>/tmp/temp<name><pid>.<n>,  otherwise  data/tmp/temp<pid>.<n>
std::string app_temp_file_name(std::string_view path = {});

// SCRIPT_NAME, or empty when it is not set.
std::string http_script_name();

}  // namespace tlv
