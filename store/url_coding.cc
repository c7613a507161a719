/*
 * Converts text to and from URL coding and picks cookie values out of the HTTP_COOKIE variable.
 * Both encoders run one shared routine and differ in the bytes they keep and in how they write a
 * blank. Cookie reading rests on the splitter, which eats its input from the front; the
 * single-value reader takes the first entry of the list the other reader fills. No state is kept
 * between calls.
 */
#include "store/url_coding.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <utility>

#include "platform/platform.h"
#include "store/codes.h"
#include "store/sjis.h"
#include "store/text_format.h"

namespace tlv {
namespace {

int hex_digit_value(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 'a' + 'A');
  return u >= 'A' ? u - 55 : u - 48;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool keeps_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

int cgi_hex_pair(char high, char low) {
  // The mask folds sums outside one byte: "G" counts 16, so "G0" gives 256 and comes back as 0.
  return (16 * hex_digit_value(high) + hex_digit_value(low)) & 0xFF;
}

void cgi_url_decode(std::string& text) {
  std::size_t out = 0;
  for (std::size_t in = 0; in < text.size(); ++in) {
    char c = text[in];
    // Both digits must lie inside the text: for "%4" the test 2 < 2 fails and the "%" is copied as
    // it is.
    if (c == '%' && in + 2 < text.size() && is_hex_digit(text[in + 1]) && is_hex_digit(text[in + 2])) {
      int value = cgi_hex_pair(text[in + 1], text[in + 2]);
      if (value != 0) {
        // out never runs ahead of in, so writing here cannot destroy bytes still to be read. A "+"
        // that comes from "%2B" is not looked at again and stays a plus.
        text[out++] = static_cast<char>(value);
        in += 2;
        continue;
      }
    }
    text[out++] = c == '+' ? ' ' : c;
  }
  text.resize(out);
}

namespace {

// Letters, digits and the bytes of kept stay; a blank becomes "+" when asked;
// every other byte "%XX".
std::string encoded(std::string_view text, std::string_view kept, bool blank_as_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  auto stays = [&](unsigned char c) {
    return keeps_as_is(c) || kept.find(static_cast<char>(c)) != std::string_view::npos;
  };
  std::size_t length = 0;
  // The conditional applies to the whole "or": "a b" counts 3 with blank_as_plus and 5 without.
  // The count matches what the second loop appends, so one reservation is enough.
  for (unsigned char c : text) length += stays(c) || (blank_as_plus && c == ' ') ? 1 : 3;
  std::string out;
  out.reserve(length);
  for (unsigned char c : text) {
    if (stays(c)) {
      out += static_cast<char>(c);
    } else if (blank_as_plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> cgi_url_encode(std::string_view text) {
  try {
    return encoded(text, {}, true);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::string cgi_url_escape_except(std::string_view text, std::string_view kept) {
  return encoded(text, kept, false);
}

std::string cgi_format_url_encoded(std::size_t size, const char* format, ...) {
  try {
    va_list args;
    va_start(args, format);
    std::string text = str_vformat(format, args);
    va_end(args);
    std::optional<std::string> encoded = cgi_url_encode(text);
    // An overlong result is dropped whole, because a cut could fall inside an escape. Callers
    // cannot tell this empty answer from that of an empty text.
    if (!encoded || encoded->size() >= size) return {};
    return std::move(*encoded);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

int cgi_split_at(std::string& out, std::string& text, char delimiter) {
  // A byte below 0x40 is never the second byte of a two-byte character, so
  // ";", "&" and "=" are found by a plain search; others step over pairs.
  std::size_t pos = static_cast<unsigned char>(delimiter) < 0x40 ? text.find(delimiter) : sjis_find(text, delimiter);
  if (pos == std::string::npos) {
    out = std::move(text);
    text.clear();
    return 0;
  }
  out.assign(text, 0, pos);
  text.erase(0, pos + 1);
  return 1;
}

int cgi_cookie_values(std::string_view name, std::vector<std::string>& values) {
  values.clear();
  try {
    std::optional<std::string> header = platform::get_env("HTTP_COOKIE");
    if (!header) return 0;
    // Browsers separate cookies with "; ": a blank in front of the name and a
    // ";" after the last cookie make every cookie one " name=value" piece.
    std::string pattern = " " + std::string(name);
    std::string rest = " " + *header + ";";
    std::string piece;
    std::string piece_name;
    // Each turn removes at least one ";", so the loop ends. For "a=1; b=2" the pieces are " a=1"
    // and " b=2".
    while (!rest.empty()) {
      cgi_split_at(piece, rest, ';');
      // From here piece holds only the value; without a "=" it is empty, and the cookie still
      // counts.
      cgi_split_at(piece_name, piece, '=');
      if (piece_name == pattern) values.push_back(piece);
    }
    return static_cast<int>(values.size());
  } catch (const std::bad_alloc&) {
    values.clear();
    return kCookieNoMemory;
  }
}

int cgi_cookie_value(std::string_view name, std::string& out) {
  std::vector<std::string> values;
  int count = cgi_cookie_values(name, values);
  if (count < 1) return count;
  out = std::move(values[0]);
  return out.empty() ? 0 : 1;
}

}  // namespace tlv
