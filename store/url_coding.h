// URL coding for the request parser and the link writers, and the reading of
// cookies from HTTP_COOKIE.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/codes.h"

namespace tlv {

// Decodes in place: "%" and two hexadecimal digits become one byte, "+" a
// blank. Any other "%", and an escape that would give a NUL byte, stays as
// written: a filter that decodes as a browser does sees the same bytes.
void cgi_url_decode(std::string& text);

// The byte two hexadecimal digits give. Other characters are not refused:
// from "A" upward a character counts as its upper-case value minus 55,
// below it as its value minus 48; the sum is taken as one byte.
int cgi_hex_pair(char high, char low);

// Letters and digits stay, a blank becomes "+", every other byte "%XX" (upper
// case). None when memory runs out.
std::optional<std::string> cgi_url_encode(std::string_view text);

// Every byte but letters, digits and the bytes of kept as "%XX" (upper
// case), a blank too: a text already made of query pairs ("&", "=" and its
// own escapes kept) made safe for a URL and the attribute it stands in.
std::string cgi_url_escape_except(std::string_view text, std::string_view kept);

// Formats (printf), then encodes; the encoded text when it is shorter than
// size bytes, else (or when memory runs out) the empty text.
std::string cgi_format_url_encoded(std::size_t size, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Moves the text up to the first delimiter (or all of it) into out and leaves
// in text what follows the delimiter. 1 when the delimiter was found, else 0
// (text is then empty). A delimiter below 0x40 (";", "&", "=") is found by a
// plain byte search; any other steps over two-byte characters.
int cgi_split_at(std::string& out, std::string& text, char delimiter);

// Values of every cookie of that name in HTTP_COOKIE, in header order, as
// sent (neither trimmed nor decoded). Returns their number, or
// kCookieNoMemory when memory runs out (values then empty).
int cgi_cookie_values(std::string_view name, std::vector<std::string>& values);

// The first value of the cookie: 1 when it is not empty, 0 when it is empty
// (copied) or there is no such cookie (out untouched), kCookieNoMemory when
// memory runs out.
int cgi_cookie_value(std::string_view name, std::string& out);

}  // namespace tlv
