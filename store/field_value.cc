/*
 * Holds a field's text either inside the object or in one heap block, and lets each variant lay
 * its own rule over that storage. Text given to a variant's set ends up in FieldValue::set or
 * store_whole, and both lead to place, where bytes are moved or a block is replaced. Rules name
 * the base setter with its class, because a plain call to set would dispatch back to the variant.
 * The length and the heap flag share size_, so whatever changes one has to carry the other.
 * Methods that return a code turn std::bad_alloc into kNoMemory, while copying lets it through.
 */
#include "store/field_value.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "store/ascii_case.h"
#include "store/codes.h"
#include "store/sjis.h"

namespace tlv {

namespace {

const char* or_empty(const char* text) { return text ? text : ""; }

// Stores the text, then keeps it when its integer reading is 0 or 1; else
// the value's own reset and -10007.
int set_zero_or_one(FieldValue& v, const char* text) {
  // Qualified, since v.set would dispatch to the flag class that called here and recurse. The text
  // stays as given: "1x" reads 1 and is kept as "1x".
  int rc = v.FieldValue::set(text);
  if (rc != 0) return rc;
  const int n = v.as_int();
  if (n == 0 || n == 1) return 0;
  v.reset();
  return kNotAllowed;
}

// Bytes from 0x80 up match nothing here, so a two-byte character is refused at its lead byte. NUL
// is excluded first because strchr would find the terminator of its list.
bool identifier_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c != 0 && std::strchr("-.=@[]^_`", c) != nullptr);
}

}  // namespace

