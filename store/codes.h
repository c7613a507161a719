// Codes that operations all over the library answer, by meaning. A file
// keeps no copy of these: each folder's files share one definition, and a
// layer's own codes live in its own codes header beside this one.
#pragma once

namespace tlv {

// Success.
inline constexpr int kOk = 0;
// An allocation failed; nothing throws across the library.
inline constexpr int kNoMemory = -10;
inline constexpr int kNoBackupDir = -11;       // a backup directory cannot be created
inline constexpr int kNoCurrentItem = -51;     // no current list sub-object or item
inline constexpr int kNoIoBuffer = -52;        // the store has no I/O buffer
inline constexpr int kCannotWriteItself = -54; // or the record to rewrite is not the current one
inline constexpr int kNotOpenHere = -55;       // the object's file is not open in this store
// The backup exists but access or sharing refuses its open.
inline constexpr int kBackupBusy = -56;
// The backup cannot be opened for another reason.
inline constexpr int kBackupOpenFailed = -57;
inline constexpr int kNoPath = -58;            // the object has no path
inline constexpr int kTooLong = -62;           // a text too long for its value
// An integer text of more digits than its value holds.
inline constexpr int kIntegerTooLong = -63;
inline constexpr int kUnknownKey = -70;        // a key the record does not know
inline constexpr int kNoOwner = -71;           // a part of the record's path (its owner) is missing
inline constexpr int kAlreadyOpen = -73;       // the object is already open in this store
// A file or a tree of files (attachments) not copied or moved into place.
inline constexpr int kCopyFailed = -80;
inline constexpr int kMissingArgument = -99;   // an operation called without what it works on
inline constexpr int kOpenFailed = -101;       // an open failed for a reason other than busy or missing
// The file's backup not made (copied and synced) before its change: nothing changed.
inline constexpr int kBackupCopyFailed = -102;
// A file or its backup cannot be positioned (or an offset lies past its end).
inline constexpr int kSeekFailed = -103;
// Bytes not written, or not made durable, where a change writes them.
inline constexpr int kWriteFailed = -104;
// A file, a directory or a backup not removed; what was committed stands
// (a backup that cannot go is emptied, so that it restores nothing).
inline constexpr int kRemoveFailed = -108;
inline constexpr int kTruncateFailed = -109;   // the file cannot be cut
inline constexpr int kMissing = -110;          // a missing file or record
inline constexpr int kNoSubObject = -111;      // no list sub-object of that name
inline constexpr int kBusy = -114;             // the file stayed busy through every try
// A directory stands where the store expects a data file: no retry helps.
inline constexpr int kStoreNotAFile = -116;
// A backup whose bytes fail their checksum: never restored, kept for the administrator.
inline constexpr int kBackupDamaged = -117;
// A file a store held was removed or replaced by another program (one that
// ignores the locks) before the store committed: the change is put back.
inline constexpr int kFileSwapped = -118;
// A sync after the commit point failed: the change stands, but a power cut may still undo it.
inline constexpr int kSyncFailed = -119;
// The journal, whose removal is the commit point, was not removed: nothing
// was committed, every file of the change is put back.
inline constexpr int kCommitFailed = -126;
inline constexpr int kNoCurrentRecord = -120;  // no current record (or field) where one is written
inline constexpr int kNotAttached = -121;      // the object is not attached to a store
inline constexpr int kIdLimitReached = -124;   // a new id would pass the integer limit
// A value that must be given is empty: a name, a subject, a start date.
inline constexpr int kRequiredEmpty = -10006;
inline constexpr int kNotAllowed = -10007;     // a value the field refuses

// Codes of the store's values, files and utilities, beside those above.
// Several share a number; each keeps the name of its own meaning.
inline constexpr int kFormatOverflow = -53;       // a bounded format ran past its limit
inline constexpr int kTooManyAttachments = -81;   // the list already holds its limit of entries
inline constexpr int kAttachmentMissing = -82;    // the file to attach does not exist
inline constexpr int kAttachmentEmpty = -83;      // the file to attach is empty
inline constexpr int kNoRecordDir = -84;          // the record's attachment directory cannot be made
inline constexpr int kNoAttachmentFile = -85;     // no file given to attach
inline constexpr int kPartialWholeRewrite = -125; // a whole rewrite asked of a partly read file
inline constexpr int kReadFailed = -101;          // a read error, never taken for the end of a file
inline constexpr int kDateRefusedInteger = -13002;  // an integer text (or some parts) that is no date
inline constexpr int kDateRefused = -13004;         // a date text that is not an integer
inline constexpr int kTimeRefused = -13005;         // a time text that is not an integer
// A text that is no integer where a value takes one.
inline constexpr int kNotNumber = -13006;
inline constexpr int kTimeRefusedInteger = -13007;  // an integer text that is no time
inline constexpr int kDecimalPoint = -13009;        // a decimal point in an integer

// The calendar checks and the file, path and cookie utilities answer -1 (or
// -2, -3) in place of a store code; callers test them against these.
inline constexpr int kDateCheckFailed = -1;  // not a valid date (date_check and its kin)
inline constexpr int kTimeCheckFailed = -1;  // not a valid hhmm time
inline constexpr int kDateTooShort = -1;     // fewer than eight characters
// A date text that is not an integer.
inline constexpr int kDateNotInteger = -2;
inline constexpr int kDateNotValid = -3;     // eight digits that name no day
inline constexpr int kFileFailed = -1;       // a file utility failed: file_last_error says why
inline constexpr int kUnsafeLanguage = -1;   // a language name that could leave its directory
// No memory to read a cookie.
inline constexpr int kCookieNoMemory = -1;

}  // namespace tlv
