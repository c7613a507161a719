// Request start-up and shut-down: the installation's directories, the
// configuration, the login from the session cookie, the parsed request, the
// command and the language, the current user and the request's settings in
// AppConfig, and the page chrome's line filter; at the end the request, its
// uploads and every global it created are released. Also the small
// accessors of the request context that the pages and the chrome read.
#pragma once

#include <cstddef>
#include <string>

#include "page/codes.h"

namespace tlv {

struct FormInput;
class PortalSetting;
class UserPreferences;
class UserRecord;

// The entry function's user id and command texts hold at most this many bytes.
inline constexpr std::size_t kUserIdBufferMax = 511;
inline constexpr std::size_t kCommandBufferMax = 511;
// A language taken from the cookie holds at most this many bytes; one from a
// field or the configuration at most kShortLanguageMax.
inline constexpr std::size_t kLanguageMax = 255;
inline constexpr std::size_t kShortLanguageMax = 4;

// Readies the request context: 0, or a negative code (the configuration's,
// kRequestParseFailed to kShortBody, the user context's, the settings' or kNoMemory). user_id gets
// the logged-in user's id (empty for a guest), command the request's command.
int app_bootstrap_request(int argc, const char* const* argv, std::string& user_id, std::string& command,
                          FormInput& form);
// 1 logged in (the session's user id in user_id), 0 a guest (user_id empty),
// negative: the cookie reader's code. Sessions are only read.
int app_login_from_cookie(std::string& user_id);
// The command, the system portal settings' help address and log switch, the
// request's settings, the help page, and the chrome's line filter. 0, a
// setter's or the settings' code, or kNoAppConfig without AppConfig.
int app_apply_startup_preferences(const char* command);
// Preferences, mail setting, module list, mail-link mode and office of the
// request. 0, kNoMemory, kNoAppConfig, or a code that is not tolerated.
int app_load_request_settings(PortalSetting& system);
// The items the system does not let users change take the system's values.
// 0 (also when either record is missing), or the first refused value's code.
int app_apply_unchangeable_items(PortalSetting* system, UserPreferences* prefs);
// Frees the request and deletes its uploads, clears the group cache, frees
// the catalog and releases AppConfig; each may already be gone. 0.
int app_shutdown_request(FormInput& form);
// A step of every later shut-down, run before the catalog and AppConfig go:
// the modules above clear their process-wide caches there. Added once. It
// fills the records' shutdown hook (records/shutdown_hook.h), through which
// record classes hand their steps without naming this layer.
void app_add_shutdown_step(void (*step)());

// True without preferences, or when their imageuse is "1".
bool app_image_use();
// The wide layout: preferences with menusts 2, and full_width_off off.
bool app_full_width_layout();
// A guest sees the colours and layout of the user the cookie "xcolor" names.
void app_load_guest_preferences();
// Stores one value of the user's web link pane setting (user/<id>/wlink/
// setting, started from the system's): "sopen" and "bpage" are set and
// saved; "mopen" adds the link id to the open links, or removes it. An empty
// value stores nothing. 0, kMissingArgument without a user, or a setter's or store code.
int app_update_subwindow_links(const UserRecord* user, const char* key, const char* value, bool remove);
// Always 0: the user's group id into out (the primary group when the user's
// group record has a name, else the first assigned group of a level-0
// user); out stays as it was otherwise or without a user.
int user_group_id(const UserRecord* user, std::string& out);

// For tests: the process-wide state start-up installs (the template line
// filter, the script check, the mail-link mode) as at process start.
void app_reset_startup_state();

}  // namespace tlv
