// The one global object of a request: the installation's configuration
// (record 1 of the data file "app") and the request context every page, the
// page chrome and the record classes consult. It lives behind app_config()
// from app_load_config to app_unload_config; every operation below degrades
// to none, 0, false or kNoAppConfig while there is none.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/codes.h"
#include "store/data_object.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;
class MailSetting;
class ModuleEntry;
class ModuleGroupList;
class OfficeRecord;
class TabWindowList;
class TagList;
class UserPreferences;
class UserRecord;

// Ownership of a record whose class this header does not need to know: the
// code that creates it (and so knows the class) supplies its destruction.
template <class T>
struct OwnedDeleter {
  void (*destroy)(T*) = nullptr;
  void operator()(T* p) const {
    if (p != nullptr && destroy != nullptr) destroy(p);
  }
};
template <class T>
using Owned = std::unique_ptr<T, OwnedDeleter<T>>;

// A new T, or none when memory runs out.
template <class T, class... Args>
Owned<T> make_owned(Args&&... args) {
  try {
    return Owned<T>(new T(std::forward<Args>(args)...), OwnedDeleter<T>{[](T* p) { delete p; }});
  } catch (const std::bad_alloc&) {
    return Owned<T>(nullptr, OwnedDeleter<T>{});
  }
}

class AppConfig : public DataObject {
 public:
  AppConfig();
  ~AppConfig() override;
  AppConfig(const AppConfig&) = delete;
  AppConfig& operator=(const AppConfig&) = delete;

  // Every member back to its default; language, image_dir and message_line
  // stay. Owned records are dropped (only a fresh object is ever cleared).
  void clear() override;
  // "app", directly in the data directory.
  int path(std::string& out) const override;
  // The eight stored keys; "fldlang", "tempdelday" and "fldmdecimal" are
  // read only, so a rewrite keeps them as the file holds them. A member
  // unchanged since the read writes back the text the file held (the stored
  // pdxserver without SCRIPT_NAME, a logfname of another day); a key the
  // record lacked stays out. Only a changed member writes its own text.
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  // --- The configuration record ---------------------------------------------
  IdValue cid;
  IntegerValue maxuser;
  IntegerValue maxdir;
  TextValue256 logfname;  // the trace log's file, kept only on the day it names
  IntegerValue deluser;
  TextValue256 pdxserver;  // the stored text followed by SCRIPT_NAME
  FieldValue message_line;
  FieldValue url;
  TextValue256 copyright;
  IntegerValue fldmdecimal;
  IntegerValue tempdelday;

  // --- The request context -----------------------------------------------------
  std::unique_ptr<UserPreferences> preferences;
  std::unique_ptr<ModuleGroupList> module_list;
  std::unique_ptr<TagList> tag_list;
  Owned<TabWindowList> tab_list;
  int current_tab_id = 0;
  TextValue127 submit_script;
  std::unique_ptr<OfficeRecord> office;
  std::unique_ptr<MailSetting> mail_setting;
  bool show_search = true;
  bool show_user_menu = true;
  bool show_memo = true;
  bool show_new_items = true;
  bool page_chrome = true;
  bool show_today = true;
  bool full_width_off = false;
  bool javascript_on = true;
  bool step_menu_check = true;
  bool log_on = false;
  TextValue256 help_url;
  TextValue64 help_page;
  TextValue256 command;
  std::unique_ptr<UserRecord> current_user;
  // The id current_user was loaded by; 0 while nobody is logged in.
  int logged_in_user_id = 0;
  FieldValue admin_menu_link;
  TextValue256 admin_menu_var;
  TextValue256 copyright_var;
  TextValue64 language;  // "fldlang", then the request's language
  TextValue64 image_dir;

 private:
  struct Fields;
  // One written key as the last read (or clear) left it.
  struct StoredKey {
    bool present = false;     // the record held the key
    std::string stored;       // its text in the file
    std::string as_loaded;    // the member's text right after the read
  };
  void remember_stored(DataFile* file);
  std::vector<StoredKey> stored_keys_;  // one per written key, in the table's order
};

// The request's AppConfig, or none.
AppConfig* app_config();

// Creates the global and loads record 1 of "app" (a missing file or record
// leaves the defaults); then the trace log follows logfname. A second call
// while the global exists does nothing and answers 0. 0, kNoMemory, or the load's code.
int app_load_config();
// Destroys the global and everything it owns; nothing without one.
void app_unload_config();

// A language may become part of a directory name and arrive in a cookie: only
// ASCII letters, digits, "-" and "_" are taken; anything else is no language.
bool app_language_is_safe(std::string_view language);

// The request's language (unless empty or unsafe) with its image directory,
// then the current user loaded by id. 0, kNoAppConfig, kNoMemory, kUserLoadFailed (the user's
// record stays held with what the load left), or a setter's code (kTooLong).
int app_load_user_context(const char* user_id, const char* language);

// The logged-in user; none for a guest, also when the user's record could
// not be loaded (AppConfig then holds the cleared record for the settings).
UserRecord* app_current_user();
// The logged-in user's id: 0 for a guest, also when the user's record could
// not be loaded, and without AppConfig.
int app_current_user_id();
// The same as a decimal text ("0" for a guest), as records filed by user take it.
std::string app_current_user_id_text();
// image_dir, set to the plain image directory first when empty.
const char* app_image_dir();
const char* app_language();
// "us" or "en", exactly.
bool app_language_is_english();
// The message line: the text of message number n (0: none), then text when
// the line stays below 2048 bytes. The setter's code; 0 without AppConfig.
int app_set_message(int number, const char* text);
// The entry of module_list whose id is n, or none.
ModuleEntry* app_module_entry(int module);
// Mail may be used: module 10 is in the module list and not switched off, and
// the mail setting's "mailuse" is "1".
bool app_mail_enabled();
MailSetting* app_mail_setting();
UserPreferences* app_personal_setting();

// --- Small setters and accessors of the request context ------------------------
// The command; a refused value is ignored. 0, or kNoAppConfig.
int app_set_command(const char* command);
int app_disable_page_chrome();
int app_set_header_flags(bool search, bool user_menu, bool memo, bool new_items, bool full_width_off, bool today);
bool app_javascript_enabled();
OfficeRecord* app_office_record();
int app_current_tab_id();
const char* app_submit_script();
// The user's tag list, created and loaded (ids only) on the first call, then
// the same object; none on failure or without AppConfig.
TagList* app_tag_list(const char* user_id);
// The tab windows the logged-in user may see, created on the first call and
// then kept; loaded while a user is logged in. None without a logged-in
// user, without memory, or for a call whose load failed.
TabWindowList* app_tab_list();

}  // namespace tlv
