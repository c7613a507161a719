/*
 * Works on Shift_JIS bytes without mistaking the second byte of a character for a separator or
 * cutting between the two. The searches and cuts walk from the start of the text by
 * sjis_char_length, since a byte alone does not tell whether it leads or trails. The path
 * functions build on two such walks, one for separators and one for the last dot. The trimming and
 * number checks change the caller's string in place, and str_is_number relies on str_is_integer
 * for both of its parts.
 */
#include "store/sjis.h"

namespace tlv {
namespace {

// The length test comes first and keeps the indexes after it in range.
bool is_reference_at(std::string_view text, std::size_t pos) {
  return pos + 5 <= text.size() && text[pos] == '&' && text[pos + 1] == '#' &&
         text[pos + 4] == ';';
}

struct LastSeparators {
  std::size_t slash = std::string_view::npos;  // last "/" or "\\"
  std::size_t colon = std::string_view::npos;  // last ":"
};

// Later finds overwrite earlier ones, so one forward pass gives the last of each kind.
LastSeparators find_separators(std::string_view path) {
  LastSeparators found;
  for (std::size_t pos = 0; pos < path.size(); pos += sjis_char_length(path, pos)) {
    char c = path[pos];
    if (c == '/' || c == '\\') found.slash = pos;
    else if (c == ':') found.colon = pos;
  }
  return found;
}

// Position of the last "." that is not a trail byte, or npos.
std::size_t last_dot(std::string_view name) {
  std::size_t dot = std::string_view::npos;
  for (std::size_t pos = 0; pos < name.size(); pos += sjis_char_length(name, pos)) {
    if (name[pos] == '.') dot = pos;
  }
  return dot;
}

// True for an empty text, so the caller has to rule that out itself.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::size_t sjis_find(std::string_view text, std::string_view pattern) {
  for (std::size_t pos = 0; pos < text.size(); pos += sjis_char_length(text, pos)) {
    // substr shortens itself near the end of text, so a pattern that no longer fits compares
    // unequal instead of reading past the end.
    if (text.substr(pos, pattern.size()) == pattern) return pos;
  }
  return std::string_view::npos;
}

std::size_t sjis_find(std::string_view text, char c) {
  return sjis_find(text, std::string_view(&c, 1));
}

int sjis_truncate(std::string& text, std::size_t n) {
  if (text.size() <= n) return 0;
  std::size_t pos = 0;
  while (pos + sjis_char_length(text, pos) <= n) pos += sjis_char_length(text, pos);
  // pos < n only when byte n - 1 is a lead byte whose trail lies beyond n.
  text.resize(pos);
  return pos < n ? 1 : 0;
}

int sjis_truncate(std::string& text, std::size_t n, bool force) {
  if (text.size() > n || !force) return sjis_truncate(text, n);
  // A walk is needed because a trail byte can have a lead byte's value: in 82 A0 the A0 ends a
  // whole character and must stay. last keeps the start of the final character, or size() for an
  // empty text.
  std::size_t last = text.size();
  for (std::size_t pos = 0; pos < text.size(); pos += sjis_char_length(text, pos)) last = pos;
  if (last == text.size() || last + 1 != text.size() || !sjis_is_lead(text[last])) return 0;
  text.resize(last);
  return 1;
}

void sjis_truncate_entities(std::string& text, std::size_t n) {
  if (text.size() <= n) return;
  std::size_t limit = n;
  std::size_t pos = 0;
  while (pos < limit && pos < text.size()) {
    if (is_reference_at(text, pos)) {
      pos += 5;
      // The reference takes five bytes but counts as one, so the limit moves by the other four.
      // For "a&#60;b" and n = 2, the limit goes from 2 to 6 and the cut leaves "a&#60;".
      limit += 4;
    } else if (sjis_char_length(text, pos) == 2 && pos + 1 == limit) {
      limit -= 1;  // the character would be split: cut before its lead byte
    } else {
      pos += sjis_char_length(text, pos);
    }
  }
  if (limit < text.size()) text.resize(limit);
}

std::string path_dir_part(std::string_view path) {
  LastSeparators found = find_separators(path);
  std::size_t end = 0;
  if (found.slash != std::string_view::npos) end = found.slash;
  // The colon belongs to the directory and the slash does not, hence the + 1. In "a/b:c" the colon
  // gives 4 against the slash's 1, so the part is "a/b:".
  if (found.colon != std::string_view::npos && found.colon + 1 > end) end = found.colon + 1;
  return std::string(path.substr(0, end));
}

std::string path_base_name(std::string_view path) {
  LastSeparators found = find_separators(path);
  std::size_t last = found.slash;
  // npos is the largest size_t, so both positions are tested for it before they are compared.
  if (found.colon != std::string_view::npos &&
      (last == std::string_view::npos || found.colon > last)) {
    last = found.colon;
  }
  if (last == std::string_view::npos) return std::string(path);
  return std::string(path.substr(last + 1));
}

void path_to_backslashes(std::string& path) {
  // A plain byte loop will do here, as "/" is 0x2F and lies below every trail byte.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
}

std::string path_extension(std::string_view name) {
  std::size_t dot = last_dot(name);
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot));
}

std::string path_strip_extension(std::string_view name) {
  std::size_t dot = last_dot(name);
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

char str_trim_right(std::string& text) {
  std::size_t end = text.size();
  // Going backwards by bytes is possible because CR, LF and blank are all below 0x40 and so cannot
  // be trail bytes.
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ')) {
    --end;
  }
  text.resize(end);
  return end > 0 ? text[end - 1] : 0;
}

bool str_is_integer(std::string& text) {
  str_trim_right(text);
  std::string_view digits = text;
  // A lone "-" keeps its sign and then fails the digit test.
  if (digits.size() > 1 && digits[0] == '-') digits.remove_prefix(1);
  return !digits.empty() && all_digits(digits);
}

bool str_is_number(std::string& text) {
  std::size_t dot = last_dot(text);
  if (dot == std::string::npos) return str_is_integer(text);
  std::string fraction = text.substr(dot + 1);
  if (!fraction.empty() && fraction[0] == '-') return false;
  bool fraction_ok = str_is_integer(fraction);
  // The trimmed fraction is put back before the verdict, so "-1.25 \r\n" becomes "-1.25" and a
  // rejected text can come back trimmed too.
  text.resize(dot + 1);
  text += fraction;
  if (!fraction_ok) return false;
  if (dot == 0) return true;
  if (dot >= 512) return false;
  std::string whole = text.substr(0, dot);
  return str_is_integer(whole);
}

std::string str_format_thousands(std::int64_t value) {
  // Through the unsigned magnitude so that the most negative value works too.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come fill whole groups: for 1234567 that is at i =
    // 1 with six left and at i = 4 with three.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::int64_t int_ceil_div(std::int64_t a, std::int64_t b) {
  if (b == 0) return 0;
  if (b == -1 && a == INT64_MIN) return a;  // the one quotient that overflows
  return a / b + (a % b != 0 ? 1 : 0);
}

}  // namespace tlv
