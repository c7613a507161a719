// The value fields of the schedule records. Each differs from its base only
// in its validating setter and its reset; several also take the display word
// of the user's language from the message catalog in place of the code, so a
// form may post either.
#pragma once

#include <climits>
#include <cstring>

#include "records/catalog.h"
#include "schedule/codes.h"
#include "schedule/repeat_rules.h"
#include "store/date_values.h"
#include "store/field_value.h"
#include "store/int_range_value.h"

namespace tlv {

// The days a change of a repeating entry names: "1" this day, "2" this day
// and later, "3" all days; no text names the entry as a whole.
enum class ChangeScope { Whole = 0, ThisDay = 1, ThisDayAndLater = 2, AllDays = 3 };

// The scope of a request's text read as a number ("01" is ThisDay; an
// unnamed number stays as it reads, a step refuses it), none Whole.
ChangeScope scope_reading(const char* text);
// The scope that the text is exactly ("1", "2", "3"); any other, none too, Whole.
ChangeScope scope_named(const char* text);
// This day, or this day and later: a change of some of a series' days.
inline bool names_days(ChangeScope scope) {
  return scope == ChangeScope::ThisDay || scope == ChangeScope::ThisDayAndLater;
}

inline bool sched_text_is(const FieldValue& value, const char* text) { return std::strcmp(value.c_str(), text) == 0; }

// A posted kind ("u", "g", ...) is exactly the one letter.
inline bool sched_one_letter(const char* kind, char letter) {
  return kind != nullptr && kind[0] == letter && kind[1] == '\0';
}

// The catalog's text of the key; empty when the catalog lacks it.
inline const char* sched_msg_text(const char* key) {
  const char* text = msg_text(key);
  return text != nullptr ? text : "";
}

// Number 0..2; the word of "comschvalrank" stands for "2". Reset empty.
class RankValue : public CodeValue {
 public:
  int set(const char* text) override;
};

// Number 0..2; the word of "comschvalreserv" stands for "2". Reset empty.
class ReserveMarkValue : public CodeValue {
 public:
  int set(const char* text) override;
};

// Number 0..1 (1 private); the word of "comschvallevel" stands for "1". Reset "0".
class LevelValue : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override { return field_reset_to_0(*this); }
};

// Number 0..2; the word of "comschvaloutflg" stands for "2". Reset "1".
class OutFlagValue : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override;
};

// Number 0..1; the word of "comschvalbanner" or "comxschvalbanner" stands for
// "1" (a missing word counts as the empty text). Reset empty.
class BannerValue : public CodeValue {
 public:
  int set(const char* text) override;
};

// "1" and "2" stay, any other number becomes "0"; a word is "1" when it is the
// word of "schxapprov", else "0". Never refused. Reset empty.
class ApprovalRequestValue : public CodeValue {
 public:
  int set(const char* text) override;
};

// Number 0..2. Reset empty.
class ApprovalStateValue : public CodeValue {
 public:
  int set(const char* text) override;
};

// "1" stays, any other number becomes "0"; a word is "1" when it is the word
// of "schxaprvrecept", else "0". Reset empty.
class ApprovalNoticeValue : public CodeValue {
 public:
  int set(const char* text) override;
};

// Empty (a one-off entry) or number 1..6. Reset empty.
class RepeatKindValue : public CodeValue {
 public:
  int set(const char* text) override;
  RepeatKind kind() const { return static_cast<RepeatKind>(as_int()); }
};

// Empty, "1" (no end) or "2" (until the end date). Reset empty.
class RepeatLimitValue : public CodeValue {
 public:
  int set(const char* text) override;
};

// Empty, "w", "m", "d" or "y", exact case. Reset empty.
class IntervalUnitValue : public CodeValue {
 public:
  int set(const char* text) override;
  bool is_week() const { return compare("w") == 0; }
  bool is_month() const { return compare("m") == 0; }
  bool is_year() const { return compare("y") == 0; }
};

// Empty, "u" user, "g" group, "p" facility or "s" synchronised group. Reset empty.
class ParticipantKindValue : public CodeValue {
 public:
  int set(const char* text) override;
};

// An integer 0..100. Reset empty.
using Int0to100Value = IntRangeValue<0, 100, Over<IntegerValue>>;

// An integer above 0 (empty refused). Reset "2".
using PositiveValue = IntRangeValue<1, INT_MAX, ResetTo<2>, Over<IntegerValue>>;

// Number 1 or 2 (empty refused). Reset empty.
class Choice1or2Value : public CodeValue {
 public:
  int set(const char* text) override;
};

// Empty, or at least 6 bytes; a shorter text is refused and the previous one
// kept. Holds up to 63 bytes (a colour). Reset empty.
class MinLength6Value : public CodeValue {
 public:
  MinLength6Value() { set_capacity(64); }
  int set(const char* text) override;
};

// Any text; "#6464ff" after a reset and after construction.
class DayColourValue : public TextValue64 {
 public:
  DayColourValue() { reset(); }
  int reset() override { return set("#6464ff"); }
};

// The integer rule; "1" after a reset and after construction.
class OneDefaultIntegerValue : public IntegerValue {
 public:
  OneDefaultIntegerValue() { reset(); }
  int reset() override { return set("1"); }
};

// Number 0 (also empty or not a number), 1, 2 or 3. Reset empty.
class ModFlagValue : public CodeValue {
 public:
  int set(const char* text) override;
  bool is_1() const { return as_int() == 1; }
  bool is_2() const { return as_int() == 2; }
  bool is_3() const { return as_int() == 3; }
};

// hhmm from 0000 to 2400, or empty: the store's time rule, which lets the
// hour 24 carry minutes, bounded to the day the calendar shows. 2401 to 2459
// are refused as a time of the wrong digits (kTimeRefusedInteger, reset).
class ScheduleTimeValue : public TimeValue {
 public:
  int set(const char* text) override;
  // The time t (hhmm) plus n minutes, kept within the day: below 0000 is
  // 0000, past 2400 is 2400.
  int add_minutes(int t, int n);
};

}  // namespace tlv
