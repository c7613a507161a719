// Codes the converter answers beyond those of store/codes.h; the pages
// show them by the converter's own texts, not the catalog's.
#pragma once

#include "store/codes.h"

namespace tlv {

inline constexpr int kConvWrongInstallation = -100001;  // the portal program is not beside the converter
inline constexpr int kConvLocalFileFailed = -100002;    // the common catalog cannot be read
inline constexpr int kConvNothingChosen = -100003;      // a run asked for without a conversion chosen
inline constexpr int kConvRunInProgress = -100004;      // another request's run holds the status file
// A convert command posted from a page of another site.
inline constexpr int kConvCrossSiteRefused = -100005;
// The disk did not take the converted files (a failed sync): the run's own
// failure, not a conversion's; the run is to be made again.
inline constexpr int kConvDiskWriteFailed = -100006;
// A convert command whose request told nothing of the page it came from
// (neither Origin nor Referer).
inline constexpr int kConvSourceUnknown = -100007;

}  // namespace tlv
