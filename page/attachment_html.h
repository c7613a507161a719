// Attachment lists drawn as HTML (a table or one line per file) with each
// file's download link, and the session value that attachment links carry
// for the download program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "page/codes.h"

namespace tlv {

class AttachedRecord;
class AttachmentList;
class TempAttachRecord;
struct FormInput;

// Room for an encoded name in a download link: a longer one is left empty.
inline constexpr std::size_t kLinkNameSize = 1024;
inline constexpr std::size_t kAttachmentLinkNameSize = 1281;

struct AttachmentListStyle {
  bool inline_list = false;  // one line per file instead of a table row
  bool all_files = false;    // false: images (.jpg .jpeg .jpe .png .gif) are left out
  bool small = false;        // smaller fonts
  std::string_view separator{};  // inline: before every file but the first
};

// The HTML of the list into result, every name HTML-escaped. An empty
// program draws names without links; directory is where the files lie when the list names none.
// 0, kNoMemory when memory runs out, or the failure of a link.
int html_attachment_list(const AttachmentList& list, std::string_view command, std::string_view program,
                         std::string_view extra_query, std::string& result, std::string_view pending_form,
                         std::string_view directory, const AttachmentListStyle& style);

// program/<name>?cmd=<command>&fno=<number><pending part><extra>&filename=<name>,
// the name and the command URL-encoded; in the pending part and the extra
// query every byte but letters, digits, "&", "=", "%" and a few marks is
// escaped, so no part can leave the URL or its attribute. 0, or kMissingArgument
// without program.
int html_attachment_link(int number, std::string_view program, std::string_view command,
                         std::string_view name, std::string_view pending_part, std::string_view extra_query,
                         std::string& out);

// The name sanitised and URL-encoded for a link: empty when the encoding
// needs size bytes or more. 0.
int attach_encode_name(std::string_view name, std::string& out, std::size_t size);
// " ", "#", "%" and "?" become "_" (none of them is ever a trail byte).
void attach_sanitize_name(std::string& name);

// Moving a record's attachments to and from the user's pending form of a
// sub name while the form is edited over several requests. A null list
// means the record's own.
//
// The pending form's copied attachments replace the list (merged gets true);
// a data-only or missing pending form leaves it (merged gets false). The
// list's directory becomes the pending form's. 0, kMissingArgument without record, user
// id or sub name, or a failure code.
int attach_merge_temp(AttachedRecord* record, const char* user_id, const char* sub, bool* merged,
                      AttachmentList* list);
// Keeps the list as the pending form (unless that holds copies of its own
// already), then copies the pending form to copy_sub when given.
int attach_save_temp(AttachedRecord* record, const char* user_id, const char* sub, const char* copy_sub,
                     bool data_only, AttachmentList* list);
// Adds the list's entries to the store and saves it with the list's
// directory; nothing is saved for an empty list without pairs. A failed file
// copy is tried once more with the stored names without their extension.
int attach_copy_from_temp(const AttachmentList& source, TempAttachRecord& store, const FormInput* pairs,
                          const char* user_id, bool data_only, const char* sub);
// Removes the pending form and its attachment directory; nothing reported.
void attach_delete_temp(const char* user_id, const char* sub);

// The first non-empty value of the "User" cookie: 0, or kNotLoggedIn (out empty).
int attach_session_user(std::string& out);
// Puts attssid=<session> in front of the query ("&attssid=<v><query>" with
// leading, else "attssid=<v>&<query>"). 0, kNotLoggedIn, or kTooLong for a session
// value over 127 bytes or a query over 2,047 bytes (query unchanged).
int attach_add_session_param(std::string& query, bool leading);

}  // namespace tlv
