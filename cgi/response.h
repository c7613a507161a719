// The response: everything the process writes to the web server goes
// through here. Standard output is text mode, so every LF leaves as CR LF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cgi/codes.h"

namespace tlv {

struct FormInput;

// Longest redirect target; a longer one is cut (never inside a two-byte
// character).
inline constexpr std::size_t kRedirectTargetMax = 2047;

// Formats and writes to the page output: 0, or kShortWrite when the bytes
// could not all be written.
int cgi_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the bytes unformatted: 0, or kShortWrite when they were not
// all written.
int cgi_write(std::string_view bytes);
int cgi_write(const char* bytes, std::size_t length);

// kDoesNotFit (out untouched) when text is size bytes or longer, else copies it: 0.
int str_copy_bounded(std::string_view text, std::string& out, std::size_t size);

// Headers go out once per response: after a Content-Type or a redirect has
// been written, these write nothing and answer 0.
int http_print_no_cache();
int http_print_content_type();
// Writes the 302 status line and the Location header with the target as
// data. A target holding CR or LF, or one that begins with "//" or "/\\"
// (another host, once every prefix is in front), is refused with
// kUnsafeRedirect and nothing is written.
int http_print_redirect(std::string_view target);
// Redirects to the server prefix, the URL and the extra query: 0, or kUnsafeRedirect
// or kShortWrite when the redirect could not be written.
int http_redirect(std::string_view extra_query, std::string_view url);
// Redirects to the value of the first request field of that name (any
// case). A missing field, or a value that is no safe relative reference
// (http_is_safe_redirect_target) before or after the server prefix, writes
// nothing and answers 0; otherwise the result of http_redirect.
int http_redirect_to_field(const FormInput& form, std::string_view field_name,
                           std::string_view extra_query);
// A target taken from the request may be followed only when it is a
// relative reference without control bytes: no byte below 0x20, no scheme,
// not beginning with "//" (a backslash counts as a slash, leading blanks are
// skipped, as browsers do).
bool http_is_safe_redirect_target(std::string_view target);

// Where a request comes from, as far as its Origin header tells, or without
// one its Referer: the site's own page, another site's (also an Origin of
// "null" or a text that names no http or https site), or nothing told.
// The site's own is HTTP_HOST (else SERVER_NAME and SERVER_PORT): the same
// host, the same port when the request's own names one (a default port
// counts as named), and the same scheme when the server tells it (HTTPS,
// REQUEST_SCHEME).
enum class RequestSource { SameSite, OtherSite, Unknown };
RequestSource http_request_source();
// REQUEST_METHOD is exactly "POST".
bool http_request_is_post();

// Whether a Content-Type or redirect has been written; the reset is for
// tests and for a process that serves a second response.
bool http_headers_sent();
void http_reset_headers();

bool http_is_mac_msie();
bool http_is_iis_above_5();
bool http_is_msie_not_opera();
bool http_is_netscape6_or_7();
bool http_is_opera();
bool http_is_netscape4();

}  // namespace tlv
