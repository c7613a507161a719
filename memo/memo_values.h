// The rule of the memo and forum modules' small coded values.
#pragma once

#include "memo/codes.h"
#include "store/field_value.h"

namespace tlv {

// Stores the text, then keeps it only when its integer reading lies in
// [low, high]; otherwise the value goes back to its default and kNotAllowed.
int set_in_range(FieldValue& value, const char* text, int low, int high);

}  // namespace tlv
