#include "schedule/schedule_values.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "records/catalog.h"
#include "store/codes.h"
#include "store/sjis.h"

namespace tlv {

namespace {


// A posted text: empty or a number stays as it is; a word is looked up.
struct Posted {
  std::string text;
  bool is_word = false;
};

Posted posted(const char* text) {
  Posted p;
  p.text = text != nullptr ? text : "";
  if (!p.text.empty()) {
    std::string probe = p.text;
    p.is_word = !str_is_integer(probe);
    if (!p.is_word) p.text = probe;
  }
  return p;
}

bool equals_catalog_word(const std::string& word, const char* key) {
  const char* catalog = msg_text(key);
  return std::strcmp(word.c_str(), catalog != nullptr ? catalog : "") == 0;
}

// Stores the text through the base setter; accepts an integer reading in
// [lo, hi], else resets the value and refuses it. The range is checked on
// what the file will hold: its writer drops every CR of a value, and
// "1\r024" would pass as 1 here and be written, and read back, as 1024.
int store_in_range(FieldValue& v, const char* text, int lo, int hi) {
  std::string written;
  if (text != nullptr && std::strchr(text, '\r') != nullptr) {
    try {
      written = text;
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    written.erase(std::remove(written.begin(), written.end(), '\r'), written.end());
    text = written.c_str();
  }
  if (int rc = v.FieldValue::set(text); rc != 0) return rc;
  const int n = v.as_int();
  if (n >= lo && n <= hi) return 0;
  v.reset();
  return kScheduleValueRefused;
}

// The common rule of the values that take a catalog word for one code: a word
// other than the catalog's is refused with the value unchanged.
bool is_one_digit(const char* text) { return text != nullptr && text[0] >= '0' && text[0] <= '9' && text[1] == '\0'; }

int set_with_word(FieldValue& v, const char* text, const char* key, const char* code, int hi) {
  // A stored code (and each reset) is one digit: no word to look up.
  if (is_one_digit(text)) return store_in_range(v, text, 0, hi);
  try {
    Posted p = posted(text);
    if (p.is_word) {
      const char* word = msg_text(key);
      if (word == nullptr) return kScheduleNoCatalogWord;
      if (std::strcmp(p.text.c_str(), word) != 0) return kScheduleValueRefused;
      p.text = code;
    }
    return store_in_range(v, p.text.c_str(), 0, hi);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// Stores text when it equals one of the allowed codes (empty included when
// listed), else resets the value and refuses it.
int store_one_of(FieldValue& v, const char* text, std::initializer_list<const char*> allowed) {
  if (int rc = v.FieldValue::set(text); rc != 0) return rc;
  for (const char* a : allowed) {
    if (v.compare(a) == 0) return 0;
  }
  v.reset();
  return kScheduleValueRefused;
}

}  // namespace

int RankValue::set(const char* text) { return set_with_word(*this, text, "comschvalrank", "2", 2); }

int ReserveMarkValue::set(const char* text) { return set_with_word(*this, text, "comschvalreserv", "2", 2); }

int LevelValue::set(const char* text) { return set_with_word(*this, text, "comschvallevel", "1", 1); }

int OutFlagValue::set(const char* text) { return set_with_word(*this, text, "comschvaloutflg", "2", 2); }

int OutFlagValue::reset() { return FieldValue::set("1"); }

int BannerValue::set(const char* text) {
  try {
    Posted p = posted(text);
    if (p.is_word) {
      if (!equals_catalog_word(p.text, "comschvalbanner") && !equals_catalog_word(p.text, "comxschvalbanner")) {
        return kScheduleValueRefused;
      }
      p.text = "1";
    }
    return store_in_range(*this, p.text.c_str(), 0, 1);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int ApprovalRequestValue::set(const char* text) {
  try {
    const Posted p = posted(text);
    const char* code = "0";
    if (p.is_word) {
      if (equals_catalog_word(p.text, "schxapprov")) code = "1";
    } else if (!p.text.empty()) {
      const int n = int_reading(p.text.c_str());
      if (n == 1) code = "1";
      if (n == 2) code = "2";
    }
    return FieldValue::set(code);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int ApprovalStateValue::set(const char* text) { return store_in_range(*this, text, 0, 2); }

int ApprovalNoticeValue::set(const char* text) {
  try {
    const Posted p = posted(text);
    bool on = false;
    if (p.is_word) {
      on = equals_catalog_word(p.text, "schxaprvrecept");
    } else if (!p.text.empty()) {
      on = int_reading(p.text.c_str()) == 1;
    }
    return FieldValue::set(on ? "1" : "0");
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int RepeatKindValue::set(const char* text) {
  if (text == nullptr || *text == '\0') return FieldValue::set("");
  return store_in_range(*this, text, 1, 6);
}

int RepeatLimitValue::set(const char* text) { return store_one_of(*this, text, {"", "1", "2"}); }

int IntervalUnitValue::set(const char* text) { return store_one_of(*this, text, {"", "w", "m", "d", "y"}); }

int ParticipantKindValue::set(const char* text) { return store_one_of(*this, text, {"", "u", "g", "p", "s"}); }

int Choice1or2Value::set(const char* text) { return store_in_range(*this, text, 1, 2); }

int MinLength6Value::set(const char* text) {
  const std::size_t n = text != nullptr ? std::strlen(text) : 0;
  if (n > 0 && n < 6) return kScheduleValueRefused;
  return FieldValue::set(text);
}

int ModFlagValue::set(const char* text) { return store_in_range(*this, text, 0, 3); }

int ScheduleTimeValue::set(const char* text) {
  if (int rc = TimeValue::set(text); rc != 0) return rc;
  if (is_empty() || as_int() <= 2400) return 0;
  reset();
  return kTimeRefusedInteger;
}

int ScheduleTimeValue::add_minutes(int t, int n) {
  const long long total = static_cast<long long>(t / 100) * 60 + t % 100 + n;
  long long hhmm = 2400;
  if (total < 0) {
    hhmm = 0;
  } else if (total < 24 * 60) {
    hhmm = total / 60 * 100 + total % 60;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04lld", hhmm);
  return set(buf);
}

ChangeScope scope_reading(const char* text) {
  return text == nullptr ? ChangeScope::Whole : static_cast<ChangeScope>(int_reading(text));
}

ChangeScope scope_named(const char* text) {
  if (text == nullptr || text[0] == '\0' || text[1] != '\0') return ChangeScope::Whole;
  switch (text[0]) {
    case '1':
      return ChangeScope::ThisDay;
    case '2':
      return ChangeScope::ThisDayAndLater;
    case '3':
      return ChangeScope::AllDays;
    default:
      return ChangeScope::Whole;
  }
}

}  // namespace tlv
