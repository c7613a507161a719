// Field values: every field of a stored record is held as text. A value has a
// capacity (0: unbounded; C: at most C-1 bytes), an unvalidated store
// (`assign`), a validating setter (`set`) that each variant overrides with its
// own rule, and a `reset` to the variant's default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tlv {

// No text: null or "", as the setters take it.
inline bool empty_text(const char* text) { return text == nullptr || *text == '\0'; }

// The integer reading of a text: leading blanks skipped, an optional sign,
// then decimal digits up to the first other character. No digits (and no
// text) read 0; a reading beyond the int range stops at INT_MAX / INT_MIN.
int int_reading(const char* text);
// The same of a text that need not end in a NUL.
int int_reading(std::string_view text);

class FieldValue {
 public:
  FieldValue() noexcept { small_[0] = '\0'; }
  explicit FieldValue(int capacity) noexcept : capacity_(capacity > 0 ? capacity : 0) { small_[0] = '\0'; }
  virtual ~FieldValue() { release(); }
  // A copy can run out of memory (std::bad_alloc), as a std::string copy can.
  FieldValue(const FieldValue& other);
  FieldValue& operator=(const FieldValue& other);
  FieldValue(FieldValue&& other) noexcept;
  FieldValue& operator=(FieldValue&& other) noexcept;

  // The text; "" when empty.
  virtual const char* c_str() const;
  // Stores without validation. Fixed capacity C: kTooLong (unchanged) when both
  // the text and `length` are C or more; otherwise the text cut to C-1 bytes
  // (never inside a two-byte character). Unbounded: the whole text. A null
  // text is "". kNoMemory when memory runs out.
  virtual int assign(const char* text, std::size_t length);
  // The validating setter; the base stores the whole text.
  virtual int set(const char* text);
  // Back to the variant's default; the base empties the value.
  virtual int reset();

  int capacity() const { return capacity_; }
  std::size_t length() const { return size_ & kSizeMask; }
  bool is_empty() const { return length() == 0; }

  // Copies the text into buf (n bytes), cut to n-1 bytes without splitting a
  // two-byte character. kMissingArgument without a buffer or room for the terminator.
  int copy_to(char* buf, std::size_t n) const;
  // Byte-wise (unsigned) comparison with a text (null counts as ""): -1, 0, 1.
  int compare(const char* text) const;
  // The same over the first n bytes.
  int compare_prefix(const char* text, std::size_t n) const;
  // Appends a text (nothing for a null or empty one). A fixed-capacity value
  // refuses a result beyond C-1 bytes with kTooLong and stays unchanged.
  int append(const char* text);

  int as_int() const { return int_reading(text()); }
  int set_int(int n);
  double as_double() const;
  int set_double(double x);
  bool as_bool() const { return as_int() != 0; }

  // Base store, then: empty is accepted; else exactly C-1 bytes forming an
  // integer, or `reset` and -10007. For the fixed-digit date and time values.
  int set_fixed_digits(const char* text);
  // Base store (cut to C-1 bytes when length is below C), then `set` of the
  // stored text; the first non-zero code. Lets a variant validate what is
  // assigned as it validates what is set.
  int assign_checked(const char* text, std::size_t length);

 protected:
  // The stored bytes, for variants that rewrite them in place after their test.
  char* stored_bytes() { return on_heap() ? heap_.ptr : small_; }
  // Stores a text the caller has checked against the capacity, as it stands.
  int store_whole(std::string_view text);
  void set_capacity(int capacity) { capacity_ = capacity > 0 ? capacity : 0; }

 private:
  // Texts up to kSmall bytes are held in place, longer ones on the heap: a
  // value takes 32 bytes, which matters in records of thirty values and
  // lists of thousands of records.
  static constexpr std::size_t kSmall = 15;
  static constexpr std::uint32_t kOnHeap = 0x80000000u;
  static constexpr std::uint32_t kSizeMask = 0x7fffffffu;

  bool on_heap() const { return (size_ & kOnHeap) != 0; }
  const char* text() const { return on_heap() ? heap_.ptr : small_; }
  // Replaces the text by n bytes at p (which may lie in the text itself);
  // std::bad_alloc when memory runs out, the text then unchanged.
  void store(const char* p, std::size_t n);
  // Appends n bytes at p; the same rules.
  void store_append(const char* p, std::size_t n);
  // The first `keep` bytes of the text, then n bytes at p; a text that
  // outgrows its room gets a new block of at least `room` bytes.
  void place(std::size_t keep, const char* p, std::size_t n, std::size_t room);
  // Takes other's text and capacity, leaving it empty.
  void take(FieldValue& other) noexcept;
  // Empties the text and frees its heap room.
  void release() noexcept;

