#include "memo/memo_values.h"

namespace tlv {

int set_in_range(FieldValue& value, const char* text, int low, int high) {
  if (int rc = value.FieldValue::set(text); rc != 0) {
    value.reset();
    return rc;
  }
  const int n = int_reading(value.c_str());
  if (n >= low && n <= high) return 0;
  value.reset();
  return kNotAllowed;
}

}  // namespace tlv
