// Markup that users write (pasted rich text, a mail layout, a stored mail
// body) made fit for a page: read as a browser reads it, and written back
// with nothing in it that can run script.
#pragma once

#include <string>
#include <string_view>

namespace tlv {

// The HTML with every tag rebuilt from its name and the attributes that
// stay, text "<" as "&lt;", and without: script, style and the other
// elements whose content a browser reads as raw text or runs (with that
// content), the tags that change how a page is read (base, meta, link,
// form controls, html, head, body), doctypes and bogus comments, event and
// style attributes, attributes that embed documents, addresses of schemes
// other than http, https, mailto and ftp, and comments unless
// keep_comments (a comment kept has every "<" in it as a blank). Attribute values keep their bytes, but "$" and "<" are
// written as references, so that no template mark can hide in a value.
std::string html_strip_active(std::string_view html, bool keep_comments);

// What a browser would find in the HTML that can run script: a description
// of the first such element, attribute or address ("script element", "onerror
// attribute", ...), or empty when there is none.
std::string html_find_active(std::string_view html);

// An attribute value as a browser hands it to the URL parser, as far as a
// scheme can hide in it: character references that give ASCII undone,
// those that give other characters as the byte 0x80.
std::string html_decoded_address(std::string_view value);

}  // namespace tlv
