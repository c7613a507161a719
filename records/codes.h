// Codes that the records' operations answer beyond the common ones of
// store/codes.h, by meaning. Where a number already means something else
// (-1, -99), the code here is a second name for it, not the same thing.
#pragma once

#include "store/codes.h"

namespace tlv {

// Catalog files and their lines.
inline constexpr int kBadLanguage = -1;            // a language name that cannot be a directory
inline constexpr int kTokenTooLong = -1;           // a catalog token longer than its buffer
inline constexpr int kCatalogOpenFailed = -30000;     // a catalog file that cannot be read
inline constexpr int kCatalogKeyTooLong = -30001;     // a catalog line's key longer than its buffer
inline constexpr int kCatalogValueTooLong = -30002;   // a catalog line's text longer than its buffer

// Setting values: a flag given a word, but the catalog has no "comxvalflag".
inline constexpr int kNoCatalogWord = -2157;

// Users: a text outside the identifier set.
inline constexpr int kBadLoginId = -1006;    // the login id
inline constexpr int kBadPostcode = -906;    // the postcode
inline constexpr int kBadMobileId = -905;    // the mobile phone's id

// Sessions.
inline constexpr int kNotScrambled = -99;          // a text that does not unscramble
inline constexpr int kNotADate = -99;              // a purge cut-off that is not YYYYMMDD
inline constexpr int kSessionDirsFailed = -107;    // the session's directories cannot be made
inline constexpr int kSessionCreateFailed = -201;  // the session file cannot be created

// Settings.
inline constexpr int kNegativeTimeout = -64;       // a mail server time-out below 0 (kept stored)
inline constexpr int kNoHelpAddress = -1071;       // local help on without its address
inline constexpr int kNoRefreshTime = -1073;       // menu refresh on without a refresh time
// A system record with brflg "1" and brsize outside 30..250 cannot be written.
inline constexpr int kBadBreakSize = -2780;

// Web links: a window height of 0 or less (the value stays set).
inline constexpr int kWindowHeightNotPositive = -13010;

// Text line lists: an entry repeated where the list takes no repeats.
inline constexpr int kDuplicateEntry = -50;

// Work systems: their day's times, and each rest rule (a rest time in
// minutes within a base period).
inline constexpr int kWorkTimesRefused = -2607;  // start, end and day change times that do not fit together
inline constexpr int kRestRuleHalfSet = -2610;   // one of the two set, the other empty
inline constexpr int kRestOutOfRange = -2611;    // a negative base, or a rest time outside 0 to 360 minutes
inline constexpr int kRestOverBase = -2612;      // a rest time longer than its base period
inline constexpr int kRestNotInteger = -2613;    // either of them not an integer

// Answered by the rights test when access is refused.
inline constexpr int kAccessRefused = -10008;

// Answered by app_load_user_context when the user's record cannot be loaded.
inline constexpr int kUserLoadFailed = -11002;
// Answered by the request-context operations while no AppConfig exists.
inline constexpr int kNoAppConfig = -2000001;

}  // namespace tlv
