// HTML escaping (with line breaks and links), its undoing, edits of the
// parsed request before a link is built from it, and number selection lists.
// A writer given no output buffer writes to the page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cgi/codes.h"

namespace tlv {

struct FormInput;

// Escaped URLs of autolink end once longer than this.
inline constexpr std::size_t kAutolinkUrlMax = 5108;

// "<", ">", "&" and the double quote become numeric references, CR is
// dropped, LF becomes "<br>\n" with line_breaks. On the page a blank followed
// by a blank becomes "&nbsp;". out (when given) is replaced by the text.
// 0, or kShortWrite when the page could not be written.
int html_escape(std::string* out, std::string_view text, bool line_breaks);
// The text escaped as above without line breaks, as a value.
std::string html_escaped(std::string_view text);
// The same with links for URLs and mail addresses; CR is kept.
int html_escape_autolink(std::string* out, std::string_view text, bool line_breaks);
// The escaped text, or none: without text, or when written to the page.
std::optional<std::string> html_escape_alloc(std::optional<std::string_view> text, bool autolink,
                                             bool line_breaks, bool to_page);
// Turns "&#60;" "&lt;" "&#62;" "&gt;" "&#38;" "&amp;" "&#34;" "&quot;"
// "&nbsp;" (exact case) back into characters; two-byte characters are
// copied whole. 0, or kShortWrite when the page could not be written.
int html_unescape(std::string* out, std::string_view text);
// The unescaped text, or none for no text or an empty text.
std::optional<std::string> html_unescape_alloc(std::optional<std::string_view> text);

// Mail addresses become links to prefix plus the URL-encoded address (the
// address itself with an empty prefix) while on; plain text while off.
void html_set_mail_link(bool on, std::string_view prefix);

// Whether the user's preferences have JavaScript on; the page layer installs
// the check (none: off).
void html_set_javascript_check(bool (*check)());

// Sets the value of the first field named name (any case); a missing field
// is added with append. 0; kMissingArgument without request; kNoMemory out of memory.
int params_set(std::string_view name, std::string_view value, FormInput* form, bool append);
// With always_new adds a field at the end, else params_set with append.
int params_append(std::string_view name, std::string_view value, FormInput* form, bool always_new);

// A SELECT of the numbers first to last with selected marked. number_format
// is "%d" or a zero-padded "%0Nd" (empty: "%d"). 0, or kMissingArgument without name or
// output.
int html_format_number_select(int selected, int first, int last, std::string_view name, std::string* out,
                              std::string_view on_change, std::string_view change_name,
                              bool with_change_field, bool with_first_option,
                              std::string_view first_label, std::string_view first_value, bool fixed,
                              std::string_view number_format);
// The month (characters 4-5 of YYYYMMDD), 1 to 12, "%02d".
int html_format_month_select(std::string_view date, std::string_view name, std::string* out,
                             std::string_view on_change, std::string_view change_name,
                             bool with_change_field, bool with_first_option,
                             std::string_view first_label, std::string_view first_value, bool fixed);
// The day (characters 6-7), 1 to 31, "%02d".
int html_format_day_select(std::string_view date, std::string_view name, std::string* out,
                           std::string_view on_change, std::string_view change_name,
                           bool with_change_field, bool with_first_option,
                           std::string_view first_label, std::string_view first_value, bool fixed);
// A hidden input carrying the value, and with append_text the shown text
// and the catalog text of catalog_key: 1 when the text was appended, 0 when
// only the input was written, kMissingArgument without output or name.
int html_format_fixed_value(int selected, int first, int last, std::string_view name, std::string* out,
                            bool with_first_option, std::string_view first_label,
                            std::string_view first_value, std::string_view catalog_key,
                            std::string_view number_format, bool append_text);

}  // namespace tlv
