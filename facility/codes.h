// Codes the facility records answer beyond those of store/codes.h.
#pragma once

#include "store/codes.h"

namespace tlv {

inline constexpr int kFacilityNoAdminGroup = -2226;      // none of the new managing groups is the user's
inline constexpr int kFacilityDropsOthersGroup = -2227;  // a managing group dropped is not the user's
inline constexpr int kFacilityEndBeforeStart = -2242;    // the end time lies before the start time
inline constexpr int kFacilityUseTimeRange = -2243;      // the use time is not 1 to 12 hours
inline constexpr int kFacilityLimitRange = -2244;        // the reservation limit is not 0 to 24
inline constexpr int kFacilityEndWithoutStart = -2245;   // an end time without a start time

}  // namespace tlv
