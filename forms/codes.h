// Codes the form parts and the rich-text functions answer beside the common
// ones of store/codes.h (kNoMemory, kTooLong, kMissingArgument, kNotAllowed
// ...), by meaning. Each has one definition here; no file keeps a copy.
#pragma once

#include "store/codes.h"

namespace tlv {

inline constexpr int kNegativeRows = -64;       // a row count below 0
inline constexpr int kNoDirs = -84;             // the directories for a copy cannot be made
// The list file not copied: no target or path, or a read or a write failed.
inline constexpr int kFileCopyFailed = -91;
// A text or a file of more lines than the editor takes (the number of kTooLong).
inline constexpr int kTooManyLines = -62;

// Dates a date part refuses.
inline constexpr int kNotDate = -13002;          // a month or a day outside the calendar
inline constexpr int kNegativeYear = -13010;     // a year below 0
inline constexpr int kNotFourDigits = -5000008;  // a year not written in four digits
inline constexpr int kNotTwoDigits = -5000009;   // a year not written in two digits

// Numbers and calculations.
inline constexpr int kDivideByZero = -5000001;   // a division by 0 (a constant, or a part that figures 0)
inline constexpr int kBadRange = -5000002;       // a lower bound above the upper one
// A figure outside the number part's range, infinite or not a number.
inline constexpr int kOutOfRange = -5000003;
inline constexpr int kOperandMissing = -5000005;  // an operation without one of its two operands
inline constexpr int kEmptySum = -5000006;       // a sum that names no part
inline constexpr int kCalcCycle = -5000007;      // a part refers back to the part being computed

}  // namespace tlv
