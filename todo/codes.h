// Codes the ToDo records answer beyond those of store/codes.h and
// alarm/codes.h.
#pragma once

#include "alarm/codes.h"
#include "store/codes.h"

namespace tlv {

// The end date lies before the start date. The number is that of a date
// text that is not numeric: callers tell the two apart by the operation.
inline constexpr int kTodoEndBeforeStart = -13002;

}  // namespace tlv
