// A value whose integer reading must lie in a range: the small choices and
// flags of the records differ only in their range, what a refused text
// leaves, their default and what an empty text is stored as, so one class
// template takes its bounds and these rules and each choice is a name for one.
#pragma once

#include <climits>
#include <cstdint>

#include "store/field_value.h"

namespace tlv {

// What a text whose reading lies outside the range leaves behind.
enum class OnRefusal : std::uint8_t {
  Reset,  // the value's reset
  Keep,   // the refused text stays stored
};

// A range and its rules; kNoText for no default (empty) or no stand-in for
// the empty text.
struct IntRange {
  static constexpr int kNoText = INT_MIN;
  int lo;
  int hi;
  OnRefusal refused = OnRefusal::Reset;
  int reset_to = kNoText;  // what reset stores
  int empty_as = kNoText;  // what an accepted empty text is stored as
  // A text the base refuses (too long) resets the value too.
  OnRefusal base_refused = OnRefusal::Keep;
  bool starts_at_default = false;  // made holding what reset stores, else empty
};

// The rules an IntRangeValue takes after its bounds, in any order. They are
// types, not one IntRange argument: the clang of the fuzz builds takes no
// braced class value as a template argument.
template <int N>
struct ResetTo {  // reset stores N
  static constexpr void apply(IntRange& r) { r.reset_to = N; }
};
template <int N>
struct EmptyAs {  // an accepted empty text is stored as N
  static constexpr void apply(IntRange& r) { r.empty_as = N; }
};
struct KeepRefused {  // a reading outside the range stays stored
  static constexpr void apply(IntRange& r) { r.refused = OnRefusal::Keep; }
};
struct ResetOnBaseRefusal {  // a text the base refuses resets the value too
  static constexpr void apply(IntRange& r) { r.base_refused = OnRefusal::Reset; }
};
struct StartsAtDefault {  // made holding what reset stores
  static constexpr void apply(IntRange& r) { r.starts_at_default = true; }
};
template <class B>
struct Over {  // the value stored first by B instead of CodeValue
  using Base = B;
  static constexpr void apply(IntRange&) {}
};

namespace int_range_detail {

template <class... Rules>
struct BaseOf {
  using type = CodeValue;
};
template <class B, class... Rest>
struct BaseOf<Over<B>, Rest...> {
  using type = B;
};
template <class Rule, class... Rest>
struct BaseOf<Rule, Rest...> : BaseOf<Rest...> {};

template <int Lo, int Hi, class... Rules>
constexpr IntRange make_range() {
  IntRange range{Lo, Hi};
  (Rules::apply(range), ...);
  return range;
}

}  // namespace int_range_detail

// A number as "%d", made at compile time.
struct IntText {
  char text[12] = {};
  constexpr explicit IntText(int n) {
    char digits[11] = {};
    int count = 0;
    long long m = n < 0 ? -static_cast<long long>(n) : n;
    do {
      digits[count++] = static_cast<char>('0' + m % 10);
      m /= 10;
    } while (m != 0);
    int at = 0;
    if (n < 0) text[at++] = '-';
    while (count > 0) text[at++] = digits[--count];
  }
};

// After the base's store of a text: kNotAllowed for a reading outside the
// range (the value reset or kept as the range says); an accepted empty text
// replaced by empty_as when there is one.
int check_int_range(FieldValue& v, const IntRange& range, const char* empty_as);

// The base (CodeValue, or Over<B>'s B) stores a text first: CodeValue the
// text as it is, IntegerValue by the integer rule, whose refusals come first.
template <int Lo, int Hi, class... Rules>
class IntRangeValue : public int_range_detail::BaseOf<Rules...>::type {
  using Base = typename int_range_detail::BaseOf<Rules...>::type;

 public:
  static constexpr IntRange kRange = int_range_detail::make_range<Lo, Hi, Rules...>();
  IntRangeValue() {
    if constexpr (kRange.starts_at_default) reset();
  }
  int set(const char* text) override {
    const int rc = Base::set(text);
    if (rc == 0) return check_int_range(*this, kRange, text_of<kRange.empty_as>());
    if (kRange.base_refused == OnRefusal::Reset) reset();
    return rc;
  }
  // The default through set, or empty.
  int reset() override {
    if constexpr (kRange.reset_to == IntRange::kNoText) {
      return FieldValue::reset();
    } else {
      return set(text_of<kRange.reset_to>());
    }
  }

 private:
  template <int N>
  static constexpr const char* text_of() {
    if constexpr (N == IntRange::kNoText) {
      return nullptr;
    } else {
      return kText<N>.text;
    }
  }
  template <int N>
  static constexpr IntText kText{N};
};

}  // namespace tlv