namespace {

// int_reading from p while in(p): a NUL ends a reading anyway, being no
// blank, sign or digit.
template <class Inside>
int reading_from(const char* p, Inside in) {
  while (in(p) && *p == ' ') ++p;
  // in(p) is asked before each read of *p, because a string_view may end without a NUL. No blank
  // may follow the sign, so "- 5" reads 0.
  bool negative = false;
  if (in(p) && (*p == '-' || *p == '+')) negative = (*p++ == '-');
  long long n = 0;
  for (; in(p) && *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // One past INT_MAX must still get through, or "-2147483648" would lose its exact value.
    // Stopping here keeps n at 21474836489 or less, however many digits follow.
    if (n > static_cast<long long>(INT_MAX) + 1) break;  // saturate below
  }
  if (negative) n = -n;
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

}  // namespace

int int_reading(const char* text) {
  if (!text) return 0;
  return reading_from(text, [](const char*) { return true; });
}

int int_reading(std::string_view text) {
  const char* end = text.data() + text.size();
  return reading_from(text.data(), [end](const char* p) { return p < end; });
}

// ---- The stored text -------------------------------------------------------------

// Out of line, as a string's text pointer is: where it is inlined the compiler
// takes the in-place buffer for the bound of every text it formats.
const char* FieldValue::c_str() const { return text(); }

FieldValue::FieldValue(const FieldValue& other) : capacity_(other.capacity_) {
  small_[0] = '\0';
  store(other.text(), other.length());
}

FieldValue& FieldValue::operator=(const FieldValue& other) {
  if (this != &other) {
    // Stored before the capacity changes, so that a throw leaves the old text with its old
    // capacity.
    store(other.text(), other.length());
    capacity_ = other.capacity_;
  }
  return *this;
}

FieldValue::FieldValue(FieldValue&& other) noexcept { take(other); }

FieldValue& FieldValue::operator=(FieldValue&& other) noexcept {
  if (this != &other) {
    // take overwrites heap_ without freeing it, so the old block has to go first. On a self-move
    // this would free the very text to be taken.
    release();
    take(other);
  }
  return *this;
}

void FieldValue::take(FieldValue& other) noexcept {
  size_ = other.size_;
  capacity_ = other.capacity_;
  if (other.on_heap()) {
    heap_ = other.heap_;
  } else {
    std::memcpy(small_, other.small_, sizeof small_);
  }
  // Clearing the size drops kOnHeap as well, so other's destructor does not free the block that
  // now belongs to this value.
  other.size_ = 0;
  other.small_[0] = '\0';
}

void FieldValue::release() noexcept {
  if (on_heap()) ::operator delete(heap_.ptr);
  size_ = 0;
  small_[0] = '\0';
}

void FieldValue::place(std::size_t keep, const char* p, std::size_t n, std::size_t room) {
  // Written as a subtraction so that keep + n cannot wrap; the length has to fit the 31 bits below
  // kOnHeap.
  if (n > kSizeMask - keep) throw std::bad_alloc();
  const std::size_t total = keep + n;
  if (on_heap() ? total <= heap_.room : total <= kSmall) {
    char* at = stored_bytes();
    // memmove, because p may lie in this text: storing c_str() + 2 shifts the bytes down over
    // themselves. The terminator comes after it, as it could otherwise overwrite a byte still to
    // be moved.
    if (n != 0) std::memmove(at + keep, p, n);
    at[total] = '\0';
    // The flag is carried over: a heap text that becomes short stays in its block.
    size_ = static_cast<std::uint32_t>(total) | (size_ & kOnHeap);
    return;
  }
  // A new block: the old one (where p may point) goes only after the copy.
  room = std::min<std::size_t>(std::max(room, total), kSizeMask);
  char* block = static_cast<char*>(::operator new(room + 1));
  std::memcpy(block, text(), keep);
  std::memcpy(block + keep, p, n);
  block[total] = '\0';
  if (on_heap()) ::operator delete(heap_.ptr);
  // heap_ shares its bytes with small_, so this line destroys a text held in place and must follow
  // both copies.
  heap_.ptr = block;
  heap_.room = static_cast<std::uint32_t>(room);
  size_ = static_cast<std::uint32_t>(total) | kOnHeap;
}

void FieldValue::store(const char* p, std::size_t n) { place(0, p, n, n); }

void FieldValue::store_append(const char* p, std::size_t n) {
  // Grows by half again at least, so that appending line by line stays linear.
  const std::size_t old = length();
  // With 16 bytes in a block of 16, appending one byte gives a room of 24, and the next seven
  // single bytes need no new block.
  place(old, p, n, old + old / 2);
}

int FieldValue::assign(const char* text, std::size_t length) {
  text = or_empty(text);
  try {
    if (capacity_ == 0) {
      store(text, std::strlen(text));
      return 0;
    }
    const std::size_t cap = static_cast<std::size_t>(capacity_);
    const std::size_t len = std::strlen(text);
    // At capacity 5 the text "20040811" is refused with length 8, while length 4 goes on to the
    // cut and stores "2004".
    if (len >= cap && length >= cap) return kTooLong;
    if (len < cap) {  // fits whole: nothing to cut
      store(text, len);
      return 0;
    }
    // A length below the capacity asks for the first C-1 bytes of a longer text.
    std::string cut(text, cap);
    sjis_truncate(cut, cap - 1);
    store(cut.data(), cut.size());
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int FieldValue::set(const char* text) {
  text = or_empty(text);
  // Not the virtual assign: a variant whose assign validates through set
  // would otherwise recurse.
  return FieldValue::assign(text, std::strlen(text));
}

int FieldValue::store_whole(std::string_view text) {
  try {
    store(text.data(), text.size());
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int FieldValue::reset() {
  // An unbounded value gives its block back; a bounded one clears the length but keeps flag and
  // block for the next text.
  if (capacity_ == 0) {
    release();
  } else {
    stored_bytes()[0] = '\0';
    size_ &= kOnHeap;
  }
  return 0;
}

int FieldValue::copy_to(char* buf, std::size_t n) const {
  if (!buf || n == 0) return kMissingArgument;
  try {
    std::string cut(this->text(), length());
    sjis_truncate(cut, n - 1);
    std::memcpy(buf, cut.data(), cut.size());
    buf[cut.size()] = '\0';
    return 0;
  } catch (const std::bad_alloc&) {
    buf[0] = '\0';
    return kNoMemory;
  }
}

int FieldValue::compare(const char* text) const {
  int r = std::strcmp(this->text(), or_empty(text));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int FieldValue::compare_prefix(const char* text, std::size_t n) const {
  int r = std::strncmp(this->text(), or_empty(text), n);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int FieldValue::append(const char* text) {
  if (!text || !*text) return 0;
  const std::size_t add = std::strlen(text);
  // The variant's own set is not called, so only the capacity is tested here, not its rule.
  if (capacity_ > 0 && length() + add > static_cast<std::size_t>(capacity_ - 1)) return kTooLong;
  try {
    store_append(text, add);
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int FieldValue::set_int(int n) {
  char buf[16];
  *std::to_chars(buf, buf + sizeof buf - 1, n).ptr = '\0';  // as "%d"
  return set(buf);
}

double FieldValue::as_double() const { return std::strtod(text(), nullptr); }

int FieldValue::set_double(double x) {
  // The largest double has 309 digits before the point.
  char buf[320];
  int len = std::snprintf(buf, sizeof buf, "%0.0f", x);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof buf) return kNotAllowed;
  return set(buf);
}

int FieldValue::set_fixed_digits(const char* text) {
  int rc = FieldValue::set(text);
  if (rc != 0) return rc;
  if (is_empty()) return 0;
  // The whole stored text must be the digits (a minus may lead): a trailing
  // blank that the integer test would trim away is not one of them.
  std::string_view digits(this->text(), this->length());
  if (digits.size() > 1 && digits[0] == '-') digits.remove_prefix(1);
  // The minus counts toward the length: at capacity 5 "-004" passes and "200" is refused. A lone
  // "-" keeps its minus above and fails the digit test.
  if (capacity_ > 0 && length() == static_cast<std::size_t>(capacity_ - 1) && !digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  reset();
  return kNotAllowed;
}

int FieldValue::assign_checked(const char* text, std::size_t length) {
  int rc = FieldValue::assign(text, length);
  if (rc != 0) return rc;
  try {
    // Copied because set may clear or rewrite the bytes it is reading. The previous text is
    // already gone, so a refusal by set cannot bring it back.
    std::string copy(this->text(), this->length());
    return set(copy.c_str());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

bool field_text_is_0(const FieldValue& v) { return v.compare("0") == 0; }
bool field_text_is_1(const FieldValue& v) { return v.compare("1") == 0; }
bool field_text_is_2(const FieldValue& v) { return v.compare("2") == 0; }
bool field_text_is_3(const FieldValue& v) { return v.compare("3") == 0; }
bool field_text_is_not_0(const FieldValue& v) { return !field_text_is_0(v); }
bool field_text_is_not_1(const FieldValue& v) { return !field_text_is_1(v); }

// A class that uses one of these as its reset must accept the text in its set; a set that answered
// it with reset would never return.
int field_reset_to_0(FieldValue& v) { return v.set("0"); }
int field_reset_to_2(FieldValue& v) { return v.set("2"); }
int field_reset_to_three(FieldValue& v) { return v.set("3"); }

// ---- Generic variants ----

int IntegerValue::set(const char* text) {
  if (empty_text(text)) return FieldValue::set("");
  // The common case, digits with an optional minus and trailing line ends or
  // blanks, decided without copies; anything else takes the full test below.
  std::size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  const std::size_t sign = n > 1 && text[0] == '-' ? 1 : 0;
  if (n > sign && std::all_of(text + sign, text + n, [](char c) { return c >= '0' && c <= '9'; })) {
    // At capacity 11 the limit is 10 without a minus and 11 with one, so nine digits pass either
    // way and a tenth is refused.
    const std::size_t limit = static_cast<std::size_t>(capacity()) - (sign != 0 ? 0 : 1);
    if (n >= limit) return kIntegerTooLong;
    return store_whole(std::string_view(text, n));
  }
  try {
    std::string t = text;
    str_trim_right(t);
    std::string probe = t;  // the number test trims a fraction in place
    // Tested before the decimal point, so "1.2.3" answers kNotNumber and "12.5" gets as far as
    // kDecimalPoint.
    if (!str_is_number(probe)) return kNotNumber;
    if (t.find('.') != std::string::npos) return kDecimalPoint;
    const std::size_t limit = static_cast<std::size_t>(capacity()) - (t[0] == '-' ? 0 : 1);
    if (t.size() >= limit) return kIntegerTooLong;
    return FieldValue::set(t.c_str());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int RequiredIntegerValue::set(const char* text) {
  if (empty_text(text)) return kRequiredEmpty;
  return IntegerValue::set(text);
}

int RequiredTextValue::set(const char* text) {
  if (empty_text(text)) return kRequiredEmpty;
  return TextValue256::set(text);
}

int RequiredTextValue64::set(const char* text) {
  if (empty_text(text)) return kRequiredEmpty;
  return TextValue64::set(text);
}

int RequiredFreeTextValue::set(const char* text) {
  if (empty_text(text)) return kRequiredEmpty;
  return FieldValue::set(text);
}

int IdentifierValue::set(const char* text) {
  int rc = TextValue64::set(text);
  if (rc != 0) return rc;
  // Bytes are tested and lowered in one pass; reset clears what a refusal halfway leaves behind.
  char* s = stored_bytes();
  for (std::size_t i = 0, n = length(); i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (!identifier_byte(b)) {
      reset();
      return kNotAllowed;
    }
    s[i] = ascii_lower(s[i]);
  }
  return 0;
}

int ClearingFlagValue::set(const char* text) { return set_zero_or_one(*this, text); }

int UserFlagValue::set(const char* text) { return set_zero_or_one(*this, text); }

int ZeroOneTwoValue::set(const char* text) {
  int rc = CodeValue::set(text);
  if (rc != 0) return rc;
  if (field_text_is_0(*this) || field_text_is_1(*this) || field_text_is_2(*this)) return 0;
  return kMissing;  // the refused text stays
}

int Choice5to30Value::set(const char* text) {
  int rc = IntegerValue::set(text);
  if (rc != 0) return rc;
  // Texts are compared, not numbers: "15 " was trimmed to "15" and passes, "05" does not. An empty
  // text passes the integer rule but matches no choice.
  for (const char* choice : {"30", "5", "10", "15"})
    if (compare(choice) == 0) return 0;
  reset();
  return kNotAllowed;
}

int Choice5to30Value::reset() { return set("10"); }

int CommaListValue::set(const char* text) {
  cursor_ = 0;
  return FieldValue::set(text);
}

int CommaListValue::reset() {
  cursor_ = 0;
  return FieldValue::reset();
}

const char* CommaListValue::next() {
  const char* s = c_str();
  const std::size_t n = length();
  // The bound covers a text shortened through assign, which does not rewind the cursor.
  std::size_t i = cursor_ < n ? cursor_ : n;
  while (i < n && s[i] == ',') ++i;
  if (i >= n) {
    cursor_ = 0;
    return nullptr;
  }
  const std::size_t start = i;
  const std::string_view text(s, n);
  while (i < n && s[i] != ',') i += sjis_char_length(text, i);
  try {
    // The caller's pointer leads into token_ and lasts until the next call. Running out of memory
    // looks like the end of the list.
    token_.assign(s + start, i - start);
  } catch (const std::bad_alloc&) {
    cursor_ = 0;
    return nullptr;
  }
  cursor_ = i;
  return token_.c_str();
}

bool CommaListValue::is_empty_list() {
  cursor_ = 0;
  return std::strspn(c_str(), ",") == length();
}

bool CommaListValue::contains(const char* item) {
  const char* want = item ? item : "";
  cursor_ = 0;  // a walk begun mid-list would miss the first tokens
  bool found = false;
  // The walk goes on after a match, because the closing null is what puts the cursor back to 0.
  for (const char* t = next(); t; t = next())
    if (std::strcmp(t, want) == 0) found = true;
  return found;
}

int CheckboxRuleValue::set(const char* text) {
  int rc = CodeValue::set(text);
  if (rc != 0) return rc;
  if (is_empty() || field_text_is_1(*this) || field_text_is_0(*this)) return 0;
  // "checked" has seven bytes, just what a capacity of 8 holds, so the base store lets it through
  // to this test.
  if (compare("checked") == 0) return CodeValue::set("1");
  reset();
  return kNotAllowed;
}

// default_ must be a text that set accepts, or the two would call each other without end.
int CheckboxRuleValue::reset() { return set(default_); }

}  // namespace tlv
