/*
 * Loads keyed message texts from language-specific files and uses them to build messages and
 * formatted dates. Lines are split into a key and a value, stored in one shared catalog and found
 * again through a case-insensitive index. The free functions work on that shared catalog; date
 * formatting runs strftime first and then swaps an English weekday name for the catalog's own. The
 * language selects the directory a file is read from, so it has to be set before loading. Pointers
 * to catalog text last only until the catalog is cleared.
 */
#include "records/catalog.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "records/codes.h"
#include "store/ascii_case.h"
#include "store/dates.h"
#include "store/install_paths.h"
#include "store/sjis.h"

namespace tlv {
namespace {

constexpr int kKeySize = 32;     // key buffer: 31 bytes and the end
constexpr int kValueSize = 256;  // value buffer: 255 bytes and the end
constexpr std::size_t kLineBytes = 511;
constexpr std::size_t kFormatLimit = 8192;
constexpr std::size_t kLocalizeTailLimit = 4096;

const char* const kFullNameKeys[7] = {
    "comweeksunday",   "comweekmonday", "comweektuesday", "comweekwednesday",
    "comweekthursday", "comweekfriday", "comweeksaturday"};
const char* const kShortNameKeys[7] = {"comweeksun", "comweekmon", "comweektue", "comweekwed",
                                       "comweekthu", "comweekfri", "comweeksat"};
// Index 0 is Sunday here and in the key tables above, and the order must stay the same in all
// four. Each short name is also the start of its full name, which msg_localize_weekdays relies on.
const char* const kEnglishShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kEnglishFull[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Where a line longer than a reader's line is cut: after 511 bytes, or 510
// when the 511th byte begins a two-byte character.
std::size_t line_cut(std::string_view text) {
  // The scan starts at the front because a byte's role depends on the characters before it; byte
  // 511 alone can't show whether it is a lead or a trail byte. The text must be longer than 511
  // bytes, as the caller ensures.
  std::size_t i = 0;
  while (i < kLineBytes) i += sjis_is_lead(text[i]) ? 2 : 1;
  return i > kLineBytes ? kLineBytes - 1 : kLineBytes;
}

// The lines of a text file as a text-mode reader of 512-byte lines sees them:
// CR before LF dropped, each line at most 511 bytes with its LF, a longer
// line read as several.
std::vector<std::string_view> text_lines(std::string& content) {
  // Compacts content in place, and the returned views point into it, so content must outlive them
  // unchanged. No view is empty, which lets callers use front() unchecked.
  std::size_t w = 0;
  for (std::size_t r = 0; r < content.size(); ++r) {
    if (content[r] == '\r' && r + 1 < content.size() && content[r + 1] == '\n') continue;
    content[w++] = content[r];
  }
  content.resize(w);
  std::vector<std::string_view> lines;
  std::string_view rest = content;
  while (!rest.empty()) {
    std::size_t n = rest.find('\n');
    n = n == std::string_view::npos ? rest.size() : n + 1;
    // n counts the LF, so 511 bytes of text plus LF is cut at 511 and the LF becomes a line of its
    // own.
    if (n > kLineBytes) n = line_cut(rest);
    lines.push_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  return lines;
}

bool is_token_end(char c, bool blank_ends) {
  return c == '\t' || c == '\r' || c == '\n' || (blank_ends && c == ' ');
}

// size counts the terminating zero, so 256 keeps at most 255 bytes. A size below 1 leaves the text
// as it is.
void cut_to_size(std::string& text, int size) {
  if (size >= 1) sjis_truncate(text, static_cast<std::size_t>(size - 1));
}

// Counts from 0 as tm_yday does: 1 March 2023 gives 0 + 31 + 28 = 59. The bound of 12 keeps a
// month such as 99, possible in date text, from asking for months that don't exist.
int day_of_year(int year, int month, int day) {
  int yday = day - 1;
  for (int m = 1; m < month && m <= 12; ++m) yday += date_days_in_month(year, m);
  return yday;
}

// t's weekday is not read: it comes from the date, as the day of the year does.
std::tm broken_down(const platform::LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_wday = date_weekday(t.year, t.month, t.day);
  tm.tm_yday = day_of_year(t.year, t.month, t.day);
  return tm;
}

// strftime of the whole result, then cut to size - 1 bytes and localised.
void format_tm(const char* format, const std::tm& tm, std::string& out, int size) {
  out.clear();
  if (format == nullptr || *format == '\0') return;
  std::vector<char> buf(256);
  std::size_t n = 0;
  // strftime returns 0 both for a buffer that is too small and for an empty result, so growth has
  // to stop somewhere: 256, 1024, 4096, 16384, then a last try at 65536. If that gives 0 too, out
  // ends up empty.
  while ((n = std::strftime(buf.data(), buf.size(), format, &tm)) == 0 && buf.size() < 65536) {
    buf.resize(buf.size() * 4);
  }
  out.assign(buf.data(), n);
  cut_to_size(out, size);
  msg_localize_weekdays(out, size);
}

// Eight digits YYYYMMDD lead the text.
bool has_date_digits(const char* text) {
  // Stops at the first byte that is no digit, the terminating zero included, so a short text is
  // not read past its end.
  for (int i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

void format_date_text(const char* format, const char* text, bool with_time, std::string& out,
                      int size) {
  // An empty or broken date would format as day 0 of month 0 ("Monday 0/00/00").
  if (!has_date_digits(text)) return;
  const int hour = with_time ? date_slice_int(text, 8, 2) : 0;
  const int minute = with_time ? date_slice_int(text, 10, 2) : 0;
  const int second = with_time ? date_slice_int(text, 12, 2) : 0;
  format_tm(format,
            broken_down({.year = date_year(text), .month = date_month(text), .day = date_day(text),
                         .hour = hour, .minute = minute, .second = second, .weekday = 0}),
            out, size);
}

}  // namespace

// Adds to what is already loaded and doesn't clear it first. If memory runs out midway, entries
// stored up to then remain.
int MessageCatalog::load_file(const std::string& path) {
  std::string content;
  if (platform::read_file(path, content) != platform::Err::None) return kCatalogOpenFailed;
  try {
    std::string key, value;
    for (std::string_view line : text_lines(content)) {
      if (line.front() == '#' || line.front() == '\r' || line.front() == '\n') continue;
      const int rc = msg_read_line(line, key, kKeySize, value, kValueSize);
      if (rc == kCatalogKeyTooLong || key.empty()) continue;  // no usable key on this line
      // msg_read_line leaves value empty in this case, so the line is split again with a size no
      // token in it can exceed, and the result is then cut to 255 bytes.
      if (rc == kCatalogValueTooLong) {
        // The whole value, cut on a character boundary.
        const long key_end = msg_next_token(line, true, key, kKeySize);
        msg_next_token(line.substr(static_cast<std::size_t>(key_end)), false, value,
                       static_cast<int>(line.size()) + 1);
        sjis_truncate(value, kValueSize - 1);
      }
      // A value starting with '#' counts as a remark. The key is still stored, so text() returns
      // an empty string for it and not null.
      if (!value.empty() && value.front() == '#') value.clear();
      entries_.push_back({key, value});
      // emplace keeps an existing key, so the first of several duplicates wins, across files too.
      // The index holds pointers to entries, so entries_ must not move its elements as it grows.
      first_by_key_.emplace(ascii_lowered(key), &entries_.back());
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

// The index and both weekday caches point into entries_, so they have to be emptied together with
// it. The language is kept.
void MessageCatalog::clear() {
  entries_.clear();
  first_by_key_.clear();
  full_names_.fill(nullptr);
  short_names_.fill(nullptr);
}

const char* MessageCatalog::text(const char* key) const {
  if (key == nullptr) return nullptr;
  const auto it = first_by_key_.find(ascii_lowered(key));
  return it == first_by_key_.end() ? nullptr : it->second->value.c_str();
}

// A cache that holds no name yet is filled again, so that names from a
// catalog loaded after the first use are found.
void MessageCatalog::fill_weekday_caches() {
  // One name found settles a cache: names missing at that moment stay null until clear(). The full
  // and short caches are filled independently.
  auto fill = [this](std::array<const char*, 7>& cache, const char* const* keys) {
    for (const char* name : cache) {
      if (name != nullptr) return;
    }
    for (int d = 0; d < 7; ++d) cache[d] = text(keys[d]);
  };
  fill(full_names_, kFullNameKeys);
  fill(short_names_, kShortNameKeys);
}

const char* MessageCatalog::weekday_name(int day) {
  if (day < 0 || day > 6) return nullptr;
  fill_weekday_caches();
  return full_names_[day];
}

const char* MessageCatalog::short_weekday_name(int day) {
  if (day < 0 || day > 6) return nullptr;
  fill_weekday_caches();
  return short_names_[day];
}

int MessageCatalog::set_language(std::string_view language) {
  // The language becomes part of a directory name, so separators and control characters are
  // refused and the old language stays. Stepping by whole characters matters because the second
  // byte of a Shift-JIS character can equal a backslash. An empty language passes and selects the
  // default.
  for (std::size_t i = 0; i < language.size(); i += sjis_char_length(language, i)) {
    const unsigned char c = static_cast<unsigned char>(language[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return kBadLanguage;
  }
  language_ = language;
  return 0;
}

const std::string& MessageCatalog::language() const {
  static const std::string kDefault = "jp";
  return language_.empty() ? kDefault : language_;
}

MessageCatalog& message_catalog() {
  static MessageCatalog catalog;
  return catalog;
}

void message_catalog_reset() {
  message_catalog().clear();
  message_catalog().set_language("");
}

void msg_catalog_path(const char* name, std::string& out) {
  out = app_install_path("local." + message_catalog().language()) + "/" + (name ? name : "");
}

int msg_load_catalog(const char* name) {
  std::string path;
  try {
    msg_catalog_path(name, path);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return message_catalog().load_file(path);
}

int msg_free_catalog() {
  message_catalog().clear();
  return 0;
}

const char* msg_text(const char* key) { return message_catalog().text(key); }

// The first %s takes arg, later ones are dropped, and %% becomes a single percent sign. With arg
// "A", "%s of %s, 5%%" gives "A of , 5%". The inserted arg is not scanned again.
std::string msg_substitute(std::string_view format, std::string_view arg) {
  std::string out;
  bool arg_used = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (sjis_is_lead(format[i]) && i + 1 < format.size()) {
      out += format.substr(i, 2);
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      if (!arg_used) out += arg;
      arg_used = true;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

const char* msg_format(const char* key, const char* arg, std::string& out, int size) {
  if (size < 1) return nullptr;
  out.clear();
  const char* text = msg_text(key);
  if (text == nullptr) return nullptr;
  // Without an argument the result is the catalog's own text, neither cut to size nor copied, and
  // out stays empty. Otherwise the result points into out and lasts only until out changes.
  if (arg == nullptr) return text;
  if (std::strlen(text) + std::strlen(arg) >= kFormatLimit) return nullptr;
  out = msg_substitute(text, arg);
  cut_to_size(out, size);
  return out.c_str();
}

const char* msg_weekday_name(int day) { return message_catalog().weekday_name(day); }
const char* msg_short_weekday_name(int day) { return message_catalog().short_weekday_name(day); }

void msg_localize_weekdays(std::string& text, int size) {
  int day = -1;
  std::size_t at = std::string::npos;
  // Weekdays are tried from Sunday on, not by position in the text, and only one occurrence is
  // replaced. A text with both "Mon" and "Sun" has "Sun" replaced.
  for (int d = 0; d < 7 && day < 0; ++d) {
    at = sjis_find(text, kEnglishShort[d]);
    if (at != std::string::npos) day = d;
  }
  if (day < 0) return;
  const std::string_view english_full = kEnglishFull[day];
  const bool full = std::string_view(text).substr(at, english_full.size()) == english_full;
  const char* name = full ? msg_weekday_name(day) : msg_short_weekday_name(day);
  if (name == nullptr) return;
  const std::size_t replaced = full ? english_full.size() : 3;
  const std::size_t tail = text.size() - at - replaced;
  const std::size_t result = text.size() - replaced + std::strlen(name);
  // A name that doesn't fit leaves the English text in place. "Mon 3/04" with a two-byte name
  // gives 8 - 3 + 2 = 7 bytes, which needs a size of at least 9. The signed comparison also makes
  // sizes of zero or less return here.
  if (tail >= kLocalizeTailLimit || static_cast<long long>(result) >= size - 1LL) return;
  text.replace(at, replaced, name);
}

void msg_format_now(const char* key, std::string& out, int size) {
  if (size <= 0) return;
  const platform::LocalTime t = platform::local_now();
  format_tm(msg_text(key), broken_down(t), out, size);
}

void msg_format_date_with(const char* format, const char* date, std::string& out, int size) {
  if (size <= 0) return;
  out.clear();
  if (date == nullptr) return;
  format_date_text(format, date, false, out, size);
}

void msg_format_date(const char* key, const char* date, std::string& out, int size) {
  msg_format_date_with(msg_text(key), date, out, size);  // no format: empty
}

void msg_format_datetime_with(const char* format, const char* datetime, std::string& out,
                              int size) {
  if (size <= 0) return;
  out.clear();
  if (datetime == nullptr) return;
  // A null format hands back the raw datetime text, cut to size. msg_format_datetime checks for a
  // missing key itself, so there the result is empty instead.
  if (format == nullptr) {
    out = datetime;
    cut_to_size(out, size);
    return;
  }
  format_date_text(format, datetime, true, out, size);
}

void msg_format_datetime(const char* key, const char* datetime, std::string& out, int size) {
  if (size <= 0) return;
  out.clear();
  const char* format = msg_text(key);
  if (format != nullptr) msg_format_datetime_with(format, datetime, out, size);
}

// Reads its own file on each call, independent of the loaded catalog. The fallback text stands
// when the file can't be read or has no such number, and kind is then left untouched.
void msg_text_by_number(int number, std::string& out, std::string* kind) {
  char fallback[48];
  std::snprintf(fallback, sizeof fallback, "message no[%d]", number);
  out = fallback;
  std::string path, content;
  msg_catalog_path("message", path);
  if (platform::read_file(path, content) != platform::Err::None) return;
  const int token_size = static_cast<int>(kLineBytes) + 1;
  std::string token;
  for (std::string_view line : text_lines(content)) {
    if (line.front() == '#') continue;
    const long number_end = msg_next_token(line, true, token, token_size);
    if (number_end < 0 || date_slice_int(token.c_str(), 0, std::string::npos) != number) continue;
    std::string_view rest = line.substr(static_cast<std::size_t>(number_end));
    const long mark_end = msg_next_token(rest, true, token, token_size);
    // The mark is optional. "12 W Disk full" gives kind "W" and "Disk full"; in "12 Disk full" the
    // token read is "Disk", so rest is not advanced and the text keeps its first word.
    const bool warning = mark_end >= 0 && token == "W";
    if (kind != nullptr) *kind = warning ? "W" : "";
    if (warning) rest.remove_prefix(static_cast<std::size_t>(mark_end));
    if (msg_next_token(rest, false, token, static_cast<int>(kLineBytes)) < 0) token.clear();
    out = token;
    return;
  }
}

// Returns the offset just past the token, leading blanks included, so callers can continue from
// there: "  key value" gives "key" and 5. Callers detect failure by a negative result, so the
// error codes must stay negative. On a token of size bytes or more, out is left empty.
long msg_next_token(std::string_view text, bool blank_ends, std::string& out, int size) {
  if (size <= 0) return kMissingArgument;
  out.clear();
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                             text[i] == '\n')) {
    ++i;
  }
  const std::size_t start = i;
  while (i < text.size() && !is_token_end(text[i], blank_ends)) {
    i += sjis_is_lead(text[i]) && i + 1 < text.size() ? 2 : 1;
  }
  if (i - start > static_cast<std::size_t>(size - 1)) return kTokenTooLong;
  out.assign(text.substr(start, i - start));
  return static_cast<long>(i);
}

// With blank_ends false the value keeps its inner spaces and runs to a tab or the line end. When
// the key is too long, value is not touched and may still hold the previous line's text, so check
// the result first.
int msg_read_line(std::string_view line, std::string& key, int key_size, std::string& value,
                  int value_size) {
  const long key_end = msg_next_token(line, true, key, key_size);
  if (key_end < 0) return kCatalogKeyTooLong;
  if (msg_next_token(line.substr(static_cast<std::size_t>(key_end)), false, value, value_size) <
      0) {
    return kCatalogValueTooLong;
  }
  return 0;
}

}  // namespace tlv
