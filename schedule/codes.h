// Codes that the schedule's operations answer beyond the common ones of
// store/codes.h, by meaning. Entry validation and repeat rules run from
// kEntryEndBeforeStart (-2101) to kEntryIconRefused (-2182), participant and
// approval refusals from -2181 to -2204, the facility reservation rules
// from -2226 to -2245.
#pragma once

namespace tlv {

// ---- Entry validation and the repeat rules ----------------------------------------------
inline constexpr int kEntryEndBeforeStart = -2101;        // a one-off entry's end date before its start date
inline constexpr int kEntryEndBeforeOldest = -2102;       // the last day before the oldest day kept
inline constexpr int kEntryOverlaps = -2103;  // double-booked in the owner's file
inline constexpr int kEntryEndTimeBeforeStart = -2104;    // the end time before the start time of one day
inline constexpr int kEntryNoDates = -2105;   // repeat kind Dates without dates
inline constexpr int kEntryNoWeek = -2108;    // a weekly repeat without a week or a weekday it can use
inline constexpr int kEntryNoMonthDay = -2109;  // a monthly repeat without its day
inline constexpr int kEntryNoRepeatEnd = -2110;  // a repeat limited to an end date without one
inline constexpr int kEntryRepeatEndBeforeStart = -2111;  // a repeat's end date before its start date
inline constexpr int kEntryNoOccurrence = -2112;  // a repeat rule that gives no day
inline constexpr int kEntryBadDay = -2113;     // the day a scoped change names is no date
inline constexpr int kEntryNotAllDays = -2114; // edit_all with a scope other than all days
inline constexpr int kEntryBeyondLimit = -2115;  // a last day past the reservation limit (or a series without an end)
// A private entry where the settings (or a synchronised group) allow none.
inline constexpr int kEntryPrivateRefused = -2125;
inline constexpr int kEntryNot10Minutes = -2150;  // a start or end time off the settings' unit of 10 minutes
inline constexpr int kEntryNot15Minutes = -2151;  // ... of 15 minutes
inline constexpr int kEntryNotUnit = -2152;       // ... of another number of minutes
inline constexpr int kScheduleNoCatalogWord = -2157;  // a value given as a word the catalog lacks
inline constexpr int kEntryNotInterval = -2159;  // an interval repeat without its kind (days, weeks, months)
inline constexpr int kEntryNoInterval = -2160;   // an interval repeat of 0 or less
// Nothing to show: no place, event, detail, memo, icon or mark.
inline constexpr int kEntryNothingToShow = -2169;
inline constexpr int kEntryNot5Minutes = -2176;   // a start or end time off the settings' unit of 5 minutes
inline constexpr int kEntryNotOccurrence = -2180;  // the day a scoped change names is none of the entry's days
inline constexpr int kEntryIconRefused = -2182;    // an icon the settings do not offer
// Kept in synchronised groups, but no group chosen.
inline constexpr int kEntrySyncWithoutGroup = -2183;

// The facility forms of the unit and privacy codes above, answered for a
// facility's own entry and for a facility participant's copy.
inline constexpr int kFacilityNot10Minutes = -2153;  // kEntryNot10Minutes
inline constexpr int kFacilityNot15Minutes = -2154;  // kEntryNot15Minutes
inline constexpr int kFacilityNotUnit = -2155;       // kEntryNotUnit
inline constexpr int kFacilityPrivateRefused = -2156;  // kEntryPrivateRefused
inline constexpr int kFacilityNot5Minutes = -2177;   // kEntryNot5Minutes

// ---- Participants and approval ---------------------------------------------------------
// The base entry's answer: only the classes of an owner make copies.
inline constexpr int kEntryMakesNoCopy = -99;
// The reader's "no current record" while a copy is written: the copy's
// record or file is gone, like kMissing.
inline constexpr int kCopyMissing = -112;
inline constexpr int kFacilityCopyOverlaps = -2121;  // a copy double-booked in a facility's file
inline constexpr int kCopyOverlaps = -2123;          // ... in a user's or group's file
// The change would leave the source entry without this owner.
inline constexpr int kSharedOwnerMissing = -2181;
// A copy with synchronised-group copies cannot be saved through a source
// without them.
inline constexpr int kSharedSyncCopies = -2185;       // ... a person's source
inline constexpr int kSharedSyncCopiesGroup = -2193;  // ... a group's source
// A participant without rights changed the synchronised groups.
inline constexpr int kSharedSyncChanged = -2186;
// The approval edit check: who may ask for approval.
inline constexpr int kApprovalOwnerAlone = -2194;      // the owner alone, or the only participant
inline constexpr int kApprovalNotParticipant = -2195;  // a user who takes no part
// A participant without the delete right cannot leave an entry that
// requests approval.
inline constexpr int kLeaveRefusedApproval = -2197;
// A participant without rights cannot change an entry that requests approval.
inline constexpr int kSharedApprovalRefused = -2204;

// ---- Facility reservation rules ---------------------------------------------------------
inline constexpr int kReservationEmpty = -2229;          // a reservation that carries nothing to show
inline constexpr int kReservationPast = -2238;           // a change or removal of a reservation that has ended
inline constexpr int kReservationOutsideHours = -2239;   // outside the facility's hours of one day
inline constexpr int kReservationTooLong = -2240;        // longer than the facility's use time
inline constexpr int kReservationOnHoliday = -2241;      // on a holiday or rest day of a facility closed then
inline constexpr int kReservationNoUser = -11002;  // no user logged in to book for
// The holiday loads never answer it here; a caller built on an older store
// may, and it means no holidays, not a failure.
inline constexpr int kNoHolidayData = -93;

// ---- Values ---------------------------------------------------------------------------------
inline constexpr int kScheduleValueRefused = -10007;  // a schedule value's setter refused the text
// A line of exchange text that is not one the reader knows.
inline constexpr int kExchangeLineRefused = -10007;

}  // namespace tlv
