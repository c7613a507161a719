// Codes the alarm spool and the reminder settings answer beyond those of
// store/codes.h.
#pragma once

#include "store/codes.h"

namespace tlv {

inline constexpr int kAlarmSpoolOpenFailed = -4406;   // a minute's spool file or its backup cannot be opened or read
inline constexpr int kAlarmSpoolWriteFailed = -4407;  // a write to a spool file failed
inline constexpr int kAlarmLineTooLong = -4408;       // a body line, line feed included, reaches kAlarmLineMax + 1
inline constexpr int kAlarmNotInFuture = -4409;       // the reminder's moment is not after now
inline constexpr int kAlarmNoLeadTime = -4411;        // the reminder is on with a lead time of 0

}  // namespace tlv
