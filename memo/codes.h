// Codes of the whereabouts note, the phone memos and the forum, by
// meaning; the common ones are in store/codes.h.
#pragma once

#include "store/codes.h"

namespace tlv {

// A whereabouts note whose start lies after its end; nothing is written.
inline constexpr int kStartAfterEnd = -13002;
// Answered when the user may not delete an article; nothing changes.
inline constexpr int kForumDeleteRefused = -3210;

}  // namespace tlv
