// The conversion run (Converter::run_conversions): the record numbers under
// which the status file names each conversion kind.
#pragma once

#include "converter/conversions.h"

namespace tlv {

inline constexpr int kKindMenuSettings = 1;
inline constexpr int kKindWeekHolidays = 2;
inline constexpr int kKindUsers = 3;
// The status recorded under kind 1 when all three conversions succeeded.
inline constexpr int kConversionDone = 1;
// The converted files could not be made durable: the run is to be made again.
inline constexpr int kNotDurable = -104;

}  // namespace tlv
