// Small HTML builders and link operations shared by the page framework and
// the page chrome: the return link of a module menu choice, buttons drawn
// as images or plain submit buttons, the back/close/OK buttons of message
// pages, the file server's download link and the tag window's script and
// token. None keeps state; a builder either fills the caller's text or
// writes straight to the page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "page/codes.h"

namespace tlv {

struct FormInput;
class ModuleEntry;
class UserRecord;

// Program names the widgets link to. Module entries name their program
// without ".exe", the portal's as kPortalProgramName.
inline constexpr char kPortalProgramName[] = "tlvn";
inline constexpr char kPortalProgram[] = "tlvn.exe";
inline constexpr char kFileServerProgram[] = "tlvrefer.exe";
inline constexpr char kTagProgram[] = "tlvtag.exe";
inline constexpr char kMainWindowName[] = "XTolvanesMainWindow";

// The catalog text of key, or the empty text when the key is missing.
const char* msg_text_or_empty(const char* key);
// The image directory under the web root, or the empty text.
std::string widget_image_dir();
// The program of a module entry without ".exe": its cginame, else the portal.
std::string module_program_name(const ModuleEntry& entry);

// The choice of the header's module menu: a module number (not 12) becomes
// the value of "lc" (the caller redirects to it); 12 or a URL is redirected
// to at once and the names of "lc" and "lcs" are blanked. A URL that is not
// a safe relative reference is followed only when it is the address of an
// added module; otherwise the portal is shown instead.
// 0, or the code of setting "lc".
int html_return_link(FormInput* form, std::string_view value);

// Drops "param=..." (and the "&" before it) from the value of the field:
// kNoSuchField when the field is missing, else the length of what followed the
// removed stretch (0 when it was last or absent).
int str_remove_query_param(FormInput& form, std::string_view field, std::string_view param);

// head (cut to limit - length of tail - 1 bytes followed by ".." when head
// and tail together pass a positive limit) and tail, HTML-escaped.
void html_truncate_escaped(std::string& out, std::string_view head, std::string_view tail, int limit);

// An image button or a submit button (by the user's image preference); the
// label is the catalog text of label_key. An empty sub-directory is "common".
void html_format_button(std::string& out, std::string_view name, const char* label_key,
                        std::string_view image, std::string_view subdir, bool pad,
                        std::string_view extra);
// The same, written to the page; prefix goes directly before the label.
void html_print_button(std::string_view name, const char* label_key, std::string_view image,
                       std::string_view subdir, std::string_view prefix, bool pad,
                       std::string_view extra);
// An image button, or a hidden field with a text link that sets it and
// submits the first form. The length written.
int html_submit_link(std::string_view name, std::string_view image, const char* label_key, std::string& out);

// The back (close: false) or close buttons of a message page; second, when
// given, gets the OK / close button.
void html_window_buttons(std::string& first, std::string* second, bool close, bool pad);

// The file server's download URL; empty texts stand for absent ones. With
// out the URL is built there, else written to the page. 0, or kNoMemory when an
// encoding fails (the start of the URL has been written).
int html_download_link(std::string_view item1, std::string_view item2, std::string_view id1,
                       std::string_view id2, std::string_view file_name, std::string_view shown_name,
                       std::string_view mime_type, std::string* out);

// The panel of web links: in a page's sub-window (no page URL) or on the
// link page (the URL the toggles go back to; wide adds the link that opens
// the sub-window). Open links show their page in an IFRAME. The current
// module is kept as the user's "bpage". 0, kMissingArgument without a user, or the
// failure of a load or of the save.
int html_print_subwindow_links(const UserRecord* user, const char* page_url, bool wide);

// The tag window token: the user id as 9 digits, this year and month,
// scrambled. kTokenDoesNotFit (out untouched) when it needs size bytes or more.
int html_tag_window_token(std::string_view user_id, std::string& out, std::size_t size);
// The reversible scrambler of the token, and its reverse (none for a text
// that no scramble gave). The plain text is printable ASCII; lower-case
// letters become capitals. None for other bytes.
std::optional<std::string> token_scramble(std::string_view plain);
std::optional<std::string> token_unscramble(std::string_view token);

// The script that names the main window and defines XOpenTagWindow(). A
// negative count is the number of the user's tags. The count used, 0 when
// not enabled, kNoMemory when the tag list cannot be had.
int html_print_tag_window_script(std::string_view user_id, bool enabled, int count);
// Whether the chrome should open the tag window now: 1 once the user has
// tags and the flag was not set yet (it is set and saved), else 0; kNoMemory, or
// the save's code.
int app_has_pending_tags(std::string_view user_id);

}  // namespace tlv
