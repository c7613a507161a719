// Codes the converter answers beyond those of store/codes.h; the pages
// show the first five by their catalog texts.
#pragma once

#include "store/codes.h"

namespace tlv {

inline constexpr int kConvWrongInstallation = -100001;  // the portal program is not beside the converter
inline constexpr int kConvLocalFileFailed = -100002;    // the common catalog cannot be read
inline constexpr int kConvNothingChosen = -100003;      // a run asked for without a conversion chosen
inline constexpr int kConvRunInProgress = -100004;      // another request's run holds the status file
// A convert command posted from a page of another site, or from a page that
// told nothing of where it came from (neither Origin nor Referer).
inline constexpr int kConvCrossSiteRefused = -100005;
inline constexpr int kConvSourceUnknown = -100006;
// The converted files could not be made durable: the run is to be made again.
// The number is kWriteFailed's; the status file records it as such.
inline constexpr int kNotDurable = -104;

}  // namespace tlv