  union {
    char small_[kSmall + 1];
    struct {
      char* ptr;
      std::uint32_t room;  // bytes the heap block holds, the terminator not counted
    } heap_;
  };
  std::uint32_t size_ = 0;  // the length, and kOnHeap when the text is on the heap
  int capacity_ = 0;
};

// Exact byte comparison of the whole text.
bool field_text_is_0(const FieldValue& v);
bool field_text_is_1(const FieldValue& v);
bool field_text_is_2(const FieldValue& v);
bool field_text_is_3(const FieldValue& v);
bool field_text_is_not_0(const FieldValue& v);
bool field_text_is_not_1(const FieldValue& v);

// Stores "0", "2", "3" through the value's own `set`: the `reset` of many variants.
int field_reset_to_0(FieldValue& v);
int field_reset_to_2(FieldValue& v);
int field_reset_to_three(FieldValue& v);

// ---- Generic variants ----

class TextValue256 : public FieldValue {
 public:
  TextValue256() : FieldValue(256) {}
};

class TextValue127 : public FieldValue {
 public:
  TextValue127() : FieldValue(127) {}
};

class TextValue64 : public FieldValue {
 public:
  TextValue64() : FieldValue(64) {}
};

// A short code (at most 7 bytes); base of the flag and choice values.
class CodeValue : public FieldValue {
 public:
  CodeValue() : FieldValue(8) {}
};

// Empty, or an integer of at most capacity-2 digits (capacity-1 characters
// with a leading '-'). Trailing blanks, CR and LF are dropped first.
// Refusals keep the previous text: kNotNumber not a number, kDecimalPoint a decimal
// point, kIntegerTooLong too many digits.
class IntegerValue : public FieldValue {
 public:
  IntegerValue() : FieldValue(11) {}
  int set(const char* text) override;

 protected:
  explicit IntegerValue(int capacity) : FieldValue(capacity) {}
};

// The type of every record id.
class IdValue : public IntegerValue {};

class LongIntegerValue : public IntegerValue {
 public:
  LongIntegerValue() : IntegerValue(14) {}
};

// A non-empty integer; kRequiredEmpty for an empty text, value unchanged.
class RequiredIntegerValue : public IntegerValue {
 public:
  int set(const char* text) override;
};

// A non-empty text up to 255 bytes; kRequiredEmpty for an empty text, value unchanged.
class RequiredTextValue : public TextValue256 {
 public:
  int set(const char* text) override;
};

// A non-empty text up to 63 bytes; kRequiredEmpty for an empty text, value unchanged.
class RequiredTextValue64 : public TextValue64 {
 public:
  int set(const char* text) override;
};

// Any non-empty text, unbounded; kRequiredEmpty for an empty text, value unchanged.
class RequiredFreeTextValue : public FieldValue {
 public:
  int set(const char* text) override;
};

// Login-style identifiers: only - . 0-9 = @ A-Z a-z [ ] ^ _ ` (empty allowed),
// stored lower-cased. Any other byte: reset (empty) and -10007.
class IdentifierValue : public TextValue64 {
 public:
  int set(const char* text) override;
};

// Integer reading 0 or 1 (so also empty); else reset to empty and -10007.
class ClearingFlagValue : public CodeValue {
 public:
  int set(const char* text) override;
};

// Integer reading 0 or 1; else reset to "0" and -10007.
class UserFlagValue : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override { return field_reset_to_0(*this); }
};

// Exactly "0", "1" or "2"; any other text stays stored and answers -110.
class ZeroOneTwoValue : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override { return field_reset_to_0(*this); }
};

// The integer rule, then exactly "30", "5", "10" or "15" (empty refused);
// else reset to "10" and -10007.
class Choice5to30Value : public IntegerValue {
 public:
  int set(const char* text) override;
  int reset() override;
};

// A comma-separated list read token by token. Empty tokens are skipped; after
// the last token `next` answers null once and starts again from the first.
class CommaListValue : public FieldValue {
 public:
  int set(const char* text) override;
  int reset() override;
  virtual bool is_empty_list();

  const char* next();
  // Walks every token with `next`; true when one equals item byte for byte.
  // The cursor is back at the start afterwards.
  bool contains(const char* item);

 private:
  std::size_t cursor_ = 0;
  std::string token_;
};

// The checkbox rule: "", "1" and "0" are kept, "checked" (what a browser sends
// for a ticked box) becomes "1"; any other text resets to the class's default
// and answers -10007.
class CheckboxRuleValue : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override;

 protected:
  explicit CheckboxRuleValue(const char* default_text) : default_(default_text) {}

 private:
  const char* default_;
};

}  // namespace tlv
