/*
 * Setters store the text first through the base `set`, then test what was stored; a refusal runs
 * the virtual `reset`, which puts in the default of the value's actual class. Word input and
 * joined address parts are checked before storing, so a refusal there leaves the old text. The
 * theme lookup turns the integer reading into a row of colours and copies it to the outputs the
 * caller asked for.
 */
#include "records/codes.h"
#include "records/setting_values.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "records/catalog.h"
#include "store/codes.h"
#include "store/sjis.h"

namespace tlv {

namespace {

// A refused text resets the value.
int refuse(FieldValue& v) {
  // Several resets call `set` again, so a class's default must pass its own rule; otherwise `set`
  // and `reset` would call each other without end.
  v.reset();
  return kNotAllowed;
}

// Stores the text; accepts it when it equals one of `allowed` byte for byte.
int set_one_of(FieldValue& v, const char* text, std::initializer_list<const char*> allowed) {
  // The qualified call bypasses virtual dispatch; plain `v.set` would re-enter the override that
  // called this helper.
  int rc = v.FieldValue::set(text);
  if (rc != 0) return rc;
  for (const char* a : allowed)
    if (v.compare(a) == 0) return 0;
  return refuse(v);
}

// The rule of ZeroOneValue on a value of another class.
int set_zero_one(FieldValue& v, const char* text) {
  int rc = v.FieldValue::set(text);
  return rc != 0 ? rc : check_int_range(v, ZeroOneValue::kRange, "0");
}

struct Theme {
  const char* main;
  const char* light;
  const char* word;
};

const Theme& theme_of(int n) {
  static const Theme kBlue = {"#2c2cbe", "#7ea7e9", "blue"};
  static const Theme kThemes[] = {
      {"#4B8319", "#a2c687", "green"}, {"#E58102", "#e5b064", "orange"}, {"#e2588c", "#e29ea9", "pink"},
      {"#aa2b00", "#d76868", "red"},   {"#787878", "#A6A6A6", "black"},
  };
  // Rows start at theme 2: reading 4 takes index 2, pink. Readings outside 2 to 6 get blue, which
  // keeps the index within the five rows.
  return n >= 2 && n <= 6 ? kThemes[n - 2] : kBlue;
}

void put(std::string* out, const char* text) {
  if (out) *out = text;
}

}  // namespace

bool field_is_2(const FieldValue& v) { return v.as_int() == 2; }
bool field_is_3(const FieldValue& v) { return v.as_int() == 3; }
bool field_is_4(const FieldValue& v) { return v.as_int() == 4; }
bool field_is_not_2(const FieldValue& v) { return v.as_int() != 2; }
bool field_equals_1(const FieldValue& v) { return v.as_int() == 1; }
// Goes through the virtual `set`, so the value's own rule also applies to the default.
int field_reset_to_1(FieldValue& v) { return v.set("1"); }
int field_reset_to_4(FieldValue& v) { return v.set("4"); }

int FlagValue::set(const char* text) { return set_one_of(*this, text, {"1", "0", ""}); }
int OneTwoValue::set(const char* text) { return set_one_of(*this, text, {"1", "2", ""}); }

void ColourThemeValue::theme_colours(std::string* main, std::string* light, std::string* text, std::string* word,
                                     std::string* extra_main, std::string* extra_light, std::string* extra_link,
                                     std::string* extra_alert) const {
  const Theme& t = theme_of(as_int());
  put(main, t.main);
  put(light, t.light);
  put(text, "#FFFFFF");
  put(word, t.word);
  put(extra_main, t.main);
  put(extra_light, "#E6FF8E");
  put(extra_link, "#0066cc");
  put(extra_alert, "#e40505");
}


int TimecardFormValue::set(const char* text) {
  int rc = FieldValue::set(text);
  if (rc != 0) return rc;
  const int n = as_int();
  if (n == 4 || n == 8) return 0;
  return refuse(*this);
}

int Choice1to3Value::set(const char* text) {
  int rc = FieldValue::set(text);
  if (rc != 0) return rc;
  const int n = as_int();
  if (n >= 1 && n <= 3) return 0;
  // The code of this second store is returned, so "5" becomes "1" and the caller sees 0, not
  // kNotAllowed.
  return FieldValue::set("1");
}

int CatalogFlagValue::set(const char* text) {
  // A stored flag (and each reset) is one digit: no word to look up.
  if (text != nullptr && text[0] >= '0' && text[0] <= '9' && text[1] == '\0') {
    return set_zero_one(*this, text);
  }
  try {
    std::string t = text ? text : "";
    // A word (not a number) is accepted only as the catalog's word for "on".
    if (!t.empty() && !str_is_integer(t)) {
      // "1x" also lands here, since it is not an integer, and is refused as a word although
      // ZeroOneValue would take it.
      const char* word = msg_text("comxvalflag");
      if (!word) return kNoCatalogWord;
      if (std::strcmp(t.c_str(), word) != 0) return kNotAllowed;
      t = "1";
    }
    return set_zero_one(*this, t.c_str());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int WeekPatternValue::set(const char* text) {
  int rc = FieldValue::set(text);
  if (rc != 0) return rc;
  if (length() == 7) return 0;
  // A HolidayWeekPatternValue gets "1111100" here, through its own `reset`.
  return refuse(*this);
}

int WeekPatternValue::day(int position) const {
  // The length is tested again because `assign` can store a text that never passed `set`.
  if (length() != 7 || position < 0 || position > 6) return 0;
  const char c = c_str()[position];
  return c >= '0' && c <= '9' ? c - '0' : 0;
}

int IPv4Value::set(const char* text) {
  int rc = FieldValue::set(text);
  if (rc != 0) return rc;
  // Four groups of three digits and three dots make 15; the form itself is not checked.
  if (length() <= 15) return 0;
  return refuse(*this);
}

int IPv4Value::set_parts(const char* a, const char* b, const char* c, const char* d) {
  const char* parts[] = {a, b, c, d};
  bool all_empty = true;
  for (const char* p : parts) all_empty = all_empty && (!p || !*p);
  if (all_empty) return FieldValue::reset();
  try {
    std::string joined;
    for (const char* p : parts) {
      std::string part = p ? p : "";
      if (part.empty() || !str_is_integer(part)) return kNotAllowed;
      if (!joined.empty()) joined += '.';
      joined += part;
    }
    // The length rule still applies: four parts of "1000" join to 19 bytes, and that refusal
    // empties the value.
    return set(joined.c_str());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

}  // namespace tlv
