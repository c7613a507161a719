#include "store/int_range_value.h"

#include "store/codes.h"

namespace tlv {

int check_int_range(FieldValue& v, const IntRange& range, const char* empty_as) {
  const int n = v.as_int();
  if (n < range.lo || n > range.hi) {
    if (range.refused == OnRefusal::Reset) v.reset();
    return kNotAllowed;
  }
  if (empty_as != nullptr && v.is_empty()) return v.FieldValue::set(empty_as);
  return 0;
}

}  // namespace tlv
