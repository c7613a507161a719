// Message catalogs: the texts the pages show in the user's language (labels,
// week-day names, date formats, error texts) come from key and text files in
// the installation's directory "local." + language beside the data directory.
// The catalogs loaded by a request form one process-wide list; keys are
// looked up without regard to ASCII case and the first entry of a key wins.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tlv {

struct CatalogEntry {
  std::string key;    // at most 31 bytes
  std::string value;  // at most 255 bytes, possibly empty
};

// The process-wide catalog; reach it through message_catalog().
class MessageCatalog {
 public:
  // Appends the entries of the catalog file at path. 0; kCatalogOpenFailed when the file
  // cannot be read; kNoMemory when memory runs out (the entries read stay).
  int load_file(const std::string& path);
  // Frees every entry and the week-day caches.
  void clear();

  // The first entry's text for key (ASCII case ignored), or null. Texts stay
  // valid until clear().
  const char* text(const char* key) const;
  // Week-day names from the catalog (0 = Sunday), cached on first use; the
  // caches are emptied with the catalog.
  const char* weekday_name(int day);
  const char* short_weekday_name(int day);

  // The configured language; "jp" when none is set. It becomes part of a
  // directory name and may come from a cookie: a language with a separator,
  // a colon or a control byte is refused with -1 and the old one kept.
  int set_language(std::string_view language);
  const std::string& language() const;

  std::size_t size() const { return entries_.size(); }

 private:
  void fill_weekday_caches();

  std::deque<CatalogEntry> entries_;  // a deque keeps returned texts in place
  std::unordered_map<std::string, const CatalogEntry*> first_by_key_;  // lower-cased key
  std::array<const char*, 7> full_names_{};
  std::array<const char*, 7> short_names_{};
  std::string language_;
};

MessageCatalog& message_catalog();
// Empties the catalog and forgets the language (tests).
void message_catalog_reset();

// The catalog file of a name: "local." + language beside the data directory,
// then "/" and the name.
void msg_catalog_path(const char* name, std::string& out);
int msg_load_catalog(const char* name);
int msg_free_catalog();
const char* msg_text(const char* key);

// The key's text with its "%s" replaced by arg ("%%" writes one "%"); the
// text is never used as a printf format, so other conversions stay as they
// are written and a second "%s" stays empty. At most size - 1 bytes (cut on
// a character boundary). Without an argument: empty output, the catalog
// text is returned. A missing key, or text and argument of 8,192 bytes or
// more: empty output, null. Size below 1: null, output untouched.
const char* msg_format(const char* key, const char* arg, std::string& out, int size);
// The substitution msg_format makes, for every catalog text used as a
// pattern: the first "%s" becomes arg, later ones nothing, "%%" one "%";
// every other byte, other conversions included, is copied as it stands.
std::string msg_substitute(std::string_view text, std::string_view arg);

const char* msg_weekday_name(int day);
const char* msg_short_weekday_name(int day);
// Replaces the first English week-day name (looked for Sun, Mon, ... in that
// order) by the catalog's: the full name when the text has it there, else
// the short one. Unchanged when the catalog lacks the name, when 4,096 bytes
// or more follow the name, or when the result would reach size - 1 bytes.
void msg_localize_weekdays(std::string& text, int size);

// strftime formats (the catalog's week-day names replace the English ones). A
// date that does not start with eight digits YYYYMMDD formats as nothing.
void msg_format_now(const char* key, std::string& out, int size);
void msg_format_date_with(const char* format, const char* date, std::string& out, int size);
void msg_format_date(const char* key, const char* date, std::string& out, int size);
void msg_format_datetime_with(const char* format, const char* datetime, std::string& out,
                              int size);
void msg_format_datetime(const char* key, const char* datetime, std::string& out, int size);

// The text of an error number from the file "message"; "message no[N]" when
// the file or the number is missing. kind (optional) gets "W" for a warning
// and "" otherwise; it is untouched when no line matches.
void msg_text_by_number(int number, std::string& out, std::string* kind);

// Line parsing. msg_next_token skips blanks, tabs, CR and LF, then copies up
// to the end, a tab, CR, LF or (with blank_ends) a blank; it returns the
// position in text just after the token, -1 when the token needs more than
// size - 1 bytes, kMissingArgument for a size of 0 or less.
long msg_next_token(std::string_view text, bool blank_ends, std::string& out, int size);
// Key (blank-ended) and value of a catalog line: 0, kCatalogKeyTooLong key too long,
// kCatalogValueTooLong value too long.
int msg_read_line(std::string_view line, std::string& key, int key_size, std::string& value,
                  int value_size);

}  // namespace tlv
