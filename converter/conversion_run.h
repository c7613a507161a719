// The conversion run (Converter::run_conversions): the record numbers under
// which the status file names each conversion kind.
#pragma once

#include "converter/codes.h"
#include "converter/conversions.h"

namespace tlv {

inline constexpr int kKindMenuSettings = 1;
inline constexpr int kKindWeekHolidays = 2;
inline constexpr int kKindUsers = 3;
// The status recorded under kind 1 when all three conversions succeeded.
inline constexpr int kConversionDone = 1;
// The record of a failure of the run itself, which no conversion caused:
// the disk did not take the converted files.
inline constexpr int kRunOwnRecord = 4;

}  // namespace tlv
