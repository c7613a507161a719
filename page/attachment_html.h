// Attachment lists drawn as HTML (a table or one line per file) with each
// file's download link, and the session value that attachment links carry
// for the download program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tlv {

class AttachmentList;

// Room for an encoded name in a download link: a longer one is left empty.
inline constexpr std::size_t kLinkNameSize = 1024;
inline constexpr std::size_t kAttachmentLinkNameSize = 1281;

struct AttachmentListStyle {
  bool inline_list = false;  // one line per file instead of a table row
  bool all_files = false;    // false: images (.jpg .jpeg .jpe .png .gif) are left out
  bool small = false;        // smaller fonts
  bool escape = false;       // inline without program: escape the names
  std::string_view separator{};  // inline: before every file but the first
};

// The HTML of the list into result. An empty program draws names without
// links; directory is where the files lie when the list names none.
// 0, -10 when memory runs out, or the failure of a link.
int html_attachment_list(const AttachmentList& list, std::string_view command, std::string_view program,
                         std::string_view extra_query, std::string& result, std::string_view pending_form,
                         std::string_view directory, const AttachmentListStyle& style);

// program/<name>?cmd=<command>&fno=<number><pending part><extra>&filename=<name>,
// the name encoded for the link. 0, or -99 without program.
int html_attachment_link(int number, std::string_view program, std::string_view command,
                         std::string_view name, std::string_view pending_part, std::string_view extra_query,
                         std::string& out);

// The name sanitised and URL-encoded for a link: empty when the encoding
// needs size bytes or more. 0.
int attach_encode_name(std::string_view name, std::string& out, std::size_t size);
// " ", "#", "%" and "?" become "_" (none of them is ever a trail byte).
void attach_sanitize_name(std::string& name);

// The first non-empty value of the "User" cookie: 0, or -11002 (out empty).
int attach_session_user(std::string& out);
// Puts attssid=<session> in front of the query ("&attssid=<v><query>" with
// leading, else "attssid=<v>&<query>"). 0, -11002, or -62 for a session
// value over 127 bytes or a query over 2,047 bytes (query unchanged).
int attach_add_session_param(std::string& query, bool leading);

}  // namespace tlv
