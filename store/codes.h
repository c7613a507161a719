// Codes that operations all over the library answer. A file keeps no copy
// of these: each folder's files share one definition.
#pragma once

namespace tlv {

inline constexpr int kNoMemory = -10;
inline constexpr int kTooLong = -62;          // a text too long for its value
inline constexpr int kUnknownKey = -70;       // a key the record does not know
inline constexpr int kNoOwner = -71;          // a part of the record's path (its owner) is missing
inline constexpr int kCopyFailed = -80;
inline constexpr int kMissingArgument = -99;  // an operation called without what it works on
inline constexpr int kMissing = -110;         // a missing file or record
// A backup whose bytes fail their checksum: never restored, kept for the administrator.
inline constexpr int kBackupDamaged = -117;
// A file a store held was removed or replaced by another program (one that
// ignores the locks) before the store committed: the change is put back.
inline constexpr int kFileSwapped = -118;
inline constexpr int kRequiredEmpty = -10006;
inline constexpr int kNotAllowed = -10007;    // a value the field refuses

}  // namespace tlv
